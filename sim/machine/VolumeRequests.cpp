// Volume file requests: files opened by processes on the drives' volumes, their directories
// and attributes, and volume control (lock, unlock, dismount, flush).
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

#include <cctype>

namespace qmsim {

namespace {

// Stat and list share this field order, which the client has to read back in the same sequence.
void writeEntry(proto::Writer& out, const FatEntry& e) {
    out.str(e.name).str(e.shortName).u32(e.attributes).u64(e.size).u16(e.fatDate).u16(e.fatTime);
}

// Each known operation reads its whole body before it calls the volume table, so a short body
// throws before anything has changed. The process id comes from the session, set at its hello, and
// not from the body. Results are written only on success; otherwise the status goes back with an
// empty body.
uint32_t handleVolumes(Service& service, Session& session, uint16_t op, proto::Reader& in,
                       proto::Writer& out) {
    VolumeTable& v = service.volumes();
    const uint32_t pid = session.process;
    switch (op) {
    case proto::kVolOpen: {
        char letter = static_cast<char>(in.u8());
        std::string path = in.str();
        // Separate declarators are evaluated left to right, which the wire order needs; the same
        // reads as arguments of one call would have no fixed order.
        uint32_t access = in.u32(), share = in.u32(), disposition = in.u32(), flags = in.u32();
        in.end();
        VolumeOpenResult r;
        uint32_t e = v.open(pid, letter, path, access, share, disposition, flags, &r);
        if (e == win::kSuccess)
            out.u64(r.id).u8(r.existed ? 1 : 0).u8(r.directory ? 1 : 0);
        return e;
    }
    case proto::kVolClose:
    case proto::kVolFlushFile:
    // These three share a body of one file id, so it is read once and the operation is picked
    // afterwards; size is what remains.
    case proto::kVolSize: {
        uint64_t id = in.u64();
        in.end();
        if (op == proto::kVolClose)
            return v.close(pid, id);
        if (op == proto::kVolFlushFile)
            return v.flushFile(pid, id);
        uint64_t bytes = 0;
        uint32_t e = v.size(pid, id, &bytes);
        if (e == win::kSuccess)
            out.u64(bytes);
        return e;
    }
    case proto::kVolRead: {
        uint64_t id = in.u64(), offset = in.u64();
        uint32_t length = in.u32();
        in.end();
        // The limit is tested before the read, so an oversized length never reaches the table.
        if (length > proto::kMaxVolumeData)
            return win::kInvalidParameter;
        std::string data;
        uint32_t e = v.read(pid, id, offset, length, &data);
        if (e == win::kSuccess)
            out.str(data);
        return e;
    }
    case proto::kVolWrite: {
        uint64_t id = in.u64(), offset = in.u64();
        std::string data = in.str();
        in.end();
        // A write has no length field of its own: the string's size is the length, so it can be
        // tested only once the data has been read.
        if (data.size() > proto::kMaxVolumeData)
            return win::kInvalidParameter;
        return v.write(pid, id, offset, data);
    }
    case proto::kVolSetSize: {
        uint64_t id = in.u64(), bytes = in.u64();
        in.end();
        return v.setSize(pid, id, bytes);
    }
    case proto::kVolStat:
    case proto::kVolDelete:
    case proto::kVolMkdir:
    case proto::kVolRmdir: {
        char letter = static_cast<char>(in.u8());
        std::string path = in.str();
        in.end();
        // The running-image lookup gets an upper-case letter and a folded path, while remove gets
        // both as the client sent them. The cast to unsigned char is needed because toupper is
        // undefined for negative values, which a plain char may hold.
        if (op == proto::kVolDelete) {
            // A running program's image cannot be removed, as on Windows.
            if (service.programs().imageRunning(
                    static_cast<char>(std::toupper(static_cast<unsigned char>(letter))),
                    ProgramTable::fold(path)))
                return win::kAccessDenied;
            return v.remove(letter, path);
        }
        if (op == proto::kVolMkdir)
            return v.makeDirectory(letter, path);
        if (op == proto::kVolRmdir)
            return v.removeDirectory(letter, path);
        // Stat is the operation left once delete, mkdir and rmdir have returned.
        FatEntry entry;
        uint32_t e = v.stat(letter, path, &entry);
        if (e == win::kSuccess)
            writeEntry(out, entry);
        return e;
    }
    case proto::kVolList: {
        char letter = static_cast<char>(in.u8());
        std::string dir = in.str();
        in.end();
        std::vector<FatEntry> entries;
        uint32_t e = v.list(letter, dir, &entries);
        if (e == win::kSuccess) {
            // The count goes first so the client knows how many entries follow; an empty directory
            // answers success with a count of 0.
            out.u32(static_cast<uint32_t>(entries.size()));
            for (const auto& x : entries)
                writeEntry(out, x);
        }
        return e;
    }
    case proto::kVolSetAttr: {
        char letter = static_cast<char>(in.u8());
        std::string path = in.str();
        uint32_t attributes = in.u32();
        in.end();
        return v.setAttributes(letter, path, attributes);
    }
    case proto::kVolInfo: {
        char letter = static_cast<char>(in.u8());
        in.end();
        FatBootInfo info;
        uint32_t e = v.volumeInfo(letter, &info);
        if (e == win::kSuccess)
            out.u32(info.serial).str(info.label).str(info.fsName).u64(info.sectors);
        return e;
    }
    case proto::kVolLock:
    case proto::kVolUnlock:
    case proto::kVolDismount: {
        char letter = static_cast<char>(in.u8());
        uint64_t token = in.u64();
        in.end();
        // Zero is refused as a token for all three operations before the table is asked. The table
        // gets the token together with the process id, so one process can use several tokens.
        if (token == 0)
            return win::kInvalidParameter;
        if (op == proto::kVolLock)
            return v.lock(pid, token, letter);
        if (op == proto::kVolUnlock)
            return v.unlock(pid, token, letter);
        return v.dismount(pid, token, letter);
    }
    case proto::kVolSectors: {
        char letter = static_cast<char>(in.u8());
        uint64_t token = in.u64();
        // Any nonzero byte means the sectors were written, zero that they were read.
        bool written = in.u8() != 0;
        in.end();
        return v.sectorAccess(pid, token, letter, written);
    }
    case proto::kVolFlush: {
        char letter = static_cast<char>(in.u8());
        in.end();
        return v.flushVolume(letter);
    }
    case proto::kVolOpenCount: {
        char letter = static_cast<char>(in.u8());
        in.end();
        uint32_t count = 0;
        uint32_t e = v.openCount(letter, &count);
        if (e == win::kSuccess)
            out.u32(count);
        return e;
    }
    // An unknown operation is answered with a status and its body is left unread, since its layout
    // is not known.
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

// The Service constructor calls this. Registering stores the handler in the family's slot, so a
// second registration for the same family would replace this one.
void registerVolumeRequests(Service& service) {
    service.registerFamily(proto::Family::Volumes, handleVolumes);
}

} // namespace qmsim
