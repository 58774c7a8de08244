/*
 * Maps handle values to shared kernel objects under one lock and counts how many handles name each
 * object. Inserting raises the count, closing lowers it, and the last close runs the object's own
 * closing step after the lock is released. A lookup hands out shared ownership, so an object in
 * use outlives its handle.
 */
#include "kernel/HandleTable.h"

#include <unordered_map>

namespace qmplat {

namespace {

struct Table {
    std::mutex lock;
    uintptr_t next = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // The raw pointers stay valid because entries holds a reference for as long as a count exists.
    std::unordered_map<const KernelObject*, size_t> handleCounts;
};

Table& table() {
    static Table* t = new Table; // outlives static destruction: handles may be closed at exit
    return *t;
}

} // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
    if (!object)
        return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    ++t.handleCounts[object.get()];
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.entries.end() ? nullptr : it->second;
}

bool closeHandle(HANDLE handle, DWORD* closeError) {
    // Declared outside the locked block, so a destructor set off by dropping this reference runs
    // without the table lock too.
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.entries.end())
            return false;
        object = std::move(it->second);
        t.entries.erase(it);
        auto count = t.handleCounts.find(object.get());
        if (--count->second == 0) {
            t.handleCounts.erase(count);
            last = true;
        }
    }
    // Outside the table lock: closing may talk to the machine service.
    DWORD e = last ? object->closeLastHandle() : ERROR_SUCCESS;
    if (closeError)
        *closeError = e;
    return true;
}

} // namespace qmplat
