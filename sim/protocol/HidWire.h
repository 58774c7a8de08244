// A HID interface's identity as it crosses the service's socket (kHidOpen's answer).
#pragma once

#include "sim/machine/Protocol.h"
#include "sim/protocol/HidTypes.h"

namespace qmsim {

void writeHidIdentity(proto::Writer& out, const HidIdentity& id);
// Throws proto::ProtocolError on a truncated body and on more value capabilities than a
// descriptor can hold.
HidIdentity readHidIdentity(proto::Reader& in);

} // namespace qmsim
