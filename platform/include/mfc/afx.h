// The MFC-shaped core: the exception base class. MFC code throws exceptions as pointers to
// heap objects (`throw new CSomeException`) and the catcher ends them with Delete().
#pragma once

#include "win32.h"

#include <cstring>

class CException {
public:
    CException() = default;
    // bAutoDelete: whether Delete() frees the object (FALSE for an exception that is not on the
    // heap).
    explicit CException(BOOL bAutoDelete) : m_bAutoDelete(bAutoDelete) {}
    virtual ~CException() = default;

    // Copies a text describing the error (at most nMaxError - 1 characters and a terminator);
    // the base class has none and answers FALSE with an empty text.
    virtual BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const {
        if (lpszError && nMaxError > 0)
            lpszError[0] = '\0';
        if (pnHelpContext)
            *pnHelpContext = 0;
        return FALSE;
    }
    // Ends a caught exception: frees it when it was made to be freed.
    void Delete() {
        if (m_bAutoDelete)
            delete this;
    }

protected:
    BOOL m_bAutoDelete = TRUE;
};
