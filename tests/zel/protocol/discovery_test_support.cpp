#include "discovery_test_support.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "protocol/frame.h"

#ifdef _WIN32
#include "platform/notify_window.h"
#include "test_support.h"
#else
#include "zel.h"
#endif

namespace disctest {

using platform::net::Ipv4Endpoint;
using platform::net::Socket;

Identity IdentityOf(const std::string& bytes) {
    Identity id{};
    std::memcpy(id.data(), bytes.data(), std::min(bytes.size(), id.size()));
    return id;
}

std::string IdentityText(const Identity& identity) {
    return std::string(reinterpret_cast<const char*>(identity.data()), identity.size());
}

#ifdef _WIN32
struct TestWindow::Impl {
    std::unique_ptr<platform::NotifyWindow> window;
};
#else
struct TestWindow::Impl {
    static intptr_t Proc(void* context, uintptr_t, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) {
        static_cast<TestWindow*>(context)->Record(message, wParam, lParam);
        return 0;
    }
};
#endif

TestWindow::TestWindow(std::vector<uint32_t> reportMessages)
    : reportMessages_(std::move(reportMessages)),
      start_(Clock::now()),
      impl_(std::make_unique<Impl>()) {
#ifdef _WIN32
    impl_->window =
        std::make_unique<platform::NotifyWindow>([this](uint32_t m, uintptr_t w, intptr_t l) {
            if (m < 0x400) return false;  // the system's own messages
            Record(m, w, l);
            return true;
        });
    handle_ = impl_->window->Handle();
#else
    handle_ = Zel_CreateMessageWindow(&Impl::Proc, this);
#endif
    EXPECT_NE(handle_, 0u);
}

TestWindow::~TestWindow() {
    Destroy();
}

void TestWindow::Record(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Received r;
    r.message = message;
    r.wParam = wParam;
    r.lParam = lParam;
    r.atMs = MillisecondsSince(start_);
    const bool report =
        std::find(reportMessages_.begin(), reportMessages_.end(), message) != reportMessages_.end();
    if (report && wParam == 1 && lParam != 0) {
        const auto* record = reinterpret_cast<const DEVICE_REPORT*>(lParam);
        r.hasReport = true;
        if (record->Address) r.address = std::string(record->Address);
        std::memcpy(r.identity.data(), record->Identity.Bytes, r.identity.size());
    }
    got_.push_back(std::move(r));
}

bool TestWindow::PumpUntil(const std::function<bool()>& done, uint32_t ms) {
    const auto start = Clock::now();
    for (;;) {
        if (done()) return true;
        if (MillisecondsSince(start) >= ms) return false;
#ifdef _WIN32
        if (testsupport::PumpMessages() == 0) platform::SleepMs(1);
#else
        Zel_DispatchMessages(handle_, 5);
#endif
    }
}

void TestWindow::PumpFor(uint32_t ms) {
    PumpUntil([] { return false; }, ms);
}

bool TestWindow::PumpUntilEnd(uint32_t message, uint32_t ms) {
    return PumpUntil(
        [&] {
            return std::any_of(got_.begin(), got_.end(), [&](const Received& r) {
                return r.message == message && r.wParam == 0;
            });
        },
        ms);
}

void TestWindow::Destroy() {
#ifdef _WIN32
    if (impl_) impl_->window.reset();
#else
    if (handle_) Zel_DestroyMessageWindow(handle_);
#endif
}

std::vector<Received> TestWindow::Of(uint32_t message) const {
    std::vector<Received> out;
    for (const Received& r : got_) {
        if (r.message == message) out.push_back(r);
    }
    return out;
}

std::string Corrupt(const std::string& frame) {
    std::string out = frame;
    out.back() = static_cast<char>(out.back() ^ 0x01);
    return out;
}

bool WaitForNoThreads(uint32_t ms) {
    const auto start = Clock::now();
    while (CProtocolThreads::Instance().Running() != 0) {
        if (MillisecondsSince(start) >= ms) return false;
        platform::SleepMs(5);
    }
    return true;
}

std::vector<std::string> ProtocolEntries(const nettest::LogCapture& log) {
    static const char* const kPortPrefixes[] = {
        "[UDPPort::",   "[TCPPort::", "[UDP::", "[TCP::", "Registry subnet settings",
        "Tavrix subnet"};
    std::vector<std::string> out;
    for (const std::string& entry : log.Entries()) {
        bool port = false;
        for (const char* prefix : kPortPrefixes) port = port || entry.rfind(prefix, 0) == 0;
        if (!port) out.push_back(entry);
    }
    return out;
}

size_t CountBeginning(const std::vector<std::string>& entries, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const auto& e) { return e.rfind(prefix, 0) == 0; }));
}

std::string WithDump(const std::string& text, const std::string& dump) {
    return text + dump + "\r\n";
}

Chatter::Chatter(const Ipv4Endpoint& target, std::string frame, uint32_t everyMs) {
    socket_ = Socket::Create(platform::net::SocketKind::Datagram);
    EXPECT_TRUE(socket_.IsValid());
    EXPECT_TRUE(socket_.Bind(nettest::Endpoint("127.0.0.1", 0)));
    thread_ = std::thread([this, target, frame = std::move(frame), everyMs] {
        while (!stop_) {
            socket_.SendTo(reinterpret_cast<const uint8_t*>(frame.data()),
                           static_cast<int>(frame.size()), target);
            platform::SleepMs(everyMs);
        }
    });
}

Chatter::~Chatter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace disctest
