// The machine service killed (SIGKILL) at seeded random moments while clients write registry
// values, volume files and sectors. After each restart every acknowledged write is there, the
// registry store loads and the volume's file system passes fsck.fat -n. A write that was not
// acknowledged may or may not have landed.
//
// The seed is QM_CRASH_SEED when set, else a fixed one; it is printed with every failure.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "RawServiceClient.h"
#include "sim/machine/RegistryStore.h"
#include "sim/machine/WinCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace qmsim;
using Clock = std::chrono::steady_clock;

// The service's calls are sorted by family. Every request below names one of these three and a
// command within it, and a result of 0 is taken as the acknowledgement.
constexpr uint16_t kRegistry = static_cast<uint16_t>(proto::Family::Registry);
constexpr uint16_t kBus = static_cast<uint16_t>(proto::Family::Bus);
constexpr uint16_t kVolumes = static_cast<uint16_t>(proto::Family::Volumes);

// The whole run writes at most 6 * 300 = 1800 values, 144 files and 384 sectors. Names and sector
// numbers contain the round, so no round overwrites what an earlier one wrote, and the final
// comparison depends on that.
constexpr int kRounds = 6;
constexpr int kValuesPerRound = 300;
constexpr int kFilesPerRound = 24;
constexpr int kSectorsPerRound = 64;
constexpr char kLetter = 'E';
const std::string kKey = "Software\\CrashTest";

// Makes the test process the reaper of its orphaned descendants for its lifetime: the tools a
// killed service had started run on (the next service waits for them), and what they leave is
// collected when the test ends.
class Subreaper {
public:
    // With the flag set, the kernel hands orphaned descendants to this process instead of init, so
    // waitpid(-1) in reapAll can see them.
    Subreaper() { m_ok = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool ok() const { return m_ok; }
    // Collects every child left; false when some are still running after a generous bound.
    static bool reapAll() {
        // Stop the service before calling this. It is a child too, and while it runs waitpid
        // returns 0 until the 60 seconds are over. Waiting for -1 also takes the exit status of
        // any child that other code still means to wait for.
        auto limit = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            int status;
            pid_t pid = ::waitpid(-1, &status, WNOHANG);
            // ECHILD means that no child is left, which is the one successful end. A positive pid
            // is a child just collected, and the loop goes on at once to the next.
            if (pid < 0)
                return errno == ECHILD;
            if (pid == 0) {
                if (Clock::now() > limit)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

private:
    bool m_ok = false;
};

// `qmsim serve` in a process of its own, so that it can be killed.
class ServiceProcess {
public:
    explicit ServiceProcess(const MachineFolder& folder) : m_folder(folder) {}
    // Used for the first start and again after each crash. It returns true once the service has
    // answered a hello, so callers may send requests straight away.
    bool start(std::string* why) {
        m_child = std::make_unique<qmtest::ChildProcess>(
            std::vector<std::string>{QMSIM_BINARY, "serve", "--idle", "3600"});
        if (!m_child->started()) {
            *why = "cannot start qmsim serve";
            return false;
        }
        auto limit = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < limit) {
            // Each try uses a new client, because one made before the service was listening has no
            // connection to offer.
            qmtest::RawServiceClient c(m_folder);
            if (c.connected() && c.hello() == 0)
                return true;
            // Tells a service that exited early from one that is merely slow, so a failed start is
            // reported at once and not after 30 seconds.
            if (::waitpid(m_child->pid(), nullptr, WNOHANG) == m_child->pid()) {
                *why = "qmsim serve ended at start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        *why = "qmsim serve never answered";
        return false;
    }
    // Needs a started child. The wait matters as much as the kill: when this returns the process
    // is gone, so the caller can read the store file and start the next service without the old
    // one still writing.
    void crash() {
        m_child->kill();
        m_child->wait();
    }
    // Does nothing when no child was ever started, as when the test fails before its first start,
    // or when it was already stopped.
    void stop() {
        if (m_child)
            crash();
        m_child.reset();
    }

private:
    MachineFolder m_folder;
    std::unique_ptr<qmtest::ChildProcess> m_child;
};

// What the clients were told was done, by name.
struct Acknowledged {
    // Entries are added after the service has answered with success. The disk may therefore hold
    // more than these maps list, but must not hold less.
    std::map<std::string, std::string> values; // value name -> data
    std::map<std::string, std::string> files;  // volume path -> content
    std::map<uint32_t, std::string> sectors;   // LBA -> 512 bytes
};

// Counts each stream's acknowledgements and tells the killer when the round's moment has come:
// the target count of one stream's writes, or every worker stopped.
class Moment {
public:
    Moment(int stream, int target) : m_stream(stream), m_target(target) {}
    // Acknowledgements of the other streams wake the waiter but leave the count alone. With stream
    // 1 and target 5, the fifth closed file ends the wait, however many values were written by
    // then.
    void acknowledged(int stream) {
        std::lock_guard<std::mutex> g(m_lock);
        m_count += stream == m_stream ? 1 : 0;
        m_changed.notify_all();
    }
    // A worker has to reach this on every path, also after a failed greeting or a refused write.
    // Otherwise a round whose target is not met would sit out the whole time limit in await.
    void workerDone() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_done;
        m_changed.notify_all();
    }
    // The number passed must equal the number of threads started. The result of the wait is not
    // looked at: after 120 seconds the caller goes on and kills the service anyway.
    void await(int workers) {
        std::unique_lock<std::mutex> lk(m_lock);
        m_changed.wait_for(lk, std::chrono::seconds(120),
                           [&] { return m_count >= m_target || m_done == workers; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_stream;
    int m_target;
    int m_count = 0;
    int m_done = 0;
};

// The text repeats its round and index and is cut to size: round 2, file 5 and 7 bytes give
// "R2F5;R2". Except at very short sizes, content that landed in the wrong file shows up as a
// mismatch.
std::string fileContent(int round, int i, size_t size) {
    std::string unit = "R" + std::to_string(round) + "F" + std::to_string(i) + ";";
    std::string out;
    while (out.size() < size)
        out += unit;
    out.resize(size);
    return out;
}

// Each sector gets its own starting byte and counts up from it. For LBA 100 in round 2 the start
// is 700 + 26 = 726, which is 0xD6 after the mask, followed by 0xD7. A neighbouring sector starts
// 7 higher, so swapped or stale sectors are noticed.
std::string sectorContent(uint32_t lba, int round) {
    std::string out(512, '\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>((lba * 7 + uint32_t(round) * 13 + i) & 0xFF);
    return out;
}

struct DeviceRef {
    std::string drive;
    uint32_t unit = 0;
    uint64_t plugId = 0;
};

// The reference comes from the running service, so it is asked for again after each restart and
// not carried over.
bool openDevice(qmtest::RawServiceClient& c, DeviceRef* ref) {
    proto::Writer w;
    w.str(std::string(1, kLetter) + ":").u8(0).u32(static_cast<uint32_t>(::getpid()));
    std::string body;
    if (c.call(kBus, proto::kBusOpenDevice, w, &body) != 0)
        return false;
    proto::Reader r(body);
    // The reply is read strictly in order. This byte is not needed but must be consumed to reach
    // the drive name behind it.
    r.u8();
    ref->drive = r.str();
    ref->unit = r.u32();
    ref->plugId = r.u64();
    return true;
}

// One READ(10) or WRITE(10) of sector `lba`; the SCSI status, or -1 when the request failed.
int sectorExchange(qmtest::RawServiceClient& c, const DeviceRef& d, uint32_t lba, bool write,
                   std::string* data) {
    // The LBA goes in high byte first and the block count is 1. LBA 0x7FC0 becomes the bytes 00 00
    // 7F C0.
    const uint8_t cdb[10] = {uint8_t(write ? 0x2A : 0x28),
                             0,
                             uint8_t(lba >> 24),
                             uint8_t(lba >> 16),
                             uint8_t(lba >> 8),
                             uint8_t(lba),
                             0,
                             0,
                             1,
                             0};
    proto::Writer w;
    w.u64(d.plugId).u32(d.unit).str(d.drive).u8(0).bytes(cdb, sizeof cdb);
    // `data` is the source for a write and the destination for a read. The length is 512 in both
    // directions, so a write must be given exactly one sector.
    w.u8(write ? 2 : 1).u32(512).str(write ? *data : std::string());
    std::string body;
    if (c.call(kBus, proto::kBusScsi, w, &body) != 0)
        return -1;
    proto::Reader r(body);
    int status = r.u8();
    // These fields lie between the status and the data. Dropping one of the reads would make the
    // string below start at the wrong place.
    r.u8(), r.u8(), r.u8(), r.u32(), r.u32();
    if (!write)
        *data = r.str();
    return status;
}

class CrashConsistency : public ::testing::Test {
protected:
    void SetUp() override {
        const char* seedText = std::getenv("QM_CRASH_SEED");
        // An empty variable counts as unset. Text that is not a number gives seed 0.
        seed = seedText && *seedText ? std::strtoul(seedText, nullptr, 10) : 20261219u;
        qmtest::MachineOptions options;
        // The fixture must not start a service of its own: the one under test has to be a separate
        // process that can be killed without taking the test along.
        options.startService = false;
        machine = std::make_unique<qmtest::TempMachine>(options);
        service = std::make_unique<ServiceProcess>(machine->folder());
    }
    // The order counts. The service is stopped first because reapAll would otherwise wait for it,
    // and the machine goes last, after the processes that work in its folder. This also runs when
    // an ASSERT has left the test early.
    void TearDown() override {
        if (service)
            service->stop();
        Subreaper::reapAll();
        machine.reset();
    }

    unsigned long seed = 0;
    std::unique_ptr<qmtest::TempMachine> machine;
    std::unique_ptr<ServiceProcess> service;
};

// Each round draws a stream and a target, lets three workers write at once, kills the service at
// the target, merges what was acknowledged and restarts. The checks then cover all rounds so far,
// so a write that outlives its own kill but is lost in a later one is still found.
TEST_F(CrashConsistency, AcknowledgedWritesSurviveAKilledService) {
    SCOPED_TRACE("QM_CRASH_SEED=" + std::to_string(seed));
    Subreaper reaper;
    ASSERT_TRUE(reaper.ok()) << "cannot collect the orphans of a killed service";
    std::string why;
    ASSERT_TRUE(service->start(&why)) << why;
    qmtest::DriveVolume volume;
    ASSERT_TRUE(qmtest::DriveVolume::make(*machine, "crash", kLetter, "16M", &volume, &why)) << why;
    {
        qmtest::RawServiceClient c(machine->folder());
        ASSERT_EQ(c.hello(), 0);
        proto::Writer w;
        // The key is made once, before the first kill. The values of every round hang below it, so
        // its survival is checked along with theirs.
        w.u32(win::kHkeyCurrentUser).str(kKey).u32(0xF003F);
        ASSERT_EQ(c.call(kRegistry, proto::kRegCreateKey, w), 0);
    }
    // Sectors written raw lie at the volume's end, past anything the few files take.
    const uint32_t sectorBase =
        uint32_t(volume.partitionStart + volume.partitionSectors) - kRounds * kSectorsPerRound - 64;

    // This generator decides stream and target for all rounds, so one seed repeats the same plan
    // of kills. Thread timing is not repeated, and the writes in flight at the kill can differ
    // between runs.
    std::mt19937 random(static_cast<uint32_t>(seed));
    Acknowledged all;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The kill comes after a number of one stream's writes: values, files or sectors.
        const int stream = std::uniform_int_distribution<int>(0, 2)(random);
        // Targets stop at half of a stream's work: 150 values, 12 files or 32 sectors. The chosen
        // stream thus still has writes to make when the kill is ordered.
        const int limits[] = {kValuesPerRound / 2, kFilesPerRound / 2, kSectorsPerRound / 2};
        const int target = std::uniform_int_distribution<int>(1, limits[stream])(random);
        SCOPED_TRACE("killed after " + std::to_string(target) + " writes of stream " +
                     std::to_string(stream));
        Moment moment(stream, target);
        // Each worker fills its own element, so no lock is needed. The main thread reads them
        // after the joins.
        Acknowledged acked[3];
        // The workers hold references to the locals above, so they must be joined before the
        // round's scope ends. An ASSERT that returned in between would destroy joinable threads
        // and terminate the process.
        std::vector<std::thread> workers;

        workers.emplace_back([&, round] {
            qmtest::RawServiceClient c(machine->folder());
            bool greeted = c.hello() == 0;
            for (int i = 0; greeted && i < kValuesPerRound; ++i) {
                std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
                std::string data = "value of " + name + std::string(size_t(i % 50), '+');
                proto::Writer w;
                w.u32(win::kHkeyCurrentUser).str(kKey).str(name).u32(win::kRegSz).str(data);
                // This is also how the worker ends after the kill: the call fails, the loop is
                // left and the value stays unrecorded.
                if (c.call(kRegistry, proto::kRegSetValue, w) != 0)
                    break;
                acked[0].values[name] = data;
                moment.acknowledged(0);
            }
            moment.workerDone();
        });
        workers.emplace_back([&, round] {
            qmtest::RawServiceClient c(machine->folder());
            // The worker has its own generator, since the main one may not be shared between
            // threads without a lock. It is derived from seed and round, so the file sizes repeat
            // with the seed.
            std::mt19937 sizes(static_cast<uint32_t>(seed) + unsigned(round));
            bool greeted = c.hello() == 0;
            for (int i = 0; greeted && i < kFilesPerRound; ++i) {
                std::string path = "/R" + std::to_string(round) + "F" + std::to_string(i) + ".TXT";
                std::string content =
                    fileContent(round, i, std::uniform_int_distribution<size_t>(1, 3000)(sizes));
                proto::Writer open;
                open.u8(kLetter).str(path).u32(0x40000000).u32(0).u32(1).u32(0x80);
                std::string body;
                if (c.call(kVolumes, proto::kVolOpen, open, &body) != 0)
                    break;
                uint64_t id = proto::Reader(body).u64();
                proto::Writer write;
                write.u64(id).u64(0).str(content);
                if (c.call(kVolumes, proto::kVolWrite, write) != 0)
                    break;
                proto::Writer close;
                close.u64(id);
                if (c.call(kVolumes, proto::kVolClose, close) != 0)
                    break; // what was not closed was never acknowledged
                acked[1].files[path] = content;
                moment.acknowledged(1);
            }
            moment.workerDone();
        });
        workers.emplace_back([&, round] {
            qmtest::RawServiceClient c(machine->folder());
            DeviceRef device;
            bool opened = c.hello() == 0 && openDevice(c, &device);
            for (int i = 0; opened && i < kSectorsPerRound; ++i) {
                // Round 0 takes offsets 0 to 63 and round 5 takes 320 to 383. The base lies 6 * 64
                // + 64 = 448 sectors before the partition's end, so the last 64 sectors stay
                // untouched.
                uint32_t lba = sectorBase + uint32_t(round * kSectorsPerRound + i);
                std::string data = sectorContent(lba, round);
                if (sectorExchange(c, device, lba, true, &data) != SCSI_STATUS_GOOD)
                    break;
                acked[2].sectors[lba] = data;
                moment.acknowledged(2);
            }
            moment.workerDone();
        });

        moment.await(3);
        // The crash has to come before the joins. The workers stop because their calls start to
        // fail; joined first, they would finish all their writes and nothing would be interrupted.
        service->crash();
        for (auto& t : workers)
            t.join();
        for (const auto& a : acked) {
            // insert keeps the older entry when a key is already there. Nothing is dropped here,
            // because the keys of different rounds differ.
            all.values.insert(a.values.begin(), a.values.end());
            all.files.insert(a.files.begin(), a.files.end());
            all.sectors.insert(a.sectors.begin(), a.sectors.end());
        }

        // The store file loads as it is left.
        RegistryStore store(machine->folder().registryFile());
        // Loaded between the kill and the restart, so the file is judged exactly as the dead
        // service left it and not after a new one may have rewritten it.
        std::string error;
        ASSERT_TRUE(store.load(&error)) << error;

        ASSERT_TRUE(service->start(&why)) << why;
        qmtest::RawServiceClient c(machine->folder());
        ASSERT_EQ(c.hello(), 0);
        for (const auto& [name, data] : all.values) {
            proto::Writer w;
            w.u32(win::kHkeyCurrentUser).str(kKey).str(name);
            std::string body;
            ASSERT_EQ(c.call(kRegistry, proto::kRegQueryValue, w, &body), 0)
                << "value " << name << " is lost";
            proto::Reader r(body);
            // The word before the data is skipped; the comparison is on the text alone.
            r.u32();
            EXPECT_EQ(r.str(), data) << "value " << name;
        }
        for (const auto& [path, content] : all.files) {
            proto::Writer open;
            open.u8(kLetter).str(path).u32(0x80000000).u32(1).u32(3).u32(0x80);
            std::string body;
            ASSERT_EQ(c.call(kVolumes, proto::kVolOpen, open, &body), 0) << "file " << path << " is lost";
            uint64_t id = proto::Reader(body).u64();
            proto::Writer read;
            // Asks for 100 bytes more than were written, so a file that came back too long fails
            // the comparison as well as one that is too short.
            read.u64(id).u64(0).u32(uint32_t(content.size() + 100));
            ASSERT_EQ(c.call(kVolumes, proto::kVolRead, read, &body), 0) << "file " << path;
            EXPECT_EQ(proto::Reader(body).str(), content) << "file " << path;
            proto::Writer close;
            close.u64(id);
            EXPECT_EQ(c.call(kVolumes, proto::kVolClose, close), 0) << "file " << path;
        }
        DeviceRef device;
        ASSERT_TRUE(openDevice(c, &device)) << "the drive is plugged again";
        for (const auto& [lba, data] : all.sectors) {
            std::string got;
            ASSERT_EQ(sectorExchange(c, device, lba, false, &got), SCSI_STATUS_GOOD) << "sector " << lba;
            EXPECT_EQ(got, data) << "sector " << lba;
        }
        std::string output;
        // This reaches beyond the acknowledged writes: one cut off halfway may be missing, but it
        // must not leave the file system damaged.
        EXPECT_EQ(volume.fsck(&output), 0) << output;
        // An EXPECT does not end the test, so a mismatch is caught here before another round of
        // writes and another kill change the state that failed.
        if (HasFailure())
            break;
    }
    RecordProperty("acknowledged", std::to_string(all.values.size()) + " values, " +
                                       std::to_string(all.files.size()) + " files, " +
                                       std::to_string(all.sectors.size()) + " sectors");
    // The checks above loop over these maps and would pass without a single write, for instance if
    // no worker had got through its greeting. Every stream must have had at least one acknowledged
    // write over the whole run.
    EXPECT_FALSE(all.values.empty());
    EXPECT_FALSE(all.files.empty());
    EXPECT_FALSE(all.sectors.empty());
}

} // namespace
