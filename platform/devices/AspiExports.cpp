// wnaspi32.dll, the ASPI module of Windows Me: its two exports over the machine's drive bus.
#include "devices/AspiModule.h"
#include "kernel/Modules.h"

namespace qmplat {

SystemModule wnaspi32Module() {
    SystemModule m;
    m.fileName = ASPI_MODULE_NAME;
    m.exports = {{"GetASPI32SupportInfo", exportOf(&aspiGetSupportInfo)},
                 {"SendASPI32Command", exportOf(&aspiSendCommand)}};
    m.available = [](const qmsim::Profile& p) { return p.platformId == 1 && p.major == 4 && p.minor == 90; };
    return m;
}

} // namespace qmplat
