/*
 * Keeps the watched serial in a fixed buffer that is zeroed before each change, so the text stays
 * terminated even at 16 characters.
 */
#include "ZYKMonitor.h"

#include <cstring>

IZYKMonitor::IZYKMonitor() {
    std::memset(m_szSerial, 0, sizeof(m_szSerial));
}

void IZYKMonitor::Create() {}

void IZYKMonitor::SetSerial(LPCSTR serial) {
    std::memset(m_szSerial, 0, sizeof(m_szSerial));
    if (serial != nullptr)
        std::strncpy(m_szSerial, serial, sizeof(m_szSerial) - 1);
}

void IZYKMonitor::Stop() {
    std::memset(m_szSerial, 0, sizeof(m_szSerial));
}

void IZYKMonitor::Reserved() {}
