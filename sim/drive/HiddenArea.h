// The drive's hidden area: N pages of 512 bytes in the flash image's reserved hidden region,
// N by the firmware version (none below "2.01"). The drive stores and answers pages whole; it
// also has a reader of its own for the page layout the toolkit keeps there (directory at
// page 0, a stream of chunks through the data pages), used to make a new drive's blank area
// and by "qmsim drive hidden" to show what is stored.
#pragma once

#include "sim/drive/DriveStore.h"
#include "sim/drive/FirmwareVersion.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qmsim {

constexpr size_t HIDDEN_PAGE_SIZE = 512;
constexpr size_t HIDDEN_DATA_SIZE = 508;
constexpr uint32_t HIDDEN_KIND_DATA = 2;
constexpr uint32_t HIDDEN_KIND_DIRECTORY = 3;
constexpr size_t HIDDEN_MAX_ENTRIES = 16;

using HiddenPage = std::array<uint8_t, HIDDEN_PAGE_SIZE>;

// Pages of the hidden area for a firmware: 0 below "2.01", 15 below "3.0", 250 from "4.3",
// else 31.
unsigned hiddenPageCount(const FirmwareVersion& version);

// Reads or writes page `page` of the area in the image; false when the image fails or the
// page lies outside the reserved region.
bool readHiddenPage(FlashImage& image, const FlashLayout& layout, unsigned page, HiddenPage& out);
bool writeHiddenPage(FlashImage& image, const FlashLayout& layout, unsigned page, const HiddenPage& data);

// The pages of a blank version-2 area of `count` pages: an empty directory at page 0, data
// pages behind it, one free chunk over the whole stream.
std::vector<HiddenPage> blankHiddenArea(unsigned count);

// What the drive's reader finds in an area's pages: the directory, then every chunk of the
// stream ("chunk P:O type T size S ..."), ending with "end at P:O" or "broken chunk at P:O".
std::string describeHiddenArea(const std::vector<HiddenPage>& pages);

} // namespace qmsim
