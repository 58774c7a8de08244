// The rows of `qmsim drive state`: what the firmware shows of its run-time settings and the
// keys that may be edited. One table, one row per setting.
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

namespace qmsim {

namespace {

// A pending sign request shows only in the idle step; during any other step the name of that step
// is shown instead. Steps without a case of their own count as part of the handshake.
const char* sessionText(const SessionState& s) {
    switch (s.step) {
    case SessionState::Step::Idle:
        return s.signPending ? "sign-request" : "none";
    case SessionState::Step::Agreed:
        return "agreed";
    case SessionState::Step::Started:
        return "started";
    default:
        return "handshake";
    }
}

// The lambdas in the table capture nothing, so they convert to these plain function pointers. An
// edit should change nothing but the context's state, because that is all editState puts back
// after a failure.
struct StateRow {
    const char* key;
    std::string (*show)(const FirmwareContext&);
    // Null: shown only. Else checks and sets the value; false with the reason.
    bool (*edit)(FirmwareContext&, uint32_t, std::string&);
};

const StateRow ROWS[] = {
    {"side", [](const FirmwareContext& c) { return std::string(c.state.loggedIn ? "private" : "public"); },
     nullptr},
    {"zone_sectors", [](const FirmwareContext& c) { return std::to_string(c.state.secureSectors); }, nullptr},
    {"unit_sectors", [](const FirmwareContext& c) { return std::to_string(c.profile.allocationUnit); },
     nullptr},
    {"failed_attempts", [](const FirmwareContext& c) { return std::to_string(c.state.failedAttempts); },
     [](FirmwareContext& c, uint32_t v, std::string&) {
         // The count is set first and the lock derived from it, so an edit can unlock as well as
         // lock. With a limit of 5, setting 5 locks and setting 4 unlocks; below firmware 4.3 any
         // value clears the lock.
         c.state.failedAttempts = v;
         // The counter at the limit locks, as a wrong password reaching it does.
         c.state.locked = !c.below43() && v >= c.profile.passwordAttempts ? 1 : 0;
         return true;
     }},
    {"password_attempts", [](const FirmwareContext& c) { return std::to_string(c.profile.passwordAttempts); },
     nullptr},
    {"locked", [](const FirmwareContext& c) { return std::to_string(c.state.locked); }, nullptr},
    {"config_mode", [](const FirmwareContext& c) { return std::to_string(c.effectiveConfigMode()); },
     [](FirmwareContext& c, uint32_t v, std::string& error) {
         if (v < zyk::protocol::CONFIG_SECURE_CD || v > zyk::protocol::CONFIG_REMOVABLE_ONLY) {
             error = "config_mode must be 1, 2 or 3";
             return false;
         }
         if (v != zyk::protocol::CONFIG_REMOVABLE_ONLY && c.profile.cdAreaBytes == 0) {
             error = "config_mode " + std::to_string(v) + " needs a CD area";
             return false;
         }
         // This sets the stored mode, while the row shows what effectiveConfigMode() returns.
         c.state.configMode = v;
         return true;
     }},
    {"session", [](const FirmwareContext& c) { return std::string(sessionText(c.session)); }, nullptr},
    // 0x0360 word 1 (the configuration's flag bytes) and word 4 (0: a secure CD area).
    {"config_flags", [](const FirmwareContext& c) { return std::to_string(c.state.configFlags); },
     [](FirmwareContext& c, uint32_t v, std::string&) {
         c.state.configFlags = v;
         return true;
     }},
    {"cd_open", [](const FirmwareContext& c) { return std::to_string(c.state.cdOpen); },
     [](FirmwareContext& c, uint32_t v, std::string& error) {
         if (v > 1) {
             error = "cd_open must be 0 or 1";
             return false;
         }
         c.state.cdOpen = v;
         return true;
     }},
};

} // namespace

std::vector<std::pair<std::string, std::string>> DriveFirmware::stateRows() const {
    // Held until all rows are read, so an editState from another thread cannot fall between two of
    // them.
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const StateRow& row : ROWS) {
        rows.emplace_back(row.key, row.show(*m_ctx));
    }
    return rows;
}

// All edits take effect or none does: each way out with false first puts back the state copied at
// the start, including when saving fails.
bool DriveFirmware::editState(const std::vector<std::pair<std::string, uint32_t>>& edits,
                              std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    FirmwareContext& ctx = *m_ctx;
    DriveState before = ctx.state;
    // The edits are applied in the order given, straight to the live state. A later one builds on
    // the earlier ones, and of two for the same key the last wins.
    for (const auto& [key, value] : edits) {
        const StateRow* found = nullptr;
        std::string editable;
        // The loop runs on after a match because it also gathers the settable keys for the error
        // message.
        for (const StateRow& row : ROWS) {
            if (row.edit) {
                editable += (editable.empty() ? "" : ", ") + std::string(row.key);
            }
            if (key == row.key) {
                found = &row;
            }
        }
        // Unknown keys and rows that are shown only get the same answer.
        if (!found || !found->edit) {
            ctx.state = before;
            error = "'" + key + "' cannot be set (keys: " + editable + ")";
            return false;
        }
        if (!found->edit(ctx, value, error)) {
            ctx.state = before;
            return false;
        }
    }
    // Saved once, after the last edit, so the file does not receive a half-applied list.
    if (!ctx.saveState()) {
        ctx.state = before;
        error = "the drive's state cannot be saved";
        return false;
    }
    return true;
}

} // namespace qmsim
