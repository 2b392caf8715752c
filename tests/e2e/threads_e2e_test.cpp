// Two driver objects used from two threads at the same time, as two equipment sessions of one
// host process: each in a host of its own, each with a scale of its own, through the real scale
// library that both share.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/unicode.h"

namespace e2e {
namespace {

class TwoThreads : public EndToEnd {};

// What one thread's session did; filled by that thread, read after it has been joined.
struct SessionOutcome {
    bool created = false;
    bool opened = false;
    bool connected = false;
    int uploaded = 0;  // packages the driver took
    bool closed = false;
    int failedCalls = 0;
    std::string error;  // the first problem seen
};

// The log of one session's driver, without its time stamps, as UTF-8.
std::vector<std::string> LogOf(const std::u16string& directory) {
    constexpr size_t kStampLength = 23;  // "YYYYMMDD_HH:NN:SS.zzz: "
    std::vector<std::string> lines;
    const std::string bytes = testsupport::ReadFileBytes(directory + u"TavrixLBSDrvN8.log");
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        lines.push_back(platform::ToUtf8(
            platform::FromAnsi(line.size() > kStampLength ? line.substr(kStampLength) : "")));
        start = end + 2;
    }
    return lines;
}

// One session from Open to Close, all on the calling thread: the driver's window and its
// messages belong to the thread that made the object. The objects are made and set up one
// after the other: the log directory is the process's, emptied when an object is made and set
// by its settings; from Open on both run at once.
void RunSession(uint16_t tcpPort, const std::u16string& logDirectory, int firstKey,
                std::mutex& setUp, std::atomic<int>& ready, SessionOutcome& out) {
    const auto fail = [&out](const std::string& what) {
        ++out.failedCalls;
        if (out.error.empty()) out.error = what;
    };
    std::unique_lock settingUp(setUp);
    v8host::HostSession host(testsupport::BinDir() + platform::FromUtf8(TAVRIX_ADDIN_FILE));
    out.created = host.Create(u"T_TavrixLBSDrv");
    if (!out.created) return fail("Create: " + host.LastError());
    const auto call = [&](std::u16string_view method, std::vector<Value> args) {
        v8host::CallResult result = host.Call(method, std::move(args));
        if (!result.called || !result.ok || !result.problems.empty()) {
            fail(platform::ToUtf8(std::u16string(method)) + " " + result.hostError);
        }
        return result;
    };
    const auto set = [&](std::u16string_view name, Value value) {
        call(u"SetParameter", {Value::WStr(std::u16string(name)), std::move(value)});
    };
    set(u"Debuge", Value::Bool(true));
    set(u"LogFileName", Value::WStr(logDirectory));
    set(u"PortType", Value::Int32(1));
    set(u"IP", Value::WStr(u"127.0.0.1"));
    set(u"TCPPort", Value::WStr(platform::FromUtf8(std::to_string(tcpPort))));
    set(u"Timeout", Value::Int32(kTimeoutMs));
    set(u"FPriceDelim", Value::Int32(2));
    set(u"PrefixWeight", Value::Int32(21));
    set(u"PrefixPiece", Value::Int32(20));
    set(u"NEtiket", Value::Int32(1));
    set(u"NBarcode", Value::Int32(2));
    set(u"PLUArticleSelect", Value::Int32(0));

    settingUp.unlock();
    // Both sessions open at the same moment, as far as the threads let themselves be lined up.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();

    const v8host::CallResult open = call(u"Open", {Value::Empty()});
    out.opened = open.ret == Value::Bool(true) && !open.params.empty();
    if (!out.opened) return fail("Open");
    const Value deviceId = open.params[0];
    // The connect worker's message, handled at the start of a host call where the driver has
    // no system window, and by this thread's message loop where it has one.
    const std::string connected = "Весы №1 (CONNECT:127.0.0.1:" + std::to_string(tcpPort) + ")";
    const uint32_t start = platform::TickCount();
    while (!out.connected && platform::TickCount() - start < kWaitMs) {
#ifdef _WIN32
        testsupport::PumpMessages();
#endif
        call(u"GetVersion", {});
        for (const std::string& line : LogOf(logDirectory)) out.connected |= line == connected;
        if (!out.connected) platform::SleepMs(20);
    }
    if (!out.connected) return fail("no connect message");

    const std::u16string statuses[] = {u"", u"NEXT", u"LAST"};
    for (int package = 0; package < 3; ++package) {
        const int key = firstKey + 2 * package;
        const v8host::CallResult upload =
            call(u"UploadGoods", {deviceId, Value::WStr(Table({Simple(key), Simple(key + 1)})),
                                  Value::WStr(statuses[package])});
        if (upload.ret == Value::Bool(true)) ++out.uploaded;
    }
    out.closed = call(u"Close", {deviceId}).ret == Value::Bool(true);
}

}  // namespace

TEST_F(TwoThreads, TwoDriverObjectsEachWithItsOwnScaleAtOnce) {
    StartScale(Link::Tcp, {"--scales", "2"});
    const uint16_t ports[2] = {sim->TcpPort(0).value_or(0), sim->TcpPort(1).value_or(0)};
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], 0);
    const int firstKeys[2] = {1, 101};

    std::mutex setUp;
    std::atomic<int> ready{0};
    SessionOutcome outcomes[2];
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back(
            [&, s] { RunSession(ports[s], logs.path(), firstKeys[s], setUp, ready, outcomes[s]); });
    }
    for (std::thread& thread : threads) thread.join();

    const Json dump = sim->Dump();
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE("session " + std::to_string(s));
        const SessionOutcome& out = outcomes[s];
        EXPECT_TRUE(out.created);
        EXPECT_TRUE(out.opened);
        EXPECT_TRUE(out.connected);
        EXPECT_EQ(out.uploaded, 3);
        EXPECT_TRUE(out.closed);
        EXPECT_EQ(out.failedCalls, 0) << out.error;
        // Each scale holds its own session's six goods and nothing of the other's.
        std::vector<uint32_t> keys;
        for (const Json& record : dump["scales"][s]["plu"].Items()) {
            keys.push_back(static_cast<uint32_t>(record["key"].AsInt()));
        }
        std::vector<uint32_t> expected;
        for (int k = 0; k < 6; ++k) expected.push_back(static_cast<uint32_t>(firstKeys[s] + k));
        EXPECT_EQ(keys, expected);
    }
    // One log for the process: both sessions' totals are in it.
    const std::vector<std::string> log = LogOf(logs.path());
    EXPECT_EQ(std::count(log.begin(), log.end(), "Successfully loaded 6 pieces"), 2);
}

}  // namespace e2e
