// The drive's own 512-bit RSA key pair, made the first time it is needed and kept in the
// drive's folder (file "session-key.txt", mode 0600, never shown). Blocks exchanged with the
// host are 64-byte little-endian strings; the operations are raw RSA without padding, done
// with libcrypto so that a fault in the toolkit's arithmetic cannot cancel itself out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qmsim {

constexpr const char* KEY_FILE = "session-key.txt";
constexpr size_t RSA_BLOCK = 64;

using RsaBlock = std::array<uint8_t, RSA_BLOCK>;

struct DriveKeyPair {
    uint32_t exponent = 0; // 3 for firmware "4.3" and later, else 65537
    RsaBlock modulus{};
    RsaBlock privateExponent{};

    ~DriveKeyPair(); // wipes the private exponent
};

// The public exponent a firmware version text uses.
uint32_t driveKeyExponent(const std::string& firmware);

// The key pair of the drive in `folder` for `exponent`: read from the key file, or made and
// stored there when the file is missing or holds a pair for another exponent. p - 1 and q - 1
// are prime to both 3 and 65537, so either exponent works with the modulus. False with the
// reason in `error` when the file cannot be read or written or libcrypto fails.
bool driveKeyPair(const std::string& folder, uint32_t exponent, DriveKeyPair& out, std::string& error);

// result = block^e mod modulus. False when the modulus is zero or even or the block is not
// below it.
bool rsaPublic(const uint8_t* block, const uint8_t* modulus, uint32_t e, uint8_t* result);
// result = block^d mod modulus with the pair's private exponent.
bool rsaPrivate(const DriveKeyPair& keys, const uint8_t* block, uint8_t* result);

// result = block^d3 mod modulus, d3 the private exponent that belongs to e = 3 for the pair's
// modulus (the signing key of every firmware), derived from the pair's own exponents.
bool rsaSignE3(const DriveKeyPair& keys, const uint8_t* block, uint8_t* result);

// A host modulus the drive works with: odd, with its top bit (bit 511) set.
bool usableModulus(const uint8_t* modulus);

} // namespace qmsim
