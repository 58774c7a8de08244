// Base of the feature objects a drive's object hands out by name ("Deposit API", "Cookie API"
// ...). A feature object belongs to its drive's object; `clone` makes the copy the drive keeps
// of a prototype.
#pragma once

#include <string>

namespace zyk {

class CZYKImpl;

class CZYKAPIBase {
public:
    explicit CZYKAPIBase(const char* name) : m_sName(name != nullptr ? name : ""), m_pDevice(nullptr) {}
    CZYKAPIBase(const char* name, CZYKImpl* device)
        : m_sName(name != nullptr ? name : ""), m_pDevice(device) {}
    CZYKAPIBase(const CZYKAPIBase& other) = default;
    CZYKAPIBase& operator=(const CZYKAPIBase&) = delete;
    virtual ~CZYKAPIBase();

    // A new object of the same class with the same name and owner; the caller owns it.
    virtual CZYKAPIBase* clone() const = 0;
    virtual void setDevice(CZYKImpl* device) { m_pDevice = device; }

    const char* getName() const { return m_sName.c_str(); }
    CZYKImpl* getDevice() const { return m_pDevice; }

private:
    std::string m_sName;
    CZYKImpl* m_pDevice;
};

} // namespace zyk
