// Settings of a drive's run-time state that qmsim sets by name ("drive state NAME KEY=VALUE"):
// a small table, one row per key, so that more keys are one row more. Each row checks its
// value against the drive's profile and writes it into the state; nothing is written when a
// value is bad.
#pragma once

#include "sim/drive/DriveProfile.h"
#include "sim/drive/DriveStore.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qmsim {

struct StateSetting {
    const char* key;
    const char* help; // what the value is, for usage and error texts
    // Writes `value` into `state`; false with the reason in `error` when it does not fit.
    bool (*apply)(const DriveProfile& profile, DriveState& state, const std::string& value,
                  std::string& error);
    // The value as the state holds it now.
    std::string (*show)(const DriveState& state);
};

std::span<const StateSetting> stateSettings();

// Applies "key=value" words in order to a copy of `state` and stores the copy in `state` only
// when every word applied; false with the reason (naming the word) otherwise.
bool applyStateSettings(const DriveProfile& profile, DriveState& state, const std::vector<std::string>& words,
                        std::string& error);

// The state's settings as "key = value" lines, in table order.
std::string stateSettingsText(const DriveState& state);

} // namespace qmsim
