/*
 * Asks the toolkit about one drive through a copied device handle. The queries do not check
 * whether a device is attached; they rely on the toolkit's status code and turn a failure into 0,
 * empty text or false. Zone questions go through a deposit object built anew for the call, so no
 * login state is kept here.
 */
#include "ZYKProxy.h"

#include "AppLog.h"
#include "ZYKCatch.h"
#include "Deposit.h"

#include <cstring>
#include <exception>

namespace {

constexpr unsigned int kTextBuffer = 260;
constexpr unsigned int kMountEntry = 4; // "X:\" and its terminator

} // namespace

CZYKProxy::CZYKProxy() = default;

CZYKProxy::~CZYKProxy() {
    m_device.detach();
}

void CZYKProxy::Attach(const zyk::CZYK* device) {
    try {
        if (device != nullptr)
            m_device = *device;
        else
            m_device.detach();
    }
    ZYK_CATCH_ALL
}

char CZYKProxy::GetDriveLetter() const {
    try {
        char buffer[kTextBuffer] = {};
        unsigned int length = sizeof(buffer);
        if (m_device.getMountPoints(buffer, length) != ZYK_OK)
            return 0;
        // The last byte stays the list's terminator whatever the toolkit wrote.
        buffer[kTextBuffer - 1] = '\0';
        // The list is read in steps of 4 bytes: "E:\" at 0, "F:\" at 4, and a zero at 8 ends it.
        // The bound lets the last entry start at 256, so it still fits into the 260 bytes.
        for (unsigned int at = 0; at + kMountEntry <= kTextBuffer && buffer[at] != '\0'; at += kMountEntry) {
            char root[kMountEntry] = {buffer[at], ':', '\\', '\0'};
            // Mount points of another type, such as a CD-ROM, are passed over.
            if (GetDriveTypeA(root) == DRIVE_REMOVABLE)
                return buffer[at];
        }
    }
    ZYK_CATCH_ALL
    return 0;
}

CString CZYKProxy::GetSerialNumber() const {
    CString serial;
    try {
        char buffer[kTextBuffer] = {};
        unsigned int length = sizeof(buffer);
        if (m_device.getSerialNumber(buffer, length) != ZYK_OK) {
            APP_LOG_ERROR("CZYKProxy::GetSerialNumber- Fail");
            return serial;
        }
        buffer[kTextBuffer - 1] = '\0';
        serial = buffer;
    }
    ZYK_CATCH_ALL
    return serial;
}

bool CZYKProxy::IsLoggedIn() const {
    try {
        zyk::CDeposit deposit(m_device);
        bool loggedIn = false;
        // The status tells whether the question was answered, loggedIn what the answer was.
        if (deposit.isLoggedIn(loggedIn) != ZYK_OK)
            return false;
        return loggedIn;
    }
    ZYK_CATCH_ALL
    return false;
}

bool CZYKProxy::Logout(bool force) const {
    try {
        zyk::CDeposit deposit(m_device);
        return deposit.exitSafePartition(!force) == ZYK_OK;
    }
    ZYK_CATCH_ALL
    return false;
}
