// The transport-independent form of one SCSI exchange with the simulated drive. Every
// transport (pass-through, the Windows 98 driver, ASPI, HID reports) turns its request into a
// ScsiRequest and its answer back from a ScsiResult.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qmsim {

enum class DataDirection : uint8_t { None, In, Out };

constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;

// The LUN byte of a request that names none (the toolkit's 255).
constexpr uint8_t LUN_NONE = 0xFF;

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;

    constexpr bool isNone() const { return key == 0 && asc == 0 && ascq == 0; }
    constexpr bool operator==(const Sense&) const = default;
};

// The named sense codes the drive answers with.
namespace sense {
constexpr Sense NoSense{0x00, 0x00, 0x00};
constexpr Sense NotReadyBecomingReady{0x02, 0x04, 0x01};
constexpr Sense MediumNotPresent{0x02, 0x3A, 0x00};
constexpr Sense MediumWriteError{0x03, 0x0C, 0x00};
constexpr Sense MediumReadError{0x03, 0x11, 0x00};
constexpr Sense InternalTargetFailure{0x04, 0x44, 0x00};
constexpr Sense ParameterListLengthError{0x05, 0x1A, 0x00};
constexpr Sense InvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense LbaOutOfRange{0x05, 0x21, 0x00};
constexpr Sense InvalidFieldInCdb{0x05, 0x24, 0x00};
constexpr Sense LunNotSupported{0x05, 0x25, 0x00};
constexpr Sense InvalidFieldInParameterList{0x05, 0x26, 0x00};
constexpr Sense SavingParametersNotSupported{0x05, 0x39, 0x00};
constexpr Sense MediumMayHaveChanged{0x06, 0x28, 0x00};
constexpr Sense PowerOnReset{0x06, 0x29, 0x00};
constexpr Sense WriteProtected{0x07, 0x27, 0x00};
constexpr Sense DataPhaseError{0x0B, 0x4B, 0x00};
} // namespace sense

// Name of a sense code for logs and test messages ("ILLEGAL REQUEST/INVALID FIELD IN CDB").
std::string senseName(const Sense& s);

// One request. The data buffer belongs to the caller and holds dataLength bytes: the drive
// reads it for Out and writes at most dataLength bytes of it for In. A dataLength of 0 means
// no data phase whatever the direction says.
class FlashImage;

// A data phase that stays in the host's memory, moved by the transport like DMA once the
// firmware has accepted the command: the firmware checks the command as ever and then asks the
// transport to move exactly the sectors it allows. READ(10), WRITE(10) and 0x3B take one. A 0x3B
// may have `data` as well: a secure CD area deciphers it there and the transport moves what it
// then holds; without it a secure area declines the command (see ScsiResult::declined). Any
// other command with a host data phase answers a data phase error.
class HostMemory {
public:
    virtual ~HostMemory() = default;
    // Copies `length` bytes of the image at `offset` to the host. False when the image or the
    // host's memory could not be reached.
    virtual bool fromImage(FlashImage& image, uint64_t offset, size_t length) = 0;
    // Writes `length` bytes of the host's data at `offset` of the image; returns once they are in
    // the image file. False when they could not all be had from the host (the image is then
    // untouched) or not written.
    virtual bool toImage(FlashImage& image, uint64_t offset, size_t length) = 0;
};

struct ScsiRequest {
    uint8_t lun = LUN_NONE;
    const uint8_t* cdb = nullptr;
    size_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    uint8_t* data = nullptr;
    size_t dataLength = 0;
    // Set instead of `data` when the data phase stays in the host's memory (with it for a 0x3B).
    HostMemory* host = nullptr;
};

// What the drive asks of the bus after a command (the drive bus acts on it). Reenumerate: leave
// and come back at once. Detach: leave `leaveAfterMs` of machine time later and come back after
// the drive's re-attach time, applying what waits for an attach when `applyOnAttach` is set.
enum class BusEvent : uint8_t { None, Reenumerate, Detach };

struct ScsiResult {
    uint8_t status = SCSI_STATUS_GOOD;
    Sense sense;            // NoSense unless status is CHECK CONDITION
    size_t transferred = 0; // bytes moved in the data phase
    uint32_t delayMs = 0;   // the transport holds the answer back this long on the machine clock
    BusEvent busEvent = BusEvent::None;
    uint32_t leaveAfterMs = 0;  // Detach: machine time before the drive leaves
    bool applyOnAttach = false; // Detach: the return applies the settings that wait for it
    // The command was not run, nor logged: it wants its data with the request, not left in the
    // host's memory. The transport sends it again that way.
    bool declined = false;

    bool good() const { return status == SCSI_STATUS_GOOD; }
    // Fixed-format sense data (18 bytes) of this result, for autosense.
    std::array<uint8_t, 18> senseData() const;
};

std::array<uint8_t, 18> fixedSenseData(const Sense& s);

} // namespace qmsim
