/*
 * Changes the Privacy Zone's password with one command that carries both the old and the new one,
 * then stores the hint. The texts are checked first, then the zone's presence through the Deposit
 * object, and only then is the drive opened. The hint is written after the drive has accepted the
 * change, so a refused change leaves the old hint in place.
 */
#include "DepositExtensionImpl.h"

#include "CookieImpl.h"
#include "DepositImpl.h"
#include "DeviceHandle.h"
#include "PrivateCommands.h"
#include "SecureSession.h"
#include "SecureWipe.h"
#include "ZYKImpl.h"

#include <cstring>
#include <new>

namespace zyk {

namespace {

const size_t kPasswordChars = 16;
const size_t kHintChars = 32;

// Looks at no more than limit + 1 characters. With a limit of 16, a text of 16 passes and one of
// 17 or more counts as 17 and fails; an empty text passes, null does not.
bool fits(const char* text, size_t limit) {
    return text != nullptr && strnlen(text, limit + 1) <= limit;
}

} // namespace

CDepositExtensionImpl::~CDepositExtensionImpl() = default;

CZYKAPIBase* CDepositExtensionImpl::clone() const {
    return new (std::nothrow) CDepositExtensionImpl(*this);
}

ZYKStatus CDepositExtensionImpl::changePassword(const char* oldPassword, const char* newPassword,
                                                const char* hint) {
    if (!fits(oldPassword, kPasswordChars) || !fits(newPassword, kPasswordChars) || !fits(hint, kHintChars))
        return ZYK_WRONG_PARAMETERS;
    // An empty new password is the all-zero block, the command back to the Public Zone: the
    // zone would never open again.
    if (newPassword[0] == '\0')
        return ZYK_WRONG_PARAMETERS;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CDepositImpl* deposit = dynamic_cast<CDepositImpl*>(device->getAPI(CDepositImpl::API_NAME));
    // Without a Deposit object this check is skipped and the drive's answer to the command
    // decides.
    if (deposit != nullptr) {
        bool present = false;
        ZYKStatus result = deposit->hasPrivacyZone(present);
        if (result != ZYK_OK)
            return result;
        if (!present)
            return ZYK_WRONG_STATE;
    }
    // The handle gets the address of this copy, so the copy is declared first and outlives it.
    CDeviceParams params = device->snapshot();
    CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle.open(DEVICE_TYPE_ANY, -1) == INVALID_HANDLE_VALUE)
        return ZYK_COMM_FAILURE;
    // Short passwords are padded with zeros; one of 16 characters leaves no terminator, so the
    // lengths travel with the blocks.
    BYTE oldBlock[kPasswordChars] = {};
    BYTE newBlock[kPasswordChars] = {};
    const size_t oldLength = strnlen(oldPassword, kPasswordChars);
    const size_t newLength = strnlen(newPassword, kPasswordChars);
    std::memcpy(oldBlock, oldPassword, oldLength);
    std::memcpy(newBlock, newPassword, newLength);
    CPrivateCommand004B command(oldBlock, DWORD(oldLength), newBlock, DWORD(newLength));
    secureWipe(oldBlock, sizeof oldBlock);
    secureWipe(newBlock, sizeof newBlock);
    command.adjustLength(params.m_firmwareVersion);
    ZYKStatus result = executeOnSecurePath(command, handle, device);
    if (result == ZYK_OK) {
        CCookieImpl* cookies = dynamic_cast<CCookieImpl*>(device->getAPI(CCookieImpl::API_NAME));
        // The new password is already in force here, so a hint that cannot be stored gets its own
        // code.
        if (cookies != nullptr && cookies->setString("ZYK_SDK_DEPOSIT_API_HINT_SECTION",
                                                     "ZYK_SDK_DEPOSIT_API_HINT_ENTRY", hint) != ZYK_OK)
            result = ZYK_HINT_FAILURE;
    }
    handle.close();
    return result;
}

} // namespace zyk
