/*
 * Runs ASPI request blocks against units of the drive bus and reports each outcome through the
 * block's status byte. An execute request is checked first and its data phase then runs on a
 * private copy; a result without delay is written back before the call returns. A delayed result
 * is listed in g_pending and a detached thread delivers it later, unless an abort takes the entry
 * out first. Thread and abort settle who ends the request under g_lock, through the entry's done
 * flag.
 */
#include "devices/AspiModule.h"

#include "devices/ScsiTransport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qmplat {

namespace {

// A request whose answer the drive holds back: the worker completes it after the delay
// unless it is aborted first.
struct Pending {
    // The caller's block, not owned here. The worker touches it only under g_lock and only while
    // done is false.
    SRB_ExecSCSICmd* srb;
    std::shared_ptr<ScsiTarget> target;
    // Manual-reset event that cuts the worker's wait short. The worker closes it after passing
    // through g_lock, so an abort that still finds the entry can signal it.
    HANDLE abortEvent;
    bool dataIn;
    std::vector<uint8_t> data;
    qmsim::ScsiResult result;
    // Guarded by g_lock; whichever of worker and abort sets it first decides the outcome.
    bool done = false;
};

std::mutex g_lock;
std::list<std::shared_ptr<Pending>> g_pending;

// The release order lets a caller that polls the byte with acquire order, and sees a final value,
// also see everything written to the block before it.
void storeStatus(BYTE& field, BYTE value) {
    std::atomic_ref<BYTE>(field).store(value, std::memory_order_release);
}

// Writes the outcome into the caller's request and signals it. g_lock held (or the request
// was never visible to another thread).
void complete(SRB_ExecSCSICmd* srb, bool dataIn, const std::vector<uint8_t>& data,
              const qmsim::ScsiResult& r) {
    // Copies only what was transferred: 36 bytes answered to a 512-byte buffer leave the other 476
    // as the caller had them.
    if (dataIn && r.transferred > 0) {
        std::memcpy(srb->SRB_BufPointer, data.data(), std::min<size_t>(r.transferred, srb->SRB_BufLen));
    }
    srb->SRB_HaStat = HASTAT_OK;
    srb->SRB_TargStat = r.status;
    // Sense goes back only on failure, cut to the shortest of three limits: with SRB_SenseLen 14,
    // no more than the first 14 of the 18 bytes are copied.
    if (!r.good() && srb->SRB_SenseLen > 0) {
        std::array<uint8_t, 18> sense = r.senseData();
        std::memcpy(srb->SenseArea, sense.data(),
                    std::min<size_t>({srb->SRB_SenseLen, sizeof srb->SenseArea, sense.size()}));
    }
    // Read before the status is published: once a final status is visible the owner may free or
    // reuse the block, so nothing may be read from it afterwards.
    HANDLE event = (srb->SRB_Flags & SRB_EVENT_NOTIFY) ? srb->SRB_PostProc : nullptr;
    storeStatus(srb->SRB_Status, r.good() ? SS_COMP : SS_ERR);
    if (event) {
        SetEvent(event);
    }
}

// Ends a request whose unit left before it answered: nothing was transferred, the adapter
// reports a selection time-out.
void completeGone(SRB_ExecSCSICmd* srb) {
    srb->SRB_HaStat = HASTAT_SEL_TO;
    srb->SRB_TargStat = 0;
    // Fetched ahead of the status store for the same reason as in complete.
    HANDLE event = (srb->SRB_Flags & SRB_EVENT_NOTIFY) ? srb->SRB_PostProc : nullptr;
    storeStatus(srb->SRB_Status, SS_ERR);
    if (event) {
        SetEvent(event);
    }
}

// How often a held request looks whether its unit is still there (machine time).
constexpr DWORD PRESENCE_CHECK_MS = 1000;

// Stores and returns the same status, so the call's answer and the block agree.
DWORD finish(SRB_Header* srb, BYTE status) {
    storeStatus(srb->SRB_Status, status);
    return status;
}

// Checks adapter, then target, then the block itself, so a malformed block for an absent unit
// answers SS_NO_DEVICE. Nothing reaches the unit until all three pass.
DWORD execute(SRB_ExecSCSICmd* srb) {
    std::shared_ptr<AspiBus> bus = aspiBus();
    if (!bus || srb->SRB_HaId >= bus->adapterCount()) {
        return finish(reinterpret_cast<SRB_Header*>(srb), SS_INVALID_HA);
    }
    std::shared_ptr<ScsiTarget> target = bus->target(srb->SRB_HaId, srb->SRB_Target);
    if (!target) {
        return finish(reinterpret_cast<SRB_Header*>(srb), SS_NO_DEVICE);
    }
    const BYTE direction = srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
    const uint32_t length = srb->SRB_BufLen;
    // A request with data needs a buffer and exactly one direction bit; both bits set match
    // neither constant and are refused. With length 0 the direction does not matter.
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > sizeof srb->CDBByte ||
        (length > 0 && !srb->SRB_BufPointer) ||
        (length > 0 && direction != SRB_DIR_IN && direction != SRB_DIR_OUT)) {
        return finish(reinterpret_cast<SRB_Header*>(srb), SS_INVALID_SRB);
    }
    const bool dataIn = direction == SRB_DIR_IN;
    // The data phase runs on a copy, so that a request completed late (or aborted) never
    // writes into a buffer its owner has given up.
    std::vector<uint8_t> data;
    if (dataIn) {
        data.resize(length);
    } else if (length > 0) {
        data.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + length);
    }
    qmsim::ScsiRequest request;
    request.lun = srb->SRB_Lun;
    request.cdb = srb->CDBByte;
    request.cdbLength = srb->SRB_CDBLen;
    request.direction = length == 0 ? qmsim::DataDirection::None
                                    : (dataIn ? qmsim::DataDirection::In : qmsim::DataDirection::Out);
    request.data = data.data();
    request.dataLength = length;
    // Must be set before a worker can exist: a later store could overwrite the final status.
    srb->SRB_Status = SS_PENDING;
    qmsim::ScsiResult result = target->executeScsi(request);
    // Without a delay the request never enters g_pending, so no other thread here knows of it and
    // no lock is needed.
    if (result.delayMs == 0) {
        complete(srb, dataIn, data, result);
        return srb->SRB_Status;
    }

    auto pending = std::make_shared<Pending>();
    pending->srb = srb;
    pending->target = target;
    pending->abortEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    pending->dataIn = dataIn;
    pending->data = std::move(data);
    pending->result = result;
    if (!pending->abortEvent) {
        return finish(reinterpret_cast<SRB_Header*>(srb), SS_ERR);
    }
    {
        // Listed before the worker starts, so that its final remove finds the entry; from here on
        // an abort can find it too.
        std::lock_guard<std::mutex> g(g_lock);
        g_pending.push_back(pending);
    }
    // The captured pointer keeps the entry, its target and its data alive after an abort has
    // erased it from the list.
    std::thread([pending] {
        // ASPI has no time-out of its own: the answer comes when the drive gives it, and
        // every accepted request ends, with an error when the drive leaves first.
        bool gone = false;
        const DWORD start = GetTickCount();
        for (;;) {
            // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFFF0 and now
            // 0x10 give 0x20, or 32 ms.
            const DWORD waited = GetTickCount() - start;
            if (waited >= pending->result.delayMs) {
                break;
            }
            // A delay of 2500 ms is waited in slices of about 1000, 1000 and 500 ms, with a
            // presence check after each slice that times out.
            DWORD slice = std::min<DWORD>(pending->result.delayMs - waited, PRESENCE_CHECK_MS);
            if (WaitForSingleObject(pending->abortEvent, slice) == WAIT_OBJECT_0) {
                break; // aborted: the abort has already ended it
            }
            if (!pending->target->present()) {
                gone = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> g(g_lock);
            // An abort may come in after the wait ended but before the lock was taken; done then
            // keeps the worker off the block.
            if (!pending->done) {
                pending->done = true;
                if (gone) {
                    completeGone(pending->srb);
                } else {
                    complete(pending->srb, pending->dataIn, pending->data, pending->result);
                }
                g_pending.remove(pending);
            }
        }
        CloseHandle(pending->abortEvent);
    }).detach();
    // A constant, not a read of SRB_Status: the worker may already have completed the request and
    // its owner may have released the block.
    return SS_PENDING;
}

// Finds the request by its block's address. One that has already completed, or was never pending,
// is no error: the abort still answers SS_COMP.
DWORD abortRequest(SRB_Abort* srb) {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if ((*it)->srb == srb->SRB_ToAbort) {
            std::shared_ptr<Pending> p = *it;
            p->done = true;
            storeStatus(p->srb->SRB_Status, SS_ABORTED);
            // Wakes the worker at once; it finds done set and only closes the event.
            SetEvent(p->abortEvent);
            g_pending.erase(it);
            break;
        }
    }
    return finish(reinterpret_cast<SRB_Header*>(srb), SS_COMP);
}

} // namespace

DWORD WINAPI aspiGetSupportInfo(void) {
    std::shared_ptr<AspiBus> bus = aspiBus();
    // Clamped so the count fits the low byte and cannot spill into the status: two adapters give
    // 0x0102.
    int count = bus ? std::clamp(bus->adapterCount(), 0, 255) : 0;
    if (count == 0) {
        return DWORD(SS_NO_ADAPTERS) << 8;
    }
    return DWORD(SS_COMP) << 8 | DWORD(count);
}

DWORD WINAPI aspiSendCommand(LPSRB p) {
    // Without a block there is nowhere to store a status, so only the return value carries it.
    if (!p) {
        return SS_INVALID_SRB;
    }
    SRB_Header* header = static_cast<SRB_Header*>(p);
    switch (header->SRB_Cmd) {
    case SC_EXEC_SCSI_CMD:
        return execute(static_cast<SRB_ExecSCSICmd*>(p));
    case SC_ABORT_SRB:
        return abortRequest(static_cast<SRB_Abort*>(p));
    case SC_HA_INQUIRY: {
        SRB_HAInquiry* q = static_cast<SRB_HAInquiry*>(p);
        std::shared_ptr<AspiBus> bus = aspiBus();
        int count = bus ? std::clamp(bus->adapterCount(), 0, 255) : 0;
        if (q->SRB_HaId >= count) {
            return finish(header, SS_INVALID_HA);
        }
        q->HA_Count = BYTE(count);
        q->HA_SCSI_ID = 7;
        // The text fields are padded with spaces and carry no terminator: 14 and 11 are the bare
        // text lengths.
        std::memset(q->HA_ManagerId, ' ', sizeof q->HA_ManagerId);
        std::memcpy(q->HA_ManagerId, "ASPI for WIN32", 14);
        std::memset(q->HA_Identifier, ' ', sizeof q->HA_Identifier);
        std::memcpy(q->HA_Identifier, "USB Storage", 11);
        std::memset(q->HA_Unique, 0, sizeof q->HA_Unique);
        return finish(header, SS_COMP);
    }
    case SC_GET_DEV_TYPE: {
        SRB_GDEVBlock* q = static_cast<SRB_GDEVBlock*>(p);
        std::shared_ptr<AspiBus> bus = aspiBus();
        if (!bus || q->SRB_HaId >= bus->adapterCount()) {
            return finish(header, SS_INVALID_HA);
        }
        // The target is fetched only to learn whether it exists; no command is executed on it.
        if (!bus->target(q->SRB_HaId, q->SRB_Target)) {
            return finish(header, SS_NO_DEVICE);
        }
        q->SRB_DeviceType = 0; // direct-access device
        return finish(header, SS_COMP);
    }
    default:
        return finish(header, SS_INVALID_CMD);
    }
}

} // namespace qmplat
