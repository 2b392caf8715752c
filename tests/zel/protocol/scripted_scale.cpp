#include "scripted_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "core/lib_log.h"
#include "platform/unicode.h"
#include "protocol/frame.h"

namespace transfertest {

using platform::net::Ipv4Endpoint;
using platform::net::Socket;
using platform::net::WaitResult;
using Clock = std::chrono::steady_clock;

namespace {

// How long the scale waits for the connection and for the library to close it: far beyond any
// exchange of the tests, only there so that a broken test cannot hang.
constexpr auto kGiveUp = std::chrono::seconds(60);
constexpr uint32_t kPollMs = 20;

}  // namespace

ScriptedScale::ScriptedScale(std::vector<Reply> script) : script_(std::move(script)) {
    listener_ = Socket::Create(platform::net::SocketKind::Stream);
    EXPECT_TRUE(listener_.IsValid());
    EXPECT_TRUE(listener_.Bind(Ipv4Endpoint{platform::net::kLoopbackAddress, 0}));
    EXPECT_TRUE(listener_.Listen(4));
    port_ = platform::net::NetToHost16(listener_.LocalEndpoint().value_or(Ipv4Endpoint{}).port);
    EXPECT_NE(port_, 0);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedScale::~ScriptedScale() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedScale::ConnectSettings() const {
    return "CONNECT:127.0.0.1:" + std::to_string(port_);
}

void ScriptedScale::Finish() {
    finishing_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<Bytes> ScriptedScale::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void ScriptedScale::Serve() {
    const Clock::time_point giveUp = Clock::now() + kGiveUp;
    Socket peer;
    while (Clock::now() < giveUp) {
        if (listener_.WaitReadable(kPollMs) == WaitResult::Ready) {
            peer = listener_.Accept();
            break;
        }
        // A connection is made before Finish is called, so by then none will come.
        if (stop_ || finishing_) return;
    }
    if (!peer.IsValid()) return;
    for (size_t i = 0; Clock::now() < giveUp; ++i) {
        Bytes request;
        if (!ReadFrame(peer, request)) return;
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        if (i < script_.size() && !Answer(peer, script_[i])) return;
    }
}

bool ScriptedScale::ReadFrame(Socket& socket, Bytes& frame) {
    const Clock::time_point giveUp = Clock::now() + kGiveUp;
    for (;;) {
        // A request is whole once its length field's count of bytes has come.
        if (pending_.size() >= 5) {
            const size_t size = (pending_[3] | (pending_[4] << 8)) + 7u;
            if (pending_.size() >= size) {
                frame.assign(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(size));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(size));
                return true;
            }
        }
        if (Clock::now() >= giveUp) return false;
        // The library ends the connection when the test is done; stop_ alone does not, so the
        // requests still on their way are read first.
        if (socket.WaitReadable(kPollMs) != WaitResult::Ready) {
            if (stop_) return false;
            continue;
        }
        uint8_t buffer[4096];
        const int n = socket.Receive(buffer, sizeof buffer);
        if (n <= 0) {
            if (!pending_.empty()) ADD_FAILURE() << "a request cut short";
            return false;
        }
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

bool ScriptedScale::Answer(Socket& socket, const Reply& reply) {
    if (reply.reset) {
        socket.CloseWithReset();
        return false;
    }
    for (const Piece& piece : reply.pieces) {
        if (piece.pauseBeforeMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseBeforeMs));
        }
        // A library that has given up may have closed the connection already; what it then
        // misses shows in the test's own checks.
        const int sent = socket.Send(piece.bytes.data(), static_cast<int>(piece.bytes.size()));
        if (sent != static_cast<int>(piece.bytes.size())) return false;
    }
    return true;
}

LogCapture::LogCapture() : file_(dir_.path() + u"zel.log") {
    EXPECT_EQ(SetLibLogPath(platform::ToUtf8(file_).c_str()), 1);
}

LogCapture::~LogCapture() {
    SetLibLogPath(nullptr);
}

std::vector<std::string> LogCapture::Entries() const {
    const std::string text = testsupport::ReadFileBytes(file_);
    static const std::regex stamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\] )");
    std::vector<std::string> entries;
    std::sregex_iterator it(text.begin(), text.end(), stamp);
    const std::sregex_iterator end;
    if (it == end) {
        EXPECT_TRUE(text.empty()) << "an entry without a time stamp";
        return entries;
    }
    EXPECT_EQ(it->position(), 0) << "bytes before the first entry";
    while (it != end) {
        const size_t from = static_cast<size_t>(it->position() + it->length());
        ++it;
        const size_t to = it == end ? text.size() : static_cast<size_t>(it->position());
        entries.push_back(text.substr(from, to - from));
    }
    return entries;
}

std::string Entry(const std::string& text) {
    return text;
}

std::string Entry(const std::string& text, const Bytes& dump) {
    return text + std::string(dump.begin(), dump.end()) + "\r\n";
}

Bytes Frame(uint8_t command, const Bytes& data) {
    Bytes out(kLargeFrameBuffer * 2);
    const uint16_t n = BuildFrame(command, data.data(), static_cast<uint16_t>(data.size()),
                                  out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_GT(n, 0);
    out.resize(n);
    return out;
}

}  // namespace transfertest
