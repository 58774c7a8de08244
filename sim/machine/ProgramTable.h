// The machine's programs: processes the service starts for the shell (ShellExecuteA, qmsim run),
// their command lines and exit codes. The service is their parent, so it reaps them and knows
// how each ended. A program on a drive volume runs from a copy in run/programs/ while the
// service holds its volume file open (read sharing only): the volume lock, write opens and the
// file's removal are refused until the program ends, as Windows keeps a running image open.
//
// Every member is safe to call from several threads.
#pragma once

#include "sim/machine/VolumeTable.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qmsim {

struct ProgramStart {
    std::string modulePath;        // the normalised Windows path ("E:\Tools\app.exe")
    std::string commandLine;       // the whole Windows command line
    std::vector<std::string> argv; // the command line split as the program's runtime does
    std::string workDir;           // Windows path of the working folder
    std::string hostWorkDir;       // host folder to start in (empty: the machine's c/)
    // Where the image is: a host file (C: or Z:), or a file of a drive volume.
    std::string hostImage;
    char volumeLetter = 0;
    std::string volumePath; // "/A/B" on the volume
    // The image key busy checks compare with: upper-case letter and "/A/B" folded to lower case.
    char imageLetter = 0;
    std::string imagePath;
};

struct ProgramInfo {
    uint32_t pid = 0;
    std::string modulePath;
    std::string commandLine;
    bool running = true;
    uint32_t exitCode = 259; // STILL_ACTIVE while it runs
};

class ProgramTable {
public:
    // `copyDir` holds the copies of programs started from volumes; `machineRoot` is handed to
    // every program as its machine.
    ProgramTable(VolumeTable& volumes, std::filesystem::path copyDir, std::filesystem::path machineRoot,
                 std::filesystem::path driveC);
    ~ProgramTable();
    ProgramTable(const ProgramTable&) = delete;
    ProgramTable& operator=(const ProgramTable&) = delete;

    // Starts the program; answers a Win32 code (ERROR_FILE_NOT_FOUND for a missing image,
    // ERROR_BAD_FORMAT for a file the host cannot run, ERROR_ACCESS_DENIED when it may not).
    // On failure a message for people is put in *why.
    uint32_t start(const ProgramStart& spec, uint32_t* pid, std::string* why);
    // Running programs and the last ones that ended, oldest first.
    std::vector<ProgramInfo> list();
    // Whether a running program's image is that file (letter upper case, path folded).
    bool imageRunning(char letter, const std::string& foldedPath);
    bool anyRunning();

    // Lower case of a path, as image keys are compared.
    static std::string fold(const std::string& path);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace qmsim
