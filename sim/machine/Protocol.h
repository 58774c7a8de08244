// The machine service's wire protocol.
//
// Every message is a frame: a 32-bit little-endian payload length, then the payload.
// Request payload:  u16 family, u16 op, u8 flags, body.
// Response payload: u32 status (a Win32 error code, 0 for success), body.
// Integers are little-endian; texts and byte strings are a u32 length and the bytes, so names
// from outside travel unchanged whatever bytes they hold.
// The first request of a connection is Session/Hello with the magic, the protocol version and
// the caller's process and thread ids; the process must be the one that sends the hello (the
// service checks the kernel's credentials of its bytes, so a child handed a connection says a
// hello of its own). A connection that breaks the protocol (oversized or truncated frames, a
// body that does not parse, no hello in time, more descriptors than one per frame) gets one
// error response and is closed.
//
// Bulk data (the data phase of SCSI requests) need not cross the socket: a connection may
// attach a data window once (Session/AttachWindow, the descriptor of a sealed memfd passed
// with SCM_RIGHTS on that request's frame), and windowed requests then carry only a header
// while the data sits at the start of the window. Sector data need not cross at all: the
// platform's storage driver may hold a plugged drive's image (Bus/Image passes it), and for a
// granted transfer (Bus/ScsiGrant) the firmware checks the command as ever and names the range
// of the image the driver then moves itself, one copy, as a host controller's DMA would.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qmsim::proto {

constexpr uint32_t kMagic = 0x4D534D51; // "QMSM"
constexpr uint16_t kVersion = 3;
constexpr uint32_t kMaxPayload = 1u << 20;
// Longest data phase of one SCSI request carried to a drive.
constexpr uint32_t kMaxScsiData = 256u << 10;
// Size of a connection's data window: one SCSI data phase.
constexpr uint32_t kDataWindowBytes = kMaxScsiData;

enum class Family : uint16_t {
    Session = 0,
    Registry = 1,
    Objects = 2,
    Windows = 3,
    Bus = 5,
    Hid = 6,
    Drive = 7,
    Volumes = 8,
    Programs = 11,
    HostFiles = 12,
};
constexpr size_t kFamilyCount = 16;

enum SessionOp : uint16_t {
    kHello = 1,
    kPing = 2,
    kMachineInfo = 3,
    kAttachWindow = 4,  // u32 size, with the window's descriptor passed on the frame -> -
    kAttachMailbox = 5, // u32 size, with the mailbox page's descriptor passed on the frame -> -
    kRing = 6,          // (no reply) look at the mailbox: the client left a request there
    kStop = 7,          // - -> u32 other processes; once answered, the service ends: every session is
                        //   closed (its open files written back), the plugged drives stay in bus.txt
};

enum RegistryOp : uint16_t {
    kRegOpenKey = 1,     // u32 root, str path, u32 access -> -
    kRegCreateKey = 2,   // u32 root, str path, u32 access -> u8 created
    kRegDeleteKey = 3,   // u32 root, str path, u8 recursive -> -
    kRegEnumKey = 4,     // u32 root, str path, u32 index -> str name
    kRegEnumValue = 5,   // u32 root, str path, u32 index -> str name, u32 type, bytes data
    kRegQueryValue = 6,  // u32 root, str path, str name -> u32 type, bytes data
    kRegSetValue = 7,    // u32 root, str path, str name, u32 type, bytes data -> -
    kRegDeleteValue = 8, // u32 root, str path, str name -> -
};

enum ObjectOp : uint16_t {
    kObjCreateMutex = 1, // str name, u8 initialOwner -> u64 id, u8 existed
    kObjCreateEvent = 2, // str name, u8 manualReset, u8 initialState -> u64 id, u8 existed
    kObjOpen = 3,        // str name, u8 kind (1 mutex, 2 event) -> u64 id
    kObjClose = 4,       // u64 id -> -
    kObjWait = 5,        // u64 id, u32 timeout (machine ms, 0xFFFFFFFF infinite) -> u32 wait result
    kObjRelease = 6,     // u64 id -> -
    kObjSetEvent = 7,    // u64 id -> -
    kObjResetEvent = 8,  // u64 id -> -
    kObjPulseEvent = 9,  // u64 id -> -
};

// Window directory, cross-process messages and broadcasts (sim/machine/WindowRequests.cpp).
// A process that has windows keeps one inbox connection: it sends kWinAttach on it and from then
// on sends only requests without response there, while the service writes push frames to it
// (payload: u16 PushKind, body). Sent messages are matched with their replies by id.
enum WindowOp : uint16_t {
    kWinAttach = 1,       // (inbox, no reply) -> push kPushAttached
    kWinAllocHandles = 2, // - -> u64 first, u32 count
    kWinRegister = 3,     // u64 hwnd, u64 parent, u64 owner, u32 thread, u32 style, u32 exStyle, str class,
                          // str caption, rect, u64 id -> -
    kWinUpdate = 4,       // u64 hwnd, u32 style, u32 exStyle, str caption, rect -> -
    kWinRemove = 5,       // u64 hwnd -> - (may come without reply on the inbox)
    kWinFind = 6,   // u64 parent, u64 after, u8 hasClass, str class, u8 hasCaption, str caption -> u64 hwnd
    kWinList = 7,   // u64 parent, u8 allLevels -> u32 count, entries (front to back)
    kWinInfo = 8,   // u64 hwnd -> entry
    kWinSetPos = 9, // u64 hwnd, u64 insertAfter -> -
    kWinSetForeground = 10, // u64 hwnd -> -
    kWinGetForeground = 11, // - -> u64 hwnd
    kWinPost = 12,          // u64 hwnd, u32 thread, u32 msg, u64 wParam, u64 lParam -> -
    kWinSend = 13,          // (inbox, no reply) u64 token, u64 hwnd, u32 msg, u64 wParam, u64 lParam -> push
                            // kPushReply with the token
    kWinReply = 14,         // (inbox, no reply) u64 sendId, u32 status, u64 result
    kWinNotify = 15,        // u64 hwnd, u8 kind, u8 on, bytes classGuid (empty: every class) -> -
    kWinEvent = 16,         // u8 SystemEvent -> broadcast report
    kWinDeviceVolume = 17,  // u8 arrival, u32 unitMask, u16 flags -> broadcast report
    kWinDeviceInterface = 18, // u8 arrival, bytes classGuid, str name -> broadcast report
    kWinSetEndpoint = 19,     // str name (a file name in the machine's run/ folder) -> -; needs the
                              // process's inbox and goes with it
    kWinRoute = 20,           // u64 hwnd -> u32 process, u32 thread, str endpoint (empty: none)
    kWinPopupRaise = 40,      // u8 kind (0 settings change, 1 unsafe removal, 2 new hardware) -> -
    kWinPopupLog = 41,        // - -> u32 count, str lines (oldest first), u32 windows open
};
// Entry of kWinList / kWinInfo: u64 hwnd, u64 parent, u64 owner, u32 process, u32 thread, u32 style,
// u32 exStyle, str class, str caption, rect, u64 id. A rect is four i32 (as u32): left, top, right,
// bottom, on the screen for top-level windows, in the parent's client area for children.
// Broadcast report: u8 wentAhead, u32 count, per delivery: u32 msg, u64 wParam, u64 hwnd, u32 process,
// str class, str caption, u8 answered, u64 result.

enum PushKind : uint16_t {
    kPushAttached = 1, // -
    kPushPost = 2,     // u64 hwnd, u32 thread, u32 msg, u64 wParam, u64 lParam
    kPushSend = 3,     // u64 sendId, u64 hwnd, u32 msg, u64 wParam, u64 lParam, bytes data (lParam points
                       // at a copy of it when not empty)
    kPushReply = 4,    // u64 token, u32 status, u64 result
};

// The direct channel between processes for sent messages (platform/user/DirectChannel.cpp): a
// process with windows others may send to listens on the endpoint it published (kWinSetEndpoint);
// a sending thread keeps one connection per target process, frames as above, payload u16 kind,
// body. The first frame of a connection is the hello; the owner checks the socket's credentials
// against it. Replies go back on the connection the send came on.
constexpr uint32_t kDirectMagic = 0x44534D51; // "QMSD"
constexpr uint16_t kDirectVersion = 1;
enum DirectKind : uint16_t {
    kDirectHello = 1, // u32 magic, u16 version, u32 pid
    kDirectSend = 2,  // u64 seq, u64 hwnd, u32 msg, u64 wParam, u64 lParam, bytes data (as kPushSend)
    kDirectReply = 3, // u64 seq, u32 status, u64 result
};

enum NotifyKind : uint8_t { kNotifyDeviceInterface = 1, kNotifySession = 2 };
enum SystemEvent : uint8_t {
    kEventLogoff = 1,
    kEventShutdown = 2,
    kEventSuspend = 3,
    kEventResume = 4,
    kEventConsoleDisconnect = 5,
    kEventConsoleConnect = 6,
};

enum BusOp : uint16_t {
    kBusPlug = 1,        // str name, u8 letter (0 = lowest free) -> u32 n, n x (u8 letter, u8 kind)
    kBusUnplug = 2,      // str name -> -
    kBusReenumerate = 3, // str name -> -
    kBusList = 4,        // - -> u32 n, n x (str name, u8 plugged, u32 units, units x (u8 letter, u8 kind),
                         //   u8 away: 0 no, 1 detached and coming back, 2 ejected)
    kBusVolumes = 5,     // - -> u32 n, n x (u8 letter, u8 kind, str drive)
    kBusOpenDevice = 6,  // str target (after "\\.\"), u8 viaHelper, u32 pid
                         //   -> u8 kind, str drive, u32 unit, u64 plugId, u8 letter, u64 generation
                         //   (the bus's, read before the open was decided; see BusState.h)
    kBusUnitPresent = 7, // u64 plugId, u32 unit -> -
    kBusScsi = 8,        // u64 plugId, u32 unit, str drive, u8 lun, str cdb, u8 direction, u32 length,
                         //   bytes data out -> u8 status, u8 key, u8 asc, u8 ascq, u32 transferred,
                         //   u32 delayMs, bytes data in
    kBusScsiWindow = 9,  // u64 plugId, u32 unit, str drive, u8 lun, str cdb, u8 direction, u32 length
                         //   -> u8 status, u8 key, u8 asc, u8 ascq, u32 transferred, u32 delayMs;
                         //   the data phase in both directions sits at the start of the data window
    kBusScsiGrant = 10,  // as kBusScsiWindow: READ(10), WRITE(10) and 0x3B (out) only; the answer
                         //   adds u64 offset: the client moves `transferred` bytes between its
                         //   buffer and the image at that offset before the command completes for
                         //   it. By the mailbox a write may be granted ahead of the answer (the
                         //   page's grantedAhead). A 0x3B the firmware wants with its data (a
                         //   secure CD area's) answers ERROR_NOT_SUPPORTED and is not run.
    kBusImage = 11,      // u64 plugId -> -, the drive's image (read-write) passed on the answer
    kBusNodes = 12,      // - -> u32 n, n x (str instance id, str description, str driver key)
    kBusEjectNode = 13,  // str instance id -> u32 CR code, u32 veto type, str veto name
    kBusOpenDoor = 14,   // str name -> -: the drive leaves now and comes back after its reattach_ms
    kBusVolumeOf = 15,   // u8 letter -> u8 kind, str drive, u64 generation (as kBusOpenDevice);
                         //   ERROR_FILE_NOT_FOUND when no volume has it
    kBusState = 16,      // - -> -, the bus's state page (BusState.h) passed read-only on the answer
    kBusScsiGrantWindow = 17, // as kBusScsiGrant, for a 0x3B (out) with its data also at the start
                              //   of the data window, where a secure CD area deciphers it: the
                              //   client moves what the window then holds
};

// Configuration manager answers of kBusEjectNode.
constexpr uint32_t kCrSuccess = 0x00;
constexpr uint32_t kCrNoSuchDevnode = 0x0D;
constexpr uint32_t kCrRemoveVetoed = 0x17;
constexpr uint32_t kVetoTypeUnknown = 0;
constexpr uint32_t kVetoOutstandingOpen = 5;

// HID interfaces of plugged drives; each open handle of a program is a channel with its own
// bounded buffer of input reports in the service.
enum HidOp : uint16_t {
    kHidOpen = 1,  // str path -> u64 channel, identity (see writeHidIdentity)
    kHidWrite = 2, // u64 channel, bytes report -> -
    kHidRead = 3,  // u64 channel, u32 wait (real ms, at most kMaxHidWaitMs) -> bytes report, u32 delayMs;
                   //   WAIT_TIMEOUT when no report came in time
    kHidFlush = 4, // u64 channel -> -
    kHidClose = 5, // u64 channel -> -
};
constexpr uint32_t kMaxHidWaitMs = 1000;

// The firmware of a plugged drive, for tests and qmsim.
enum DriveOp : uint16_t {
    kDriveFault = 1, // str name, str rule -> - (on failure: str explanation)
    kDriveLog = 2,   // str name -> u32 n, n x str line (oldest first)
    kDriveState = 3, // str name, u32 n, n x (str key, u32 value) edits -> u32 n, n x (str key, str value)
    kDriveZone = 4,  // str name, u64 bytes, bytes password block (16) -> -
    kDriveSettings = 5, // str name, u32 n, n x str "key=value" -> str settings ("key = value" lines);
                        //   n = 0 only reads them. Plugged or not; on failure: str explanation
};

// Files of the drive volumes. A path is "/" or "/A/B" (see validFatPath); an entry is
// str name, str shortName, u32 attributes, u64 size, u16 fatDate, u16 fatTime.
enum VolumeOp : uint16_t {
    kVolOpen = 1,       // u8 letter, str path, u32 access, u32 share, u32 disposition, u32 flags
                        //   -> u64 id, u8 existed, u8 directory
    kVolClose = 2,      // u64 id -> -
    kVolRead = 3,       // u64 id, u64 offset, u32 length -> bytes
    kVolWrite = 4,      // u64 id, u64 offset, bytes -> -
    kVolSize = 5,       // u64 id -> u64 size
    kVolSetSize = 6,    // u64 id, u64 size -> -
    kVolFlushFile = 7,  // u64 id -> -
    kVolStat = 8,       // u8 letter, str path -> entry
    kVolList = 9,       // u8 letter, str dir -> u32 n, n x entry
    kVolSetAttr = 10,   // u8 letter, str path, u32 attributes -> -
    kVolDelete = 11,    // u8 letter, str path -> -
    kVolMkdir = 12,     // u8 letter, str path -> -
    kVolRmdir = 13,     // u8 letter, str path -> -
    kVolInfo = 14,      // u8 letter -> u32 serial, str label, str fsName, u64 sectors
    kVolLock = 15,      // u8 letter, u64 token -> -
    kVolUnlock = 16,    // u8 letter, u64 token -> -
    kVolDismount = 17,  // u8 letter, u64 token -> -
    kVolFlush = 18,     // u8 letter -> -
    kVolOpenCount = 19, // u8 letter -> u32 files open
    kVolSectors = 20,   // u8 letter, u64 token, u8 written -> - (sector access to the volume)
};
// The machine's programs (sim/machine/ProgramRequests.cpp). A program is named by its image:
// letter and path ("/A/B", C: included).
enum ProgramOp : uint16_t {
    kProgStart = 1, // str modulePath, str commandLine, u32 argc, argc x str, str workDir, str hostWorkDir,
                    //   str hostImage, u8 volumeLetter (0: hostImage), str volumePath, u8 imageLetter,
                    //   str imagePath -> u32 pid (on failure: str explanation)
    kProgList = 2,  // - -> u32 n, n x (u32 pid, str modulePath, str commandLine, u8 running, u32 exitCode)
    kProgImageBusy = 3, // u8 letter, str path -> - (ERROR_ACCESS_DENIED while a program runs from it)
};
// Share modes of the files of C: across processes (sim/machine/HostShares.h). A path is the
// file's path on C: ("/A/B").
enum HostFileOp : uint16_t {
    kHostOpen = 1,      // str path, u32 access, u32 share -> u64 id (ERROR_SHARING_VIOLATION on a clash)
    kHostClose = 2,     // u64 id -> - (sent without reply)
    kHostMayDelete = 3, // str path -> - (ERROR_SHARING_VIOLATION while a handle does not share deletion)
};

// Most arguments of one program.
constexpr uint32_t kMaxProgramArgs = 4096;

// Longest data of one read or write request.
constexpr uint32_t kMaxVolumeData = 256u << 10;

// Request flag: the caller does not read a response (the service sends none).
constexpr uint8_t kNoReply = 0x01;

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    Writer& u8(uint8_t v) {
        m_buf.push_back(static_cast<char>(v));
        return *this;
    }
    Writer& u16(uint16_t v) { return raw(v, 2); }
    Writer& u32(uint32_t v) { return raw(v, 4); }
    Writer& u64(uint64_t v) { return raw(v, 8); }
    Writer& str(const std::string& s) { return bytes(s.data(), s.size()); }
    Writer& bytes(const void* data, size_t size) {
        u32(static_cast<uint32_t>(size));
        m_buf.append(static_cast<const char*>(data), size);
        return *this;
    }
    const std::string& data() const { return m_buf; }
    std::string& data() { return m_buf; }

private:
    Writer& raw(uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            m_buf.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string m_buf;
};

// Reads a payload; every read past the end throws ProtocolError.
class Reader {
public:
    Reader(const char* data, size_t size) : m_p(reinterpret_cast<const uint8_t*>(data)), m_left(size) {}
    explicit Reader(const std::string& s) : Reader(s.data(), s.size()) {}
    uint8_t u8() { return static_cast<uint8_t>(raw(1)); }
    uint16_t u16() { return static_cast<uint16_t>(raw(2)); }
    uint32_t u32() { return static_cast<uint32_t>(raw(4)); }
    uint64_t u64() { return raw(8); }
    std::string str() {
        uint32_t n = u32();
        need(n);
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_left -= n;
        return s;
    }
    size_t left() const { return m_left; }
    // Throws when bytes are left over: a body longer than its request is malformed too.
    void end() const {
        if (m_left != 0)
            throw ProtocolError("trailing bytes");
    }

private:
    void need(size_t n) const {
        if (n > m_left)
            throw ProtocolError("truncated message");
    }
    uint64_t raw(int n) {
        need(static_cast<size_t>(n));
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(m_p[i]) << (8 * i);
        m_p += n;
        m_left -= static_cast<size_t>(n);
        return v;
    }
    const uint8_t* m_p;
    size_t m_left;
};

enum class FrameResult {
    Ok,
    Closed,
    Oversized,
    IoError,
    Interrupted,
    // More descriptors than the protocol ever passes: more than one with a frame, or more held
    // for frames not read yet than a well-behaved peer can have on its way.
    TooManyDescriptors,
    // The deadline passed before the frame was whole (what came of it is kept for the next read).
    TimedOut,
};

// Most descriptors a FrameReader holds for frames that are not whole yet or not read yet.
constexpr size_t kMaxHeldDescriptors = 4;

// Who sent a frame, as the kernel tells it (SCM_CREDENTIALS; the socket needs SO_PASSCRED).
struct FrameSender {
    bool known = false; // false when no credentials came, or the frame's bytes came from several
    int32_t pid = 0;
    uint32_t uid = 0;
};

// Blocking frame I/O on a stream socket. readFrame refuses payloads above `maxPayload` without
// reading them. With `passedFd`, a descriptor passed along with the frame is stored there
// (the caller owns it; any further ones are closed); without it, passed descriptors are
// dropped by the kernel. `payload` keeps its capacity, so a reused string costs no allocation.
FrameResult readFrame(int fd, std::string* payload, uint32_t maxPayload = kMaxPayload,
                      int* passedFd = nullptr);
// Polls `fd` without sleeping for up to `spinMicros` until it has bytes to read. A peer that
// answers within that time is then read without the cost of putting this thread to sleep and
// waking it again, which dominates short exchanges.
void spinUntilReadable(int fd, unsigned spinMicros);
// Writes the length and the payload in one call, passing `passFd` along when it is >= 0.
bool writeFrame(int fd, const std::string& payload, int passFd = -1);

// Lets a reader's wait end early for work that comes another way (a connection's mailbox).
class WaitWatch {
public:
    virtual ~WaitWatch() = default;
    // True when there is such work: the read then answers FrameResult::Interrupted.
    virtual bool ready() = 0;
    // The reader is about to sleep in the kernel (true), or looks again (false).
    virtual void sleeping(bool asleep) = 0;
};

// Reads the frames of one stream socket with as few calls as it can: whatever has arrived is
// taken at once and kept for the frames that follow. A descriptor passed along with a frame
// (writeFrame sends it with the frame's first bytes, and the kernel ends a read after bytes
// that carry one) is handed out with that frame.
class FrameReader {
public:
    FrameReader() = default;
    explicit FrameReader(int fd) : m_fd(fd) {}
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Starts over on `fd`, dropping what was kept of the one before (the deadline too).
    void reset(int fd);
    // From now on a read that is not done by `deadline` (steady clock) answers TimedOut; what
    // came of a frame stays kept, so a later read goes on with it.
    void setDeadline(std::chrono::steady_clock::time_point deadline) {
        m_deadline = deadline;
        m_hasDeadline = true;
    }
    void clearDeadline() { m_hasDeadline = false; }
    // Asks for the senders' credentials with every receive (the socket has SO_PASSCRED).
    void collectSenders(bool on) { m_collectSenders = on; }
    // The sender of the frame the last successful read answered (with collectSenders).
    const FrameSender& lastSender() const { return m_lastSender; }
    // Descriptors held for frames not handed out yet.
    size_t heldDescriptors() const { return m_passed.size(); }
    // The next frame's payload, as readFrame answers it. Waits awake up to `spinMicros` for the
    // first bytes before it sleeps (see spinUntilReadable). With `passedFd`, the descriptor that
    // came with the frame is stored there (the caller owns it); without, it is closed.
    // With `watch`, the wait for a frame's first bytes ends early when the watch is ready.
    FrameResult read(std::string* payload, uint32_t maxPayload = kMaxPayload, int* passedFd = nullptr,
                     unsigned spinMicros = 0, WaitWatch* watch = nullptr);
    // True when bytes of a further frame are already kept here.
    bool holdsMore() const { return m_end > m_start; }

private:
    // Receives once into the buffer, with room for at least `room` more bytes (without waiting
    // when `wait` is false); answers the bytes received, 0 at the end of the stream, -1 on an
    // error (errno set).
    long receive(bool wait, size_t room);
    // The size of the frame at the front when its header is here.
    bool frontSize(uint32_t* size) const;

    int m_fd = -1;
    std::string m_buffer;
    size_t m_start = 0; // the front frame's first byte
    size_t m_end = 0;   // one past the last byte received
    // The sender of the frame starting at `start` and `size` bytes long, from m_senders.
    FrameSender senderOf(size_t start, size_t size) const;
    // Drops what is known of bytes before `offset`, and shifts the rest down by it.
    void dropBefore(size_t offset);

    // Descriptors received and not yet handed out, by the offset of the frame they came with.
    std::vector<std::pair<size_t, int>> m_passed;
    // Set by receive when more descriptors came than a frame may carry.
    bool m_descriptorFlood = false;
    bool m_hasDeadline = false;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_collectSenders = false;
    // Credentials by the offset of the first byte they came with (kept in offset order).
    std::vector<std::pair<size_t, FrameSender>> m_senders;
    FrameSender m_lastSender;
};

// Socket addresses longer than sun_path are reached through the folder's descriptor.
// Answers a connected socket (close-on-exec) or -1 with errno set.
int connectUnix(const std::string& path);
// As connectUnix, waiting at most `timeoutMs` (real ms) for room in a listener's queue of
// connections; -1 with errno EAGAIN when none came in time.
int connectUnix(const std::string& path, int timeoutMs);
// Answers a listening socket or -1 with errno set.
int listenUnix(const std::string& path);

} // namespace qmsim::proto
