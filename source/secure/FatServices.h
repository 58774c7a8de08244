// Writes a fresh FAT file system on the zone a drive shows: one primary partition in the
// table of sector 0 and a FAT12, FAT16 or FAT32 volume inside it, with an optional label.
// Works on the raw sectors of an opened (and locked) device handle.
#pragma once

#include "BootSector.h"
#include "FatLayout.h"
#include "FormatParams.h"
#include "MasterBootRecord.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"

#include "win32.h"

namespace zyk {

class CDeviceHandle;
class CSectorIO;

class CFatServices {
public:
    static constexpr int PARTITIONS = CMasterBootRecord::ENTRIES;

    // The builder for fsType (0 decide, 1 FAT, 2 FAT32) on the device, or null when the type
    // cannot be decided (capacity unknown). With fsType 0 the type of the partition entry
    // decides, corrected by the device's size; a blank device is decided by its capacity.
    // The type is then corrected once more so that the layout's cluster count fits it. The
    // caller deletes the result. The sector reader/writer must outlive the builder.
    static CFatServices* createFatServices(CDeviceHandle& device, int fsType, int partitionIndex,
                                           CSectorIO* io);
    // The same with the sector reader/writer of the process's access mode
    // (CVersionFactory::getSectorIO).
    static CFatServices* createFatServices(CDeviceHandle& device, int fsType, int partitionIndex);

    virtual ~CFatServices();

    // Builds and writes sector 0, the boot sector (for FAT32 the FSInfo sector, the backup
    // boot sector and the rest of the reserved area), both FATs, the root directory and the
    // label entry. 0; 100 for an index outside 0..3, bad geometry parameters or a partition
    // that cannot hold this file system; the geometry query's code; 200 when the capacity
    // is 0; 203 when a write of the volume fails; the label step's code. Nothing is rolled
    // back. Progress goes out as increments of percent that add up to less than 100.
    ZYKStatus format(const CFormatParams& params, CProgressCallback* progress, int partitionIndex);

    // A new label in the boot sector (and its FAT32 backup) and/or in the root directory's
    // label entry; null leaves that one alone. The entry is only written over a label entry
    // or a free first entry (100 otherwise, so no file is lost).
    ZYKStatus setLabels(const char* bootLabel, const char* dirLabel, int partitionIndex);
    // Both labels, zero-terminated in 12-byte buffers (an empty boot label when there is
    // none); 100 when the first root entry is not a volume label.
    ZYKStatus getLabels(char* bootLabel, char* dirLabel, int partitionIndex);
    ZYKStatus getSerial(DWORD& serial, int partitionIndex);

    // The label as a FAT volume can hold it, in `out` (12 bytes, zero-filled): lower-case
    // letters become upper-case, trailing blanks are dropped, and "NO NAME" (the text of a
    // volume without label) becomes the empty label. False for a text with a leading blank or
    // a character no label may hold (control characters and " * + , . / : ; < = > ? [ \ ] |).
    static bool normalizeLabel(const char* text, char* out);

    // The layout format would write on a partition of this size; invalid when this type
    // cannot use it.
    virtual CFatLayout planLayout(DWORD partitionSectors) const = 0;

protected:
    CFatServices(CDeviceHandle& device, CSectorIO* io);

    virtual CBootSector* newBootSector() const = 0;
    virtual const BYTE* mbrTemplate() const = 0;
    virtual BYTE partitionType(DWORD partitionSectors) const = 0;
    // Writes the FAT's first entries into buffer; answers their byte count.
    virtual int firstFatBytes(BYTE* buffer, int fatBits) const = 0;
    // The cluster-size tiers: FAT width and sectors per cluster for a partition.
    virtual void fatParams(DWORD partitionSectors, int& fatBits, BYTE& sectorsPerCluster) const = 0;

private:
    CSectorIO* sectorIO();
    // Reads sector 0 and the partition's boot sector into the slots; 0 when the entry and
    // its boot sector are those of a file system of this type.
    ZYKStatus readPartition(CSectorIO& io, int index);
    ZYKStatus writeVolume(CSectorIO& io, CBootSector& boot, const CFatLayout& layout,
                          CProgressCallback& progress);
    ZYKStatus writeLabelEntry(CSectorIO& io, CBootSector& boot, const char* label);
    static bool partitionSizeOf(CSectorIO& io, CDeviceHandle& device, DWORD& partitionSectors);

    CDeviceHandle& m_device;
    CSectorIO* m_pSectorIO;
    CMasterBootRecord* m_pMbr;
    CBootSector* m_pPartitions[PARTITIONS];
};

} // namespace zyk
