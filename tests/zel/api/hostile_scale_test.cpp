// The device exports against scales that misbehave on the wire (the simulator's faults): every
// call ends with its result within its bound however the scale streams, repeats or cuts its
// answers, the process's memory stays bounded, and each record reported as stored is in the
// scale's PLU table, with no acknowledgement taken for the wrong record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "platform_testing/process_memory.h"
#include "test_support.h"

namespace {

using namespace devtest;

// One Zel_SendPLU: up to five tries of a 1000 ms window, each ending in a read of up to 500 ms.
// The bound is generous: it catches a hang, not a slow machine.
constexpr long long kSendBoundMs = 20000;
// More resident memory than this after a call is taken for a leak or an unbounded buffer.
constexpr uint64_t kMemoryGrowthBound = 64ull << 20;

uint64_t Resident() {
    const auto m = platform::QueryProcessMemory();
    return m ? m->resident : 0;
}

// A PLU record: its first four bytes are its key in the scale's table.
std::string Record(uint32_t key) {
    std::string r(53, '\0');
    for (int i = 0; i < 4; ++i) r[size_t(i)] = static_cast<char>((key >> (8 * i)) & 0xFF);
    for (size_t i = 4; i < r.size(); ++i) r[i] = static_cast<char>(key + i);
    return r;
}

// The keys of the scale's PLU table.
std::set<int64_t> StoredKeys(Simulator& sim) {
    std::set<int64_t> keys;
    const Value dump = sim.Dump();
    for (const Value& p : dump["scales"][0]["plu"].Items()) keys.insert(p["key"].AsInt());
    return keys;
}

class HostileScale : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(zel.Complete()) << "the library or an export is missing"; }

    bool Connect(ZEL_DEVICE device, Simulator& sim, TestWindow& window) {
        if (zel.Setup(device, "LAN:TCP", sim.TcpSettings().c_str()) != 0) return false;
        if (zel.Connect(device, window.Handle(), kConnectMessage) != 0) return false;
        if (!window.PumpUntilCount(kConnectMessage, 1)) return false;
        return window.Of(kConnectMessage).back().result() == 1;
    }

    Zel zel;
};

struct PluCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t records;
    // The result each record must get, by its number from 1.
    int32_t (*expected)(uint32_t record);
    // A pause after each record, so that a repeated answer is waiting at the next request.
    uint32_t pauseMs = 0;
};

int32_t AllStored(uint32_t) {
    return 0;
}
int32_t AllFail(uint32_t) {
    return ERROR_READ_WRITE;
}
int32_t SeventhRefused(uint32_t record) {
    return record == 7 ? ERROR_READ_WRITE : 0;
}
int32_t SecondCut(uint32_t record) {
    return record == 1 ? 0 : ERROR_READ_WRITE;
}

TEST_F(HostileScale, SendPluAgainstEachFault) {
    const PluCase cases[] = {
        // A scale that streams noise for a long time: the command gives up within its tries.
        {"a noise stream of 60 s",
         {"--noise-stream", "1", "--noise-stream-ms", "60000", "--fault-on", "CMD_TCP_DFILE"},
         1,
         AllFail},
        // Noise for a while, then the answer: the first record is stored on a later try, the
        // answers to the tries before are stale for the records after it.
        {"a noise stream of 1.5 s, then the answer",
         {"--noise-stream", "1", "--noise-stream-ms", "1500", "--fault-on", "CMD_TCP_DFILE"},
         6,
         AllStored},
        {"every answer twice in one write",
         {"--twice", "all", "--bad-dfile", "7"},
         10,
         SeventhRefused},
        {"every answer twice 5 ms apart, the next request after the copy",
         {"--twice", "all", "--twice-pause", "5", "--bad-dfile", "7"},
         10,
         SeventhRefused,
         100},
        {"every answer twice 5 ms apart", {"--twice", "all", "--twice-pause", "5"}, 10, AllStored},
        {"a false signature before every answer", {"--false-signature", "all"}, 5, AllStored},
        {"a false whole signature before every answer",
         {"--false-signature", "all", "--false-signature-bytes", "f855ce0200"},
         2,
         AllFail},
        {"every answer byte by byte",
         {"--split", "all", "--split-pieces", "bytes", "--split-pause", "1"},
         5,
         AllStored},
        {"every length field claiming more", {"--lie-length", "all", "--lie-by", "+8"}, 1, AllFail},
        {"every length field claiming fewer",
         {"--lie-length", "all", "--lie-by", "-2"},
         1,
         AllFail},
        {"the first length field lying", {"--lie-length", "1"}, 3, AllStored},
        {"closed in the middle of the second answer", {"--close-mid-frame", "2"}, 3, SecondCut},
        {"reset in the middle of the second answer",
         {"--close-mid-frame", "2", "--close-reset"},
         3,
         SecondCut},
    };
    for (const PluCase& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim(c.args);
        ASSERT_TRUE(sim.ready());
        TestWindow window(zel);
        Device d(zel);
        ASSERT_TRUE(Connect(d, sim, window));
        const uint64_t before = Resident();
        std::set<int64_t> reported;
        for (uint32_t n = 1; n <= c.records; ++n) {
            SCOPED_TRACE("record " + std::to_string(n));
            const std::string record = Record(n);
            const auto start = Clock::now();
            const int32_t result =
                zel.SendPLU(d, record.data(), static_cast<int32_t>(record.size()));
            EXPECT_LT(MillisecondsSince(start), kSendBoundMs) << "the call held on";
            EXPECT_EQ(result, c.expected(n));
            if (result == 0) reported.insert(n);
            if (c.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        }
        const uint64_t after = Resident();
        if (before != 0 && after > before) {
            EXPECT_LT(after - before, kMemoryGrowthBound);
        }
        // A scale that answers twice apart runs behind the library's requests; what it was
        // sent reaches its table a little later.
        std::set<int64_t> stored;
        const auto wait = Clock::now();
        do {
            stored = StoredKeys(sim);
            if (std::includes(stored.begin(), stored.end(), reported.begin(), reported.end())) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (MillisecondsSince(wait) < 5000);
        for (const int64_t key : reported) {
            EXPECT_TRUE(stored.count(key)) << "record " << key << " reported stored but is not";
        }
    }
}

// The file transfers over a scale that repeats, spells out or disguises its answers: the file
// arrives whole, each way. (A copy that comes 5 ms apart is left out: it reaches the library
// after the next chunk's request has gone, and an answer carries nothing that the exchange
// checks against its request.)
TEST_F(HostileScale, FilesAgainstRepeatedAndSlowAnswers) {
    const std::vector<std::vector<std::string>> faults = {
        {"--twice", "all"},
        {"--false-signature", "all"},
        {"--split", "all", "--split-pieces", "bytes", "--split-pause", "0"},
        {"--noise", "all", "--noise-bytes", "00f855"},
    };
    const std::string bytes = Pattern(2049);
    for (const auto& fault : faults) {
        std::string name;
        for (const std::string& word : fault) name += word + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = fault;
        args.insert(args.end(), {"--file", "9=pattern:2049"});
        Simulator sim(args);
        ASSERT_TRUE(sim.ready());
        TestWindow window(zel);
        Device d(zel);
        ASSERT_TRUE(Connect(d, sim, window));
        testsupport::TempDir dir;
        testsupport::WriteFileBytes(dir.path() + u"out.bin", bytes);
        const std::string out = PathIn(dir.path(), u"out.bin");
        const std::string in = PathIn(dir.path(), u"in.bin");

        ASSERT_EQ(zel.SendFile(d, out.c_str(), 7, window.Handle(), kSendMessage), 0);
        ASSERT_TRUE(window.PumpUntilCount(kSendMessage, 4, 60000)) << "the send held on";
        for (const Message& m : window.Of(kSendMessage)) {
            ASSERT_TRUE(m.progress);
            EXPECT_GE(m.progress->result, 0) << "chunk " << m.progress->curNum;
        }
        // A scale that answers twice apart runs behind: the file is whole a little later.
        bool held = false;
        const auto wait = Clock::now();
        while (!held && MillisecondsSince(wait) < 5000) {
            const Value dump = sim.Dump();
            for (const Value& f : dump["scales"][0]["files"].Items()) {
                if (f["type"].AsInt() == 7) held = f["hex"].AsString() == Hex(bytes);
            }
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(held) << "the scale holds the whole file";

        ASSERT_EQ(zel.GetFile(d, in.c_str(), 9, window.Handle(), kReceiveMessage), 0);
        ASSERT_TRUE(window.PumpUntilCount(kReceiveMessage, 4, 60000)) << "the fetch held on";
        EXPECT_EQ(window.Of(kReceiveMessage).back().progress.value_or(Progress{}).result, 0);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.path() + u"in.bin"), bytes);
    }
}

}  // namespace
