// SCSI pass-through of the NT family over a unit of a simulated drive.
#include "devices/ScsiTransport.h"

#include <algorithm>
#include <cstring>

namespace qmplat {

namespace {

BOOL invalid() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// True when [offset, offset + length) lies within a buffer of `size` bytes, after the header.
bool fits(uint64_t offset, uint64_t length, DWORD size) {
    return offset >= sizeof(SCSI_PASS_THROUGH) && offset <= size && length <= size - offset;
}

} // namespace

bool waitForAnswer(uint32_t delayMs, uint32_t timeoutMs) {
    if (delayMs > timeoutMs) {
        Sleep(timeoutMs);
        return false;
    }
    if (delayMs > 0) {
        Sleep(delayMs);
    }
    return true;
}

BOOL scsiPassThrough(ScsiTarget& target, bool direct, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned) {
    static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer));
    if (!in || !out || inSize < sizeof(SCSI_PASS_THROUGH) || outSize < sizeof(SCSI_PASS_THROUGH)) {
        return invalid();
    }
    // The two forms share every field but the data reference; the header is copied so that
    // an unaligned caller buffer is read safely.
    SCSI_PASS_THROUGH_DIRECT h;
    std::memcpy(&h, in, sizeof h);
    if (h.Length != sizeof(SCSI_PASS_THROUGH) || h.CdbLength == 0 || h.CdbLength > sizeof h.Cdb ||
        h.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED || h.TimeOutValue == 0 || h.TimeOutValue > 108000) {
        return invalid();
    }
    const uint32_t length = h.DataTransferLength;
    if (length > 0 && h.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED) {
        return invalid();
    }
    const bool dataIn = h.DataIn == SCSI_IOCTL_DATA_IN;
    uint8_t* data = nullptr;
    if (length > 0) {
        if (direct) {
            data = static_cast<uint8_t*>(h.DataBuffer);
            if (!data) {
                return invalid();
            }
        } else {
            uint64_t offset = reinterpret_cast<ULONG_PTR>(h.DataBuffer);
            // Data from the drive lands in the output buffer, data to it is read from the input.
            if (!fits(offset, length, dataIn ? outSize : inSize)) {
                return invalid();
            }
            data = static_cast<uint8_t*>(dataIn ? out : in) + offset;
        }
    }
    if (h.SenseInfoLength > 0 && !fits(h.SenseInfoOffset, h.SenseInfoLength, outSize)) {
        return invalid();
    }

    qmsim::ScsiRequest request;
    request.lun = h.Lun;
    request.cdb = h.Cdb;
    request.cdbLength = h.CdbLength;
    request.direction = length == 0 ? qmsim::DataDirection::None
                                    : (dataIn ? qmsim::DataDirection::In : qmsim::DataDirection::Out);
    request.data = data;
    request.dataLength = length;
    qmsim::ScsiResult result = target.executeScsi(request);
    if (!waitForAnswer(result.delayMs, h.TimeOutValue * 1000u)) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return FALSE;
    }

    h.ScsiStatus = result.status;
    h.DataTransferLength = uint32_t(std::min<size_t>(result.transferred, length));
    DWORD end = sizeof(SCSI_PASS_THROUGH);
    if (!result.good() && h.SenseInfoLength > 0) {
        std::array<uint8_t, 18> sense = result.senseData();
        h.SenseInfoLength = uint8_t(std::min<size_t>(h.SenseInfoLength, sense.size()));
        std::memcpy(static_cast<uint8_t*>(out) + h.SenseInfoOffset, sense.data(), h.SenseInfoLength);
        end = h.SenseInfoOffset + h.SenseInfoLength;
    } else {
        h.SenseInfoLength = 0;
    }
    if (!direct && dataIn && h.DataTransferLength > 0) {
        end = std::max<DWORD>(end, DWORD(reinterpret_cast<ULONG_PTR>(h.DataBuffer) + h.DataTransferLength));
    }
    std::memcpy(out, &h, sizeof h);
    *returned = end;
    return TRUE;
}

} // namespace qmplat
