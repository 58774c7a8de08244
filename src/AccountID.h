// The identity of this computer and user presented with a trust token: an account text and
// its 14-byte digest.
#pragma once

#include "mfc/afx.h"

// "domain/user/computer/C: volume serial/first adapter address"; a missing part is left out
// with its separator (a missing domain leaves the text starting with "/").
CString GetAccountID();

class CAccountID {
public:
    enum { ID_LENGTH = 14, DIGEST_LENGTH = 20 };

    CAccountID();
    virtual ~CAccountID();

    // The 14 identity bytes, computed on the first call (all zero when they could not be).
    const BYTE* GetID();
    // Computes the digest of GetAccountID and stores it; true on success.
    BOOL Compute();
    BOOL IsComputed() const { return m_computed; }
    DWORD GetLength() const { return m_length; }

    // The identity of one account text (SHA-1, folded to 14 bytes); false on an empty text or
    // a crypto failure (logged).
    static BOOL ComputeFromText(const CString& text, BYTE id[ID_LENGTH]);
    // id[0..13] := digest[0..13]; id[i-14] ^= digest[i] for i in 14..19.
    static void FoldDigest(const BYTE digest[DIGEST_LENGTH], BYTE id[ID_LENGTH]);

private:
    BOOL m_computed;
    DWORD m_length;
    BYTE m_id[ID_LENGTH];
};
