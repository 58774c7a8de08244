/*
 * Changes and prints drive settings by name, driven by one private table that pairs each key with
 * a function that parses a value and one that shows it. Each word is split, its key looked up in
 * the table, and its value judged by the row's function against the drive's profile. Accepted
 * values collect in a working copy, so words take effect together or not at all.
 */
#include "sim/drive/StateSettings.h"

#include "sim/drive/FirmwareCore.h"

namespace qmsim {

namespace {

bool setConfigMode(const DriveProfile& profile, DriveState& state, const std::string& value,
                   std::string& error) {
    // Whole texts are compared, so "01" or an empty value fails here and value[0] below is known
    // to be a digit from 1 to 3.
    if (value != "1" && value != "2" && value != "3") {
        error = "config_mode must be 1 (secure CD), 2 (CD) or 3 (removable disk only), not '" + value + "'";
        return false;
    }
    uint32_t mode = static_cast<uint32_t>(value[0] - '0');
    if (modeHasCdUnit(mode) && profile.cdAreaBytes < CD_BLOCK_SIZE) {
        error = "config_mode " + value + " needs a CD area, and the drive has none (cd_area in its profile)";
        return false;
    }
    state.configMode = mode;
    return true;
}

bool setCdSize(const DriveProfile& profile, DriveState& state, const std::string& value, std::string& error) {
    uint64_t bytes = 0;
    if (!parseSize(value, bytes) || bytes % 512 != 0) {
        error = "cd_size must be a multiple of 512 bytes, with K, M, G or T if wanted (such as 32M), not '" +
                value + "'";
        return false;
    }
    if (bytes > profile.cdAreaBytes) {
        error = "cd_size " + value + " is larger than the drive's CD area (" +
                std::to_string(profile.cdAreaBytes) + " bytes)";
        return false;
    }
    // The state counts 512-byte sectors: 1048576 bytes become 2048.
    state.cdSectors = static_cast<uint32_t>(bytes / 512);
    return true;
}

std::string showConfigMode(const DriveState& state) {
    return std::to_string(state.configMode);
}

std::string showCdSize(const DriveState& state) {
    // Widened before multiplying, since 8388608 sectors are already 4 GiB and would wrap to 0 in
    // 32 bits.
    return std::to_string(uint64_t(state.cdSectors) * 512);
}

constexpr StateSetting SETTINGS[] = {
    {"config_mode", "1 secure CD, 2 CD, 3 removable disk only", setConfigMode, showConfigMode},
    {"cd_size", "the configured CD size (a multiple of 512 bytes: 32M)", setCdSize, showCdSize},
};

} // namespace

std::span<const StateSetting> stateSettings() {
    return SETTINGS;
}

bool applyStateSettings(const DriveProfile& profile, DriveState& state, const std::vector<std::string>& words,
                        std::string& error) {
    DriveState next = state;
    for (const std::string& word : words) {
        size_t eq = word.find('=');
        // An empty key is refused, but an empty value goes on to the row's own check. Only the
        // first equals sign splits, so "a=b=c" gives key "a" and value "b=c".
        if (eq == std::string::npos || eq == 0) {
            error = "expected KEY=VALUE, got '" + word + "'";
            return false;
        }
        std::string key = word.substr(0, eq);
        const StateSetting* setting = nullptr;
        for (const StateSetting& s : SETTINGS)
            if (key == s.key)
                setting = &s;
        if (!setting) {
            std::string keys;
            for (const StateSetting& s : SETTINGS)
                keys += (keys.empty() ? "" : ", ") + std::string(s.key);
            error = "unknown key '" + key + "' (keys: " + keys + ")";
            return false;
        }
        if (!setting->apply(profile, next, word.substr(eq + 1), error))
            return false;
    }
    state = next;
    return true;
}

std::string stateSettingsText(const DriveState& state) {
    std::string text;
    for (const StateSetting& s : SETTINGS)
        text += std::string(s.key) + " = " + s.show(state) + "\n";
    return text;
}

} // namespace qmsim
