// Temporary folders of tests, all under the test's own temporary root, so that two suites can
// run on one machine at once and a run leaves nothing outside its own folders.
#pragma once

#include <filesystem>
#include <string>

namespace qmtest {

// $TMPDIR when it is set, else the build folder's "tmp" (made when missing).
std::filesystem::path tempRoot();

// Makes a new, empty folder "PREFIX-XXXXXX" under `parent` (empty: tempRoot()) and answers its
// path; throws std::runtime_error (with the reason) when it cannot be made.
std::filesystem::path makeTempDir(const std::string& prefix, const std::filesystem::path& parent = {});

// A folder of makeTempDir that is removed, with what it holds, when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) : m_path(makeTempDir(prefix)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

} // namespace qmtest
