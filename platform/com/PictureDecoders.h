// Readers of picture files from memory: GIF (first frame, through giflib) and BMP (our own).
// Every length and offset in the data is checked against the data; nothing is trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmplat {

// Pixels 0xAARRGGBB, rows top down; alpha is 0 (transparent) or 255.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

constexpr int kMaxPictureSide = 4096;

// nullopt with a reason in *error for anything not a well-formed picture of at most 4096 x 4096.
std::optional<DecodedImage> decodeGif(const uint8_t* data, size_t size, std::string* error);
std::optional<DecodedImage> decodeBmp(const uint8_t* data, size_t size, std::string* error);
// Chooses the reader by the data's signature ("GIF87a"/"GIF89a" or "BM").
std::optional<DecodedImage> decodePicture(const uint8_t* data, size_t size, std::string* error);

} // namespace qmplat
