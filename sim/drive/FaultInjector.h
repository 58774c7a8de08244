// Faults the drive injects on request: the k-th command of a code fails, writes to a sector
// range fail, an answer is held back (the transport applies the delay on the machine clock,
// so a delay past the host's time-out looks like a drive that does not answer). Counting
// starts when a fault is armed. Thread-safe.
#pragma once

#include "sim/drive/CommandId.h"
#include "sim/drive/ScsiTypes.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qmsim {

class FaultInjector {
public:
    // The k-th command (1-based) of `id` from now on fails with CHECK CONDITION and `s`
    // without taking effect; with `persistent`, every later one fails too.
    void failCommand(CommandId id, unsigned k, Sense s = sense::InternalTargetFailure,
                     bool persistent = false);
    // Every WRITE(10) touching a sector of [first, first + count) fails with a write error and
    // writes nothing; without `persistent` only the first such write fails.
    void failWrites(uint32_t first, uint32_t count, bool persistent = true);
    // Reads (0x0131, 0x0132) or writes (0x0130) of hidden-area pages [first, first + count)
    // fail; `reads`/`writes` pick the direction; with `once` only the first such command fails.
    void failPages(uint32_t first, uint32_t count, bool reads, bool writes, bool once);
    // The k-th command of `id` is answered only after `ms` milliseconds.
    void delayAnswer(CommandId id, unsigned k, uint32_t ms, bool persistent = false);
    // The k-th answer of `id` reaches the host with bytes changed: each (offset, value) sets
    // one byte; with none, every byte of the answer is inverted.
    using ByteEdit = std::pair<uint32_t, uint8_t>;
    void corruptAnswer(CommandId id, unsigned k, std::vector<ByteEdit> edits = {});
    // The k-th answer of `id` carries only `bytes` bytes of its data; the rest is residual.
    void shortAnswer(CommandId id, unsigned k, uint32_t bytes);
    // The k-th command (1-based) from now on that changes the medium or the drive's state
    // (WRITE(10), 0x0041, 0x0042, 0x004B, hidden-area page writes) fails and changes nothing.
    void failChange(unsigned k);
    void clear();

    // The same faults as one line of text, for qmsim and test scripts:
    //   "fail COMMAND K [persistent] [sense KK/AA/QQ]"   e.g. "fail private:0x0040 2"
    //   "fail-writes FIRST COUNT [once]"
    //   "fail-pages FIRST COUNT [read|write] [once]"
    //   "delay COMMAND K MS [persistent]"
    //   "corrupt COMMAND K [OFFSET=BYTE ...]"  offsets and bytes decimal or 0x hexadecimal
    //   "short COMMAND K BYTES"
    //   "fail-change K"
    //   "clear"
    // COMMAND is "scsi:0xNN" or "private:0xNNNN"; the sense bytes are hexadecimal.
    bool apply(const std::string& line, std::string& error);

    struct Decision {
        bool fail = false;
        Sense sense;
        uint32_t delayMs = 0;
        bool corrupt = false;
        std::vector<ByteEdit> edits; // empty: invert every byte
        bool shorten = false;
        uint32_t shortBytes = 0;
    };
    // Changes an answer of `length` bytes as the decision says.
    static void corruptData(const Decision& d, uint8_t* data, size_t length);
    // Called by the firmware once per command; counts it against the armed faults.
    Decision onCommand(CommandId id);
    // Called by the firmware once per command that changes the medium or the state; true
    // when an armed `failChange` hits it (the fault is then used up).
    bool changeFails();
    // True when a write of [first, first + count) must fail (consumes a one-shot fault).
    bool writeFails(uint32_t first, uint32_t count);
    // True when the read or write of hidden-area page `page` must fail (consumes a one-shot
    // fault).
    bool pageFails(uint32_t page, bool write);

private:
    struct CommandFault {
        CommandId id;
        unsigned k;
        unsigned seen;
        bool persistent;
        bool fail;
        Sense sense;
        uint32_t delayMs;
        bool corrupt = false;
        std::vector<ByteEdit> edits;
        bool shorten = false;
        uint32_t shortBytes = 0;
    };
    struct WriteFault {
        uint64_t first;
        uint64_t end;
        bool persistent;
    };
    std::mutex m_lock;
    std::vector<CommandFault> m_commands;
    std::vector<WriteFault> m_writes;
    std::vector<unsigned> m_changes; // commands still to pass before each armed change fault
    struct PageFault {
        uint64_t first;
        uint64_t end;
        bool reads;
        bool writes;
        bool once;
    };
    std::vector<PageFault> m_pages;
};

} // namespace qmsim
