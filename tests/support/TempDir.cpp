/*
 * Makes uniquely named folders for tests and removes them with their TempDir. The parent is the
 * one given, else TMPDIR, else the built-in root; only the built-in root is created when absent.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace qmtest {

std::filesystem::path tempRoot() {
    if (const char* env = std::getenv("TMPDIR"); env && *env)
        return std::filesystem::path(env);
    std::filesystem::path root(QM_TEST_TMP_ROOT);
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec)
        throw std::runtime_error("cannot make " + root.string() + ": " + ec.message());
    return root;
}

std::filesystem::path makeTempDir(const std::string& prefix, const std::filesystem::path& parent) {
    std::string pattern = ((parent.empty() ? tempRoot() : parent) / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    return std::filesystem::path(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

} // namespace qmtest
