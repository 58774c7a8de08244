// The init flag word the toolkit was started with (ZYKSDKInit stores it; 0 before).
#pragma once

namespace zyk {

enum : unsigned int {
    INIT_FLAG_ASYNC = 0x400,
    INIT_FLAG_NO_RAW_ACCESS = 0x800,
    INIT_FLAG_IDENTIFY_LIST = 0x1000,
};

unsigned int sdkInitFlags();
void setSdkInitFlags(unsigned int flags);
// The word itself, for the toolkit's entry point that hands it out.
const unsigned int* sdkInitFlagsWord();

} // namespace zyk
