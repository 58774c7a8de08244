/*
 * Runs a simulated SCSI drive kept in a folder: profile, saved state and image are loaded
 * together, and the firmware version picks the handlers that answer vendor codes. A request passes
 * through execute, which asks the fault injector for interference, dispatches to executeVendor or
 * executeStandard, and logs the outcome. Both paths work on one shared context guarded by a single
 * non-recursive mutex, so code running under it must not call back into a locking method. State
 * changes made here copy the old state, change it, save it, and restore the copy if saving fails.
 */
#include "sim/drive/DriveFirmware.h"

#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace qmsim {

namespace proto = zyk::protocol;

// The pad goes in first, so short text ends in padding and long text is cut at size; no terminator
// is added. With size 8 and a space pad, "ABC" becomes ABC and five spaces.
void putText(uint8_t* field, size_t size, const std::string& text, char pad) {
    std::memset(field, static_cast<unsigned char>(pad), size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Takes ownership of fd and closes the descriptor held before; a negative value means no file is
// held.
void OpenFile::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

// The old mapping goes first, so a failed map leaves the record empty rather than pointing at the
// previous file. MAP_SHARED carries writes through to the file, and the mapping stays valid after
// fd is closed.
bool MappedRecord::map(int fd, size_t size) {
    reset();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    m_data = static_cast<char*>(p);
    m_size = size;
    return true;
}

void MappedRecord::reset() {
    if (m_data != nullptr) {
        ::munmap(m_data, m_size);
    }
    // Clearing the pointer makes a second reset do nothing instead of unmapping the same range
    // twice.
    m_data = nullptr;
    m_size = 0;
}

bool FirmwareContext::saveState() {
    std::string error;
    // The error text is dropped here; callers learn only that the save failed and must restore the
    // old state themselves.
    return writeFileAtomically(joinPath(folder, STATE_FILE), state.toText(), error);
}

// The Privacy Zone occupies the end of the drive. With 1000 sectors in total and 200 secure, a
// logged-in host sees 200 sectors from 800, and a logged-out one sees 800 sectors from 0. The
// subtraction cannot wrap as long as secureSectors stays within the total, which open and setZones
// enforce.
uint64_t FirmwareContext::visibleFirstSector() const {
    return state.loggedIn ? uint64_t(profile.totalSectors()) - state.secureSectors : 0;
}

uint32_t FirmwareContext::visibleSectors() const {
    return state.loggedIn ? state.secureSectors : profile.totalSectors() - state.secureSectors;
}

uint32_t FirmwareContext::effectiveConfigMode() const {
    // Without a CD area the stored mode is ignored, whatever value the state file holds.
    return profile.cdAreaBytes > 0 ? state.configMode : proto::CONFIG_REMOVABLE_ONLY;
}

// Only the first unit's active word counts; a pending word has no effect until applyPendingAttach
// moves it over.
bool FirmwareContext::unitWriteProtected() const {
    return (state.protectWords[0] & proto::WRITE_PROTECT_BIT) != 0;
}

DriveFirmware::DriveFirmware() : m_ctx(std::make_unique<FirmwareContext>()) {}

DriveFirmware::~DriveFirmware() = default;

std::unique_ptr<DriveFirmware> DriveFirmware::open(const std::string& folder, std::string& error) {
    std::unique_ptr<DriveFirmware> fw(new DriveFirmware());
    FirmwareContext& ctx = *fw->m_ctx;
    ctx.folder = folder;
    // The context points into the DriveFirmware object, which stays at its heap address when the
    // unique_ptr is moved to the caller.
    ctx.faults = &fw->m_faults;
    std::string text;
    if (!readTextFile(joinPath(folder, PROFILE_FILE), text, error)) {
        return nullptr;
    }
    if (!DriveProfile::fromText(text, ctx.profile, error)) {
        error = "profile: " + error;
        return nullptr;
    }
    if (!readTextFile(joinPath(folder, STATE_FILE), text, error) ||
        !DriveState::fromText(text, ctx.state, error)) {
        return nullptr;
    }
    // A hand-edited profile may have shrunk the drive under a Privacy Zone: keep what fits.
    ctx.state.secureSectors = std::min(ctx.state.secureSectors, ctx.profile.totalSectors());
    // Version and layout are derived from the parsed profile, and the layout must exist before the
    // image is opened because it supplies the expected image size.
    ctx.version = FirmwareVersion(ctx.profile.firmware);
    ctx.layout = FlashLayout::forProfile(ctx.profile);
    if (!ctx.image.open(joinPath(folder, IMAGE_FILE), ctx.layout.imageBytes, false, error)) {
        return nullptr;
    }
    // The units come from the configuration as the drive attaches: a CD-ROM unit in modes 1
    // and 2 with an area of at least one block.
    ctx.cdUnitBlocks = uint32_t(std::min<uint64_t>(
        std::min<uint64_t>(uint64_t(ctx.state.cdSectors) * proto::SECTOR_SIZE, ctx.layout.cdBytes) /
            CD_BLOCK_SIZE,
        UINT32_MAX));
    // Fixed for the life of this object: a later change of configMode shows in the state but not
    // in hasCdUnit until the drive is opened again.
    ctx.cdUnit = ctx.cdUnitBlocks > 0 && modeHasCdUnit(ctx.state.configMode);
    for (auto family : {infoCommandHandlers(), protectionCommandHandlers(), mediaCommandHandlers(),
                        zoneCommandHandlers(), sessionCommandHandlers(), hiddenCommandHandlers(),
                        attachCommandHandlers(), cryptoCommandHandlers(), zoneLimitCommandHandlers(),
                        twinCommandHandlers(), cdAreaCommandHandlers(), cdImageCommandHandlers()}) {
        for (const PrivateHandlerEntry& e : family) {
            // The since bound is inclusive and the before bound exclusive, and a null bound is
            // open. An entry with since "4.3" is thus registered on 4.3 but not on 4.2.
            bool fits =
                (!e.since || ctx.version.atLeast(e.since)) && (!e.before || ctx.version.below(e.before));
            if (fits && proto::findPrivateCommand(e.code)) {
                // The map keeps a pointer into the family's table, so those tables must outlive
                // the drive. If two fitting entries share a code, the later one wins.
                fw->m_handlers[e.code] = &e;
            }
        }
    }
    return fw;
}

const DriveProfile& DriveFirmware::profile() const {
    return m_ctx->profile;
}

const std::string& DriveFirmware::folder() const {
    return m_ctx->folder;
}

std::string DriveFirmware::imagePath() const {
    return joinPath(m_ctx->folder, IMAGE_FILE);
}

// Returns a copy taken under the lock, so the caller's view cannot change halfway through a
// command.
DriveState DriveFirmware::state() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ctx->state;
}

bool DriveFirmware::hasCdUnit() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ctx->cdUnit;
}

bool DriveFirmware::applyPendingAttach() {
    std::lock_guard<std::mutex> guard(m_lock);
    FirmwareContext& ctx = *m_ctx;
    if (!ctx.state.protectPending) {
        return true;
    }
    // Kept for rollback: the loop below changes both the active and the pending words before the
    // save is known to have worked.
    DriveState before = ctx.state;
    for (size_t unit = 0; unit < proto::WRITE_PROTECT_UNITS; ++unit) {
        ctx.state.protectWords[unit] = ctx.state.pendingProtectWords[unit];
        ctx.state.pendingProtectWords[unit] = 0;
    }
    // Cleared before saving, so that the file records the settings as applied and the next attach
    // does not apply the emptied pending words over them.
    ctx.state.protectPending = 0;
    if (!ctx.saveState()) {
        ctx.state = before;
        return false;
    }
    return true;
}

// The callback runs with m_lock held, so it must not call this object's locking methods. It may
// leave the state half changed when it answers false, since the copy is put back.
bool DriveFirmware::changeState(const std::function<bool(DriveState&, std::string&)>& change,
                                std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    DriveState before = m_ctx->state;
    if (!change(m_ctx->state, error)) {
        m_ctx->state = before;
        return false;
    }
    if (!m_ctx->saveState()) {
        m_ctx->state = before;
        error = "cannot write the drive's state file";
        return false;
    }
    return true;
}

void DriveFirmware::raiseUnitAttention(Sense s) {
    std::lock_guard<std::mutex> guard(m_lock);
    // There is one slot: a new attention replaces one that has not been reported yet.
    m_ctx->unitAttention = s;
}

void DriveFirmware::setNotReady(bool notReady) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ctx->notReady = notReady;
}

DriveFirmware::VisibleZone DriveFirmware::visibleZone() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Both values are read under one lock, so a zone switch cannot pair the old start with the new
    // length.
    return {m_ctx->visibleFirstSector(), m_ctx->visibleSectors()};
}

bool DriveFirmware::setZones(uint32_t secureSectors, bool loggedIn) {
    std::lock_guard<std::mutex> guard(m_lock);
    FirmwareContext& ctx = *m_ctx;
    if (secureSectors > ctx.profile.totalSectors()) {
        return false;
    }
    DriveState before = ctx.state;
    // Start and length are recorded before the change, because they are computed from the state
    // and could not be recovered afterwards.
    uint64_t first = ctx.visibleFirstSector();
    uint32_t count = ctx.visibleSectors();
    ctx.state.secureSectors = secureSectors;
    ctx.state.loggedIn = loggedIn ? 1 : 0;
    if (!ctx.saveState()) {
        ctx.state = before;
        return false;
    }
    // Compares what the host sees, not the raw settings, so storing the same values again raises
    // nothing. It comes after the save so that a rolled-back change leaves no attention behind.
    if (first != ctx.visibleFirstSector() || count != ctx.visibleSectors()) {
        ctx.unitAttention = sense::MediumMayHaveChanged;
    }
    return true;
}

bool DriveFirmware::flush() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ctx->image.flush();
}

// Null means this firmware version has no handler for the code, even if the protocol knows it.
const PrivateHandlerEntry* DriveFirmware::handlerFor(uint16_t code) const {
    auto it = m_handlers.find(code);
    return it == m_handlers.end() ? nullptr : it->second;
}

namespace {

// The length is tested before the guard bytes are compared, so a short block is never read past
// its end. The caller must have ruled out a null cdb.
bool isVendorBlock(const ScsiRequest& r) {
    return r.cdbLength >= proto::VENDOR_CDB_SIZE && r.cdb[0] == proto::VENDOR_OPCODE &&
           std::memcmp(r.cdb + proto::VENDOR_GUARD_OFFSET, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE) ==
               0;
}

// What another maker's stick answers: the sector commands and INQUIRY.
bool foreignCommand(uint8_t op) {
    return op == proto::OP_INQUIRY || op == proto::OP_READ_CAPACITY_10 || op == proto::OP_READ_10 ||
           op == proto::OP_WRITE_10;
}

// The commands that change the medium or the drive's state.
bool changesDrive(const ScsiRequest& r, bool vendor) {
    if (!vendor) {
        return r.cdb[0] == proto::OP_WRITE_10 || r.cdb[0] == proto::OP_CD_WRITE_PIECE ||
               r.cdb[0] == proto::OP_CD_STREAM_DATA;
    }
    // The code is stored low byte first: bytes 0x41 0x00 give 0x0041.
    const uint16_t code = uint16_t(r.cdb[1] | r.cdb[2] << 8);
    return code == 0x0041 || code == 0x0042 || code == 0x004B || code == 0x0130;
}

} // namespace

// The order of checks decides which sense code the host gets: unknown code, wrong unit, wrong
// length, wrong direction, then a code this version lacks.
CommandOutcome DriveFirmware::executeVendor(const ScsiRequest& r) {
    uint16_t code = uint16_t(r.cdb[proto::VENDOR_CODE_OFFSET] | r.cdb[proto::VENDOR_CODE_OFFSET + 1] << 8);
    const proto::PrivateCommandSpec* spec = proto::findPrivateCommand(code);
    if (!spec) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    // The one firmware answers the vendor block on either unit.
    if (!addressesUnit(*m_ctx, r.lun)) {
        return CommandOutcome::check(sense::LunNotSupported);
    }
    size_t expected = proto::privateDataLength(*spec, m_ctx->below43());
    bool varies = proto::privateLengthVaries(code);
    // For varying commands expected is an upper limit; otherwise the length must match exactly.
    // Handlers such as the one for 0x0114 write to the buffer without checking its size, so they
    // depend on this.
    if (varies ? r.dataLength > expected : r.dataLength != expected) {
        return CommandOutcome::check(sense::ParameterListLengthError);
    }
    // The direction matters only for commands that can carry data; a varying command sent with
    // none must still name the right one.
    if (expected > 0) {
        DataDirection wanted =
            spec->direction == proto::CommandDirection::In ? DataDirection::In : DataDirection::Out;
        if (r.direction != wanted) {
            return CommandOutcome::check(sense::DataPhaseError);
        }
    }
    // A known code with the right data phase that this firmware does not implement.
    const PrivateHandlerEntry* entry = handlerFor(code);
    if (!entry) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    PrivateCall call{code, r.cdb + proto::VENDOR_PARAMS_OFFSET, r.data, varies ? r.dataLength : expected,
                     r.lun};
    return entry->handler(*m_ctx, call);
}

ScsiResult DriveFirmware::execute(const ScsiRequest& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (request.host && !request.data && request.cdb && request.cdbLength > 0 &&
        request.cdb[0] == proto::OP_CD_WRITE_PIECE && !cdWritePieceTakesHostData(*m_ctx)) {
        // Declining happens before a sequence number is taken or the injector is asked, so the
        // attempt leaves no log entry and uses up no fault.
        ScsiResult declined;
        declined.declined = true;
        return declined;
    }
    CommandLogEntry entry;
    entry.sequence = ++m_sequence;
    entry.lun = request.lun;
    entry.direction = effectiveDirection(request);
    entry.dataLength = request.dataLength;

    ScsiResult result;
    CommandOutcome outcome;
    FaultInjector::Decision fault;
    // The upper limit of 16 also bounds the copy into the log entry below.
    if (!request.cdb || request.cdbLength == 0 || request.cdbLength > 16) {
        outcome = CommandOutcome::check(sense::InvalidFieldInCdb);
    } else {
        entry.cdbLength = request.cdbLength;
        std::memcpy(entry.cdb.data(), request.cdb, request.cdbLength);
        bool vendor = isVendorBlock(request);
        entry.id = vendor ? privateCommand(uint16_t(request.cdb[1] | request.cdb[2] << 8))
                          : scsiCommand(request.cdb[0]);
        // The injector sees the command before it is validated, so a request refused further down
        // still counts, and its delay still applies.
        fault = m_faults.onCommand(entry.id);
        result.delayMs = fault.delayMs;
        const bool sectorTransfer =
            !vendor && (request.cdb[0] == proto::OP_READ_10 || request.cdb[0] == proto::OP_WRITE_10 ||
                        request.cdb[0] == proto::OP_CD_WRITE_PIECE);
        // A missing buffer is accepted only for sector transfers that supply a host object in its
        // place.
        if (request.dataLength > 0 && !request.data && !(request.host && sectorTransfer)) {
            outcome = CommandOutcome::check(sense::DataPhaseError);
        } else if (request.host &&
                   (!sectorTransfer || (request.data && request.cdb[0] != proto::OP_CD_WRITE_PIECE))) {
            outcome = CommandOutcome::check(sense::DataPhaseError);
        } else if (fault.fail) {
            // An injected failure replaces the dispatch, so the handler does not run and the
            // medium and state stay as they were.
            outcome = CommandOutcome::check(fault.sense);
        } else if (changesDrive(request, vendor) && m_faults.changeFails()) {
            outcome = CommandOutcome::check(sense::InternalTargetFailure);
            entry.changeFailed = true;
        } else if (m_ctx->profile.foreign && (vendor || !foreignCommand(request.cdb[0]))) {
            outcome = CommandOutcome::check(sense::InvalidOpcode); // another maker's stick
        } else if (vendor) {
            // Cleared before and after the call, so the log entry describes this command alone.
            m_ctx->deciphered = false;
            outcome = executeVendor(request);
            entry.deciphered = m_ctx->deciphered;
            m_ctx->deciphered = false;
        } else {
            m_ctx->deciphered = false;
            outcome = executeStandard(*m_ctx, request);
            entry.deciphered = m_ctx->deciphered;
            m_ctx->deciphered = false;
        }
    }
    result.sense = outcome.sense;
    result.status = outcome.sense.isNone() ? SCSI_STATUS_GOOD : SCSI_STATUS_CHECK_CONDITION;
    // A failed command reports no bytes and no bus event, even if its handler had filled them in.
    result.transferred = result.good() ? outcome.transferred : 0;
    result.busEvent = result.good() ? outcome.busEvent : BusEvent::None;
    if (fault.corrupt && result.good() && request.direction == DataDirection::In && request.data) {
        FaultInjector::corruptData(fault, request.data, result.transferred);
        entry.corrupted = true;
    }
    if (fault.shorten && result.good() && request.direction == DataDirection::In) {
        // Only the reported count shrinks, the buffer keeps its data: 512 bytes with shortBytes
        // 100 are reported as 100. Corruption above still works on the full count.
        result.transferred = std::min<size_t>(result.transferred, fault.shortBytes);
    }
    result.leaveAfterMs = result.good() ? outcome.leaveAfterMs : 0;
    result.applyOnAttach = result.good() && outcome.applyOnAttach;

    entry.status = result.status;
    entry.sense = result.sense;
    entry.transferred = result.transferred;
    entry.delayMs = result.delayMs;
    // Added last, so the entry shows the final status and count after any injected change, for
    // refused commands too.
    m_log.add(entry);
    return result;
}

} // namespace qmsim
