// The layer's COM class table: the classes CoCreateInstance can make in this process.
#pragma once

#include "win32/ole.h"

#include <atomic>

namespace qmplat {

struct ComClass {
    CLSID clsid;
    DWORD contexts; // CLSCTX_ bits the class is registered for
    // True when the class is installed on this machine (read at each creation).
    bool (*installed)();
    // Makes a new object with one reference; null when out of memory.
    IUnknown* (*create)();
};

// The classes the layer itself implements; the table starts with them.
ComClass deviceAccessHelperClass();
ComClass shellLinkClass();
ComClass shellWindowsClass();

// Null when the class is not in the table.
const ComClass* findComClass(REFCLSID clsid);

// Reference counting shared by the layer's objects (any thread may add or drop a reference).
template <class Interface> class ComObject : public Interface {
public:
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override {
        ULONG left = static_cast<ULONG>(--m_refs);
        if (left == 0)
            delete this;
        return left;
    }
    virtual ~ComObject() = default;

private:
    std::atomic<long> m_refs{1};
};

} // namespace qmplat
