// One 32-byte FAT directory entry; the builder writes the volume-label entry with it.
#pragma once

#include "win32.h"

namespace zyk {

class CFatDirEntry {
public:
    static constexpr int SIZE = 32;
    static constexpr int NAME_SIZE = 11;
    static constexpr int ATTRIBUTE_OFFSET = 11;

    static constexpr BYTE ATTR_READ_ONLY = 0x01;
    static constexpr BYTE ATTR_HIDDEN = 0x02;
    static constexpr BYTE ATTR_SYSTEM = 0x04;
    static constexpr BYTE ATTR_VOLUME_LABEL = 0x08;
    static constexpr BYTE ATTR_DIRECTORY = 0x10;
    static constexpr BYTE ATTR_ARCHIVE = 0x20;

    CFatDirEntry(); // all zero

    // The text's first 11 characters, padded with blanks: FAT names never hold zeros, and a
    // zero in the first byte would mark the end of the directory.
    void setName(const char* text);
    void setReadOnly(bool on) { setBit(ATTR_READ_ONLY, on); }
    void setHidden(bool on) { setBit(ATTR_HIDDEN, on); }
    void setSystem(bool on) { setBit(ATTR_SYSTEM, on); }
    void setVolumeLabel(bool on) { setBit(ATTR_VOLUME_LABEL, on); }
    void setDirectory(bool on) { setBit(ATTR_DIRECTORY, on); }
    void setArchive(bool on) { setBit(ATTR_ARCHIVE, on); }
    void setAttributes(BYTE attributes) { m_bytes[ATTRIBUTE_OFFSET] = attributes; }
    BYTE attributes() const { return m_bytes[ATTRIBUTE_OFFSET]; }

    const BYTE* bytes() const { return m_bytes; }

private:
    void setBit(BYTE bit, bool on);
    BYTE m_bytes[SIZE];
};

} // namespace zyk
