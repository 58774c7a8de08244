// One section of the file "Autorun.inf" in a drive's root.
#pragma once

#include "mfc/afx.h"

class CAutorunParser {
public:
    // Key indexes.
    enum {
        KEY_OPEN = 0,
        KEY_ICON = 1,
        KEY_DEFAULTICON = 2,
        KEY_SHELL = 3,
        KEY_SHELL_VERB = 4,
        KEY_SHELL_VERB_COMMAND = 5,
        KEY_COUNT = 6
    };

    // `root` is the drive's root ("X:" or "X:\"); a trailing backslash is added when missing.
    // The section is "Launcher".
    explicit CAutorunParser(LPCTSTR root);
    virtual ~CAutorunParser();

    // Sets the section; answers the previous one.
    CString SetSection(LPCTSTR section);
    CString GetSection() const { return m_section; }
    // The full path of the drive's "Autorun.inf".
    CString GetFilePath() const;

    // The key's value (at most 1023 characters); empty when missing or the index is unknown.
    CString ReadKey(int keyIndex) const;
    // Writes the key; the system's write result (false for an unknown index).
    BOOL WriteKey(int keyIndex, LPCTSTR value);

    // The key name of an index; null for an unknown index.
    static LPCTSTR KeyName(int keyIndex);

private:
    CString m_root;
    CString m_section;
};
