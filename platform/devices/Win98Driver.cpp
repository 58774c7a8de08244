// The drive maker's Windows 98 storage driver, reached on its symbolic name.
#include "devices/ScsiTransport.h"
#include "source/access/ZYKProtocol.h"

#include <algorithm>
#include <cstring>

namespace qmplat {

namespace {

// The request carries the status address as an integer, where zero means no status word is wanted.
// Copying by memcpy makes no assumption about the alignment of that address.
void writeStatus(ULONG_PTR pointer, ULONG value) {
    if (pointer) {
        std::memcpy(reinterpret_cast<void*>(pointer), &value, sizeof value);
    }
}

// Reports a failure both ways a caller may look for it, the driver's own status word and the last
// error, and returns FALSE so that callers can return its result directly.
BOOL fail(ULONG_PTR status, ULONG word, DWORD error) {
    writeStatus(status, word);
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL win98DriverRequest(ScsiTarget& target, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                        LPDWORD returned) {
    // The output must be at least as large as the input, because a successful call reports inSize
    // bytes returned.
    if (!in || inSize < sizeof(W98STOR_REQUEST) || !out || outSize < inSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    W98STOR_REQUEST_LUN r{};
    // Copies no more than was sent and no more than fits. A caller passing only the shorter
    // W98STOR_REQUEST leaves Lun at the zero set above. Working on a copy also lets in and out be
    // the same buffer.
    std::memcpy(&r, in, std::min<size_t>(inSize, sizeof r));
    const W98STOR_REQUEST& q = r.Request;

    qmsim::ScsiRequest request;
    const uint8_t testUnitReady[6] = {zyk::protocol::OP_TEST_UNIT_READY, 0, 0, 0, 0, 0};
    switch (q.Kind) {
    case W98STOR_KIND_TEST_READY:
        request.cdb = testUnitReady;
        request.cdbLength = sizeof testUnitReady;
        break;
    case W98STOR_KIND_PASS_THROUGH:
    case W98STOR_KIND_PASS_THROUGH_LUN:
        if (q.Kind == W98STOR_KIND_PASS_THROUGH_LUN) {
            // This kind needs the Lun field to have really been sent, and the value must fit the 8
            // bits it is narrowed to.
            if (inSize < sizeof(W98STOR_REQUEST_LUN) || r.Lun > 0xFF) {
                return fail(q.Status, W98STOR_STATUS_BAD_REQUEST, ERROR_INVALID_PARAMETER);
            }
            request.lun = uint8_t(r.Lun);
        }
        if (!q.Cdb || q.CdbLength == 0 || q.CdbLength > 16 || (q.DataLength > 0 && !q.Data) ||
            q.DataLength > 0xFFFFFFFFu) {
            return fail(q.Status, W98STOR_STATUS_BAD_REQUEST, ERROR_INVALID_PARAMETER);
        }
        request.cdb = reinterpret_cast<const uint8_t*>(q.Cdb);
        request.cdbLength = q.CdbLength;
        request.data = reinterpret_cast<uint8_t*>(q.Data);
        request.dataLength = q.DataLength;
        // The direction matters only when there is data. With data, DataIn of exactly 1 reads from
        // the unit, and any other value writes to it.
        request.direction = q.DataLength == 0 ? qmsim::DataDirection::None
                            : q.DataIn == 1   ? qmsim::DataDirection::In
                                              : qmsim::DataDirection::Out;
        break;
    default:
        return fail(q.Status, W98STOR_STATUS_BAD_REQUEST, ERROR_INVALID_PARAMETER);
    }

    qmsim::ScsiResult result;
    if (DWORD e = target.tryExecuteScsi(request, &result); e != ERROR_SUCCESS) {
        return fail(q.Status, W98STOR_STATUS_CHECK_CONDITION, e);
    }
    if (!waitForAnswer(result.delayMs, WIN98_DRIVER_TIMEOUT_MS)) {
        return fail(q.Status, W98STOR_STATUS_TIMEOUT, ERROR_SEM_TIMEOUT);
    }
    *returned = inSize;
    // The two kinds report a unit error differently. Test-ready fails the call itself, while a
    // pass-through returns TRUE with a check-condition status and a length of zero, so its caller
    // has to look at the status word.
    if (q.Kind == W98STOR_KIND_TEST_READY) {
        // Test-ready succeeds only while the unit is ready.
        if (!result.good()) {
            return fail(q.Status, W98STOR_STATUS_CHECK_CONDITION, ERROR_NOT_READY);
        }
        writeStatus(q.Status, 0);
        return TRUE;
    }
    // The request goes back with the length the data phase moved in place of the one asked.
    W98STOR_REQUEST answer = q;
    // If 512 bytes were asked for and the unit moved 36, the answer says 36. The minimum keeps the
    // length from exceeding the caller's data buffer.
    answer.DataLength = result.good() ? std::min<ULONG_PTR>(result.transferred, q.DataLength) : 0;
    std::memcpy(out, &answer, sizeof answer);
    writeStatus(q.Status, result.good() ? 0 : W98STOR_STATUS_CHECK_CONDITION);
    return TRUE;
}

} // namespace qmplat
