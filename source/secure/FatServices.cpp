/*
 * Turns a device's sectors into a single-partition FAT volume, and reads or changes the labels and
 * serial of one already there. A static factory settles the file-system type and returns a
 * CFat16Services or CFat32Services, whose virtual methods supply templates, layouts and first FAT
 * bytes to the common steps here. format, setLabels, getLabels and getSerial each refill the MBR
 * and boot sector slots through readPartition. Formatting composes both sectors in memory, writes
 * them with empty FATs and root directory, and adds the label entry last.
 */
#include "FatServices.h"

#include "Fat16Services.h"
#include "Fat32Services.h"
#include "FatDirEntry.h"
#include "Logger.h"
#include "SectorIO.h"
#include "VersionFactory.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zyk {

namespace {

const int SECTOR = 512;
// The count travels as a BYTE, so this must stay below 256; the zero buffer in writeVolume is
// sized by it.
const DWORD PIECE_SECTORS = 64; // at most 32 KB of zeros per write
const DWORD FAT16_ROOT_SECTORS = 32;

// Reports the share of the work done as increments that add up to the real share: an
// increment per piece would truncate to 0 for every piece of a large FAT.
class CShareReporter {
public:
    CShareReporter(CProgressCallback& target, DWORD total) : m_target(target), m_nTotal(total ? total : 1) {}
    void add(DWORD units) {
        m_nDone += units;
        // The 64-bit product cannot overflow. With a total of 132, adding 64, 33 and 32 units
        // gives 48, 73 and 97 percent, sent as 48, 25 and 24.
        const int percent = int((unsigned long long)m_nDone * 100 / m_nTotal);
        if (percent > m_nReported) {
            m_target.progress(percent - m_nReported);
            m_nReported = percent;
        }
    }

private:
    CProgressCallback& m_target;
    DWORD m_nTotal;
    DWORD m_nDone = 0;
    int m_nReported = 0;
};

// data is not advanced between pieces, so a run over 64 sectors repeats the same content: right
// for zeros, while mixed content must fit in one piece.
ZYKStatus writeRun(CSectorIO& io, CDeviceHandle& device, const BYTE* data, DWORD first, DWORD count) {
    while (count > 0) {
        const BYTE n = BYTE(count < PIECE_SECTORS ? count : PIECE_SECTORS);
        const ZYKStatus rc = io.writeSectors(device, data, first, n);
        if (rc != ZYK_OK)
            return rc;
        first += n;
        count -= n;
    }
    return ZYK_OK;
}

bool validLabelText(const char* label) {
    return label != nullptr && label[0] != '\0';
}

const int LABEL_CHARS = 11;

} // namespace

CFatServices::CFatServices(CDeviceHandle& device, CSectorIO* io)
    : m_device(device), m_pSectorIO(io), m_pMbr(nullptr), m_pPartitions{nullptr, nullptr, nullptr, nullptr} {}

CFatServices::~CFatServices() {
    delete m_pMbr;
    for (CBootSector*& b : m_pPartitions) {
        delete b;
        b = nullptr;
    }
}

CSectorIO* CFatServices::sectorIO() {
    return m_pSectorIO;
}

bool CFatServices::partitionSizeOf(CSectorIO& io, CDeviceHandle& device, DWORD& partitionSectors) {
    BYTE spt = 0, heads = 0;
    WORD cylinders = 0;
    // Without a usable geometry a 63-sector track is assumed; format does the same for a geometry
    // of zeros, so both reckon with the same partition start.
    if (io.geometry(device, spt, cylinders, heads) != ZYK_OK || spt == 0 || cylinders == 0 || heads == 0)
        spt = 63;
    const DWORD total = io.sectorCount(device);
    // The partition starts one track in; a device no longer than that has no room for it, and the
    // subtraction would wrap.
    if (total <= spt)
        return false;
    partitionSectors = total - spt;
    return true;
}

CFatServices* CFatServices::createFatServices(CDeviceHandle& device, int fsType, int partitionIndex) {
    return createFatServices(device, fsType, partitionIndex, CVersionFactory::Instance()->getSectorIO());
}

CFatServices* CFatServices::createFatServices(CDeviceHandle& device, int fsType, int partitionIndex,
                                              CSectorIO* io) {
    if (io == nullptr)
        return nullptr;
    int type = fsType;
    if (type == CFormatParams::FS_DECIDE) {
        type = CMasterBootRecord::fatTypeOfPartitionEntry(*io, device, partitionIndex);
        if (type != 0) {
            const DWORD sectors = io->sectorCount(device);
            if (type == 2 && sectors < 65527) {
                type = 1;
                ZYK_LOG_DEBUG(
                    "CFatServices::createFatServices - file system type set to FAT because number of "
                    "sectors: %d < 65527",
                    int(sectors));
            } else if (type == 1 && sectors > 4194304) {
                type = 2;
                ZYK_LOG_DEBUG(
                    "CFatServices::createFatServices - the file system type set to FAT32 because number "
                    "of sectors: %d > 4194304",
                    int(sectors));
            }
        } else {
            // A capacity of 0 leaves type at 0, and null is returned. Otherwise 0x200000 KB equals
            // the 4194304 sectors used above, so exactly 2 GB is still FAT.
            const DWORD kb = io->capacityKB(device);
            if (kb != 0) {
                type = kb > 0x200000 ? 2 : 1;
                ZYK_LOG_DEBUG("CFatServices::createFatServices - detect FS type %s according to device size",
                              type == 2 ? "FAT32" : "FAT");
            }
        }
    }
    // The cluster count decides what a reader takes the volume for: where the chosen type's
    // layout gives a count outside its range and the other type's does not, take the other.
    DWORD partitionSectors = 0;
    if ((type == 1 || type == 2) && partitionSizeOf(*io, device, partitionSectors)) {
        const bool fatOk = CFat16Services::layoutFor(partitionSectors).isValid();
        const bool fat32Ok = CFat32Services::layoutFor(partitionSectors).isValid();
        const int other = type == 1 ? 2 : 1;
        // The type changes only when the other one fits; if neither does, it stays and the
        // decision is left to format.
        if (!(type == 1 ? fatOk : fat32Ok) && (other == 1 ? fatOk : fat32Ok)) {
            type = other;
            ZYK_LOG_DEBUG(
                "CFatServices::createFatServices - file system type set to %s because of the cluster "
                "count on %u sectors",
                type == 2 ? "FAT32" : "FAT", unsigned(partitionSectors));
        }
    }
    if (type == 1)
        return new CFat16Services(device, io);
    if (type == 2)
        return new CFat32Services(device, io);
    return nullptr;
}

// "my disk  " loses its trailing blanks and becomes "MY DISK"; text beyond 11 characters is cut
// without an error. After false, out may hold part of the text.
bool CFatServices::normalizeLabel(const char* text, char* out) {
    std::memset(out, 0, LABEL_CHARS + 1);
    if (text == nullptr)
        return true;
    int n = 0;
    while (n < LABEL_CHARS && text[n] != '\0')
        ++n;
    while (n > 0 && text[n - 1] == ' ')
        --n;
    // Tested after the trimming, so a text of blanks alone counts as empty rather than as refused.
    if (n > 0 && text[0] == ' ')
        return false;
    for (int i = 0; i < n; ++i) {
        // As unsigned, bytes from 0x80 up are not mistaken for control characters and pass
        // unchanged.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr)
            return false;
        out[i] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    // Compared after the upper-casing, so "no name" counts as unlabelled too.
    if (std::strcmp(out, "NO NAME") == 0)
        out[0] = '\0';
    return true;
}

// index must already be checked, as it selects the slot here. Both objects are created before the
// first error return, so format can go on to fill them even when this refuses the volume.
ZYKStatus CFatServices::readPartition(CSectorIO& io, int index) {
    delete m_pMbr;
    m_pMbr = new CMasterBootRecord();
    for (int i = 0; i < PARTITIONS; ++i)
        m_pMbr->clearEntry(i);
    m_pMbr->read(io, m_device);
    delete m_pPartitions[index];
    m_pPartitions[index] = newBootSector();
    CBootSector& boot = *m_pPartitions[index];
    DWORD lba = 0;
    if (m_pMbr->entryStart(index, lba) != ZYK_OK)
        return ZYK_WRONG_PARAMETERS;
    if (boot.read(io, m_device, lba) != ZYK_OK || !boot.isFatType())
        return ZYK_WRONG_PARAMETERS;
    // A boot code starting with three zero bytes is not accepted as a volume, so format rebuilds
    // the sectors instead of keeping them.
    const BYTE* code = boot.bootCode();
    if (code[0] == 0 && code[1] == 0 && code[2] == 0)
        return ZYK_WRONG_PARAMETERS;
    return ZYK_OK;
}

// Parameter, label and layout checks all come before the first write, so a refusal leaves the
// drive's sectors unchanged; an error from a later write does not.
ZYKStatus CFatServices::format(const CFormatParams& params, CProgressCallback* progress, int index) {
    CSectorIO* io = sectorIO();
    if (io == nullptr)
        return ZYK_NOT_SUPPORTED;
    CProgressCallbackCaller caller(progress);
    if (index < 0 || index >= PARTITIONS)
        return ZYK_WRONG_PARAMETERS;
    char label[LABEL_CHARS + 1];
    if (!normalizeLabel(params.m_szLabel, label)) {
        ZYK_LOG_ERROR("CFatServices::format - a FAT volume cannot hold the label \"%s\"", params.m_szLabel);
        return ZYK_WRONG_PARAMETERS;
    }

    const bool valid = readPartition(*io, index) == ZYK_OK;
    CBootSector& boot = *m_pPartitions[index];
    bool keep = params.m_bKeep && valid;
    // Images from setMBR and setBootSector count only in this branch: while a valid volume is kept
    // they are ignored, and setKeep(false) is needed to apply them.
    if (!keep) {
        if (params.m_bHasMBR)
            m_pMbr->setRaw(params.m_mbrCode);
        else
            m_pMbr->copyTemplate(mbrTemplate());
        if (params.m_bHasBootSector) {
            boot.setRaw(params.m_bootSector);
            keep = true; // the caller's jump, OEM name and fixed fields stay
        } else {
            boot.setRaw(boot.bootTemplate());
        }
    }

    BYTE spt = 0, heads = 0;
    WORD cylinders = 0;
    const ZYKStatus geometryRc = io->geometry(m_device, spt, cylinders, heads);
    if (geometryRc != ZYK_OK)
        return geometryRc;
    // A drive without usable geometry gets 63 sectors per track and enough heads to stay under
    // 1024 cylinders: 1048576 KB is 2097152 sectors, and 33 is the first head count to fit, giving
    // 1008. The cap of 255 keeps the BYTE from wrapping to 0.
    if (spt == 0 || cylinders == 0 || heads == 0) {
        spt = 63;
        const DWORD kb = io->capacityKB(m_device);
        if (kb == 0)
            return ZYK_COMM_FAILURE;
        const unsigned long long capacity = (unsigned long long)kb * 2;
        heads = 6;
        while (capacity / 63 / heads >= 1024 && heads < 255)
            ++heads;
    }

    const DWORD totalSectors = io->sectorCount(m_device);
    if (totalSectors == 0)
        return ZYK_COMM_FAILURE;
    // By default the partition begins after the first track; the caller's geometry replaces start
    // and heads but not the sectors per track.
    DWORD start = spt;
    if (params.m_bHasGeometry) {
        heads = params.m_bHeads;
        start = params.m_wStart;
        // Start 0 would put the boot sector over sector 0; heads 0 leaves no geometry.
        if (heads == 0 || start == 0)
            return ZYK_WRONG_PARAMETERS;
    }
    if (totalSectors <= start)
        return ZYK_WRONG_PARAMETERS;
    const DWORD partitionSectors = totalSectors - start;

    const CFatLayout layout = planLayout(partitionSectors);
    if (!layout.isValid()) {
        // The type was decided on the partition the drive's geometry gives; the caller's
        // start gives another, which may suit only the other type: that one formats it.
        std::unique_ptr<CFatServices> other;
        if (dynamic_cast<CFat32Services*>(this) != nullptr)
            other = std::make_unique<CFat16Services>(m_device, io);
        else
            other = std::make_unique<CFat32Services>(m_device, io);
        const CFatLayout otherLayout = other->planLayout(partitionSectors);
        if (otherLayout.isValid() && otherLayout.fatSize <= 0xFFFF) {
            ZYK_LOG_DEBUG("CFatServices::format - file system type set to %s because of the cluster count on "
                          "%u sectors",
                          otherLayout.fatBits == 32 ? "FAT32" : "FAT", unsigned(partitionSectors));
            // The other builder arrives at the same partition size, finds its layout valid and so
            // does not hand the work back. It starts over with its own readPartition and
            // templates.
            return other->format(params, progress, index);
        }
    }
    if (!layout.isValid() || layout.fatSize > 0xFFFF) {
        ZYK_LOG_ERROR("CFatServices::format - %u sectors cannot hold this file system",
                      unsigned(partitionSectors));
        return ZYK_WRONG_PARAMETERS;
    }

    m_pMbr->setEntry(params.m_bActive, partitionSectors, totalSectors, spt, heads, start,
                     partitionType(partitionSectors), index);
    // One partition remains: the other entries go even when the existing MBR was kept.
    for (int i = 0; i < PARTITIONS; ++i) {
        if (i != index)
            m_pMbr->clearEntry(i);
    }

    CBootSectorFields f;
    f.keep = keep;
    f.fatBits = layout.fatBits;
    f.sectorsPerCluster = layout.sectorsPerCluster;
    f.fatSize = layout.fatSize;
    f.partitionSectors = partitionSectors;
    f.sectorsPerTrack = spt;
    f.heads = heads;
    f.start = start;
    f.label = label;
    boot.fill(f);

    // The hook may alter both sectors. writeVolume asks boot for its geometry afterwards, but FAT
    // width and cluster count still come from layout. Changes made before an exception stay.
    try {
        params.onSectorsBuilt(*m_pMbr, boot);
    } catch (...) {
    }

    // The table goes out first, and a failure here replaces the device's own code with
    // ZYK_FORMAT_FAILURE.
    if (m_pMbr->write(*io, m_device) != ZYK_OK || writeVolume(*io, boot, layout, caller) != ZYK_OK) {
        ZYK_LOG_ERROR("CFatServices::format - writing the file system failed");
        return ZYK_FORMAT_FAILURE;
    }
    // Must follow writeVolume, because writeLabelEntry overwrites the first root entry without
    // looking at it.
    if (params.m_bWriteLabel && validLabelText(label)) {
        const ZYKStatus rc = writeLabelEntry(*io, boot, label);
        if (rc != ZYK_OK)
            return rc;
    }
    return ZYK_OK;
}

ZYKStatus CFatServices::writeVolume(CSectorIO& io, CBootSector& boot, const CFatLayout& layout,
                                    CProgressCallback& progress) {
    DWORD start, total, fatSize;
    WORD reserved;
    boot.geometry(start, reserved, fatSize, total);
    const bool fat32 = layout.fatBits == 32;
    const DWORD rootSectors = fat32 ? boot.sectorsPerCluster() : FAT16_ROOT_SECTORS;
    // The 3 extra units are never added, which keeps the reported sum below 100: fatSize 98 and 32
    // root sectors make 132 units, of which 129 are reported.
    CShareReporter share(progress, (fatSize - 1) + rootSectors + 3);

    ZYKStatus rc = boot.write(io, m_device, start);
    if (rc != ZYK_OK)
        return rc;

    std::vector<BYTE> zeros(PIECE_SECTORS * SECTOR, 0);
    if (fat32) {
        // The rest of the reserved area: FSInfo at 1, the backup boot sector at 6 and its
        // FSInfo at 7, zeros elsewhere (stale sectors there would be taken for boot code).
        std::vector<BYTE> area((reserved - 1) * SECTOR, 0);
        BYTE fsInfo[SECTOR];
        // Cluster 2 holds the root directory; the next free one follows it.
        buildFsInfoSector(fsInfo, layout.clusters - 1, CFat32BootSector::ROOT_CLUSTER + 1);
        // area begins at sector 1 of the partition, hence the - 1: backup sector 6 lies at byte 5
        // * 512 = 2560.
        std::memcpy(&area[(CFat32BootSector::FSINFO_SECTOR - 1) * SECTOR], fsInfo, SECTOR);
        std::memcpy(&area[(CFat32BootSector::BACKUP_BOOT_SECTOR - 1) * SECTOR], boot.bytes(), SECTOR);
        std::memcpy(
            &area[(CFat32BootSector::BACKUP_BOOT_SECTOR + CFat32BootSector::FSINFO_SECTOR - 1) * SECTOR],
            fsInfo, SECTOR);
        rc = writeRun(io, m_device, area.data(), start + 1, reserved - 1u);
        if (rc != ZYK_OK)
            return rc;
    }

    const DWORD fat1 = start + reserved;
    const DWORD fat2 = fat1 + fatSize;
    BYTE first[SECTOR];
    std::memset(first, 0, sizeof(first));
    firstFatBytes(first, layout.fatBits);
    if ((rc = io.writeSectors(m_device, first, fat1, 1)) != ZYK_OK ||
        (rc = io.writeSectors(m_device, first, fat2, 1)) != ZYK_OK)
        return rc;
    // The first sector of each FAT is already written; the rest is zero, meaning free clusters.
    // Both copies advance together.
    for (DWORD done = 1; done < fatSize;) {
        const BYTE n = BYTE(fatSize - done < PIECE_SECTORS ? fatSize - done : PIECE_SECTORS);
        if ((rc = io.writeSectors(m_device, zeros.data(), fat1 + done, n)) != ZYK_OK ||
            (rc = io.writeSectors(m_device, zeros.data(), fat2 + done, n)) != ZYK_OK)
            return rc;
        done += n;
        share.add(n);
    }

    // The FAT12/16 root directory, or the whole FAT32 root cluster.
    rc = writeRun(io, m_device, zeros.data(), fat2 + fatSize, rootSectors);
    if (rc != ZYK_OK)
        return rc;
    share.add(rootSectors);
    return ZYK_OK;
}

ZYKStatus CFatServices::writeLabelEntry(CSectorIO& io, CBootSector& boot, const char* label) {
    DWORD start, total, fatSize;
    WORD reserved;
    boot.geometry(start, reserved, fatSize, total);
    // The root follows both FATs: start 63, 1 reserved sector and fatSize 98 give 260. For FAT32
    // this is cluster 2, the first of the data area.
    const DWORD root = start + reserved + 2 * fatSize;
    BYTE sector[SECTOR];
    ZYKStatus rc = io.readSectors(m_device, sector, root, 1);
    if (rc != ZYK_OK)
        return rc;
    CFatDirEntry entry;
    entry.setName(label);
    entry.setVolumeLabel(true);
    std::memcpy(sector, entry.bytes(), CFatDirEntry::SIZE);
    return io.writeSectors(m_device, sector, root, 1);
}

ZYKStatus CFatServices::setLabels(const char* bootLabel, const char* dirLabel, int index) {
    CSectorIO* io = sectorIO();
    if (io == nullptr)
        return ZYK_NOT_SUPPORTED;
    char bootText[LABEL_CHARS + 1], dirText[LABEL_CHARS + 1];
    // Both texts are checked before the device is touched, so one bad label changes neither.
    if (!normalizeLabel(bootLabel, bootText) || !normalizeLabel(dirLabel, dirText)) {
        ZYK_LOG_ERROR("CFatServices::setLabels - a FAT volume cannot hold the label");
        return ZYK_WRONG_PARAMETERS;
    }
    // normalizeLabel turns null into an empty text, so the pointers stay null here to keep "leave
    // alone" apart from "remove".
    if (bootLabel != nullptr)
        bootLabel = bootText;
    if (dirLabel != nullptr)
        dirLabel = dirText;
    if (index < 0 || index >= PARTITIONS || readPartition(*io, index) != ZYK_OK)
        return ZYK_WRONG_PARAMETERS;
    CBootSector& boot = *m_pPartitions[index];
    DWORD start, total, fatSize;
    WORD reserved;
    boot.geometry(start, reserved, fatSize, total);
    ZYKStatus rc;
    if (dirLabel != nullptr) {
        const DWORD root = start + reserved + 2 * fatSize;
        BYTE sector[SECTOR];
        if ((rc = io->readSectors(m_device, sector, root, 1)) != ZYK_OK)
            return rc;
        const BYTE attributes = sector[CFatDirEntry::ATTRIBUTE_OFFSET];
        // A long-name entry has attributes 0x0F, which includes the volume-label bit, so it must
        // be excluded or part of a file name would be overwritten.
        const bool isLabel = (attributes & CFatDirEntry::ATTR_VOLUME_LABEL) != 0 && attributes != 0x0F;
        const bool isFree = sector[0] == 0 || sector[0] == 0xE5;
        if (!isLabel && !isFree)
            return ZYK_WRONG_PARAMETERS;
        if (validLabelText(dirLabel)) {
            CFatDirEntry entry;
            entry.setName(dirLabel);
            entry.setVolumeLabel(true);
            std::memcpy(sector, entry.bytes(), CFatDirEntry::SIZE);
        } else if (isLabel) {
            // A 0 here instead would mark the end of the directory and hide the files behind it.
            sector[0] = 0xE5; // an empty label removes the entry
        }
        if ((rc = io->writeSectors(m_device, sector, root, 1)) != ZYK_OK)
            return rc;
    }
    // Runs after the directory step, so an error there leaves the boot label as it was, while an
    // error here comes with the new directory label already written.
    if (bootLabel != nullptr) {
        boot.setLabel(bootLabel);
        if ((rc = boot.write(*io, m_device, start)) != ZYK_OK)
            return rc;
        // The backup must stay equal to the boot sector.
        if (boot.backupSector() != 0 &&
            (rc = boot.write(*io, m_device, start + boot.backupSector())) != ZYK_OK)
            return rc;
    }
    return ZYK_OK;
}

ZYKStatus CFatServices::getLabels(char* bootLabel, char* dirLabel, int index) {
    CSectorIO* io = sectorIO();
    if (io == nullptr)
        return ZYK_NOT_SUPPORTED;
    if (index < 0 || index >= PARTITIONS || readPartition(*io, index) != ZYK_OK)
        return ZYK_WRONG_PARAMETERS;
    CBootSector& boot = *m_pPartitions[index];
    // Filled before the root entry is examined, so the boot label is available even when the call
    // then answers ZYK_WRONG_PARAMETERS for a missing directory label.
    if (bootLabel != nullptr) {
        std::memset(bootLabel, 0, CBootSector::LABEL_SIZE + 1);
        boot.getLabel(bootLabel);
    }
    DWORD start, total, fatSize;
    WORD reserved;
    boot.geometry(start, reserved, fatSize, total);
    BYTE sector[SECTOR];
    const ZYKStatus rc = io->readSectors(m_device, sector, start + reserved + 2 * fatSize, 1);
    if (rc != ZYK_OK)
        return rc;
    if ((sector[CFatDirEntry::ATTRIBUTE_OFFSET] & CFatDirEntry::ATTR_VOLUME_LABEL) == 0)
        return ZYK_WRONG_PARAMETERS;
    if (dirLabel != nullptr) {
        std::memcpy(dirLabel, sector, CFatDirEntry::NAME_SIZE);
        dirLabel[CFatDirEntry::NAME_SIZE] = '\0';
    }
    return ZYK_OK;
}

// serial is left untouched on every error.
ZYKStatus CFatServices::getSerial(DWORD& serial, int index) {
    CSectorIO* io = sectorIO();
    if (io == nullptr)
        return ZYK_NOT_SUPPORTED;
    if (index < 0 || index >= PARTITIONS || readPartition(*io, index) != ZYK_OK)
        return ZYK_WRONG_PARAMETERS;
    serial = m_pPartitions[index]->serial();
    return ZYK_OK;
}

} // namespace zyk
