#include "SCSIExec.h"

namespace zyk {

bool CSCSIExec::run(HANDLE handle, CSCSICommand& command) {
    if (!Exec(handle, command.getCdb(), command.getCdbSize(), command.getBuffer(), command.TransferSize(),
              command.getDirection(), command.getLun())) {
        return false;
    }
    return command.onCompleted();
}

} // namespace zyk
