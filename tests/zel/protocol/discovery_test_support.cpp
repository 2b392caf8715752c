/*
 * Gives the tests a window that keeps a copy of each message it handles, a background sender of
 * datagrams and filters over the captured log. A message reaches the window's callback, is copied
 * with its report into a list and is looked up there afterwards by its number. Waiting is done by
 * pumping the window or by polling the library's thread count against a limit in milliseconds.
 */
#include "discovery_test_support.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "protocol/frame.h"

#ifndef _WIN32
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
    // The text is 26 characters long whatever the identity holds: zero padding stays in it, so the
    // identity of "AB" does not compare equal to "AB".
    return std::string(reinterpret_cast<const char*>(identity.data()), identity.size());
}

// The library's message windows, where the system has none: its exports, linked in.
const platform::WindowFunctions* LibraryWindows() {
#ifdef _WIN32
    return nullptr;
#else
    static const platform::WindowFunctions windows = {
        &Zel_CreateMessageWindow, &Zel_DestroyMessageWindow, &Zel_DispatchMessages};
    return &windows;
#endif
}

// The callback writes to got_ and reads reportMessages_, so both are declared before window_ and
// exist by the time it is created. The handle is kept, so Handle() still returns it after
// Destroy().
TestWindow::TestWindow(std::vector<uint32_t> reportMessages)
    : reportMessages_(std::move(reportMessages)),
      window_(LibraryWindows(), [this](const zeltest::WindowMessage& m) { Record(m); }),
      handle_(window_.Handle()) {
    EXPECT_NE(handle_, 0u);
}

void TestWindow::Record(const zeltest::WindowMessage& message) {
    Received r;
    r.message = message.message;
    r.wParam = message.wParam;
    r.lParam = message.lParam;
    r.atMs = message.atMs;
    const bool report = std::find(reportMessages_.begin(), reportMessages_.end(),
                                  message.message) != reportMessages_.end();
    // lParam is taken for a pointer in this case alone; with other numbers or another wParam it is
    // kept as a plain number.
    if (report && r.wParam == 1 && r.lParam != 0) {
        const auto* record = reinterpret_cast<const DEVICE_REPORT*>(r.lParam);
        r.hasReport = true;
        if (record->Address) r.address = std::string(record->Address);
        std::memcpy(r.identity.data(), record->Identity.Bytes, r.identity.size());
    }
    got_.push_back(std::move(r));
}

bool TestWindow::PumpUntilEnd(uint32_t message, uint32_t ms) {
    return PumpUntil(
        [&] {
            // The whole list is searched, so an end recorded before this call counts too.
            return std::any_of(got_.begin(), got_.end(), [&](const Received& r) {
                return r.message == message && r.wParam == 0;
            });
        },
        ms);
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
    // The count is looked at before the time, so a limit of 0 still succeeds when no thread runs.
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
        // The flag is read once per round, so ending takes up to one everyMs sleep; the destructor
        // joins before the socket is destroyed.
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
