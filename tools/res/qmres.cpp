// qmres: the resource compiler of the build. It turns the readable sources under res/ into
// C++ tables of resources that the programs carry.
//
//   qmres strings FOLDER OUT.cpp FUNCTION   string tables from FOLDER/LLLL.txt
//   qmres artwork OUT.cpp FUNCTION          the program's pictures, bitmaps and icon
//   qmres system-icons OUT.cpp FUNCTION     the system's standard icons
#include "Artwork.h"
#include "ResourceSource.h"
#include "StringTables.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The string ids every language must have, and the buffer the program loads a string into.
constexpr unsigned kFirstStringId = 1;
constexpr unsigned kLastStringId = 101;
constexpr size_t kStringBufferBytes = 1024;
constexpr uint16_t kReferenceLanguage = 0x0409;

const char* const kUsage =
    "usage: qmres strings FOLDER OUT.cpp FUNCTION\n"
    "       qmres artwork OUT.cpp FUNCTION\n"
    "       qmres system-icons OUT.cpp FUNCTION\n"
    "Compiles resource sources into a C++ table behind FUNCTION.\n"
    "  strings  reads FOLDER/LLLL.txt (LLLL: language id in hex), checks every language has ids\n"
    "           1 to 101 with the English printf conversions and fits 1024 bytes, and writes\n"
    "           the string-table blocks\n"
    "  artwork  draws the program's dialog pictures, button slices and icon\n"
    "  system-icons  draws the system's standard icons\n";

void writeFile(const std::string& path, const std::string& content) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error(temp + ": cannot be created");
        out << content;
        out.flush();
        if (!out)
            throw std::runtime_error(temp + ": write failed");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
}

int strings(const std::vector<std::string>& args) {
    const auto sources = qmsim::readStringFolder(args[0]);
    const auto problems =
        qmsim::checkStringSet(sources, kReferenceLanguage, kFirstStringId, kLastStringId, kStringBufferBytes);
    if (!problems.empty()) {
        for (const auto& p : problems)
            std::cerr << "qmres: " << p << "\n";
        return 1;
    }
    std::vector<qmsim::CompiledResource> resources;
    for (const auto& s : sources)
        for (auto& [block, bytes] : qmsim::buildStringBlocks(s))
            resources.push_back({"#6", static_cast<uint16_t>(block), s.language, std::move(bytes)});
    writeFile(args[1], qmsim::resourceTableSource(args[2], resources));
    return 0;
}

int artwork(const std::vector<std::string>& args) {
    writeFile(args[0], qmsim::resourceTableSource(args[1], qmsim::generateArtwork()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
    try {
        if (args.size() == 4 && args[0] == "strings")
            return strings({args.begin() + 1, args.end()});
        if (args.size() == 3 && args[0] == "artwork")
            return artwork({args.begin() + 1, args.end()});
        if (args.size() == 3 && args[0] == "system-icons") {
            writeFile(args[1], qmsim::resourceTableSource(args[2], qmsim::generateSystemIcons()));
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "qmres: " << e.what() << "\n";
        return 1;
    }
    std::cerr << kUsage;
    return 2;
}
