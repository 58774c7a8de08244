// The cipher engine's private commands: 0x0114 (crypto type and mode flags), 0x0116 (a
// 24-byte key and one piece in) and 0x0117 (the processed piece out).
#pragma once

#include "PrivateCommand.h"

namespace zyk {

class CPrivateCommand0114 : public CPrivateCommand {
public:
    CPrivateCommand0114();
    DWORD cryptoType() const { return getDword(0); }
    DWORD modeFlags() const { return getDword(1); }
};

class CPrivateCommand0116 : public CPrivateCommand {
public:
    enum { KEY_SIZE = 24, PIECE_MAX = 512 };
    // Mode 1 enciphers, 0 deciphers; the key (24 bytes) is copied into the data.
    CPrivateCommand0116(WORD mode, const BYTE* key24);
    // The data wiped on destruction by the base: it holds the key.
    ~CPrivateCommand0116() override;
    // The parameters (mode, length) and the piece after the key; false for a length of 0
    // or above 512 or a null piece.
    bool setPiece(const BYTE* piece, DWORD length);

private:
    WORD m_wMode;
};

class CPrivateCommand0117 : public CPrivateCommand {
public:
    CPrivateCommand0117();
    ~CPrivateCommand0117() override;
    void setPieceLength(WORD length);
};

} // namespace zyk
