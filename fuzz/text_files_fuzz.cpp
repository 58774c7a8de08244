// The text files of a machine and a drive, chosen by the first byte: the machine's profile.ini,
// the drive's profile.txt and state.txt, and the sizes and time scales they hold.
#include "sim/drive/DriveProfile.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/Profile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string error;
    switch (data[0] % 4) {
    case 0: {
        auto p = qmsim::Profile::fromText(text, &error);
        (void)p;
        break;
    }
    case 1: {
        qmsim::DriveProfile p;
        if (qmsim::DriveProfile::fromText(text, p, error)) {
            // What was read is written back and reads again as the same profile.
            qmsim::DriveProfile again;
            if (!qmsim::DriveProfile::fromText(p.toText(), again, error) || again.toText() != p.toText())
                std::abort();
        }
        break;
    }
    case 2: {
        qmsim::DriveState st;
        if (qmsim::DriveState::fromText(text, st, error)) {
            qmsim::DriveState again;
            if (!qmsim::DriveState::fromText(st.toText(), again, error) || again.toText() != st.toText())
                std::abort();
        }
        break;
    }
    default: {
        uint64_t bytes = 0;
        qmsim::parseSize(text, bytes);
        auto scale = qmsim::parseTimeScale(text);
        (void)scale;
        break;
    }
    }
    return 0;
}
