/*
 * Builds the drive's private commands: the constructors take the data length for their code from
 * the shared command table at compile time and lay their arguments out in the data or in the
 * parameter bytes. Most classes own a zero-filled buffer, so data bytes a constructor leaves alone
 * stay zero; 0305 and 0130 to 0132 work on the caller's buffer instead. The methods that read an
 * answer look into that same buffer, so they are of use only after the command has been executed.
 * A call to adjustLength belongs before the execution.
 */
#include "PrivateCommands.h"

#include "Logger.h"
#include "ZYKProtocol.h"

#include <algorithm>
#include <cstring>

namespace zyk {

namespace proto = protocol;

namespace {

// Data length and direction of a code, from the one command table.
template <WORD Code> struct Spec {
    // The lookup runs during compilation, so a class whose code has no row in the table fails to
    // build instead of going out with a wrong length.
    static constexpr const proto::PrivateCommandSpec* row = proto::findPrivateCommand(Code);
    static_assert(row != nullptr, "code missing from the command table");
    static constexpr DWORD length = row->dataLength;
    // Data length for firmware below 4.3; only the adjustLength methods of 0041 and 004B use it.
    static constexpr DWORD lengthBefore43 = row->dataLengthBefore43;
    static constexpr BYTE direction = proto::directionByte(row->direction);
    static constexpr bool noAnswer = row->noAnswer;
};

// Base arguments of a command whose buffer it owns.
#define ZYK_OWNED(code) Spec<code>::length, code, Spec<code>::direction

} // namespace

CPrivateCommand0007::CPrivateCommand0007() : CPrivateCommand(ZYK_OWNED(0x0007)) {}

CVersion CPrivateCommand0007::getVersion() const {
    // One byte more than is copied: the fifth stays zero and ends the text even when all four
    // answer characters are filled.
    char text[5] = {};
    if (m_pData) {
        std::memcpy(text, m_pData, std::min<DWORD>(4, m_dwDataLength));
    }
    return CVersion(text);
}

CPrivateCommand0040::CPrivateCommand0040() : CPrivateCommand(ZYK_OWNED(0x0040)) {}

CPrivateCommand0041::CPrivateCommand0041(DWORD units, const BYTE* password16)
    : CPrivateCommand(ZYK_OWNED(0x0041)) {
    // The units take bytes 0..3, which puts the password at bytes 4..19.
    setDword(0, units);
    putBytes(4, password16, 16);
}

void CPrivateCommand0041::adjustLength(const CVersion& firmware) {
    // The older length of 20 is exactly the 4 + 16 bytes the constructor fills, so the shorter
    // command still carries the units and the whole password.
    if (firmware < CVersion("4.3")) {
        setDataLength(Spec<0x0041>::lengthBefore43);
    }
}

CPrivateCommand0042::CPrivateCommand0042(const BYTE* password16) : CPrivateCommand(ZYK_OWNED(0x0042)) {
    putBytes(0, password16, 16);
}

CPrivateCommand0043::CPrivateCommand0043() : CPrivateCommand(ZYK_OWNED(0x0043)) {}

CPrivateCommand0044::CPrivateCommand0044() : CPrivateCommand(ZYK_OWNED(0x0044)) {}

CPrivateCommand0045::CPrivateCommand0045(DWORD v0, DWORD v1, DWORD v2, const BYTE* bytes16)
    : CPrivateCommand(ZYK_OWNED(0x0045)) {
    setDword(0, v0);
    setDword(1, v1);
    setDword(2, v2);
    // The three dwords occupy bytes 0..11, hence offset 12.
    putBytes(12, bytes16, 16);
}

CPrivateCommand0046::CPrivateCommand0046(DWORD value, const BYTE* bytes16)
    : CPrivateCommand(ZYK_OWNED(0x0046)) {
    setDword(0, value);
    // With value 0 the block is ignored even if the caller passed one, and its 16 bytes stay zero.
    if (value != 0) {
        putBytes(4, bytes16, 16);
    }
}

CPrivateCommand0048::CPrivateCommand0048(DWORD v0, DWORD v1, DWORD v2) : CPrivateCommand(ZYK_OWNED(0x0048)) {
    setDword(0, v0);
    setDword(1, v1);
    setDword(2, v2);
    // The base constructor takes no such argument, so the flag has to be set separately here and
    // in 0306.
    setNoAnswer(Spec<0x0048>::noAnswer);
}

CPrivateCommand0049::CPrivateCommand0049(const CPrivateCommand004A& state)
    : CPrivateCommand(ZYK_OWNED(0x0049)) {
    // The bytes are copied now, not at sending, so the state command must already have been
    // executed. Starting from the drive's state lets a later setWord change one unit and keep the
    // other fields. The smaller of the two lengths bounds the copy on both sides.
    putBytes(0, state.buffer(), std::min(state.dataLength(), m_dwDataLength));
}

CPrivateCommand0049::CPrivateCommand0049(DWORD v0, DWORD v1, const BYTE* bytes8)
    : CPrivateCommand(ZYK_OWNED(0x0049)) {
    setDword(0, v0);
    setDword(1, v1);
    // These are bytes 8..15, the same place getWord(0) and getWord(1) read.
    putBytes(8, bytes8, 8);
}

CPrivateCommand0049::CPrivateCommand0049(bool protectUnit0, bool protectUnit1)
    : CPrivateCommand(ZYK_OWNED(0x0049)) {
    // Word n is dword 2 + n, so the two flags land in bytes 8..11 and 12..15. Bytes 0..7 stay zero
    // and the other bits of both words are cleared; the constructor taking a state is the one that
    // preserves them.
    setWord(0, protectUnit0 ? proto::WRITE_PROTECT_BIT : 0);
    setWord(1, protectUnit1 ? proto::WRITE_PROTECT_BIT : 0);
}

CPrivateCommand004A::CPrivateCommand004A() : CPrivateCommand(ZYK_OWNED(0x004A)) {}

bool CPrivateCommand004A::isProtectedUnit(DWORD n) const {
    // A unit number beyond the data reads as 0 and therefore counts as not protected.
    return (getWord(n) & proto::WRITE_PROTECT_BIT) != 0;
}

CPrivateCommand004B::CPrivateCommand004B(const BYTE* pPrevPassword, DWORD dwPrevPasswordActualSize,
                                         const BYTE* pNewPassword, DWORD dwNewPasswordActualSize)
    : CPrivateCommand(ZYK_OWNED(0x004B)) {
    ZYK_ASSERT_TEXT(
        pPrevPassword && pNewPassword && dwPrevPasswordActualSize <= ZykDepositPasswordSizeCns &&
            dwNewPasswordActualSize <= ZykDepositPasswordSizeCns,
        "pPrevPassword && pNewPassword && dwPrevPasswordActualSize <= ZykDepositPasswordSizeCns && "
        "dwNewPasswordActualSize <= ZykDepositPasswordSizeCns");
    // The length fields carry the fixed size 16, not the actual one; a shorter password is padded
    // with the buffer's zeros. The layout is size at 0..3, old password at 4..19, size at 20..23
    // (dword 5), new password at 24..39.
    setDword(0, ZykDepositPasswordSizeCns);
    // The cap limits the copy to 16 bytes whatever the assert does, so a longer password cannot
    // run into the next length field.
    putBytes(4, pPrevPassword, std::min(dwPrevPasswordActualSize, ZykDepositPasswordSizeCns));
    setDword(5, ZykDepositPasswordSizeCns);
    putBytes(24, pNewPassword, std::min(dwNewPasswordActualSize, ZykDepositPasswordSizeCns));
}

void CPrivateCommand004B::adjustLength(const CVersion& firmware) {
    // Both length fields and both passwords end at byte 39, so the older length of 40 still holds
    // them all.
    if (firmware < CVersion("4.3")) {
        setDataLength(Spec<0x004B>::lengthBefore43);
    }
}

CPrivateCommand004C::CPrivateCommand004C(DWORD v0, DWORD v1, DWORD v2, DWORD v3)
    : CPrivateCommand(ZYK_OWNED(0x004C)) {
    setDword(0, v0);
    setDword(1, v1);
    setDword(2, v2);
    setDword(3, v3);
}

CPrivateCommand004D::CPrivateCommand004D() : CPrivateCommand(ZYK_OWNED(0x004D)) {}

CPrivateCommand0065::CPrivateCommand0065() : CPrivateCommand(ZYK_OWNED(0x0065)) {}

CPrivateCommand0072::CPrivateCommand0072() : CPrivateCommand(ZYK_OWNED(0x0072)) {}

CPrivateCommand0100::CPrivateCommand0100() : CPrivateCommand(ZYK_OWNED(0x0100)) {}

std::string CPrivateCommand0100::getText() const {
    constexpr DWORD OFFSET = 24;
    constexpr DWORD SIZE = 16;
    // Without this test the unsigned subtraction below would wrap for data shorter than 24 bytes.
    if (!m_pData || m_dwDataLength <= OFFSET) {
        return std::string();
    }
    DWORD limit = std::min(SIZE, m_dwDataLength - OFFSET);
    DWORD n = 0;
    // The text may fill its field without a terminating zero, so the scan is bounded as well. With
    // 32 bytes of data the limit is min(16, 32 - 24) = 8 characters.
    while (n < limit && m_pData[OFFSET + n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(m_pData + OFFSET), n);
}

CPrivateCommand0101::CPrivateCommand0101() : CPrivateCommand(ZYK_OWNED(0x0101)) {}

CPrivateCommand0102::CPrivateCommand0102(const BYTE* bytes64) : CPrivateCommand(ZYK_OWNED(0x0102)) {
    putBytes(0, bytes64, 64);
}

CPrivateCommand0103::CPrivateCommand0103(const BYTE* bytes63) : CPrivateCommand(ZYK_OWNED(0x0103)) {
    putBytes(0, bytes63, 63);
}

CPrivateCommand0104::CPrivateCommand0104() : CPrivateCommand(ZYK_OWNED(0x0104)) {}

CPrivateCommand0105::CPrivateCommand0105() : CPrivateCommand(ZYK_OWNED(0x0105)) {}

CPrivateCommand0106::CPrivateCommand0106(const BYTE* bytes64) : CPrivateCommand(ZYK_OWNED(0x0106)) {
    putBytes(0, bytes64, 64);
}

CPrivateCommand0107::CPrivateCommand0107(const BYTE* bytes64) : CPrivateCommand(ZYK_OWNED(0x0107)) {
    putBytes(0, bytes64, 64);
}

CPrivateCommand0108::CPrivateCommand0108() : CPrivateCommand(ZYK_OWNED(0x0108)) {}

CPrivateCommand0109::CPrivateCommand0109() : CPrivateCommand(ZYK_OWNED(0x0109)) {}

CPrivateCommand0110::CPrivateCommand0110() : CPrivateCommand(ZYK_OWNED(0x0110)) {}

CPrivateCommand0300::CPrivateCommand0300(const BYTE* first16, const BYTE* second16)
    : CPrivateCommand(ZYK_OWNED(0x0300)) {
    putBytes(0, first16, 16);
    putBytes(16, second16, 16);
}

CPrivateCommand0303::CPrivateCommand0303() : CPrivateCommand(ZYK_OWNED(0x0303)) {}

CPrivateCommand0304::CPrivateCommand0304(const BYTE* block16, const BYTE* data64)
    : CPrivateCommand(ZYK_OWNED(0x0304)) {
    // Only 14 bytes are taken, so bytes 14 and 15 stay zero and the second block still starts at
    // 16.
    putBytes(0, block16, 14);
    putBytes(16, data64, 64);
}

CPrivateCommand0305::CPrivateCommand0305(DWORD sector, BYTE* buffer512)
    : CPrivateCommand(buffer512, Spec<0x0305>::length, 0x0305, Spec<0x0305>::direction) {
    // The sector number goes out low byte first: 0x00012345 becomes 45 23 01 00. The buffer is
    // only borrowed and must stay valid until the command has been executed.
    BYTE params[4] = {BYTE(sector), BYTE(sector >> 8), BYTE(sector >> 16), BYTE(sector >> 24)};
    setParams(params, sizeof params);
}

// Points an existing command at another sector and buffer, so that one object can serve a series
// of reads. Code and direction stay as constructed.
void CPrivateCommand0305::rearm(DWORD sector, BYTE* buffer512) {
    BYTE params[4] = {BYTE(sector), BYTE(sector >> 8), BYTE(sector >> 16), BYTE(sector >> 24)};
    setParams(params, sizeof params);
    attachBuffer(buffer512, Spec<0x0305>::length);
}

CPrivateCommand0130::CPrivateCommand0130(WORD page, BYTE* buffer512)
    : CPrivateCommand(buffer512, Spec<0x0130>::length, 0x0130, Spec<0x0130>::direction) {
    BYTE params[2] = {BYTE(page), BYTE(page >> 8)};
    setParams(params, sizeof params);
}

CPrivateCommand0130::CPrivateCommand0130(WORD page, BYTE* buffer512, DWORD header)
    : CPrivateCommand0130(page, buffer512) {
    // The delegated constructor has already attached the buffer, so the header overwrites the
    // first four bytes of the caller's own memory. With a null buffer there is no data to write
    // to.
    if (buffer512 != nullptr)
        setDword(0, header);
}

CPrivateCommand0131::CPrivateCommand0131(WORD page, DWORD mode, BYTE* buffer512)
    : CPrivateCommand(buffer512, Spec<0x0131>::length, 0x0131, Spec<0x0131>::direction) {
    // The page takes parameter bytes 0 and 1, the mode bytes 2..5: page 0x0102 with mode 5 gives
    // 02 01 05 00 00 00.
    BYTE params[6] = {BYTE(page), BYTE(page >> 8), BYTE(mode), BYTE(mode >> 8), BYTE(mode >> 16), BYTE(mode >> 24)};
    setParams(params, sizeof params);
}

CPrivateCommand0132::CPrivateCommand0132(WORD page, BYTE* buffer512)
    : CPrivateCommand(buffer512, Spec<0x0132>::length, 0x0132, Spec<0x0132>::direction) {
    BYTE params[2] = {BYTE(page), BYTE(page >> 8)};
    setParams(params, sizeof params);
}

CPrivateCommand0306::CPrivateCommand0306(DWORD v0, DWORD v1) : CPrivateCommand(ZYK_OWNED(0x0306)) {
    setDword(0, v0);
    setDword(1, v1);
    setNoAnswer(Spec<0x0306>::noAnswer);
}

CPrivateCommand0307::CPrivateCommand0307() : CPrivateCommand(ZYK_OWNED(0x0307)) {}

CPrivateCommand0352::CPrivateCommand0352() : CPrivateCommand(ZYK_OWNED(0x0352)) {}

CPrivateCommand0360::CPrivateCommand0360() : CPrivateCommand(ZYK_OWNED(0x0360)) {}

CPrivateCommand0361::CPrivateCommand0361(DWORD mode, DWORD size) : CPrivateCommand(ZYK_OWNED(0x0361)) {
    setDword(0, mode);
    setDword(1, size);
    if (mode != 1) {
        // This only stores the delay; the wait happens when sleepDelay is called.
        setDelay(200);
    }
}

CPrivateCommand0410::CPrivateCommand0410() : CPrivateCommand(ZYK_OWNED(0x0410)) {}

CPrivateCommand0413::CPrivateCommand0413() : CPrivateCommand(ZYK_OWNED(0x0413)) {}

// The base class fixes the direction as data in, so only the length is taken from the table.
CPrivateCommand0414::CPrivateCommand0414(DWORD value, BYTE b)
    : CPrivateCommandWithParams(Spec<0x0414>::length, 0x0414, value, b) {}

CPrivateCommand0416::CPrivateCommand0416(DWORD value, DWORD second) : CPrivateCommand(ZYK_OWNED(0x0416)) {
    // Seven bytes leave room for just the low 24 bits of the second value: 0x01000002 would go out
    // as 2.
    BYTE params[7] = {BYTE(value),  BYTE(value >> 8),  BYTE(value >> 16), BYTE(value >> 24),
                      BYTE(second), BYTE(second >> 8), BYTE(second >> 16)};
    setParams(params, sizeof params);
}

CPrivateCommand0422::CPrivateCommand0422() : CPrivateCommand(ZYK_OWNED(0x0422)) {}

} // namespace zyk
