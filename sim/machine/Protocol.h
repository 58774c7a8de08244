// The machine service's wire protocol.
//
// Every message is a frame: a 32-bit little-endian payload length, then the payload.
// Request payload:  u16 family, u16 op, u8 flags, body.
// Response payload: u32 status (a Win32 error code, 0 for success), body.
// Integers are little-endian; texts and byte strings are a u32 length and the bytes, so names
// from outside travel unchanged whatever bytes they hold.
// The first request of a connection is Session/Hello with the magic, the protocol version and
// the caller's process and thread ids. A connection that breaks the protocol (oversized or
// truncated frames, a body that does not parse, no hello) gets one error response and is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qmsim::proto {

constexpr uint32_t kMagic = 0x4D534D51; // "QMSM"
constexpr uint16_t kVersion = 1;
constexpr uint32_t kMaxPayload = 1u << 20;
// Longest data phase of one SCSI request carried to a drive.
constexpr uint32_t kMaxScsiData = 256u << 10;

enum class Family : uint16_t {
    Session = 0,
    Registry = 1,
    Objects = 2,
    Bus = 5,
    Volumes = 6,
};
constexpr size_t kFamilyCount = 16;

enum SessionOp : uint16_t { kHello = 1, kPing = 2, kMachineInfo = 3 };

enum RegistryOp : uint16_t {
    kRegOpenKey = 1,   // u32 root, str path, u32 access -> -
    kRegCreateKey = 2, // u32 root, str path, u32 access -> u8 created
    kRegDeleteKey = 3, // u32 root, str path, u8 recursive -> -
    kRegEnumKey = 4,   // u32 root, str path, u32 index -> str name
    kRegEnumValue = 5, // u32 root, str path, u32 index -> str name, u32 type, bytes data
    kRegQueryValue = 6, // u32 root, str path, str name -> u32 type, bytes data
    kRegSetValue = 7,   // u32 root, str path, str name, u32 type, bytes data -> -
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

enum BusOp : uint16_t {
    kBusPlug = 1,        // str name, u8 letter (0 = lowest free) -> u32 n, n x (u8 letter, u8 kind)
    kBusUnplug = 2,      // str name -> -
    kBusReenumerate = 3, // str name -> -
    kBusList = 4,        // - -> u32 n, n x (str name, u8 plugged, u32 units, units x (u8 letter, u8 kind))
    kBusVolumes = 5,     // - -> u32 n, n x (u8 letter, u8 kind, str drive)
    kBusOpenDevice = 6,  // str target (after "\\.\"), u8 viaHelper, u32 pid
                         //   -> u8 kind, str drive, u32 unit, u64 plugId, u8 letter
    kBusUnitPresent = 7, // u64 plugId, u32 unit -> -
    kBusScsi = 8,        // u64 plugId, u32 unit, str drive, u8 lun, str cdb, u8 direction, u32 length,
                         //   bytes data out -> u8 status, u8 key, u8 asc, u8 ascq, u32 transferred,
                         //   u32 delayMs, bytes data in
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
};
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

enum class FrameResult { Ok, Closed, Oversized, IoError };

// Blocking frame I/O on a stream socket. readFrame refuses payloads above `maxPayload` without
// reading them.
FrameResult readFrame(int fd, std::string* payload, uint32_t maxPayload = kMaxPayload);
bool writeFrame(int fd, const std::string& payload);

// Socket addresses longer than sun_path are reached through the folder's descriptor.
// Answers a connected socket (close-on-exec) or -1 with errno set.
int connectUnix(const std::string& path);
// Answers a listening socket or -1 with errno set.
int listenUnix(const std::string& path);

} // namespace qmsim::proto
