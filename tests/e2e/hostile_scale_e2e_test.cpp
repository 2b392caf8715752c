// Goods uploads through the whole stack against scales that misbehave on the wire (the
// simulator's faults, on the records' frames where the presence check over UDP, which reads
// datagrams without a frame check, would not get through them): UploadGoods ends with the right
// result and error within its bound, the process's memory stays bounded, and each record the upload
// counted as sent is in the scale's PLU table, with no acknowledgement taken for the wrong record.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform_testing/process_memory.h"
#include "platform/unicode.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A package of records: each try of a record lasts at most its 1000 ms window and a 500 ms
// read; the bound catches a hang, not a slow machine.
constexpr long long kUploadBoundMs = 60000;
constexpr uint64_t kMemoryGrowthBound = 64ull << 20;

uint64_t Resident() {
    const auto m = platform::QueryProcessMemory();
    return m ? m->resident : 0;
}

const std::u16string kReadWriteText = u"[-4] ERROR_READ_WRITE. ОШИБКА обмена данными с весами";

struct HostileCase {
    const char* name;
    std::vector<std::string> options;
    int records;
    int failsAt;           // the record the upload stops at (its result -4), 0: none
    bool refused = false;  // that record was refused: the scale does not hold it
    bool tcpOnly = false;
};

class HostileUpload : public OverEachLink {};

TEST_P(HostileUpload, EndsInTimeAndCountsOnlyWhatTheScaleStored) {
    const HostileCase cases[] = {
        {"every answer twice in one write, the fourth record refused",
         {"--twice", "all", "--bad-dfile", "4"},
         6,
         4,
         true},
        {"every answer twice 5 ms apart", {"--twice", "all", "--twice-pause", "5"}, 8, 0},
        {"noise streaming for 1.5 s before the first answer",
         {"--noise-stream", "1", "--noise-stream-ms", "1500", "--fault-on", "CMD_TCP_DFILE"},
         4,
         0},
        {"noise streaming until the connection ends",
         {"--noise-stream", "1", "--fault-on", "CMD_TCP_DFILE"},
         3,
         1},
        {"a false signature before every answer",
         {"--false-signature", "all", "--fault-on", "CMD_TCP_DFILE"},
         5,
         0},
        {"every answer byte by byte",
         {"--split", "all", "--split-pieces", "bytes", "--split-pause", "1", "--fault-on",
          "CMD_TCP_DFILE"},
         3,
         0},
        {"every length field claiming more",
         {"--lie-length", "all", "--fault-on", "CMD_TCP_DFILE"},
         2,
         1},
        {"every length field claiming fewer",
         {"--lie-length", "all", "--lie-by", "-3", "--fault-on", "CMD_TCP_DFILE"},
         2,
         1},
        {"the first length field lying",
         {"--lie-length", "1", "--fault-on", "CMD_TCP_DFILE"},
         3,
         0},
        {"closed in the middle of the second answer",
         {"--close-mid-frame", "2"},
         3,
         2,
         false,
         true},
        {"reset in the middle of the second answer",
         {"--close-mid-frame", "2", "--close-reset"},
         3,
         2,
         false,
         true},
    };
    for (const HostileCase& c : cases) {
        if (c.tcpOnly && link != Link::Tcp) continue;
        SCOPED_TRACE(c.name);
        StartScale(link, c.options);
        StartDriver(link);
        ASSERT_TRUE(OpenSession()) << platform::ToUtf8(LastError().second);
        DispatchHostMessages();

        std::vector<std::u16string> records;
        for (int n = 1; n <= c.records; ++n) records.push_back(Simple(n));
        const uint64_t before = Resident();
        const auto start = Clock::now();
        const bool uploaded = Upload(Table(records), u"LAST");
        EXPECT_LT(MillisecondsSince(start), kUploadBoundMs) << "the upload held on";
        const uint64_t after = Resident();
        if (before != 0 && after > before) {
            EXPECT_LT(after - before, kMemoryGrowthBound);
        }

        EXPECT_EQ(uploaded, c.failsAt == 0);
        if (c.failsAt == 0) {
            EXPECT_EQ(LastError().first, 0);
        } else {
            EXPECT_EQ(LastError(),
                      std::make_pair(-4, kReadWriteText + u"\r" + records[size_t(c.failsAt - 1)]));
        }
        // Each record counted as sent reaches the table (a scale that answers twice apart runs
        // a little behind); a refused one never does.
        const uint32_t sent = static_cast<uint32_t>(c.failsAt == 0 ? c.records : c.failsAt - 1);
        std::map<uint32_t, std::string> held = PluTable();
        const auto wait = Clock::now();
        while (held.size() < sent && MillisecondsSince(wait) < kWaitMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held = PluTable();
        }
        for (uint32_t key = 1; key <= sent; ++key) {
            EXPECT_EQ(held.count(key), 1u) << "record " << key << " counted but not stored";
        }
        if (c.refused) {
            EXPECT_EQ(held.count(uint32_t(c.failsAt)), 0u) << "the refused record is held";
        }

        EXPECT_EQ(Call(u"Close", {deviceId}).ret, Value::Bool(true));
        host.reset();
        sim.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Links, HostileUpload, ::testing::Values(Link::Tcp, Link::Serial),
                         LinkName);

}  // namespace
}  // namespace e2e
