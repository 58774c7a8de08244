// A request to the machine's service on the calling thread's connection, for qmsim and tests
// (not part of win32.h). Answers the service's status, ERROR_SERVICE_NOT_ACTIVE when it
// cannot be reached.
#pragma once

#include "sim/machine/Protocol.h"

#include <cstdint>
#include <string>

namespace qmplat {

uint32_t callMachineService(qmsim::proto::Family family, uint16_t op, const qmsim::proto::Writer& body,
                            std::string* response);

} // namespace qmplat
