// Command blocks sent to the drive's firmware: byte 0 picks the logical unit, byte 1 the data
// direction and the data length, then the CDB (up to 16 bytes) and the data sent out.
#include "FuzzSupport.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    auto firmware = qmfuzz::drive();
    uint8_t lun = data[0] & 0x80 ? qmsim::LUN_NONE : uint8_t(data[0] & 0x03);
    auto direction = static_cast<qmsim::DataDirection>(data[1] % 3);
    size_t length = size_t(data[1] >> 2) * 512;
    size_t cdbLength = std::min<size_t>(size - 2, 16);
    std::vector<uint8_t> cdb(data + 2, data + 2 + cdbLength);
    std::vector<uint8_t> buffer(length);
    size_t rest = size - 2 - cdbLength;
    if (length > 0 && rest > 0)
        std::memcpy(buffer.data(), data + 2 + cdbLength, std::min(rest, length));
    qmsim::ScsiRequest request;
    request.lun = lun;
    request.cdb = cdb.data();
    request.cdbLength = cdb.size();
    request.direction = direction;
    request.data = buffer.data();
    request.dataLength = buffer.size();
    qmsim::ScsiResult result = firmware->execute(request);
    if (result.transferred > buffer.size())
        qmfuzz::fail("the drive moved more bytes than the buffer holds");
    return 0;
}
