// The machine profile: what the simulated computer is (Windows version, user, rights,
// display, languages, network, clock). Stored as an editable text file in the machine folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

struct NetworkAdapter {
    std::string description;
    std::string mac; // "00-0C-29-3A-5B-7C"
};

struct Profile {
    // Windows version as GetVersionExA reports it.
    std::string osName = "xp-sp2";
    uint32_t platformId = 2;
    uint32_t major = 5;
    uint32_t minor = 1;
    uint32_t build = 2600;
    std::string servicePack = "Service Pack 2";
    uint16_t servicePackMajor = 2;
    uint16_t servicePackMinor = 0;
    uint8_t productType = 1; // 1 workstation, 2 domain controller, 3 server

    std::string user = "User";
    std::string computerName = "QMSIM-PC";
    std::string workgroup = "WORKGROUP";
    std::string domain; // empty: the computer is in the workgroup
    bool administrator = true;
    bool accessHelper = false;

    uint32_t dpi = 96;  // pixels per inch across (LOGPIXELSX)
    uint32_t dpiY = 96; // and down (LOGPIXELSY); "dpi = 96x120" sets both
    uint32_t screenWidth = 1024;
    uint32_t screenHeight = 768;
    std::vector<std::string> installedLanguages{"0409"}; // LANGIDs in hex
    std::string defaultLanguage = "0409";
    std::vector<NetworkAdapter> adapters{{"Simulated Ethernet Adapter", "02-51-4D-00-00-01"}};

    // Real time per machine time: at 1/1000 a 15 s wait takes 15 ms.
    std::string timeScaleText = "1";
    // A drive plugged for the first time is announced arriving, leaving and arriving again, as
    // Windows does while it installs the drive; "no" announces one arrival.
    bool installChurn = true;
    // The caption of the system's unsafe-removal warning (its resources' dialog 330).
    std::string hotplugCaption = "Unsafe Removal of Device";

    // The time scale as a factor (real ms per machine ms), > 0.
    double timeScale() const;

    bool isWindows9x() const { return platformId == 1; }
    // The user's shell folders as Windows paths: 9x keeps them under "C:\WINDOWS", 2000 and XP
    // under "C:\Documents and Settings\USER", Vista and later under "C:\Users\USER".
    std::string desktopFolder() const;
    std::string appDataFolder() const;
    std::string tempFolder() const; // without a trailing backslash
    // True when the extended version structure (156 bytes) is supported.
    bool supportsVersionInfoEx() const;

    std::string toText() const;
    // Parses a profile file's text; unknown keys are ignored so that hand edits stay harmless.
    // Returns an error message in *error and nullopt on a malformed value.
    static std::optional<Profile> fromText(const std::string& text, std::string* error);

    static std::optional<Profile> load(const std::filesystem::path& file, std::string* error);
    bool save(const std::filesystem::path& file, std::string* error) const;
};

// Parses "1", "1/1000", "0.001"; nullopt when not a positive number.
std::optional<double> parseTimeScale(const std::string& text);

// The named profiles: win95, win98, win98se, winme, nt4, win2000, win2000-sp1..sp4, xp,
// xp-sp1..sp3, server2003, vista, win7.
const std::vector<std::string>& profileNames();
std::optional<Profile> namedProfile(const std::string& name);
inline const char* defaultProfileName() { return "xp-sp2"; }

} // namespace qmsim
