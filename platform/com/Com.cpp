// CoInitialize per thread and CoCreateInstance over the class table.
#include "com/ComClasses.h"

#include <atomic>
#include <mutex>
#include <vector>

// Creates COM objects from a process-wide class table, gated by a per-thread initialisation count.
// A thread first calls CoInitializeEx or CoInitialize; CoCreateInstance then looks the class up,
// checks its contexts and installed test, makes the object and asks it for the requested
// interface. The table sits behind a mutex, while the count and model are thread-local and need no
// lock.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace qmplat {

namespace {

struct Table {
    std::mutex lock;
    std::vector<ComClass> classes;
};

Table& table() {
    static Table* t = [] {
        auto* table = new Table;
        table->classes.push_back(deviceAccessHelperClass());
        table->classes.push_back(shellLinkClass());
        table->classes.push_back(shellWindowsClass());
        return table;
    }();
    return *t;
}

// Initialisation count and model of the calling thread.
thread_local unsigned t_initCount = 0;
thread_local DWORD t_model = 0;

} // namespace

// The result is used after the lock is dropped, so the vector must not grow once the table is
// built.
const ComClass* findComClass(REFCLSID clsid) {
    std::lock_guard<std::mutex> g(table().lock);
    for (const auto& c : table().classes)
        if (IsEqualGUID(c.clsid, clsid))
            return &c;
    return nullptr;
}

} // namespace qmplat

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
    using namespace qmplat;
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_initCount > 0 && model != t_model)
        return RPC_E_CHANGED_MODE;
    t_model = model;
    // S_FALSE marks a nested call, which still needs its own CoUninitialize.
    return ++t_initCount == 1 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize(void) {
    if (qmplat::t_initCount > 0)
        --qmplat::t_initCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (qmplat::t_initCount == 0)
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    const qmplat::ComClass* c = qmplat::findComClass(rclsid);
    if (!c || !(c->contexts & dwClsContext) || (c->installed && !c->installed()))
        return REGDB_E_CLASSNOTREG;
    IUnknown* object = c->create();
    if (!object)
        return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the reference from create: on success the caller keeps the one QueryInterface added,
    // otherwise the object is destroyed here.
    object->Release();
    return hr;
}
