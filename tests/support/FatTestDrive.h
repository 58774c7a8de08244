// A simulated drive in a temporary folder for the FAT builder, with a sector reader/writer
// that sends the toolkit's own SCSI command objects straight to the drive's firmware core,
// and the host's FAT tools run on what the builder wrote.
#pragma once

#include "ChildProcess.h"
#include "TempDir.h"
#include "CommandOnFirmware.h"
#include "DeviceHandle.h"
#include "SCSICommands.h"
#include "SectorIO.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmtest {

// Sector I/O on a firmware core; the HANDLE and device handle are not used.
class FirmwareSectorIO : public zyk::CSectorIO {
public:
    explicit FirmwareSectorIO(qmsim::DriveFirmware& drive) : m_drive(drive) {}

    ZYKStatus write(HANDLE, const BYTE* data, DWORD first, BYTE count) override {
        zyk::CSCSIWrite10 c(const_cast<BYTE*>(data), first, count);
        ++writes;
        return run(c) ? ZYK_OK : ZYK_COMM_FAILURE;
    }
    ZYKStatus read(HANDLE, BYTE* data, DWORD first, BYTE count) override {
        zyk::CSCSIRead10 c(data, first, count);
        return run(c) ? ZYK_OK : ZYK_COMM_FAILURE;
    }
    ZYKStatus geometry(zyk::CDeviceHandle&, BYTE& spt, WORD& cylinders, BYTE& heads) override {
        if (!reportGeometry) {
            spt = 0;
            cylinders = 0;
            heads = 0;
            return ZYK_OK;
        }
        zyk::CSCSIModeSense10 c;
        if (!run(c))
            return ZYK_COMM_FAILURE;
        spt = c.getSectorsPerTrack();
        cylinders = c.getCylinders();
        heads = c.getHeads();
        return ZYK_OK;
    }
    DWORD capacityKB(zyk::CDeviceHandle&) override {
        zyk::CSCSIReadCapacity10 c;
        return run(c) ? c.getCapacityKB() : 0;
    }
    DWORD sectorCount(zyk::CDeviceHandle&) override {
        zyk::CSCSIReadCapacity10 c;
        return run(c) ? c.getLastLBA() + 1 : 0;
    }

    // When false, the drive reports no geometry (all zero), as some readers do; the builder
    // then falls back to 63 sectors per track.
    bool reportGeometry = true;
    unsigned writes = 0;

private:
    bool run(zyk::CSCSICommand& c) { return m_drive.execute(firmwareRequest(c)).good() && c.onCompleted(); }
    qmsim::DriveFirmware& m_drive;
};

// Copies sectors [first, first + count) of an image file into `out`, keeping holes (the
// host's FAT tools take no offset). False when a file cannot be read or written.
inline bool extractSectors(const std::string& image, uint64_t first, uint64_t count, const std::string& out) {
    int in = ::open(image.c_str(), O_RDONLY);
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const off_t begin = off_t(first * 512), end = off_t((first + count) * 512);
    std::vector<char> buf(1 << 20);
    bool ok = in >= 0 && fd >= 0 && ::ftruncate(fd, end - begin) == 0;
    if (ok) {
        off_t pos = begin;
        while (ok && pos < end) {
            off_t data = ::lseek(in, pos, SEEK_DATA);
            if (data < 0 || data >= end)
                break;
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > end)
                hole = end;
            for (off_t at = data; at < hole;) {
                const size_t n = size_t(std::min<off_t>(hole - at, off_t(buf.size())));
                const ssize_t got = ::pread(in, buf.data(), n, at);
                if (got <= 0 || ::pwrite(fd, buf.data(), size_t(got), at - begin) != got) {
                    ok = false;
                    break;
                }
                at += got;
            }
            pos = hole;
        }
    }
    if (in >= 0)
        ::close(in);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A fresh drive of `sectors` sectors (a sparse image; no CD area).
class FatTestDrive {
public:
    explicit FatTestDrive(uint64_t sectors) {
        m_root = makeTempDir("qm-fat").string();
        qmsim::DriveProfile p;
        p.capacityBytes = sectors * 512;
        p.allocationUnit = 1;
        p.cdAreaBytes = 0;
        p.serial = "0123456789ABCDEF";
        std::string error;
        if (!qmsim::createDriveFolder(m_root + "/d", p, error))
            throw std::runtime_error(error);
        drive = qmsim::DriveFirmware::open(m_root + "/d", error);
        if (!drive)
            throw std::runtime_error(error);
        io = std::make_unique<FirmwareSectorIO>(*drive);
    }
    ~FatTestDrive() {
        io.reset();
        drive.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::string image() const { return drive->imagePath(); }
    const std::string& folder() const { return m_root; }

    // Copies the partition [first, first + count) sectors of the image into a file of its
    // own, keeping holes (fsck.fat takes no offset).
    std::string extract(uint64_t first, uint64_t count, const std::string& name = "part.img") const {
        const std::string out = m_root + "/" + name;
        extractSectors(image(), first, count, out);
        return out;
    }

    std::unique_ptr<qmsim::DriveFirmware> drive;
    std::unique_ptr<FirmwareSectorIO> io;

private:
    std::string m_root;
};

} // namespace qmtest
