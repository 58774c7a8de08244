#include "DeviceListener.h"

namespace zyk {

CDeviceListener::~CDeviceListener() = default;

void CDeviceListener::deviceReconnected(const CZYK&) {}

} // namespace zyk
