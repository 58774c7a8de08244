/*
 * Carries out Win32-style file requests on the drive letters of plugged units, working on FAT
 * volumes inside a firmware image and reading CD areas. An opened file is copied to a private host
 * file, and reads and writes go to that copy; changes reach the image at the last close, at a
 * flush or at a dismount. Requests take m_lock, then locate() turns the letter into a Mount and
 * gives it a new generation when the plug or the medium has changed. Handles remember their
 * generation, so one from an earlier volume is refused instead of touching the new one.
 */
#include "sim/machine/ShareModes.h"
#include "sim/machine/VolumeTable.h"

#include "sim/machine/WinCodes.h"
#include "source/access/ZYKProtocol.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmsim {

namespace {

// Win32 error numbers, handed back as results, so the values are fixed by that interface and must
// not be renumbered.
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kNotLocked = 158;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kDirectory = 267;
constexpr uint32_t kUnrecognizedVolume = 1005;
constexpr uint32_t kFileInvalid = 1006;
constexpr uint32_t kDiskFull = 112;
// Not a Win32 code: onCd's answer for a letter that is not a CD-ROM unit's.
constexpr uint32_t kNotCd = 0xFFFFFFFFu;

// An unreadable or missing file counts as 0 bytes. In write() and setSize() that makes a request
// look like growth, so the space check runs rather than being skipped.
uint64_t fileBytes(const std::string& path) {
    std::error_code ec;
    uint64_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// CreateFile's disposition values. open() checks their range by comparing with the first and the
// last, so they have to stay contiguous.
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4,
                   kTruncateExisting = 5;
using shares::kShareDelete;
using shares::kShareRead;
using shares::kShareWrite;
// CreateFile's flag that a caller must pass to get a handle on a directory; without it both open
// paths refuse one.
constexpr uint32_t kBackupSemantics = 0x02000000;


using shares::wantsDelete;
using shares::wantsRead;
using shares::wantsWrite;

// Mounts and handles are keyed by the upper-case letter, so a letter goes through here before it
// is compared. The cast matters because toupper is undefined for negative char values.
char driveLetter(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

// Makes the key under which a file's node is found: "/Docs/a.txt" and "/DOCS/A.TXT" both become
// "/DOCS/A.TXT" and so share one working copy. The folding goes byte by byte.
std::string folded(const std::string& path) {
    std::string k = path;
    for (auto& c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

} // namespace

// One open file, shared by all handles on it. The mount's node map and each handle hold a
// reference, so a Node can outlive its mount when the drive is pulled; close() then still finds
// the copy to delete.
struct VolumeTable::Node {
    std::string path; // as it was opened
    std::string copy; // the working copy on the host
    // Put back on the file by writeBack(), since the copy on the host does not carry them.
    uint32_t attributes = 0;
    // Changes only after a successful write-back, so roomFor() can tell how many clusters the file
    // already owns from how many its copy will need.
    uint64_t volumeBytes = 0; // the file's size on the volume (its clusters are the file's)
    // Set by write(), setSize() and a truncating open; cleared only when writeBack() succeeds, so
    // a failed flush can be tried again.
    bool dirty = false;
    // The name is already gone from the volume. The node stays until its last handle closes, is
    // not written back, and blocks a new open of the same name.
    bool deleted = false;
    // Counted apart from the shared_ptr references, because the node map holds one of those too.
    // The last close is the one that brings this to 0.
    int handles = 0;
};

VolumeTable::VolumeTable(DriveBus& bus, std::filesystem::path workDir)
    : m_bus(bus), m_workDir(std::move(workDir)) {}

// Unwritten changes are discarded here: only a close, a flush or a dismount writes to the image.
// Callers that want the data kept must do one of these first.
VolumeTable::~VolumeTable() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [letter, m] : m_mounts)
        dropNodes(m, false, nullptr, {});
}

// The process id and a running counter keep names apart, as in "open-812-5". The counter has no
// protection of its own, so callers must hold m_lock. create_directories returns true only if it
// made the directory, so an existing one keeps its mode. A failure shows up later, when the copy
// cannot be created.
std::string VolumeTable::newCopyPath() {
    std::error_code ec;
    if (std::filesystem::create_directories(m_workDir, ec))
        ::chmod(m_workDir.c_str(), 0700);
    return (m_workDir / ("open-" + std::to_string(::getpid()) + "-" + std::to_string(m_nextCopy++))).string();
}

// Makes an empty working copy only its owner may read (mcopy then writes into it and keeps the
// mode); false when it cannot be made.
static bool makePrivateCopy(const std::string& copy) {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the copy cannot land in
    // some other file.
    int fd = ::open(copy.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The mode given to open() applies only to a newly created file and is narrowed by the umask;
    // this sets it for a file that was already there as well.
    bool ok = ::fchmod(fd, 0600) == 0;
    // close() stands first so that the descriptor is released even when fchmod failed.
    return (::close(fd) == 0) && ok;
}

// Has to run while nothing is open: it removes the whole work directory, with any copies that live
// nodes still use, and leaves m_handles and m_mounts as they are. Each step runs only if the one
// before succeeded, so the error names the first failure.
bool VolumeTable::clearLeftovers(std::string* error) {
    std::lock_guard<std::mutex> g(m_lock);
    std::error_code ec;
    // What a service that ended left open was never closed, so never acknowledged: it goes
    // unwritten.
    std::filesystem::remove_all(m_workDir, ec);
    if (!ec)
        std::filesystem::create_directories(m_workDir, ec);
    if (!ec && ::chmod(m_workDir.c_str(), 0700) != 0)
        ec = std::error_code(errno, std::generic_category());
    if (ec) {
        if (error)
            *error = "cannot clear " + m_workDir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Finds the unit behind a letter and brings its Mount up to date; the caller must hold m_lock.
// With needFat false it stops once the mount is known, with needFat true it also refuses a locked
// volume and opens the file system. An error can come before or after where->mount is set, so
// callers that can do without a file system test that pointer. A call may drop nodes and detach
// handles, so a node pointer taken earlier can be stale afterwards.
uint32_t VolumeTable::locate(char letter, uint32_t pid, bool needFat, Where* where) {
    letter = driveLetter(letter);
    uint64_t plugId = 0;
    bool removable = false, known = false;
    for (const auto& d : m_bus.drives()) {
        if (!d.plugged)
            continue;
        for (const auto& u : d.units)
            if (u.letter == letter) {
                known = true;
                removable = u.kind == UnitKind::Removable;
                plugId = d.plugId;
            }
    }
    if (!known) {
        // The working copies are not deleted here. Handles still hold their nodes, and close()
        // unlinks each copy when it finds the volume gone.
        m_mounts.erase(letter);
        return kPathNotFound;
    }
    where->cd = !removable;
    where->firmware = m_bus.firmware(plugId);
    // Returns before the mount is touched, so its nodes, lock and generation survive a unit that
    // is not ready.
    if (!where->firmware)
        return kNotReady;
    Mount& m = m_mounts[letter];
    auto zone = where->firmware->visibleZone();
    if (where->cd)
        zone = {0, 0}; // the CD area never changes under its letter while plugged
    // dropNodes must run before the Mount is reset: it needs the node map to unlink the copies and
    // to detach the handles. The handles stay in m_handles with the old generation until they are
    // closed.
    if (m.plugId != plugId) {
        // Another plug (or the first look): nothing of the old one holds, not even its lock.
        dropNodes(m, false, nullptr, {});
        m = Mount{};
        m.generation = m_nextGeneration++;
        m.plugId = plugId;
        m.firstSector = zone.firstSector;
        m.sectors = zone.sectors;
    } else if (m.firstSector != zone.firstSector || m.sectors != zone.sectors) {
        // The medium changed (a zone switch): the open files were on the other zone.
        dropNodes(m, false, nullptr, {});
        // Unlike a new plug, a changed zone leaves the rest of the Mount alone, so a lock taken on
        // the letter still holds.
        m.generation = m_nextGeneration++;
        m.firstSector = zone.firstSector;
        m.sectors = zone.sectors;
    }
    where->mount = &m;
    where->writeProtected =
        (where->firmware->state().protectWords[0] & zyk::protocol::WRITE_PROTECT_BIT) != 0;
    // Locking, raw sector access and dismounting end here, so they work on a locked volume and on
    // one without a readable file system.
    if (!needFat)
        return win::kSuccess;
    // Asked before the image is read, so a locked volume answers access denied whatever its
    // contents.
    uint32_t e = checkAccess(m, pid);
    if (e != win::kSuccess)
        return e;
    if (where->cd) {
        const FlashLayout layout = FlashLayout::forProfile(where->firmware->profile());
        where->iso = IsoVolume::open(where->firmware->imagePath(), layout.cdOffset, layout.cdBytes);
        // A blank CD area is a medium without a file system.
        return where->iso ? win::kSuccess : kUnrecognizedVolume;
    }
    // No visible sectors is a drive without a medium, a different answer from a medium whose file
    // system is not recognized.
    if (zone.sectors == 0)
        return kNotReady;
    auto fat = locateFat(where->firmware->imagePath(), zone.firstSector, zone.sectors);
    if (!fat)
        return kUnrecognizedVolume;
    where->fat = *fat;
    return win::kSuccess;
}

// Reads the boot data afresh for callers that used locate() without needFat. It needs w.mount to
// be set and passes over the lock check, so a close or a flush can still write.
std::optional<FatBootInfo> VolumeTable::mountedFat(const Where& w) {
    return locateFat(w.firmware->imagePath(), w.mount->firstSector, w.mount->sectors);
}

// Zero in lockToken means unlocked, so lock() needs a nonzero token to have an effect.
uint32_t VolumeTable::checkAccess(const Mount& m, uint32_t /*pid*/) const {
    // A locked volume refuses every file operation, also those of the locking process.
    return m.lockToken != 0 ? win::kAccessDenied : win::kSuccess;
}

// Puts a changed working copy onto the volume and leaves the node dirty if that fails. A clean or
// deleted node is a success with nothing done, so callers may pass any node. Needs m_lock, since
// it can take a new copy name.
uint32_t VolumeTable::writeBack(Node& node, const MtoolsVolume& fs, const std::string& image,
                                const FatBootInfo& fat) {
    if (!node.dirty || node.deleted)
        return win::kSuccess;
    // The copy replaces the file by freeing its clusters first: when the new content does not
    // fit, the old file would be gone. So the space is counted before, and the old content is
    // kept aside to be put back should the copy fail all the same.
    FatEntry old;
    // Not found is no error here: the file is then created anew, with no old clusters to count and
    // nothing to back up.
    uint32_t e = fs.stat(node.path, &old);
    const bool existed = e == win::kSuccess && !(old.attributes & kAttrDirectory);
    if (e != win::kSuccess && e != win::kFileNotFound)
        return e;
    const uint64_t bytes = fileBytes(node.copy);
    if (auto space = fatSpace(image, fat)) {
        // The old file's clusters count as free because the copy releases them first. With 2 free
        // clusters and an old file of 3, new content of 5 clusters passes and 6 gives kDiskFull. A
        // FAT that cannot be counted skips this test and leaves the answer to the copy.
        uint64_t have = space->freeClusters + (existed ? space->clustersFor(old.size) : 0);
        if (space->clustersFor(bytes) > have)
            return kDiskFull;
    }
    std::string backup;
    // An empty old file owns no content that could be lost, so it gets no backup.
    if (existed && old.size > 0) {
        backup = newCopyPath();
        e = makePrivateCopy(backup) ? fs.copyOut(node.path, backup) : win::kCantWrite;
        // Nothing on the volume has changed yet, so giving up at this point leaves the old file
        // whole.
        if (e != win::kSuccess) {
            ::unlink(backup.c_str());
            return e;
        }
    }
    e = fs.copyIn(node.copy, node.path);
    // A failure to set the attributes counts as a failed write-back, so the old content is then
    // restored even though the new content had gone in.
    if (e == win::kSuccess && (node.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)))
        e = fs.setAttributes(node.path, node.attributes);
    if (e != win::kSuccess && !backup.empty()) {
        // The old content fitted before: it fits again.
        if (fs.copyIn(backup, node.path) == win::kSuccess)
            fs.setAttributes(node.path, old.attributes);
    }
    if (!backup.empty())
        ::unlink(backup.c_str());
    forgetSpace();
    if (e == win::kSuccess) {
        node.dirty = false;
        node.volumeBytes = bytes;
    }
    return e;
}

// Drops the kept cluster counts of all mounts after a change made here. The image's time alone
// might not show it, when two changes fall within one tick of the file clock.
void VolumeTable::forgetSpace() {
    for (auto& [letter, m] : m_mounts)
        m.space.reset();
}

// Tells whether the node could grow to the given size while the other unwritten files still fit
// too. This lets a write fail with kDiskFull at once instead of at the close, when the caller may
// no longer look.
uint32_t VolumeTable::roomFor(const Where& w, const Node& node, uint64_t bytes) {
    auto fat = mountedFat(w);
    if (!fat)
        return kFileInvalid;
    // Counting reads the whole FAT: the count is kept while the image is unchanged (any write
    // to it, through the table, the firmware or a tool beside them, changes its time).
    struct stat st {};
    if (::stat(w.firmware->imagePath().c_str(), &st) != 0)
        return kFileInvalid;
    Mount& m = *w.mount;
    // Modification time in nanoseconds. It is compared together with the FAT's offset, because a
    // zone switch can select another FAT in the same image without changing its time.
    const int64_t stamp = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (!m.space || m.spaceStamp != stamp || m.spaceOffset != fat->offset) {
        m.space = fatSpace(w.firmware->imagePath(), *fat);
        m.spaceStamp = stamp;
        m.spaceOffset = fat->offset;
    }
    const std::optional<FatSpace>& space = m.space;
    if (!space)
        return win::kSuccess; // a FAT that cannot be counted: the write-back decides
    // Adds up growth only. With 10 free clusters, this file going from 2 to 8 needs 6 and another
    // dirty file going from 1 to 6 needs 5: 11 is more than 10, so the disk is full. A file that
    // shrinks gives no credit, as its clusters are not free until it is written back.
    uint64_t wanted = 0;
    for (const auto& [key, other] : w.mount->nodes) {
        // A deleted file has given up its clusters already and will not be written back.
        if (other->deleted)
            continue;
        // The file being grown counts with its future size, since its copy has not been extended
        // yet; other dirty files count with what their copies hold now.
        uint64_t size = other.get() == &node ? bytes : other->dirty ? fileBytes(other->copy) : 0;
        uint64_t need = space->clustersFor(size), own = space->clustersFor(other->volumeBytes);
        if (other.get() == &node || other->dirty)
            wanted += need > own ? need - own : 0;
    }
    return wanted > space->freeClusters ? kDiskFull : win::kSuccess;
}

// Ends all open files of a mount, writing them back first only if write is set and a FAT is given.
// The handles remain but lose their nodes. A caller that keeps the mount in use has to give it a
// new generation, so that those handles are refused from then on.
void VolumeTable::dropNodes(Mount& m, bool write, const FatBootInfo* fat, const std::string& image) {
    for (auto& [key, node] : m.nodes) {
        if (write && fat) {
            MtoolsVolume fs(image, fat->offset);
            writeBack(*node, fs, image, *fat);
        }
        ::unlink(node->copy.c_str());
    }
    // The node pointer is compared as well as the key, because a file of the same path may be open
    // on another letter. The count() test keeps the [] from inserting an empty entry.
    for (auto& [id, h] : m_handles)
        if (h.node && m.nodes.count(h.key) && m.nodes[h.key] == h.node)
            h.node.reset();
    m.nodes.clear();
}

// Runs the checks first, then finds or makes the node, and registers the handle last, so a refused
// open leaves no handle behind. The order of the checks decides which error a caller sees when
// several apply. CD units go to openOnCd() as soon as the letter is resolved.
uint32_t VolumeTable::open(uint32_t pid, char letter, const std::string& path, uint32_t access,
                           uint32_t share, uint32_t disposition, uint32_t flags, VolumeOpenResult* out) {
    if (!validFatPath(path))
        return kInvalidName;
    if (disposition < kCreateNew || disposition > kTruncateExisting)
        return win::kInvalidParameter;
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, pid, true, &w);
    if (e != win::kSuccess)
        return e;
    if (w.cd)
        return openOnCd(pid, letter, path, access, share, disposition, flags, w, out);
    letter = driveLetter(letter);
    Mount& m = *w.mount;
    MtoolsVolume fs(w.firmware->imagePath(), w.fat.offset);
    const std::string key = folded(path);
    // These two dispositions empty an existing file, so they count as writing even when the caller
    // asks for read access only.
    const bool writing =
        wantsWrite(access) || disposition == kCreateAlways || disposition == kTruncateExisting;

    FatEntry entry;
    e = fs.stat(path, &entry);
    bool exists = e == win::kSuccess;
    if (!exists && e != win::kFileNotFound)
        return e;
    auto nodeIt = m.nodes.find(key);
    // Without this test a new file of the same name would join the deleted node, and its contents
    // would never be written back.
    if (nodeIt != m.nodes.end() && nodeIt->second->deleted)
        return win::kAccessDenied; // delete pending, as Windows answers until the last close
    if (exists && (entry.attributes & kAttrDirectory)) {
        if (disposition == kCreateNew)
            return kFileExists;
        // A directory opens only with backup semantics and without write intent.
        if (!(flags & kBackupSemantics) || writing)
            return win::kAccessDenied;
    } else if (path == "/") {
        // Reached when stat gave no directory entry for the root, which must not be handled as a
        // file.
        return win::kAccessDenied;
    }
    if (exists && disposition == kCreateNew)
        return kFileExists;
    if (!exists && (disposition == kOpenExisting || disposition == kTruncateExisting))
        return win::kFileNotFound;
    // CreateFile demands write access for truncation. A missing file has been answered before
    // this, so it gives not found instead.
    if (disposition == kTruncateExisting && !wantsWrite(access))
        return win::kInvalidParameter;
    if (writing && w.writeProtected)
        return kWriteProtect;
    if (exists && writing && (entry.attributes & kAttrReadOnly))
        return win::kAccessDenied;

    // Share modes: each side must allow what the other does. Handles without data access
    // (attributes only) take no part.
    auto dataAccess = [](uint32_t a) { return wantsRead(a) || wantsWrite(a) || wantsDelete(a); };
    // Only handles on the same file of the present volume matter; those with an older generation
    // await their close and cannot conflict.
    for (const auto& [id, h] : m_handles) {
        if (h.letter != letter || h.generation != m.generation || h.key != key || !dataAccess(access) ||
            !dataAccess(h.access))
            continue;
        bool clash = shares::clashes(access, share, h.access, h.share);
        if (clash)
            return kSharingViolation;
    }

    Handle h;
    h.pid = pid;
    h.letter = letter;
    // Ties the handle to the medium as it is now; handleOf() and close() compare this value later.
    h.generation = m.generation;
    h.key = key;
    h.access = access;
    h.share = share;
    // A directory handle has no node. Reads and writes through it are refused, its size is 0 and a
    // flush does nothing.
    if (exists && (entry.attributes & kAttrDirectory)) {
        out->directory = true;
    } else {
        // A second open of a file joins the existing node, so it sees changes that have not
        // reached the volume yet.
        std::shared_ptr<Node> node = nodeIt != m.nodes.end() ? nodeIt->second : nullptr;
        if (!node) {
            node = std::make_shared<Node>();
            node->path = path;
            node->copy = newCopyPath();
            // The flags word carries attribute bits along with open flags, so only the attributes
            // a new file may have are picked out.
            node->attributes = exists
                                   ? entry.attributes
                                   : (kAttrArchive | (flags & (kAttrReadOnly | kAttrHidden | kAttrSystem)));
            node->volumeBytes = exists ? entry.size : 0;
            if (!makePrivateCopy(node->copy)) {
                e = win::kCantWrite;
            } else if (exists) {
                e = fs.copyOut(path, node->copy);
                // Sets the mode again, whatever copyOut left on the file.
                if (e == win::kSuccess && ::chmod(node->copy.c_str(), 0600) != 0)
                    e = win::kCantWrite;
            } else {
                // A new file shows in its directory at once, as on Windows.
                e = fs.copyIn(node->copy, path);
                forgetSpace();
                // The file itself was expected to be missing, so not found can only speak of its
                // directory.
                if (e == win::kFileNotFound)
                    e = kPathNotFound;
            }
            if (e != win::kSuccess) {
                ::unlink(node->copy.c_str());
                return e;
            }
            // Entered only after the copy is complete, so later opens cannot join a half-filled
            // node.
            m.nodes[key] = node;
        }
        // Only the copy is emptied; the file on the volume keeps its content until the write-back.
        // Marking the node dirty makes the emptying reach the volume even if nothing is written
        // afterwards.
        if (exists && (disposition == kCreateAlways || disposition == kTruncateExisting)) {
            if (::truncate(node->copy.c_str(), 0) != 0)
                return win::kCantWrite;
            node->dirty = true;
        }
        ++node->handles;
        h.node = node;
    }
    // Matches CreateFile, which tells the caller that the file was already there for just these
    // two dispositions.
    out->existed = exists && (disposition == kCreateAlways || disposition == kOpenAlways);
    out->id = m_nextId++;
    m_handles[out->id] = h;
    return win::kSuccess;
}

// The CD side of open(), called with m_lock held and w.iso filled by locate(). Files use the same
// nodes and working copies as on a FAT volume. Write access is refused, so write() and setSize()
// refuse these handles in turn and their nodes do not become dirty.
uint32_t VolumeTable::openOnCd(uint32_t pid, char letter, const std::string& path, uint32_t access,
                               uint32_t share, uint32_t disposition, uint32_t flags, Where& w,
                               VolumeOpenResult* out) {
    (void)share;
    const IsoVolume& iso = *w.iso;
    FatEntry entry;
    uint32_t e = iso.stat(path, &entry);
    const bool exists = e == win::kSuccess;
    if (!exists && e != win::kFileNotFound)
        return e;
    // Nothing on a CD can be made, changed or removed.
    if (wantsWrite(access) || wantsDelete(access) || disposition == kCreateAlways ||
        disposition == kTruncateExisting || (!exists && disposition != kOpenExisting))
        return win::kAccessDenied;
    // Only kOpenExisting gets here with a missing file, since the dispositions that would create
    // one were denied above.
    if (!exists)
        return win::kFileNotFound;
    if (exists && disposition == kCreateNew)
        return kFileExists;
    Mount& m = *w.mount;
    Handle h;
    h.pid = pid;
    h.letter = driveLetter(letter);
    h.generation = m.generation;
    h.key = folded(path);
    h.access = access;
    h.share = kShareRead | kShareWrite | kShareDelete; // nobody can write: no sharing conflicts
    if (entry.attributes & kAttrDirectory) {
        if (!(flags & kBackupSemantics))
            return win::kAccessDenied;
        out->directory = true;
    } else {
        auto it = m.nodes.find(h.key);
        std::shared_ptr<Node> node = it != m.nodes.end() ? it->second : nullptr;
        if (!node) {
            node = std::make_shared<Node>();
            node->path = path;
            node->copy = newCopyPath();
            node->attributes = entry.attributes;
            node->volumeBytes = entry.size;
            e = makePrivateCopy(node->copy) ? iso.copyOut(path, node->copy) : win::kCantWrite;
            if (e != win::kSuccess) {
                ::unlink(node->copy.c_str());
                return e;
            }
            m.nodes[h.key] = node;
        }
        ++node->handles;
        h.node = node;
    }
    // kCreateAlways was refused above, so kOpenAlways is the one disposition left that reports an
    // existing file.
    out->existed = disposition == kOpenAlways;
    out->id = m_nextId++;
    m_handles[out->id] = h;
    return win::kSuccess;
}

// Returns the handle if it belongs to the process and its volume is still the one it was opened
// on, otherwise null with the reason in error. Needs m_lock. An id owned by another process looks
// the same as an unknown one.
VolumeTable::Handle* VolumeTable::handleOf(uint32_t pid, uint64_t id, uint32_t* error) {
    auto it = m_handles.find(id);
    if (it == m_handles.end() || it->second.pid != pid) {
        *error = win::kInvalidHandle;
        return nullptr;
    }
    Where w;
    // locate() may detach the handle's node but does not remove handles, so the iterator stays
    // valid.
    uint32_t e = locate(it->second.letter, pid, false, &w);
    // Success here means the generation differs. That and a vanished letter both become
    // kFileInvalid, the answer for a volume that changed under an open file; other errors, such as
    // not ready, pass through.
    if (e != win::kSuccess || w.mount->generation != it->second.generation) {
        *error = e == kPathNotFound || e == win::kSuccess ? kFileInvalid : e;
        return nullptr;
    }
    *error = win::kSuccess;
    return &it->second;
}

// Does not go through handleOf(), because a handle on a vanished volume must still be closable and
// its copy removed. The last handle on a file writes the changes back and ends the node.
uint32_t VolumeTable::close(uint32_t pid, uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_handles.find(id);
    if (it == m_handles.end() || it->second.pid != pid)
        return win::kInvalidHandle;
    // The local copy of the handle keeps the node alive after the entry is erased, and also if
    // locate() below drops the mount's nodes.
    Handle h = it->second;
    m_handles.erase(it);
    // A directory, or a file whose node was dropped with its volume.
    if (!h.node)
        return win::kSuccess;
    if (--h.node->handles > 0)
        return win::kSuccess;
    Where w;
    uint32_t e = locate(h.letter, pid, false, &w);
    if (e != win::kSuccess || w.mount->generation != h.generation) {
        ::unlink(h.node->copy.c_str());
        return win::kSuccess; // the volume went: the data went with it
    }
    uint32_t result = win::kSuccess;
    auto fat = mountedFat(w);
    if (h.node->dirty && !h.node->deleted) {
        if (fat) {
            MtoolsVolume fs(w.firmware->imagePath(), fat->offset);
            result = writeBack(*h.node, fs, w.firmware->imagePath(), *fat);
        } else {
            result = kFileInvalid; // the file system is gone: the changes cannot be kept
        }
    }
    ::unlink(h.node->copy.c_str());
    // Ends a pending deletion as well: from here on the name can be opened or created again.
    w.mount->nodes.erase(h.key);
    return result;
}

// Runs the body on a valid handle with m_lock held. The body may call locate() again but no method
// that takes the lock, since std::mutex is not recursive.
template <class Body> uint32_t VolumeTable::onHandle(uint32_t pid, uint64_t id, Body body) {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t e;
    Handle* h = handleOf(pid, id, &e);
    return h ? body(*h) : e;
}

// Reads from the working copy, so changes not yet on the volume are seen, also through other
// handles on the file.
uint32_t VolumeTable::read(uint32_t pid, uint64_t id, uint64_t offset, uint32_t length, std::string* data) {
    return onHandle(pid, id, [&](Handle& h) -> uint32_t {
        if (!h.node || !wantsRead(h.access))
            return win::kAccessDenied;
        int fd = ::open(h.node->copy.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return win::kInvalidHandle;
        data->assign(length, '\0');
        // A read over the end returns what there is: offset 8 and length 4 in a 10-byte file give
        // 2 bytes. At or past the end the data is empty and the result still success.
        ssize_t got = ::pread(fd, data->data(), length, off_t(offset));
        ::close(fd);
        if (got < 0)
            return 30; // ERROR_READ_FAULT
        data->resize(size_t(got));
        return win::kSuccess;
    });
}

uint32_t VolumeTable::write(uint32_t pid, uint64_t id, uint64_t offset, const std::string& data) {
    return onHandle(pid, id, [&](Handle& h) -> uint32_t {
        if (!h.node || !wantsWrite(h.access))
            return win::kAccessDenied;
        // FAT files end below 4 GiB.
        if (offset + data.size() > 0xFFFFFFFFull)
            return kDiskFull;
        uint64_t end = offset + data.size();
        // Only growth can need more clusters; overwriting inside the file skips the count.
        if (end > fileBytes(h.node->copy)) {
            Where w;
            uint32_t e = locate(h.letter, pid, false, &w);
            if (e == win::kSuccess)
                e = roomFor(w, *h.node, end);
            if (e != win::kSuccess)
                return e;
        }
        int fd = ::open(h.node->copy.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return win::kInvalidHandle;
        // An offset beyond the end leaves a gap in the host file that reads as zeros.
        ssize_t put = ::pwrite(fd, data.data(), data.size(), off_t(offset));
        ::close(fd);
        if (put != ssize_t(data.size()))
            return 29; // ERROR_WRITE_FAULT
        h.node->dirty = true;
        return win::kSuccess;
    });
}

uint32_t VolumeTable::size(uint32_t pid, uint64_t id, uint64_t* bytes) {
    return onHandle(pid, id, [&](Handle& h) -> uint32_t {
        *bytes = 0;
        if (!h.node)
            return win::kSuccess;
        // An error is kept apart from an empty file here, which fileBytes() could not do.
        std::error_code ec;
        *bytes = std::filesystem::file_size(h.node->copy, ec);
        return ec ? win::kInvalidHandle : win::kSuccess;
    });
}

// Shortens or extends the working copy; added bytes read as zeros. As in write(), only growth is
// checked for space, and the volume sees the new size at the write-back.
uint32_t VolumeTable::setSize(uint32_t pid, uint64_t id, uint64_t bytes) {
    return onHandle(pid, id, [&](Handle& h) -> uint32_t {
        if (!h.node || !wantsWrite(h.access))
            return win::kAccessDenied;
        if (bytes > 0xFFFFFFFFull)
            return kDiskFull;
        if (bytes > fileBytes(h.node->copy)) {
            Where w;
            uint32_t e = locate(h.letter, pid, false, &w);
            if (e == win::kSuccess)
                e = roomFor(w, *h.node, bytes);
            if (e != win::kSuccess)
                return e;
        }
        if (::truncate(h.node->copy.c_str(), off_t(bytes)) != 0)
            return 29;
        h.node->dirty = true;
        return win::kSuccess;
    });
}

// Writes this one file back while it stays open, then flushes the firmware. A failed write-back
// skips that second step and its error is returned. The node is clean after a success, so the
// close has nothing more to write unless changes follow.
uint32_t VolumeTable::flushFile(uint32_t pid, uint64_t id) {
    return onHandle(pid, id, [&](Handle& h) -> uint32_t {
        if (!h.node)
            return win::kSuccess;
        Where w;
        uint32_t e = locate(h.letter, pid, false, &w);
        auto fat = e == win::kSuccess ? mountedFat(w) : std::nullopt;
        if (!fat)
            return kFileInvalid;
        MtoolsVolume fs(w.firmware->imagePath(), fat->offset);
        e = writeBack(*h.node, fs, w.firmware->imagePath(), *fat);
        if (e == win::kSuccess && !w.firmware->flush())
            e = 29; // ERROR_WRITE_FAULT
        return e;
    });
}

// Runs the body if the letter is a CD's, otherwise returns kNotCd so that the caller goes on to
// its FAT branch.
template <class Body> uint32_t VolumeTable::onCd(char letter, const std::string& path, Body body) {
    if (!validFatPath(path))
        return kNotCd; // the common branch answers it
    // The bus's letters are in memory: a FAT volume's requests are not slowed by a second look.
    auto volumes = m_bus.volumes();
    auto it = volumes.find(driveLetter(letter));
    if (it == volumes.end() || it->second.kind != UnitKind::CdRom)
        return kNotCd;
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, 0, true, &w);
    // Tested before the error, because the unit may have gone or changed since the letters were
    // looked up without m_lock. The FAT branch then gives the proper answer.
    if (!w.cd)
        return kNotCd;
    return e == win::kSuccess ? body(*w.iso) : e;
}

// The common frame of requests that name a path instead of a handle: it checks the path, takes the
// lock and resolves the volume before the body runs. rootOperand says whether "/" may be the
// target; changing or removing the root is refused as an invalid name.
template <class Body>
uint32_t VolumeTable::onFiles(char letter, const std::string& path, bool rootOperand, Body body) {
    if (!validFatPath(path) || (!rootOperand && path == "/"))
        return kInvalidName;
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, 0, true, &w);
    if (e != win::kSuccess)
        return e;
    MtoolsVolume fs(w.firmware->imagePath(), w.fat.offset);
    if (w.cd)
        return win::kAccessDenied; // changes to a CD; reading goes by the CD's own branches
    e = body(w, fs);
    forgetSpace(); // the body may have freed or taken clusters
    return e;
}

// Write protection is answered before the path is looked up, so it wins over not found. The stat
// result is passed on as it is, since makeDirectory() needs not found in order to proceed.
uint32_t VolumeTable::statForChange(const Where& w, const MtoolsVolume& fs, const std::string& path,
                                    FatEntry* entry) {
    if (w.writeProtected)
        return kWriteProtect;
    return fs.stat(path, entry);
}

// Until the write-back the directory entry on the volume holds the old size, so an open file's
// size is taken from its copy. If that cannot be read, the volume's figure stands.
void VolumeTable::showOpenSize(const Mount& m, const std::string& path, FatEntry* entry) {
    auto it = m.nodes.find(folded(path));
    if (it == m.nodes.end())
        return;
    std::error_code ec;
    uint64_t n = std::filesystem::file_size(it->second->copy, ec);
    if (!ec)
        entry->size = n;
}

uint32_t VolumeTable::stat(char letter, const std::string& path, FatEntry* entry) {
    if (uint32_t e = onCd(letter, path, [&](const IsoVolume& iso) { return iso.stat(path, entry); });
        e != kNotCd)
        return e;
    return onFiles(letter, path, true, [&](Where& w, const MtoolsVolume& fs) {
        uint32_t e = fs.stat(path, entry);
        if (e == win::kSuccess)
            showOpenSize(*w.mount, path, entry);
        return e;
    });
}

uint32_t VolumeTable::list(char letter, const std::string& dir, std::vector<FatEntry>* entries) {
    if (uint32_t e = onCd(letter, dir, [&](const IsoVolume& iso) { return iso.list(dir, entries); });
        e != kNotCd)
        return e;
    return onFiles(letter, dir, true, [&](Where& w, const MtoolsVolume& fs) {
        uint32_t e = fs.list(dir, entries);
        // The root is joined without a second slash: "/" and "A.TXT" must give "/A.TXT", as
        // "//A.TXT" would not match any node's key.
        if (e == win::kSuccess)
            for (auto& x : *entries)
                showOpenSize(*w.mount, dir == "/" ? "/" + x.name : dir + "/" + x.name, &x);
        return e;
    });
}

uint32_t VolumeTable::setAttributes(char letter, const std::string& path, uint32_t attributes) {
    return onFiles(letter, path, false, [&](Where& w, const MtoolsVolume& fs) {
        FatEntry entry;
        uint32_t e = statForChange(w, fs, path, &entry);
        if (e != win::kSuccess)
            return e;
        e = fs.setAttributes(path, attributes);
        // An open file's node must learn the new attributes, or its next write-back would bring
        // back those from when it was opened.
        auto it = w.mount->nodes.find(folded(path));
        if (e == win::kSuccess && it != w.mount->nodes.end())
            it->second->attributes = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
        return e;
    });
}

uint32_t VolumeTable::remove(char letter, const std::string& path) {
    return onFiles(letter, path, false, [&](Where& w, const MtoolsVolume& fs) -> uint32_t {
        FatEntry entry;
        uint32_t e = statForChange(w, fs, path, &entry);
        if (e != win::kSuccess)
            return e;
        if (entry.attributes & kAttrDirectory)
            return win::kAccessDenied;
        if (entry.attributes & kAttrReadOnly)
            return win::kAccessDenied;
        const std::string key = folded(path);
        auto nodeIt = w.mount->nodes.find(key);
        // Each handle on the file must have allowed deletion when it was opened. Comparing the
        // node keeps out handles on the same path of another letter.
        if (nodeIt != w.mount->nodes.end()) {
            for (const auto& [id, h] : m_handles)
                if (h.key == key && h.node == nodeIt->second && !(h.share & kShareDelete))
                    return kSharingViolation;
        }
        e = fs.removeFile(path);
        if (e == win::kSuccess && nodeIt != w.mount->nodes.end())
            nodeIt->second->deleted = true; // open handles keep their copy; nothing is written back
        return e;
    });
}

uint32_t VolumeTable::makeDirectory(char letter, const std::string& path) {
    return onFiles(letter, path, true, [&](Where& w, const MtoolsVolume& fs) -> uint32_t {
        if (path == "/")
            return kAlreadyExists;
        FatEntry entry;
        uint32_t e = statForChange(w, fs, path, &entry);
        // Success means that something has the name already, be it a file or a directory; only not
        // found lets the creation go on.
        if (e == win::kSuccess)
            return kAlreadyExists;
        if (e != win::kFileNotFound)
            return e;
        FatEntry parent;
        // Looked up so that a missing parent, or one that is a file, gives path not found rather
        // than whatever the creation would answer.
        e = fs.stat(parentOf(path), &parent);
        if (e != win::kSuccess || !(parent.attributes & kAttrDirectory))
            return kPathNotFound;
        return fs.makeDirectory(path);
    });
}

uint32_t VolumeTable::removeDirectory(char letter, const std::string& path) {
    return onFiles(letter, path, false, [&](Where& w, const MtoolsVolume& fs) -> uint32_t {
        FatEntry entry;
        uint32_t e = statForChange(w, fs, path, &entry);
        if (e != win::kSuccess)
            return e;
        if (!(entry.attributes & kAttrDirectory))
            return kDirectory;
        std::vector<FatEntry> inside;
        e = fs.list(path, &inside);
        // Any listed entry counts as content, so this holds only as long as list() leaves out "."
        // and "..".
        if (e == win::kSuccess && !inside.empty())
            return 145; // ERROR_DIR_NOT_EMPTY
        return e == win::kSuccess ? fs.removeDirectory(path) : e;
    });
}

uint32_t VolumeTable::volumeInfo(char letter, FatBootInfo* info) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, 0, true, &w);
    if (e == win::kSuccess && w.cd) {
        *info = FatBootInfo{};
        info->serial = w.iso->serial();
        info->label = w.iso->label();
        info->fsName = "CDFS";
        // ISO blocks of 2048 bytes are given as 512-byte sectors, so 1000 blocks become 4000. The
        // cast comes before the multiplication to keep a large count from overflowing 32 bits.
        info->sectors = uint64_t(w.iso->blocks()) * 4;
    } else if (e == win::kSuccess) {
        *info = w.fat;
    }
    return e;
}

// Gives the letter to one process and token. Because a volume with open handles is refused, no
// working copy can hold unwritten changes while the lock stands.
uint32_t VolumeTable::lock(uint32_t pid, uint64_t token, char letter) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, pid, false, &w);
    if (e != win::kSuccess && e != kNotReady)
        return e;
    if (!w.mount)
        return kNotReady;
    Mount& m = *w.mount;
    // Locking again with the same token and process succeeds and changes nothing.
    if (m.lockToken != 0)
        return m.lockToken == token && m.lockPid == pid ? win::kSuccess : win::kAccessDenied;
    letter = driveLetter(letter);
    // The caller's own handles count too, directories included. Handles from an earlier generation
    // do not.
    for (const auto& [id, h] : m_handles)
        if (h.letter == letter && h.generation == m.generation)
            return win::kAccessDenied;
    m.lockPid = pid;
    m.lockToken = token;
    return win::kSuccess;
}

uint32_t VolumeTable::unlock(uint32_t pid, uint64_t token, char letter) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, pid, false, &w);
    if (!w.mount)
        return e == win::kSuccess ? kNotLocked : e;
    // Both the token and the process must match. After another plug the lock is gone with the old
    // Mount, so its former holder gets kNotLocked.
    if (w.mount->lockToken != token || w.mount->lockPid != pid)
        return kNotLocked;
    w.mount->lockToken = 0;
    w.mount->lockPid = 0;
    return win::kSuccess;
}

// Open files do not prevent a dismount: they are written back, then their handles become invalid
// through the new generation. A lock stays in place afterwards.
uint32_t VolumeTable::dismount(uint32_t pid, uint64_t token, char letter) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, pid, false, &w);
    if (!w.mount)
        return e;
    Mount& m = *w.mount;
    // Only the lock's holder may dismount a locked volume.
    if (m.lockToken != 0 && (m.lockToken != token || m.lockPid != pid))
        return win::kAccessDenied;
    // Without a readable file system the copies are dropped unwritten.
    auto fat = mountedFat(w);
    dropNodes(m, true, fat ? &*fat : nullptr, w.firmware->imagePath());
    m.generation = m_nextGeneration++;
    // Comes after the nodes are written back, so that their data is part of the flush.
    w.firmware->flush();
    return win::kSuccess;
}

// Decides whether a process may touch raw sectors and moves no data itself. An unlocked volume is
// open to all processes, a locked one only to its holder.
uint32_t VolumeTable::sectorAccess(uint32_t pid, uint64_t token, char letter, bool written) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, pid, false, &w);
    if (!w.mount)
        return e;
    if (w.mount->lockToken != 0 && (w.mount->lockToken != token || w.mount->lockPid != pid))
        return win::kAccessDenied;
    if (written) {
        // The sectors may have changed the file system under the service's view of it.
        Where again;
        locate(letter, pid, true, &again);
    }
    return win::kSuccess;
}

// Writes back all open files of the letter and leaves them open. One failure does not stop the
// others; the last write-back error is returned, and a firmware failure is reported only if there
// was none.
uint32_t VolumeTable::flushVolume(char letter) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    uint32_t e = locate(letter, 0, false, &w);
    if (e != win::kSuccess)
        return e;
    auto fat = mountedFat(w);
    uint32_t result = win::kSuccess;
    if (fat) {
        MtoolsVolume fs(w.firmware->imagePath(), fat->offset);
        for (auto& [key, node] : w.mount->nodes) {
            uint32_t one = writeBack(*node, fs, w.firmware->imagePath(), *fat);
            if (one != win::kSuccess)
                result = one;
        }
    }
    if (!w.firmware->flush() && result == win::kSuccess)
        result = 29;
    return result;
}

// Counts handles, not files: two handles on one file give 2, and directories count as well. The
// count is 0 when the volume cannot be found.
uint32_t VolumeTable::openCount(char letter, uint32_t* count) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    *count = 0;
    uint32_t e = locate(letter, 0, false, &w);
    if (!w.mount)
        return e;
    letter = driveLetter(letter);
    for (const auto& [id, h] : m_handles)
        if (h.letter == letter && h.generation == w.mount->generation)
            ++*count;
    return win::kSuccess;
}

// A lock makes the volume busy even with no file open, which openCount() does not show.
uint32_t VolumeTable::inUse(char letter, bool* busy) {
    std::lock_guard<std::mutex> g(m_lock);
    Where w;
    *busy = false;
    uint32_t e = locate(letter, 0, false, &w);
    if (!w.mount)
        return e;
    letter = driveLetter(letter);
    *busy = w.mount->lockPid != 0;
    for (const auto& [id, h] : m_handles)
        if (h.letter == letter && h.generation == w.mount->generation)
            *busy = true;
    return win::kSuccess;
}

// Closes what a process left open and releases its locks. The closes go the normal way, so changes
// made before the process ended are still written back.
void VolumeTable::processEnded(uint32_t pid) {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [id, h] : m_handles)
            if (h.pid == pid)
                ids.push_back(id);
        for (auto& [letter, m] : m_mounts)
            if (m.lockPid == pid) {
                m.lockPid = 0;
                m.lockToken = 0;
            }
    }
    // The ids are gathered first because close() takes m_lock itself and erases from the map that
    // the loop above walks. An id closed in the meantime just gives an invalid handle.
    for (uint64_t id : ids)
        close(pid, id);
}

} // namespace qmsim
