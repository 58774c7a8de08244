// FIPS-197 AES-128 block cipher: key expansion, cipher and equivalent inverse cipher.
//
// Each key lives in a caller-owned CAesKeySchedule, so any number of keys can be in use at
// once on any threads. The functions keep no other state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SecureWipe.h"

namespace zyk {

const size_t AES_BLOCK_SIZE = 16;
const size_t AES_KEY_SIZE = 16;
const int AES_ROUNDS = 10;

struct CAesKeySchedule {
    // 11 round keys of 4 words each, as big-endian column words.
    uint32_t enc[4 * (AES_ROUNDS + 1)];
    // Decryption round keys in the order the inverse cipher uses them; rounds 1 to 9 passed
    // through InvMixColumns.
    uint32_t dec[4 * (AES_ROUNDS + 1)];
    // The same two schedules as bytes in cipher order, as the processor's AES instructions
    // take them.
    alignas(16) unsigned char encBytes[AES_BLOCK_SIZE * (AES_ROUNDS + 1)];
    alignas(16) unsigned char decBytes[AES_BLOCK_SIZE * (AES_ROUNDS + 1)];
    bool keyed;
};

// Computes both schedules for the 16-byte key, replacing any earlier key.
void aesSetKey(CAesKeySchedule& schedule, const unsigned char* key);

// One 16-byte block with the schedule's key; in and out may be the same block.
// An unkeyed schedule leaves out untouched.
void aesEncryptBlock(const CAesKeySchedule& schedule, const unsigned char* in, unsigned char* out);
void aesDecryptBlock(const CAesKeySchedule& schedule, const unsigned char* in, unsigned char* out);

// `blocks` 16-byte blocks with the schedule's key, on the processor's AES instructions where it
// has them (several blocks in flight), else through the round tables. In and out are the same
// buffer or do not overlap. An unkeyed schedule leaves out untouched.
void aesEncryptBlocks(const CAesKeySchedule& schedule, const unsigned char* in, unsigned char* out,
                      size_t blocks);
void aesDecryptBlocks(const CAesKeySchedule& schedule, const unsigned char* in, unsigned char* out,
                      size_t blocks);

// The two ways aesEncryptBlocks and aesDecryptBlocks may take, each on its own (tests hold
// them to the same answers). The processor's way exists only when aesHasProcessorInstructions
// says so; aesProcessorBlocks is not to be called otherwise.
bool aesHasProcessorInstructions();
void aesTableBlocks(const CAesKeySchedule& schedule, bool decrypt, const unsigned char* in,
                    unsigned char* out, size_t blocks);
void aesProcessorBlocks(const CAesKeySchedule& schedule, bool decrypt, const unsigned char* in,
                        unsigned char* out, size_t blocks);

// Wipes the schedule; releasing an unkeyed schedule is harmless.
void aesRelease(CAesKeySchedule& schedule);

} // namespace zyk
