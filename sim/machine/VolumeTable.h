// The files of the machine's drive volumes, shared by all processes: which files are open on
// each volume (with their access and share modes), who holds a volume's lock, and the FAT
// file system behind each letter of a removable unit (read and written with the mtools).
//
// An opened file is worked on in a copy in the service's run/volumes/ folder, read from the
// volume at the first open and written back when it is flushed or its last handle closes, as
// a file system cache would. The letter of a CD-ROM unit shows the ISO 9660 file system of
// the drive's CD area, read-only. A dismount writes every changed file back and makes the handles
// open on the volume invalid (ERROR_FILE_INVALID); so does a change of the visible zone (the
// medium changed) or of the plug (the drive left), without writing back.
//
// Every member answers a Win32 code and is safe to call from several threads.
#pragma once

#include "sim/machine/DriveBus.h"
#include "sim/machine/FatVolume.h"
#include "sim/machine/IsoVolume.h"
#include "sim/machine/Mtools.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

struct VolumeOpenResult {
    uint64_t id = 0;
    bool existed = false; // CREATE_ALWAYS and OPEN_ALWAYS found the file (ERROR_ALREADY_EXISTS)
    bool directory = false;
};

class VolumeTable {
public:
    VolumeTable(DriveBus& bus, std::filesystem::path workDir);
    ~VolumeTable();

    // At the service's start: removes the working copies a service that ended left behind (none
    // is written back) and makes the working folder anew, 0700. False with *error when it cannot.
    bool clearLeftovers(std::string* error);

    // CreateFileA on a volume path: the Windows access, share, disposition and flags.
    uint32_t open(uint32_t pid, char letter, const std::string& path, uint32_t access, uint32_t share,
                  uint32_t disposition, uint32_t flags, VolumeOpenResult* out);
    uint32_t close(uint32_t pid, uint64_t id);
    uint32_t read(uint32_t pid, uint64_t id, uint64_t offset, uint32_t length, std::string* data);
    uint32_t write(uint32_t pid, uint64_t id, uint64_t offset, const std::string& data);
    uint32_t size(uint32_t pid, uint64_t id, uint64_t* bytes);
    uint32_t setSize(uint32_t pid, uint64_t id, uint64_t bytes);
    uint32_t flushFile(uint32_t pid, uint64_t id);

    uint32_t stat(char letter, const std::string& path, FatEntry* entry);
    uint32_t list(char letter, const std::string& dir, std::vector<FatEntry>* entries);
    uint32_t setAttributes(char letter, const std::string& path, uint32_t attributes);
    uint32_t remove(char letter, const std::string& path);
    uint32_t makeDirectory(char letter, const std::string& path);
    uint32_t removeDirectory(char letter, const std::string& path);
    uint32_t volumeInfo(char letter, FatBootInfo* info);

    // Volume control on a volume handle, named by the owning process and a token of its own.
    // Locking fails with ERROR_ACCESS_DENIED while any file is open on the volume or another
    // handle holds the lock; a lock ends with unlock, its handle's close, or its process.
    uint32_t lock(uint32_t pid, uint64_t token, char letter);
    uint32_t unlock(uint32_t pid, uint64_t token, char letter);
    uint32_t dismount(uint32_t pid, uint64_t token, char letter);
    // Sector access through a volume handle: ERROR_ACCESS_DENIED while another handle holds
    // the lock. After a write (`written`) the volume's file system is read again.
    uint32_t sectorAccess(uint32_t pid, uint64_t token, char letter, bool written);
    // Writes every changed file of the volume back.
    uint32_t flushVolume(char letter);
    // Files open on the volume now, over all processes.
    uint32_t openCount(char letter, uint32_t* count);
    // Whether a file is open on the volume or a handle holds its lock.
    uint32_t inUse(char letter, bool* busy);

    // Closes the process's files and releases its locks.
    void processEnded(uint32_t pid);

private:
    struct Node;
    struct Handle {
        uint32_t pid = 0;
        char letter = 0;
        uint64_t generation = 0;
        std::shared_ptr<Node> node; // null for a directory handle
        std::string key;
        uint32_t access = 0;
        uint32_t share = 0;
    };
    struct Mount {
        uint64_t plugId = 0;
        uint64_t firstSector = 0;
        uint32_t sectors = 0;
        uint64_t generation = 0;
        uint32_t lockPid = 0;
        uint64_t lockToken = 0;
        std::map<std::string, std::shared_ptr<Node>> nodes; // by folded path
        // The free space last counted, and the image's modification time and the FAT's place
        // it was counted at.
        std::optional<FatSpace> space;
        int64_t spaceStamp = 0;
        uint64_t spaceOffset = 0;
    };
    struct Where {
        Mount* mount = nullptr;
        std::shared_ptr<DriveFirmware> firmware;
        FatBootInfo fat;
        bool writeProtected = false;
        bool cd = false;              // the CD-ROM unit: `iso` instead of `fat`
        std::optional<IsoVolume> iso; // set when `fat` would be
    };
    uint32_t openOnCd(uint32_t pid, char letter, const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, Where& w, VolumeOpenResult* out);

    // Finds the letter's volume and its file system; `needFat` false for volume control.
    uint32_t locate(char letter, uint32_t pid, bool needFat, Where* where);
    uint32_t checkAccess(const Mount& m, uint32_t pid) const;
    void dropNodes(Mount& m, bool writeBack, const FatBootInfo* fat, const std::string& image);
    // Writes a changed file back. The volume's old file stays as it was when the new one
    // cannot be written: ERROR_DISK_FULL before anything is touched when it does not fit.
    uint32_t writeBack(Node& node, const MtoolsVolume& fs, const std::string& image, const FatBootInfo& fat);
    // ERROR_DISK_FULL when the volume cannot hold the mount's changed files with `node` grown
    // to `bytes`; every file's old clusters count as free for its new content.
    uint32_t roomFor(const Where& w, const Node& node, uint64_t bytes);
    // Drops the counted free space of every mount (after the table changed a volume).
    void forgetSpace();
    Handle* handleOf(uint32_t pid, uint64_t id, uint32_t* error);
    // Under the table's lock: `body(handle)` on the process's open handle `id`, or the error
    // that handle is invalid with.
    template <class Body> uint32_t onHandle(uint32_t pid, uint64_t id, Body body);
    // Under the table's lock: `body(where, fs)` on the file system of `letter`, once `path` is
    // valid (ERROR_INVALID_NAME otherwise, also for the root where `rootOperand` is false).
    // Under the table's lock: `body(iso)` when `letter` is a CD-ROM unit's with a file system
    // (its error when it has none), else a marker for the caller to go on with the FAT.
    template <class Body> uint32_t onCd(char letter, const std::string& path, Body body);
    template <class Body> uint32_t onFiles(char letter, const std::string& path, bool rootOperand, Body body);
    // The entry at `path`, about to be changed: ERROR_WRITE_PROTECT on a protected medium.
    static uint32_t statForChange(const Where& w, const MtoolsVolume& fs, const std::string& path,
                                  FatEntry* entry);
    // An open file's size is that of its working copy, as a cached file system shows it.
    static void showOpenSize(const Mount& m, const std::string& path, FatEntry* entry);
    // The file system on the mount's zone now (none when it is not recognized).
    static std::optional<FatBootInfo> mountedFat(const Where& w);
    std::string newCopyPath();

    DriveBus& m_bus;
    std::filesystem::path m_workDir;
    std::mutex m_lock;
    std::map<char, Mount> m_mounts;
    std::map<uint64_t, Handle> m_handles;
    uint64_t m_nextId = 1;
    uint64_t m_nextCopy = 1;
    uint64_t m_nextGeneration = 1;
};

} // namespace qmsim
