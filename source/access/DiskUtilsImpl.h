// Inside of CDiskUtils: one volume handle slot and one saved current directory per letter.
#pragma once

#include "ZYKStatus.h"

#include <string>

namespace zyk {

class CDeviceHandle;
class CDeviceParams;

class CDiskUtilsImpl {
public:
    enum { LENGTH = 26 };

    explicit CDiskUtilsImpl(bool closeVolumes);
    ~CDiskUtilsImpl();

    // Opens volume `index` (0 = A:) and, on the NT family, locks it; the current directory is
    // moved to the Windows directory first when it lies on that drive. Null with err 104 (no
    // handle object) or 202 (not opened or not locked).
    CDeviceHandle* openVolume(ZYKStatus& err, int index, const CDeviceParams& params, int openMode);
    bool unlockVolume(int index);
    bool dismountVolume(int index, const CDeviceParams& params, bool closeAfter);

    bool m_bCloseVolumes;
    CDeviceHandle* m_pVolumes[LENGTH];
    std::string m_savedDirectories[LENGTH];

private:
    void restoreDirectory(int index);
};

} // namespace zyk
