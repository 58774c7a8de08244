/*
 * Prepares the commands that pass data through the cipher engine in pieces of at most 512 bytes.
 * One 0x0116 object keeps its mode and key while setPiece loads piece after piece behind the key;
 * 0x0117 then names the length of the piece to fetch. Both wipe their buffers on destruction.
 */
#include "CryptoZYKCommands.h"

#include "SecureWipe.h"
#include "ZYKProtocol.h"

#include <cstring>

namespace zyk {

namespace proto = protocol;

namespace {

template <WORD Code> struct Row {
    static constexpr const proto::PrivateCommandSpec* row = proto::findPrivateCommand(Code);
    static_assert(row != nullptr, "code missing from the command table");
    static constexpr DWORD length = row->dataLength;
    static constexpr BYTE direction = proto::directionByte(row->direction);
};

static_assert(Row<0x0116>::length == proto::CIPHER_KEY_SIZE + proto::CIPHER_PIECE_MAX,
              "0x0116 carries the key and one piece");
static_assert(proto::privateLengthVaries(0x0116), "0x0116 is sent with the piece's length");

// Least significant byte first: 512 (0x0200) is stored as 00 02.
void putWord(BYTE* params, DWORD offset, WORD value) {
    params[offset] = BYTE(value);
    params[offset + 1] = BYTE(value >> 8);
}

} // namespace

CPrivateCommand0114::CPrivateCommand0114()
    : CPrivateCommand(Row<0x0114>::length, 0x0114, Row<0x0114>::direction) {}

// The length parameter is 0 until setPiece succeeds, so that call belongs before sending. key24
// must point to 24 readable bytes.
CPrivateCommand0116::CPrivateCommand0116(WORD mode, const BYTE* key24)
    : CPrivateCommand(Row<0x0116>::length, 0x0116, Row<0x0116>::direction), m_wMode(mode) {
    putBytes(0, key24, KEY_SIZE);
    BYTE params[4] = {};
    putWord(params, 0, mode);
    setParams(params, sizeof params);
}

CPrivateCommand0116::~CPrivateCommand0116() {
    // Wipes the capacity, not the data length, because setPiece lowers the length to fit the
    // current piece.
    if (m_pData)
        secureWipe(m_pData, m_dwCapacity);
}

bool CPrivateCommand0116::setPiece(const BYTE* piece, DWORD length) {
    if (piece == nullptr || length == 0 || length > PIECE_MAX || !m_pData ||
        m_dwCapacity < KEY_SIZE + PIECE_MAX)
        return false;
    // Nothing of an earlier, longer piece stays behind the new one.
    secureWipe(m_pData + KEY_SIZE, PIECE_MAX);
    std::memcpy(m_pData + KEY_SIZE, piece, length);
    // A 16-byte piece makes 24 + 16 = 40 bytes of data, while the length parameter holds 16 alone.
    setDataLength(KEY_SIZE + length);
    BYTE params[4] = {};
    putWord(params, 0, m_wMode);
    putWord(params, 2, WORD(length));
    setParams(params, sizeof params);
    return true;
}

CPrivateCommand0117::CPrivateCommand0117()
    : CPrivateCommand(Row<0x0117>::length, 0x0117, Row<0x0117>::direction) {}

CPrivateCommand0117::~CPrivateCommand0117() {
    if (m_pData)
        secureWipe(m_pData, m_dwCapacity);
}

void CPrivateCommand0117::setPieceLength(WORD length) {
    BYTE params[2] = {};
    putWord(params, 0, length);
    setParams(params, sizeof params);
}

} // namespace zyk
