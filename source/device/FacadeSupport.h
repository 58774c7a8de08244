// What the facades share: the feature object of a handle by name.
#pragma once

#include "ZYK.h"
#include "ZYKImpl.h"

namespace zyk {

// The device's feature object of the name as T, or null (detached handle, no such feature).
template <class T> T* featureOf(const CZYK& device, const char* name) {
    CZYKImpl* impl = device.impl();
    return impl != nullptr ? dynamic_cast<T*>(impl->getAPI(name)) : nullptr;
}

// Tells an asynchronous caller that nothing will report.
inline void notHandedOn(bool* handedOn) {
    if (handedOn != nullptr)
        *handedOn = false;
}

} // namespace zyk
