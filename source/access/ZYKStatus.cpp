#include "ZYKStatus.h"

#include "Logger.h"

namespace zyk {

const char* statusText(ZYKStatus code) {
    switch (code) {
    case ZYK_OK:
        return "Ok";
    case ZYK_OK_ALREADY:
        return "Ok, the device is already in the requested state";
    case ZYK_WRONG_PARAMETERS:
        return "Wrong parameters";
    case ZYK_WRONG_STATE:
        return "Device is not in the required state";
    case ZYK_CONFIG_ERROR:
        return "Configuration Error";
    case ZYK_PATH_ERROR:
        return "Path error";
    case ZYK_ERROR_OCCURED:
        return "Error occured";
    case ZYK_INTERNAL_ERROR:
        return "ZYK SDK internal error";
    case ZYK_COMM_FAILURE:
        return "Communication failure";
    case ZYK_AUTH_FAILURE:
        return "Authentication failure";
    case ZYK_LOCK_FAILURE:
        return "Device lock failure";
    case ZYK_FORMAT_FAILURE:
        return "Format failure";
    case ZYK_HINT_FAILURE:
        return "Hint failure";
    case ZYK_NOT_CONNECTED:
        return "Device is not connected";
    case ZYK_NOT_READY:
        return "Device is not ready";
    case ZYK_WRITE_PROTECTED:
        return "Device is not writable (write protected)";
    case ZYK_HA_FULL:
        return "Hidden area is full";
    case ZYK_DATA_NOT_FOUND:
        return "Data not found";
    case ZYK_NOT_COMPLETED:
        return "Operation is not completed";
    case ZYK_HA_WRONG_VERSION:
        return "Wrong hidden area version";
    case ZYK_BUFFER_TOO_SMALL:
        return "Buffer too small";
    case ZYK_NOT_SUPPORTED:
        return "Command is not supported";
    default:
        ZYK_ASSERT(false);
        return nullptr;
    }
}

} // namespace zyk
