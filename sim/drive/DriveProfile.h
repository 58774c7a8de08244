// A drive model: what the firmware reports about itself. Stored as the human-editable text
// file "profile.txt" in the drive's folder, one "key = value" per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmsim {

// The profile's file name in a drive's folder.
constexpr const char* PROFILE_FILE = "profile.txt";

struct DriveProfile {
    std::string firmware = "4.52"; // version text, 3 to 5 characters ("4.52", "4.70E")
    uint64_t capacityBytes = 256ull << 20;
    uint32_t allocationUnit = 2048;    // zone allocation unit in 512-byte sectors
    std::string vendor = "Q-Trn";      // at most 9 characters (INQUIRY shows the first 8)
    std::string product = "Pocketron"; // at most 16 characters (the device identifier shows 9)
    std::string serial;                // exactly 16 characters
    bool hid = true;                   // the drive has a HID interface
    uint16_t hidProductId = 0x0330;
    uint64_t cdAreaBytes = 64ull << 20; // flash set aside for the CD area; 0 = no CD area
    uint32_t cryptoType = 3;            // 0x0360 word 2: 0..2 the drive's algorithms, others none
    uint32_t modeFlags = 0;             // 0x0114 word 1 (bits 8 and 16 are the mode flags)
    uint32_t layoutInfo = 1;            // 0x0410 word 1
    uint32_t passwordAttempts = 5;      // 0x0360 word 5
    bool foreign = false;               // another maker's stick: standard sector commands only
    // After a detach (0x0048, 0x0306): machine time until the drive is back, or never (only a
    // plug brings it back); and whether it comes back on the next free letters above its old
    // ones instead of the same letters.
    uint32_t reattachMs = 3000;
    bool reattachNever = false;
    bool reattachNewLetters = false;

    uint32_t totalSectors() const { return static_cast<uint32_t>(capacityBytes / 512); }

    // Empty when the profile is usable, else what is wrong with it.
    std::string validate() const;
    std::string toText() const;
    // Parses a profile file; unknown keys and malformed values are errors (so typos show).
    static bool fromText(const std::string& text, DriveProfile& out, std::string& error);
    // The keys fromText knows.
    static const std::vector<std::string>& keys();
};

// The profile of a current drive of the family with a fresh serial.
DriveProfile defaultDriveProfile();

// 16 random upper-case hexadecimal digits.
std::string freshSerial();

// "256M", "1G", "4096", "64K" -> bytes; false when malformed or out of range.
bool parseSize(const std::string& text, uint64_t& bytes);

} // namespace qmsim
