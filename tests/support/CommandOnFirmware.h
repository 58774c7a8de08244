// A toolkit SCSI command object as the request a drive's firmware core takes, the way an
// executor passes it on: block, buffer, length, direction and LUN unchanged.
#pragma once

#include "SCSICommand.h"
#include "sim/drive/DriveFirmware.h"

namespace qmtest {

inline qmsim::ScsiRequest firmwareRequest(zyk::CSCSICommand& c) {
    qmsim::ScsiRequest q;
    q.lun = c.getLun();
    q.cdb = c.getCdb();
    q.cdbLength = c.getCdbSize();
    q.direction = c.TransferSize() == 0 ? qmsim::DataDirection::None
                  : c.getDirection()    ? qmsim::DataDirection::In
                                        : qmsim::DataDirection::Out;
    q.data = c.getBuffer();
    q.dataLength = c.TransferSize();
    return q;
}

} // namespace qmtest
