/*
 * Builds the data-free command 0x0BB8, taking its direction byte from the protocol table and
 * checking its zero length at compile time.
 */
#include "PrivateCommand0BB8.h"

#include "ZYKProtocol.h"

namespace zyk {

static_assert(protocol::findPrivateCommand(0x0BB8)->dataLength == 0, "0x0BB8 carries no data");

CPrivateCommand0BB8::CPrivateCommand0BB8()
    : CPrivateCommand(0, 0x0BB8, protocol::directionByte(protocol::findPrivateCommand(0x0BB8)->direction)) {}

CPrivateCommand0BB8::~CPrivateCommand0BB8() = default;

} // namespace zyk
