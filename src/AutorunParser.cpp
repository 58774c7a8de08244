/*
 * Reads and writes the keys of one INI section through the Windows profile functions. Callers pass
 * a key index, which KeyName checks and turns into the key's text, and the file path is rebuilt
 * from the stored root for each access.
 */
#include "AutorunParser.h"

namespace {

const char* const kKeys[CAutorunParser::KEY_COUNT] = {
    "open", "icon", "defaulticon", "shell", "shell\\verb", "shell\\verb\\command",
};

const int kRootMax = 260;

} // namespace

CAutorunParser::CAutorunParser(LPCTSTR root)
    : m_section("Launcher")
{
    m_root = root ? root : "";
    // A longer root is cut to 259 characters, so that it is at most 260 with the backslash added
    // below.
    if (m_root.GetLength() > kRootMax - 1)
        m_root = m_root.Left(kRootMax - 1);
    if (m_root.IsEmpty() || m_root[m_root.GetLength() - 1] != '\\')
        m_root += '\\';
}

CAutorunParser::~CAutorunParser() = default;

CString CAutorunParser::SetSection(LPCTSTR section)
{
    CString previous = m_section;
    m_section = section ? section : "";
    return previous;
}

CString CAutorunParser::GetFilePath() const
{
    return m_root + "Autorun.inf";
}

LPCTSTR CAutorunParser::KeyName(int keyIndex)
{
    if (keyIndex < 0 || keyIndex >= KEY_COUNT)
        return nullptr;
    return kKeys[keyIndex];
}

CString CAutorunParser::ReadKey(int keyIndex) const
{
    CString value;
    LPCTSTR key = KeyName(keyIndex);
    if (!key)
        return value;
    char text[1024] = {0};
    GetPrivateProfileStringA(m_section, key, "", text, sizeof text, GetFilePath());
    text[sizeof text - 1] = '\0';
    value = text;
    return value;
}

BOOL CAutorunParser::WriteKey(int keyIndex, LPCTSTR value)
{
    LPCTSTR key = KeyName(keyIndex);
    if (!key) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null value is written as empty text, because a null pointer would make Windows delete the
    // key.
    return WritePrivateProfileStringA(m_section, key, value ? value : "", GetFilePath());
}
