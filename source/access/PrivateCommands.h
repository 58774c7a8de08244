// The private command classes of the command library, one per code, named after the code.
// Each takes its data length and direction from the shared command table (ZYKProtocol.h);
// the constructors fill data and parameters, the accessors read the answer.
#pragma once

#include "PrivateCommand.h"
#include "Version.h"

#include <string>

namespace zyk {

// Longest password of the Privacy Zone, in bytes.
constexpr DWORD ZykDepositPasswordSizeCns = 16;

// Version text of a HID interface.
class CPrivateCommand0007 : public CPrivateCommand {
public:
    CPrivateCommand0007();
    CVersion getVersion() const; // the 4 answer characters
};

// Secure-zone state.
class CPrivateCommand0040 : public CPrivateCommand {
public:
    CPrivateCommand0040();
    DWORD getTotalSectors() const { return getDword(1); }
    DWORD getSecureSectors() const { return getDword(2); }
    DWORD getLoggedIn() const { return getDword(3); }
    DWORD getZoneUnit() const { return getDword(4); }
};

// Configure the Privacy Zone: size in units and, when given, the 16-byte password.
class CPrivateCommand0041 : public CPrivateCommand {
public:
    CPrivateCommand0041(DWORD units, const BYTE* password16 = nullptr);
    void adjustLength(const CVersion& firmware); // 20 bytes below "4.3"
};

// Switch sides: the 16-byte password, or zeros for back to the Public Zone.
class CPrivateCommand0042 : public CPrivateCommand {
public:
    explicit CPrivateCommand0042(const BYTE* password16 = nullptr);
};

// Pulse.
class CPrivateCommand0043 : public CPrivateCommand {
public:
    CPrivateCommand0043();
};

class CPrivateCommand0044 : public CPrivateCommand {
public:
    CPrivateCommand0044();
};

class CPrivateCommand0045 : public CPrivateCommand {
public:
    CPrivateCommand0045(DWORD v0, DWORD v1, DWORD v2, const BYTE* bytes16);
};

class CPrivateCommand0046 : public CPrivateCommand {
public:
    CPrivateCommand0046(DWORD value, const BYTE* bytes16); // bytes only when value is not 0
};

// Detach and re-attach request; the drive sends no status.
class CPrivateCommand0048 : public CPrivateCommand {
public:
    CPrivateCommand0048(DWORD v0, DWORD v1, DWORD v2);
};

class CPrivateCommand004A;

// Write-protection setting.
class CPrivateCommand0049 : public CPrivateCommand {
public:
    explicit CPrivateCommand0049(const CPrivateCommand004A& state);
    CPrivateCommand0049(DWORD v0, DWORD v1, const BYTE* bytes8);
    CPrivateCommand0049(bool protectUnit0, bool protectUnit1);
    DWORD getWord(DWORD n) const { return getDword(2 + n); }
    void setWord(DWORD n, DWORD value) { setDword(2 + n, value); }
};

// Write-protection state.
class CPrivateCommand004A : public CPrivateCommand {
public:
    CPrivateCommand004A();
    DWORD getWord(DWORD n) const { return getDword(2 + n); }
    bool isProtectedUnit(DWORD n) const;
    bool isProtected() const { return isProtectedUnit(0); }
};

// Change the Privacy Zone password.
class CPrivateCommand004B : public CPrivateCommand {
public:
    CPrivateCommand004B(const BYTE* pPrevPassword, DWORD dwPrevPasswordActualSize, const BYTE* pNewPassword,
                        DWORD dwNewPasswordActualSize);
    void adjustLength(const CVersion& firmware); // 40 bytes below "4.3"
};

class CPrivateCommand004C : public CPrivateCommand {
public:
    CPrivateCommand004C(DWORD v0, DWORD v1, DWORD v2, DWORD v3);
};

class CPrivateCommand004D : public CPrivateCommand {
public:
    CPrivateCommand004D();
};

class CPrivateCommand0065 : public CPrivateCommand {
public:
    CPrivateCommand0065();
};

class CPrivateCommand0072 : public CPrivateCommand {
public:
    CPrivateCommand0072();
    BYTE getByte() const { return m_pData ? m_pData[0] : 0; }
};

// Device information of older firmware.
class CPrivateCommand0100 : public CPrivateCommand {
public:
    CPrivateCommand0100();
    std::string getText() const; // the serial at byte 24, at most 16 characters
};

// Secure session: the drive's public modulus.
class CPrivateCommand0101 : public CPrivateCommand {
public:
    CPrivateCommand0101();
};

// Secure session: the host's public modulus (64 bytes).
class CPrivateCommand0102 : public CPrivateCommand {
public:
    explicit CPrivateCommand0102(const BYTE* bytes64);
};

// Secure session: the host's challenge (63 bytes, byte 63 zero).
class CPrivateCommand0103 : public CPrivateCommand {
public:
    explicit CPrivateCommand0103(const BYTE* bytes63);
};

class CPrivateCommand0104 : public CPrivateCommand {
public:
    CPrivateCommand0104();
};

class CPrivateCommand0105 : public CPrivateCommand {
public:
    CPrivateCommand0105();
};

class CPrivateCommand0106 : public CPrivateCommand {
public:
    explicit CPrivateCommand0106(const BYTE* bytes64);
};

class CPrivateCommand0107 : public CPrivateCommand {
public:
    explicit CPrivateCommand0107(const BYTE* bytes64);
};

class CPrivateCommand0108 : public CPrivateCommand {
public:
    CPrivateCommand0108();
};

class CPrivateCommand0109 : public CPrivateCommand {
public:
    CPrivateCommand0109();
};

class CPrivateCommand0110 : public CPrivateCommand {
public:
    CPrivateCommand0110();
};

// Twin data request: two 16-byte blocks.
class CPrivateCommand0300 : public CPrivateCommand {
public:
    CPrivateCommand0300(const BYTE* first16, const BYTE* second16);
};

class CPrivateCommand0303 : public CPrivateCommand {
public:
    CPrivateCommand0303();
};

// Register twin data: the first 14 bytes of a 16-byte block, then 64 bytes when given.
class CPrivateCommand0304 : public CPrivateCommand {
public:
    CPrivateCommand0304(const BYTE* block16, const BYTE* data64 = nullptr);
};

// Sector read into the caller's 512-byte buffer.
class CPrivateCommand0305 : public CPrivateCommand {
public:
    CPrivateCommand0305(DWORD sector, BYTE* buffer512);
    void rearm(DWORD sector, BYTE* buffer512);
};

// Hidden area: writes the caller's 512-byte page buffer as page `page`; with a header
// given, that word is put into the buffer's first four bytes first.
class CPrivateCommand0130 : public CPrivateCommand {
public:
    CPrivateCommand0130(WORD page, BYTE* buffer512);
    CPrivateCommand0130(WORD page, BYTE* buffer512, DWORD header);
};

// Hidden area: reads page `page` into the caller's buffer when its header word is `mode`.
class CPrivateCommand0131 : public CPrivateCommand {
public:
    CPrivateCommand0131(WORD page, DWORD mode, BYTE* buffer512);
};

// Hidden area: the deciphered 63-byte record of protected page `page`.
class CPrivateCommand0132 : public CPrivateCommand {
public:
    CPrivateCommand0132(WORD page, BYTE* buffer512);
};

// Swap to disk; the drive sends no status.
class CPrivateCommand0306 : public CPrivateCommand {
public:
    CPrivateCommand0306(DWORD v0, DWORD v1);
};

// 64 random bytes from the drive.
class CPrivateCommand0307 : public CPrivateCommand {
public:
    CPrivateCommand0307();
};

class CPrivateCommand0352 : public CPrivateCommand {
public:
    CPrivateCommand0352();
};

// Device configuration state.
class CPrivateCommand0360 : public CPrivateCommand {
public:
    CPrivateCommand0360();
    DWORD getDword1Shift8() const { return getDword(1) >> 8; }
    DWORD getDword1Shift16() const { return getDword(1) >> 16; }
    bool isWord4Zero() const { return getDword(4) == 0; }
};

// Set the device configuration (mode, size); records a 200 ms delay when mode is not 1.
class CPrivateCommand0361 : public CPrivateCommand {
public:
    CPrivateCommand0361(DWORD mode, DWORD size);
};

class CPrivateCommand0410 : public CPrivateCommand {
public:
    CPrivateCommand0410();
};

class CPrivateCommand0413 : public CPrivateCommand {
public:
    CPrivateCommand0413();
};

// Round a secure-zone size.
class CPrivateCommand0414 : public CPrivateCommandWithParams {
public:
    CPrivateCommand0414(DWORD value, BYTE b);
};

class CPrivateCommand0416 : public CPrivateCommand {
public:
    CPrivateCommand0416(DWORD value, DWORD second);
};

// Twin state.
class CPrivateCommand0422 : public CPrivateCommand {
public:
    CPrivateCommand0422();
};

} // namespace zyk
