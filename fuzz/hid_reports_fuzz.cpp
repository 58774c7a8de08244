// Output reports written to the drive's HID interface, 63 bytes each (a shorter tail is one
// report of its own size, which the interface must refuse).
#include "FuzzSupport.h"

#include "sim/drive/HidEndpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmsim::HidEndpoint endpoint(qmfuzz::drive());
    size_t inputs = 0;
    endpoint.setInputSink([&inputs](const qmsim::HidReport&, uint32_t) { ++inputs; });
    for (size_t at = 0; at < size; at += 63)
        endpoint.writeOutputReport(data + at, std::min<size_t>(63, size - at));
    endpoint.setInputSink(nullptr);
    return 0;
}
