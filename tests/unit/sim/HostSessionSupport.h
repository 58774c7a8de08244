// The host's side of the drive's secure-session handshake, with libcrypto's RSA: for tests
// that need a session started by a given start command.
#pragma once

#include "DriveTestSupport.h"
#include "sim/drive/DriveKeys.h"
#include "TempDir.h"

#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <vector>

namespace drivetest {

class HostSession {
public:
    HostSession() : m_keys("qmsim-host-keys") {}

    // Makes the host's key pair (exponent 3); false with the reason.
    bool makeKeys(std::string& error) {
        return qmsim::driveKeyPair(m_keys.path().string(), 3, m_host, error);
    }

    // Runs the handshake through `in` (data to the host) and `out` (data to the drive) and sends
    // `start`; false with the refused step named in `failed`.
    template <typename In, typename Out> bool open(In in, Out out, uint16_t start, std::string& failed) {
        auto driveKey = in(0x0101);
        if (!driveKey.result.good())
            return failed = "0x0101", false;
        std::vector<uint8_t> hostModulus(m_host.modulus.begin(), m_host.modulus.end());
        if (!out(0x0102, hostModulus).good())
            return failed = "0x0102", false;
        std::vector<uint8_t> challenge(64, 0);
        RAND_bytes(challenge.data(), 63);
        if (!out(0x0103, challenge).good())
            return failed = "0x0103", false;
        auto answer = in(0x0104);
        qmsim::RsaBlock plain{};
        if (!answer.result.good() ||
            !qmsim::rsaPublic(answer.data.data(), driveKey.data.data(), 3, plain.data()) ||
            !std::equal(challenge.begin(), challenge.begin() + 63, plain.begin()))
            return failed = "0x0104", false;
        auto theirs = in(0x0105);
        std::vector<uint8_t> proof(64);
        if (!theirs.result.good() || !qmsim::rsaPrivate(m_host, theirs.data.data(), proof.data()) ||
            !out(0x0106, proof).good())
            return failed = "0x0106", false;
        std::vector<uint8_t> share(64), sealed(64);
        RAND_bytes(share.data(), 64);
        share[63] &= 0x7F;
        if (!qmsim::rsaPublic(share.data(), driveKey.data.data(), 3, sealed.data()) ||
            !out(0x0107, sealed).good())
            return failed = "0x0107", false;
        if (!in(0x0108).result.good())
            return failed = "0x0108", false;
        if (!out(start, {}).good())
            return failed = "start", false;
        return true;
    }

private:
    qmtest::TempDir m_keys;
    qmsim::DriveKeyPair m_host;
};

} // namespace drivetest
