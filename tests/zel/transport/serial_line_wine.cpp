// The test line under Wine: wine_serial_peer.py, on the host, holds a pseudo terminal behind a
// COM port of the Wine prefix and runs this program with its standard input and output
// connected to the peer. A request is one line on standard output beginning "@@serial "; the
// answer is one line on standard input. Without the peer (TAVRIX_SERIAL_PEER unset) there is
// no line.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "platform/unicode.h"
#include "serial_line.h"

namespace serialtest {
namespace {

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::optional<std::string> Env(std::u16string_view name) {
    const auto value = platform::GetEnvironment(name);
    if (!value || value->empty()) return std::nullopt;
    return platform::ToUtf8(*value);
}

class PeerLine : public TestLine {
  public:
    explicit PeerLine(std::string name) : name_(std::move(name)) {}

    std::string ComName() const override { return name_; }
    std::string NotSerialName() const override {
        return Env(u"TAVRIX_SERIAL_PEER_NOT_SERIAL").value_or("COM13");
    }
    std::string MissingName() const override {
        return Env(u"TAVRIX_SERIAL_PEER_MISSING").value_or("COM14");
    }

    void Send(std::string_view bytes, bool settle) override {
        Ask("send " + Hex(bytes) + (settle ? " 1" : " 0"));
    }
    std::string Receive(size_t count, int waitMs) override {
        const std::string answer =
            Ask("recv " + std::to_string(count) + " " + std::to_string(waitMs));
        return answer == "-" ? std::string() : Unhex(answer);
    }
    void Discard() override { Ask("discard"); }
    LineState State() override {
        std::istringstream in(Ask("state"));
        LineState s;
        int rtsCts = 0, odd = 0, stick = 0;
        in >> s.baudRate >> s.stopBits >> rtsCts >> odd >> stick;
        s.rtsCts = rtsCts != 0;
        s.parityOdd = odd != 0;
        s.parityStick = stick != 0;
        return s;
    }
    bool HeldByAPort() override { return Ask("held") == "1"; }
    bool HangUp() override { return false; }

  private:
    std::string Ask(const std::string& request) {
        std::lock_guard guard(lock_);
        std::cout.flush();
        std::fflush(stdout);
        std::cout << "\n@@serial " << request << std::endl;
        std::string answer;
        std::getline(std::cin, answer);
        while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n'))
            answer.pop_back();
        return answer;
    }

    std::string name_;
    std::mutex lock_;
};

}  // namespace

std::unique_ptr<TestLine> OpenTestLine(std::string* why) {
    const auto name = Env(u"TAVRIX_SERIAL_PEER");
    if (!name) {
        if (why) {
            *why =
                "no pseudo terminal stands behind a COM port here; the serial tests run "
                "under wine_serial_peer.py (ctest: zel_connector_serial_wine)";
        }
        return nullptr;
    }
    return std::make_unique<PeerLine>(*name);
}

bool LocalLine() {
    return false;
}

}  // namespace serialtest
