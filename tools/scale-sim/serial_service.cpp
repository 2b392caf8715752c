#include "serial_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace scalesim {
namespace {

constexpr uint32_t kPollMs = 50;
constexpr uint32_t kWriteMs = 2000;
constexpr auto kPartialTimeout = std::chrono::milliseconds(2000);

}  // namespace

bool SerialService::Open(const std::string& link, std::string* error) {
    std::string why;
    terminal_ = platform::PseudoTerminal::Open(&why);
    if (!terminal_) {
        if (error) *error = "serial line: " + why;
        return false;
    }
    if (!link.empty()) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path path(link);
        if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
        ec.clear();
        fs::create_symlink(terminal_->DevicePath(), path, ec);
        if (ec) {
            if (error) *error = "serial link " + link + ": " + ec.message();
            terminal_.reset();
            return false;
        }
        link_ = link;
    }
    return true;
}

void SerialService::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void SerialService::Stop() {
    stop_.Request();
    if (thread_.joinable()) thread_.join();
    if (!link_.empty() && terminal_) {
        // Only our own link goes: another run may have taken the name meanwhile.
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::read_symlink(link_, ec) == fs::path(terminal_->DevicePath())) fs::remove(link_, ec);
        link_.clear();
    }
}

void SerialService::Loop() {
    const std::string label = "scale" + std::to_string(scale_.number());
    const std::string from = terminal_->DevicePath();
    FrameReader reader;
    auto lastBytes = std::chrono::steady_clock::now();
    uint8_t buffer[4096];
    // When the last byte read, and the last byte written, would have crossed a line of baud_:
    // a request is handled once its last byte is in, an answer's bytes appear once they have
    // gone out. Each direction has a line of its own, as on RS-232.
    using Clock = std::chrono::steady_clock;
    const auto byteTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(baud_ > 0 ? 10.0 / baud_ : 0.0));
    Clock::time_point readDone{}, writeDone{};
    auto pace = [&](Clock::time_point& done, size_t bytes) {
        if (baud_ == 0) return;
        done = std::max(done, Clock::now()) + byteTime * static_cast<long>(bytes);
        std::this_thread::sleep_until(done);
    };
    auto handle = [&](Unit unit) {
        if (log_.verbose()) log_.Trace(TraceLine(label, "serial", from, "<-", unit.raw));
        const auto pieces = scale_.Handle(Request{Via::Serial, from, std::move(unit), false});
        SendPieces(pieces, stop_, [&](const Bytes& b) {
            if (log_.verbose()) log_.Trace(TraceLine(label, "serial", from, "->", b));
            pace(writeDone, b.size());
            return terminal_->Write(b.data(), static_cast<int>(b.size()), kWriteMs);
        });
    };
    while (!stop_.Requested()) {
        const int n = terminal_->Read(buffer, sizeof buffer, kPollMs);
        if (n < 0) {
            stop_.WaitFor(kPollMs);
            continue;
        }
        if (n == 0) {
            if (!reader.Empty() && std::chrono::steady_clock::now() - lastBytes > kPartialTimeout) {
                if (auto unit = reader.Flush()) handle(std::move(*unit));
            }
            continue;
        }
        if (baud_ > 0) {
            // The bytes were all there at once; a line would have brought them one by one.
            readDone = std::max(readDone, Clock::now()) + byteTime * n;
        }
        reader.Append(buffer, static_cast<size_t>(n));
        lastBytes = std::chrono::steady_clock::now();
        while (auto unit = reader.Next()) {
            if (baud_ > 0) std::this_thread::sleep_until(readDone);
            handle(std::move(*unit));
        }
    }
}

}  // namespace scalesim
