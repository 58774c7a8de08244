// The toolkit's entry points that bracket its use by a process.
#pragma once

namespace zyk {

// "4.3.2.18".
const char* ZYKSDKGetVersion();
// The process-wide init flag word (0 before ZYKSDKInit); never null.
const unsigned int* ZYKSDKGetInitFlags();
// Stores the flags, sets up logging and creates the toolkit's singletons; polling starts with
// the first listener. A null pointer counts as a word holding 0.
void ZYKSDKInit(const unsigned int* flags);
// Stops polling, drops pending events and deletes every device object.
void ZYKSDKFini();

} // namespace zyk
