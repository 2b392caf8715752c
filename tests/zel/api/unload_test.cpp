// Unloading the built library while its workers run: a program of its own, so that nothing else
// keeps the library loaded. The window the workers report to belongs to a helper thread that
// ends before the unload, as the library's windows on Linux keep the library loaded while the
// thread that made one lives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace {

using namespace devtest;

}  // namespace

TEST(Unload, EndsRunningAndQueuedWorkersFirst) {
    // A scale that never answers a status: each status would hold its device for five seconds.
    Simulator sim({"--silent", "all", "--fault-on", "CMD_TCP_GET_STATUS"});
    ASSERT_TRUE(sim.ready());
    testsupport::TempDir dir;
    const std::u16string log = dir.path() + u"zel.log";

    auto zel = std::make_unique<Zel>();
    ASSERT_TRUE(zel->Complete());
    ASSERT_EQ(zel->LogSetup(PathIn(dir.path(), u"zel.log").c_str()), 1);
    const ZEL_DEVICE device = zel->CreateDevice();
    ASSERT_NE(device, 0u);
    ASSERT_EQ(zel->Setup(device, "LAN:TCP", sim.TcpSettings().c_str()), 0);

    std::thread([&] {
        TestWindow window(*zel);
        ASSERT_EQ(zel->Connect(device, window.Handle(), kConnectMessage), 0);
        ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, 1));
        ASSERT_EQ(window.Of(kConnectMessage)[0].result(), 1);
        // One status runs into the silence, the next waits behind it.
        ASSERT_EQ(zel->GetStatus(device, window.Handle(), kStatusMessage), 0);
        ASSERT_EQ(zel->GetStatus(device, window.Handle(), kStatusMessage), 0);
        ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_GET_STATUS", 1));
    }).join();
    ASSERT_FALSE(HasFatalFailure());

    const auto start = Clock::now();
    zel.reset();  // the last reference: the library unloads
    const long long took = MillisecondsSince(start);
    EXPECT_LT(took, 3000) << "the ports go first, so the workers end at their next exchange";

    const std::string text = testsupport::ReadFileBytes(log);
    EXPECT_NE(text.find("network error"), std::string::npos) << text;
    platform::SleepMs(300);
    EXPECT_EQ(testsupport::ReadFileBytes(log), text) << "nothing writes once it is unloaded";
    EXPECT_LE(sim.Requests(0, "CMD_TCP_GET_STATUS").size(), 2u);

    // Loaded again, it starts afresh: the unload really ran.
    Zel again;
    ASSERT_TRUE(again.Complete());
    EXPECT_EQ(again.CreateDevice(), 1u);
    EXPECT_EQ(again.GetIDUserString(device + 1), nullptr);
}

TEST(Unload, EndsTransfersWithASilentScaleWithinAboutOneRead) {
    // Transfers read back to back for answers that never come: each command would hold its
    // device for five seconds, and its reads would keep the unload from cutting the port.
    Simulator sim({"--silent", "all", "--fault-on", "CMD_TCP_DFILE,CMD_TCP_REQ_UFILES"});
    ASSERT_TRUE(sim.ready());
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"file.bin", Pattern(5000));
    const std::string sendPath = PathIn(dir.path(), u"file.bin");
    constexpr size_t kDevices = 9;

    auto zel = std::make_unique<Zel>();
    ASSERT_TRUE(zel->Complete());
    std::vector<ZEL_DEVICE> devices;
    for (size_t i = 0; i < kDevices; ++i) {
        devices.push_back(zel->CreateDevice());
        ASSERT_EQ(zel->Setup(devices.back(), "LAN:TCP", sim.TcpSettings().c_str()), 0);
    }
    std::thread([&] {
        TestWindow window(*zel);
        for (const ZEL_DEVICE device : devices) {
            ASSERT_EQ(zel->Connect(device, window.Handle(), kConnectMessage), 0);
        }
        ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, kDevices));
        size_t sends = 0;
        for (size_t i = 0; i < kDevices; ++i) {
            if (i % 2 == 0) {
                ASSERT_EQ(
                    zel->SendFile(devices[i], sendPath.c_str(), 7, window.Handle(), kSendMessage),
                    0);
                ++sends;
            } else {
                const std::string receivePath =
                    PathIn(dir.path(), u"got" + platform::FromUtf8(std::to_string(i)) + u".bin");
                ASSERT_EQ(zel->GetFile(devices[i], receivePath.c_str(), 7, window.Handle(),
                                       kReceiveMessage),
                          0);
            }
        }
        ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_DFILE", sends));
        ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_REQ_UFILES", kDevices - sends));
    }).join();
    ASSERT_FALSE(HasFatalFailure());
    platform::SleepMs(300);

    const auto start = Clock::now();
    zel.reset();  // the last reference: the library unloads
    EXPECT_LT(MillisecondsSince(start), 3000)
        << "each cut waits for the read under way, not for the command";
}

TEST(Unload, DestroysTheDevicesLeftOpen) {
    Simulator sim;
    ASSERT_TRUE(sim.ready());
    auto zel = std::make_unique<Zel>();
    ASSERT_TRUE(zel->Complete());
    const ZEL_DEVICE device = zel->CreateDevice();
    ASSERT_EQ(zel->Setup(device, "LAN:TCP", sim.TcpSettings().c_str()), 0);
    std::thread([&] {
        TestWindow window(*zel);
        ASSERT_EQ(zel->Connect(device, window.Handle(), kConnectMessage), 0);
        ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, 1));
    }).join();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(zel->IsConnected(device), 1);
    const auto start = Clock::now();
    zel.reset();
    EXPECT_LT(MillisecondsSince(start), 2000);
    Zel again;
    ASSERT_TRUE(again.Complete());
    EXPECT_EQ(again.CreateDevice(), 1u) << "the device of the first load is gone with it";
}

// Many workers end at once while the library unloads: none may still be in the library's code
// when the system unmaps it (on Windows the last steps of an ended thread ran there, and a thread
// caught between them crashed the process). Several rounds, each a fresh load.
TEST(Unload, WorkersEndingTogetherLeaveTheLibraryFirst) {
    Simulator sim({"--silent", "all", "--fault-on", "CMD_TCP_GET_STATUS"});
    ASSERT_TRUE(sim.ready());
    constexpr size_t kDevices = 32;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const size_t before = sim.Requests(0, "CMD_TCP_GET_STATUS").size();
        auto zel = std::make_unique<Zel>();
        ASSERT_TRUE(zel->Complete());
        std::vector<ZEL_DEVICE> devices;
        for (size_t i = 0; i < kDevices; ++i) {
            devices.push_back(zel->CreateDevice());
            ASSERT_EQ(zel->Setup(devices.back(), "LAN:TCP", sim.TcpSettings().c_str()), 0);
        }
        std::thread([&] {
            TestWindow window(*zel);
            for (const ZEL_DEVICE device : devices) {
                ASSERT_EQ(zel->Connect(device, window.Handle(), kConnectMessage), 0);
            }
            ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, kDevices));
            for (const ZEL_DEVICE device : devices) {
                ASSERT_EQ(zel->GetStatus(device, window.Handle(), kStatusMessage), 0);
            }
            ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_GET_STATUS", before + kDevices));
        }).join();
        ASSERT_FALSE(HasFatalFailure());
        zel.reset();  // every worker ends now, inside the unload
    }
}
