// What the exports do when no worker thread can be started: ERROR_INVALID_ARG, no message, and
// nothing left waiting on the device. The library's objects are linked in, so that the test can
// refuse the threads; a program of its own, as the refusal lasts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/library.h"
#include "platform/clock.h"
#include "platform/notify_window.h"
#include "zel.h"

#ifdef _WIN32
#include "test_support.h"
#endif

namespace {

constexpr uint32_t kMessage = 0x400 + 50;

struct Window {
    std::vector<uint32_t> got;
    platform::WindowFunctions library;
    std::unique_ptr<platform::NotifyWindow> window;

    Window() {
#ifndef _WIN32
        library.create = &Zel_CreateMessageWindow;
        library.destroy = &Zel_DestroyMessageWindow;
        library.dispatch = &Zel_DispatchMessages;
#endif
        window = std::make_unique<platform::NotifyWindow>(
            [this](uint32_t message, uintptr_t, intptr_t) {
                if (message < 0x400) return false;
                got.push_back(message);
                return true;
            },
            &library);
    }
    ZEL_WINDOW Handle() const {
        return window->Handle();
    }
    void PumpFor(uint32_t ms) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < ms) {
#ifdef _WIN32
            if (testsupport::PumpMessages() == 0) platform::SleepMs(1);
#else
            library.dispatch(Handle(), 5);
#endif
        }
    }
};

}  // namespace

TEST(NoWorkerThread, TheExportSaysSoAndReportsNothing) {
    Window window;
    ASSERT_NE(window.Handle(), 0u);
    const ZEL_DEVICE device = Zel_CreateDevice();
    ASSERT_NE(device, 0u);
    // A port that is made without being opened.
    ASSERT_EQ(Zel_Setup(device, "LAN:TCP", "CONNECT:127.0.0.1:1"), 0);

    WorkerThreads().Stop();  // from now on no thread starts, as if the system had none left

    EXPECT_EQ(Zel_Connect(device, window.Handle(), kMessage), ERROR_INVALID_ARG);
    EXPECT_EQ(Zel_Disconnect(device, window.Handle(), kMessage), ERROR_INVALID_ARG);
    EXPECT_EQ(Zel_IsConnected(device), 0);
    std::shared_ptr<CScaleDevice> d = DeviceTable().Find(device);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->Connector().HasPort()) << "the connect left no port behind";

    // The device is free: the places its workers would have had in the queue were given up.
    EXPECT_EQ(Zel_GetLastFileMask(device), -1);
    EXPECT_EQ(Zel_Setup(device, "LAN:UDP", "TO:127.0.0.1:1"), 0);
    d.reset();
    Zel_DestroyDevice(device);

    window.PumpFor(300);
    EXPECT_TRUE(window.got.empty());
}
