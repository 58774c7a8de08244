// The files of the drives' volumes, through the machine service (which reads and writes
// their FAT file systems and counts open files across processes).
#include "kernel/FileSystem.h"
#include "kernel/MachineContext.h"
#include "kernel/ServiceClient.h"

#include <algorithm>
#include <cstring>

namespace qmplat {

namespace {

using qmsim::proto::Family;
using qmsim::proto::Reader;
using qmsim::proto::Writer;

// Callers that expect no data may leave response null; the answer then lands in a local string.
// Retry is off by default, and of the store's methods only stat and list, which change nothing,
// turn it on.
DWORD call(uint16_t op, const Writer& w, std::string* response = nullptr, bool retry = false) {
    std::string ignored;
    DWORD e = callService(Family::Volumes, op, w, response ? response : &ignored, retry);
    // A service that is gone is a volume that cannot be reached.
    return e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_NOT_READY : e;
}

// The reads must follow the order of the fields in the response. A ProtocolError raised here
// passes through to stat or list, which turn it into ERROR_INVALID_DATA.
FileInfo readEntry(Reader& r) {
    FileInfo i;
    i.name = r.str();
    i.shortName = r.str();
    i.attributes = r.u32();
    i.size = r.u64();
    // Declarators are initialised from left to right, so the date is read before the time.
    // Swapping them would exchange the two values.
    uint16_t date = r.u16(), time = r.u16();
    i.lastWrite = fileTimeOfFat(date, time);
    // Win32 has no empty attribute set: a file with no attribute bits is reported as
    // FILE_ATTRIBUTE_NORMAL.
    if (i.attributes == 0)
        i.attributes = FILE_ATTRIBUTE_NORMAL;
    return i;
}

// An open file is known here only by the id the service gave it on open. No contents, size or
// position are kept on this side, so every operation is a request carrying that id, and
// closeLastHandle sends the last one.
class VolumeFile : public FileObject {
public:
    VolumeFile(uint64_t id, DWORD access, bool dir) : FileObject(access), m_id(id), m_dir(dir) {}
    bool isDirectory() const override { return m_dir; }

    DWORD readAt(uint64_t offset, void* data, DWORD length, DWORD* got) override {
        *got = 0;
        // Long reads are split into pieces of at most kMaxVolumeData, each asked for at the offset
        // plus what has already arrived. An error returns at once, with *got still counting the
        // bytes copied before it.
        while (*got < length) {
            DWORD piece = std::min<DWORD>(length - *got, qmsim::proto::kMaxVolumeData);
            Writer w;
            w.u64(m_id).u64(offset + *got).u32(piece);
            std::string response;
            DWORD e = call(qmsim::proto::kVolRead, w, &response);
            if (e != ERROR_SUCCESS)
                return e;
            try {
                Reader r(response);
                std::string bytes = r.str();
                // Checked before the copy: an answer longer than the piece asked for could run
                // past the end of the caller's buffer.
                if (bytes.size() > piece)
                    return ERROR_INVALID_DATA;
                std::memcpy(static_cast<char*>(data) + *got, bytes.data(), bytes.size());
                *got += DWORD(bytes.size());
                // Fewer bytes than asked mark the end of the file. The read still succeeds, and
                // *got tells the caller how much there was; at the very end it is zero.
                if (bytes.size() < piece)
                    break;
            } catch (const qmsim::proto::ProtocolError&) {
                return ERROR_INVALID_DATA;
            }
        }
        return ERROR_SUCCESS;
    }
    DWORD writeAt(uint64_t offset, const void* data, DWORD length) override {
        const char* bytes = static_cast<const char*>(data);
        DWORD done = 0;
        // Marks where the part still to be written from the front ends. It remains the full length
        // when everything fits in one piece.
        DWORD last = length;
        if (length > qmsim::proto::kMaxVolumeData) {
            // The piece that ends the data goes first: the volume checks the room for the whole
            // write with it, so a write that cannot fit fails before any of it is taken.
            DWORD tail = length % qmsim::proto::kMaxVolumeData;
            // With a limit of M, a length of 2M + 100 sends the 100 bytes at offset + 2M first and
            // leaves 2M for the loop. A length of exactly 2M has no remainder, so a full piece
            // goes first and M is left.
            last = length - (tail ? tail : qmsim::proto::kMaxVolumeData);
            Writer w;
            w.u64(m_id).u64(offset + last).bytes(bytes + last, length - last);
            DWORD e = call(qmsim::proto::kVolWrite, w);
            if (e != ERROR_SUCCESS)
                return e;
        }
        // Only a zero-length write gets here with nothing left, as a split write always keeps at
        // least one full piece for the front. Without this return, the loop below would send an
        // empty piece, because it tests its condition last.
        if (last == 0)
            return ERROR_SUCCESS;
        // From here on length covers only the front part, so the tail already sent is not written
        // again.
        length = last;
        do {
            DWORD piece = std::min<DWORD>(length - done, qmsim::proto::kMaxVolumeData);
            Writer w;
            w.u64(m_id).u64(offset + done).bytes(static_cast<const char*>(data) + done, piece);
            DWORD e = call(qmsim::proto::kVolWrite, w);
            if (e != ERROR_SUCCESS)
                return e;
            done += piece;
        } while (done < length);
        return ERROR_SUCCESS;
    }
    // *bytes is set only when the service succeeds and its answer can be decoded.
    DWORD size(uint64_t* bytes) override {
        Writer w;
        w.u64(m_id);
        std::string response;
        DWORD e = call(qmsim::proto::kVolSize, w, &response);
        if (e == ERROR_SUCCESS) {
            try {
                Reader r(response);
                *bytes = r.u64();
            } catch (const qmsim::proto::ProtocolError&) {
                return ERROR_INVALID_DATA;
            }
        }
        return e;
    }
    DWORD setSize(uint64_t bytes) override {
        Writer w;
        w.u64(m_id).u64(bytes);
        return call(qmsim::proto::kVolSetSize, w);
    }
    DWORD flush() override {
        Writer w;
        w.u64(m_id);
        return call(qmsim::proto::kVolFlushFile, w);
    }
    // The last handle's close writes the file back before CloseHandle returns, and
    // CloseHandle fails with the reason when that cannot be done.
    DWORD closeLastHandle() override {
        Writer w;
        w.u64(m_id);
        return call(qmsim::proto::kVolClose, w);
    }

private:
    uint64_t m_id;
    bool m_dir;
};

// The letter and the path open every path request. Methods with more to say, such as open and
// setAttributes, append their fields after these, so this order is part of the message format.
Writer pathRequest(const ResolvedPath& p) {
    Writer w;
    w.u8(static_cast<uint8_t>(p.letter)).str(p.path);
    return w;
}

// Keeps no state of its own: each method turns a resolved path into one request, and what is open
// lives in the VolumeFile objects that open hands out.
class VolumeStore : public FileStore {
public:
    DWORD open(const ResolvedPath& p, DWORD access, DWORD share, DWORD disposition, DWORD flags,
               std::shared_ptr<FileObject>* file, bool* existed) override {
        Writer w = pathRequest(p);
        w.u32(access).u32(share).u32(disposition).u32(flags);
        std::string response;
        DWORD e = call(qmsim::proto::kVolOpen, w, &response);
        if (e != ERROR_SUCCESS)
            return e;
        try {
            // The answer holds the id, whether the file existed, and whether it is a directory, in
            // that order. *file is assigned after all three have been read, so a malformed answer
            // leaves it as it was.
            Reader r(response);
            uint64_t id = r.u64();
            *existed = r.u8() != 0;
            bool dir = r.u8() != 0;
            *file = std::make_shared<VolumeFile>(id, access, dir);
            return ERROR_SUCCESS;
        } catch (const qmsim::proto::ProtocolError&) {
            return ERROR_INVALID_DATA;
        }
    }
    DWORD stat(const ResolvedPath& p, FileInfo* info) override {
        std::string response;
        DWORD e = call(qmsim::proto::kVolStat, pathRequest(p), &response, true);
        if (e != ERROR_SUCCESS)
            return e;
        try {
            Reader r(response);
            *info = readEntry(r);
            return ERROR_SUCCESS;
        } catch (const qmsim::proto::ProtocolError&) {
            return ERROR_INVALID_DATA;
        }
    }
    DWORD list(const ResolvedPath& dir, std::vector<FileInfo>* entries) override {
        std::string response;
        DWORD e = call(qmsim::proto::kVolList, pathRequest(dir), &response, true);
        if (e != ERROR_SUCCESS)
            return e;
        try {
            Reader r(response);
            uint32_t n = r.u32();
            // Entries are appended to whatever the vector already holds. If decoding fails
            // partway, those read before the failure stay in it, so its contents count only on
            // success.
            for (uint32_t i = 0; i < n; ++i)
                entries->push_back(readEntry(r));
            return ERROR_SUCCESS;
        } catch (const qmsim::proto::ProtocolError&) {
            return ERROR_INVALID_DATA;
        }
    }
    DWORD setAttributes(const ResolvedPath& p, DWORD attributes) override {
        Writer w = pathRequest(p);
        w.u32(attributes);
        return call(qmsim::proto::kVolSetAttr, w);
    }
    DWORD remove(const ResolvedPath& p) override { return call(qmsim::proto::kVolDelete, pathRequest(p)); }
    DWORD makeDirectory(const ResolvedPath& p) override {
        return call(qmsim::proto::kVolMkdir, pathRequest(p));
    }
    DWORD removeDirectory(const ResolvedPath& p) override {
        return call(qmsim::proto::kVolRmdir, pathRequest(p));
    }
};

} // namespace

FileStore& volumeStore() {
    static VolumeStore store;
    return store;
}

} // namespace qmplat

BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                  LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                  LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                  DWORD nFileSystemNameSize) {
    qmplat::ResolvedPath p;
    // A null root name stands for the root of the current drive.
    DWORD e = qmplat::resolvePath(lpRootPathName ? lpRootPathName : "\\", &p);
    if (e == ERROR_SUCCESS && !p.isRoot())
        e = ERROR_DIR_NOT_ROOT;
    uint32_t serial = 0;
    std::string label, fsName;
    // Drive C: is answered here without the service. Its label stays empty, and the file system
    // name depends on whether the profile is a Windows 9x one.
    if (e == ERROR_SUCCESS && p.letter == 'C') {
        serial = 0x1C0DE5EE; // the fixed disk's own serial
        fsName = qmplat::currentProfile().isWindows9x() ? "FAT32" : "NTFS";
    } else if (e == ERROR_SUCCESS) {
        qmsim::proto::Writer w;
        w.u8(static_cast<uint8_t>(p.letter));
        std::string response;
        e = qmplat::callService(qmsim::proto::Family::Volumes, qmsim::proto::kVolInfo, w, &response, true);
        if (e == ERROR_SERVICE_NOT_ACTIVE)
            e = ERROR_NOT_READY;
        if (e == ERROR_SUCCESS) {
            try {
                qmsim::proto::Reader r(response);
                serial = r.u32();
                label = r.str();
                fsName = r.str();
            } catch (const qmsim::proto::ProtocolError&) {
                e = ERROR_INVALID_DATA;
            }
        }
    }
    // Both buffers are checked before any output is written, so a failing call leaves all of the
    // caller's variables untouched. The terminator needs room too: an 11-character label requires
    // a size of 12. The size given for a null buffer is ignored.
    if (e == ERROR_SUCCESS && ((lpVolumeNameBuffer && nVolumeNameSize <= label.size()) ||
                               (lpFileSystemNameBuffer && nFileSystemNameSize <= fsName.size())))
        e = ERROR_BAD_LENGTH;
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return FALSE;
    }
    if (lpVolumeNameBuffer)
        std::memcpy(lpVolumeNameBuffer, label.c_str(), label.size() + 1);
    if (lpFileSystemNameBuffer)
        std::memcpy(lpFileSystemNameBuffer, fsName.c_str(), fsName.size() + 1);
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = serial;
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags)
        *lpFileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    return TRUE;
}
