// qmsim drive hidden NAME show|dump|load|fill: the hidden area's pages, read and written in
// the drive's image directly (a plugged drive's firmware reads every page afresh from it).
#include "sim/tools/HiddenCommands.h"

#include "sim/drive/DriveProfile.h"
#include "sim/drive/DriveStore.h"
#include "sim/drive/HiddenArea.h"
#include "sim/protocol/TextFile.h"
#include "sim/tools/ToolSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qmsim {

namespace {

// What a verb needs to reach the pages. pages stays 0 until openArea has looked up the count for
// the drive's firmware.
struct OpenArea {
    FlashImage image;
    FlashLayout layout;
    unsigned pages = 0;
};

// Opens the drive's image; 0, or the exit code after saying why.
int openArea(const MachineFolder& machine, const std::string& name, OpenArea& area) {
    std::string folder = (machine.drivesDir() / name).string();
    std::string text, error;
    DriveProfile profile;
    // The || stops at the first failure, so error holds the text of the step that failed, be it
    // reading the profile or parsing it.
    if (!readTextFile(joinPath(folder, PROFILE_FILE), text, error) ||
        !DriveProfile::fromText(text, profile, error))
        return fail(kExitFailed, "drive hidden: " + error);
    // The profile must be parsed first: it determines both the layout, whose imageBytes the image
    // is opened with, and the page count. Firmware without a hidden area is turned away before the
    // image is touched.
    area.layout = FlashLayout::forProfile(profile);
    area.pages = hiddenPageCount(FirmwareVersion(profile.firmware));
    if (area.pages == 0)
        return fail(kExitFailed, "drive hidden: firmware " + profile.firmware + " has no hidden area");
    if (!area.image.open(joinPath(folder, IMAGE_FILE), area.layout.imageBytes, false, error))
        return fail(kExitFailed, "drive hidden: " + error);
    return 0;
}

// Fills pages so that the index is the page number, and stops at the first page that cannot be
// read.
int readAll(OpenArea& area, std::vector<HiddenPage>& pages) {
    pages.resize(area.pages);
    for (unsigned p = 0; p < area.pages; ++p)
        if (!readHiddenPage(area.image, area.layout, p, pages[p]))
            return fail(kExitFailed, "drive hidden: cannot read page " + std::to_string(p) +
                                         " of the image: " + std::strerror(errno));
    return 0;
}

// Writes as many pages as it is given, from page 0 up, so a load shorter than the area leaves the
// later pages as they were. A failure part way leaves the earlier pages already written.
int writeAll(OpenArea& area, const std::vector<HiddenPage>& pages) {
    for (unsigned p = 0; p < pages.size(); ++p)
        if (!writeHiddenPage(area.image, area.layout, p, pages[p]))
            return fail(kExitFailed, "drive hidden: cannot write page " + std::to_string(p) +
                                         " of the image: " + std::strerror(errno));
    return 0;
}

} // namespace

// Checks the verb, the word count and the fill value before openArea is called, so a usage error
// found there never reaches the image. The verbs then share the opened area: show and dump read
// all of it, load and fill build pages in memory and write them out.
int driveHiddenCommand(const MachineFolder& machine, const Args& args) {
    if (args.size() < 3)
        return fail(kExitUsage, "drive hidden: expected a drive name and 'show', 'dump', 'load' or 'fill'");
    const std::string& verb = args[2];
    bool withArgument = verb == "dump" || verb == "load" || verb == "fill";
    if (verb != "show" && !withArgument)
        return fail(kExitUsage, "drive hidden: unknown command '" + verb + "'");
    if (args.size() != (withArgument ? 4u : 3u))
        return fail(kExitUsage, "drive hidden " + verb + ": expected " +
                                    (verb == "show"   ? std::string("no more words")
                                     : verb == "fill" ? std::string("one byte value")
                                                      : std::string("one file")));
    unsigned long fillByte = 0;
    if (verb == "fill") {
        char* end = nullptr;
        // std::strtoul signals overflow through errno and does not clear it on success, so an old
        // value would look like a failure.
        errno = 0;
        fillByte = std::strtoul(args[3].c_str(), &end, 0);
        // Base 0 takes "255", "0xFF" and octal "0377" alike. The minus sign is tested because
        // std::strtoul accepts one and wraps the result to an unsigned value. The empty word is
        // tested first, since for it the end pointer also stands at '\0'.
        if (args[3].empty() || *end != '\0' || errno != 0 || fillByte > 0xFF || args[3][0] == '-')
            return fail(kExitUsage,
                        "drive hidden fill: '" + args[3] + "' is not a byte (0 to 255 or 0x00 to 0xFF)");
    }
    OpenArea area;
    if (int rc = openArea(machine, args[1], area))
        return rc;
    std::vector<HiddenPage> pages;
    if (verb == "show") {
        if (int rc = readAll(area, pages))
            return rc;
        std::fputs(describeHiddenArea(pages).c_str(), stdout);
        return 0;
    }
    if (verb == "dump") {
        if (int rc = readAll(area, pages))
            return rc;
        // The pages are all in memory before trunc empties the file, so a failed read does not
        // cost an earlier dump.
        std::ofstream out(args[3], std::ios::binary | std::ios::trunc);
        for (const HiddenPage& p : pages)
            out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
        // Closing flushes the last buffered bytes, so the stream is tested only afterwards; a full
        // disk may show up just here.
        out.close();
        if (!out)
            return fail(kExitFailed, "drive hidden dump: cannot write " + args[3]);
        std::printf("%u pages written to %s\n", area.pages, args[3].c_str());
        return 0;
    }
    if (verb == "load") {
        std::ifstream in(args[3], std::ios::binary);
        if (!in)
            return fail(kExitFailed, "drive hidden load: cannot read " + args[3]);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return fail(kExitFailed, "drive hidden load: cannot read " + args[3]);
        // With pages of 512 bytes, 1024 bytes are 2 pages, while 1000 leave a remainder of 488 and
        // are refused. An empty file is refused too, as it would otherwise pass as zero pages.
        if (bytes.empty() || bytes.size() % HIDDEN_PAGE_SIZE != 0 ||
            bytes.size() / HIDDEN_PAGE_SIZE > area.pages)
            return fail(kExitUsage, "drive hidden load: " + args[3] + " holds " +
                                        std::to_string(bytes.size()) +
                                        " bytes; expected whole pages of 512 bytes, at most " +
                                        std::to_string(area.pages));
        pages.resize(bytes.size() / HIDDEN_PAGE_SIZE);
        // Page p starts at p * HIDDEN_PAGE_SIZE, the same back-to-back order in which dump writes
        // them, so a dump can be loaded again.
        for (size_t p = 0; p < pages.size(); ++p)
            std::memcpy(pages[p].data(), bytes.data() + p * HIDDEN_PAGE_SIZE, HIDDEN_PAGE_SIZE);
        if (int rc = writeAll(area, pages))
            return rc;
        std::printf("%zu pages loaded\n", pages.size());
        return 0;
    }
    // Only fill gets this far: the other verbs have returned and unknown ones were refused at the
    // top. The range check above makes the cast to a byte lossless.
    pages.resize(area.pages);
    for (HiddenPage& p : pages)
        p.fill(uint8_t(fillByte));
    if (int rc = writeAll(area, pages))
        return rc;
    std::printf("%u pages filled with 0x%02lX\n", area.pages, fillByte);
    return 0;
}

} // namespace qmsim
