/*
 * Builds one unit per configured scale, a Scale with up to three services around it, and runs them
 * as a whole. Start opens every unit before any service starts, so a failure on a later scale
 * leaves nothing running. After that the services call their scale from their own threads, while
 * Execute turns text lines into dumps, clears and option changes on the same scales. A unit's
 * index in units_ is also its scale number and its index in options_.scales, so the three must
 * stay in step.
 */
#include "simulator.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform_testing/pseudo_terminal.h"

namespace scalesim {
namespace {

// Tries of a free TCP port whose number is also free for UDP.
constexpr int kPortTries = 50;

// Splits at white space only. There is no quoting, so a path with a space in it becomes two words,
// and a blank line gives none.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string OkLine(const char* command) {
    tooljson::Value v = tooljson::Value::Object();
    v.Set("event", "ok");
    v.Set("command", command);
    return tooljson::Serialize(v);
}

std::string ErrorLine(const std::string& message) {
    tooljson::Value v = tooljson::Value::Object();
    v.Set("event", "error");
    v.Set("message", message);
    return tooljson::Serialize(v);
}

}  // namespace

Simulator::Unit::~Unit() {
    serial.reset();
    udp.reset();
    tcp.reset();
}

// log_ reads the flag from options_, not from the parameter, which has been moved from by then.
// This needs options_ to stay declared before log_.
Simulator::Simulator(Options options) : options_(std::move(options)), log_(options_.verbose) {}

// Opens the sockets the configuration asks for without starting them. On failure the unit may
// still hold a TCP service, so the caller has to discard it.
bool Simulator::OpenNetwork(Unit& unit, const ScaleConfig& c, std::string* error) {
    const bool same = c.udpMode == UdpMode::SameAsTcp;
    if (!c.tcpPort) {
        if (c.udpMode == UdpMode::Off) return true;
        unit.udp = std::make_unique<UdpService>(*unit.scale, log_);
        // With no TCP port to share, the same-as-TCP mode binds port 0 and lets the system choose.
        return unit.udp->Bind(c.address, same ? 0 : c.udpPort, error);
    }
    // A scale takes its UDP polls on the number of its TCP port: with a free port chosen, take
    // one that is free for both.
    const int tries = same && *c.tcpPort == 0 ? kPortTries : 1;
    for (int t = 0; t < tries; ++t) {
        unit.tcp = std::make_unique<TcpService>(*unit.scale, log_);
        if (!unit.tcp->Listen(c.address, *c.tcpPort, error)) return false;
        if (c.udpMode == UdpMode::Off) return true;
        unit.udp = std::make_unique<UdpService>(*unit.scale, log_);
        if (unit.udp->Bind(c.address, same ? unit.tcp->port() : c.udpPort, error)) return true;
        // Both are given up, so that the next round listens on a newly chosen TCP port. After the
        // last round, error holds what the last UDP bind reported.
        unit.udp.reset();
        unit.tcp.reset();
    }
    return false;
}

bool Simulator::Start(std::string* error) {
    if (started_) return true;
    if (!sockets_.Started()) {
        if (error) *error = "the socket library did not start";
        return false;
    }
    for (size_t n = 0; n < options_.scales.size(); ++n) {
        const ScaleConfig& c = options_.scales[n];
        auto unit = std::make_unique<Unit>();
        unit->scale = std::make_unique<Scale>(n, c, options_.maxRequests);
        std::string why;
        if (!OpenNetwork(*unit, c, &why)) {
            if (error) *error = c.name + ": " + why;
            // Destroys the units opened so far; the one in progress goes with its local pointer.
            units_.clear();
            return false;
        }
        // Auto leaves the serial line out where pseudo-terminals are not available, while On tries
        // regardless and makes Start fail if the line cannot open.
        const bool serial = c.serial == SerialMode::On ||
                            (c.serial == SerialMode::Auto && platform::PseudoTerminal::Available());
        if (serial) {
            unit->serial = std::make_unique<SerialService>(*unit->scale, log_, c.serialBaud);
            if (!unit->serial->Open(c.serialLink, &why)) {
                if (error) *error = c.name + ": " + why;
                units_.clear();
                return false;
            }
        }
        // The ports come from the services, not the configuration, where 0 stands for a free port.
        // They are set before any thread runs, so a dump made while serving has them.
        unit->scale->SetEndpoints(
            unit->tcp ? std::optional<uint16_t>(unit->tcp->port()) : std::nullopt,
            unit->udp ? std::optional<uint16_t>(unit->udp->port()) : std::nullopt,
            unit->serial ? std::optional<std::string>(unit->serial->path()) : std::nullopt);
        units_.push_back(std::move(unit));
    }
    for (auto& u : units_) {
        if (u->tcp) u->tcp->Start();
        if (u->udp) u->udp->Start();
        if (u->serial) u->serial->Start();
    }
    started_ = true;
    return true;
}

void Simulator::Stop() {
    // Every thread is told first, so that they all end within one poll.
    for (auto& u : units_) {
        if (u->tcp) u->tcp->RequestStop();
        if (u->udp) u->udp->RequestStop();
        if (u->serial) u->serial->RequestStop();
    }
    // units_ is kept, so the scales can still be dumped after their services have ended.
    for (auto& u : units_) {
        if (u->tcp) u->tcp->Stop();
        if (u->udp) u->udp->Stop();
        if (u->serial) u->serial->Stop();
    }
}

// Throws std::out_of_range for an index past the last unit, as UdpPort and SerialPath do; nullopt
// means that the scale has no such service.
std::optional<uint16_t> Simulator::TcpPort(size_t n) const {
    const auto& u = *units_.at(n);
    return u.tcp ? std::optional<uint16_t>(u.tcp->port()) : std::nullopt;
}

std::optional<uint16_t> Simulator::UdpPort(size_t n) const {
    const auto& u = *units_.at(n);
    return u.udp ? std::optional<uint16_t>(u.udp->port()) : std::nullopt;
}

std::optional<std::string> Simulator::SerialPath(size_t n) const {
    const auto& u = *units_.at(n);
    return u.serial ? std::optional<std::string>(u.serial->path()) : std::nullopt;
}

std::vector<std::string> Simulator::StartupLines() const {
    std::vector<std::string> lines;
    for (size_t n = 0; n < units_.size(); ++n) {
        const ScaleConfig& c = options_.scales[n];
        tooljson::Value v = tooljson::Value::Object();
        v.Set("event", "scale");
        v.Set("scale", n);
        v.Set("name", c.name);
        v.Set("address", c.address);
        const auto tcp = TcpPort(n);
        const auto udp = UdpPort(n);
        const auto serial = SerialPath(n);
        v.Set("tcp", tcp ? tooljson::Value(*tcp) : tooljson::Value());
        v.Set("udp", udp ? tooljson::Value(*udp) : tooljson::Value());
        v.Set("serial", serial ? tooljson::Value(*serial) : tooljson::Value());
        // The link is reported only when the line was opened: under Auto a configured link may
        // have gone unused.
        if (!c.serialLink.empty() && serial) v.Set("serial_link", c.serialLink);
        lines.push_back(tooljson::Serialize(v));
    }
    tooljson::Value ready = tooljson::Value::Object();
    ready.Set("event", "ready");
    ready.Set("scales", units_.size());
    lines.push_back(tooljson::Serialize(ready));
    return lines;
}

// A number that matches no unit gives an empty list, not an error.
tooljson::Value Simulator::Dump(std::optional<size_t> scale) const {
    tooljson::Value scales = tooljson::Value::Array();
    for (size_t n = 0; n < units_.size(); ++n) {
        if (!scale || *scale == n) scales.Append(units_[n]->scale->Dump());
    }
    tooljson::Value d = tooljson::Value::Object();
    d.Set("scales", std::move(scales));
    return d;
}

std::string Simulator::DumpLine(const char* event, std::optional<size_t> scale) const {
    tooljson::Value v = tooljson::Value::Object();
    v.Set("event", event);
    v.Set("scales", Dump(scale)["scales"]);
    return tooljson::Serialize(v);
}

bool Simulator::WriteDump(const std::string& path, std::string* error) const {
    // Written beside the target and renamed over it, so that a reader never sees half a dump.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << tooljson::Serialize(Dump()) << "\n";
        // Closed before the test, because buffered bytes may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            if (error) *error = "cannot write " + temporary;
            return false;
        }
    }
    // std::rename does not replace an existing file on every platform, Windows among them, so the
    // old dump goes first. The result is ignored, as there may be no old dump.
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot rename " + temporary + " to " + path;
        return false;
    }
    return true;
}

// Numbers count from 0: with two scales "0" and "1" are taken, and "2" gives nullopt. "all"
// succeeds even with no units, as an empty list.
std::optional<std::vector<size_t>> Simulator::SelectScales(const std::string& word) const {
    std::vector<size_t> all;
    for (size_t n = 0; n < units_.size(); ++n) all.push_back(n);
    if (word == "all") return all;
    const auto n = ParseUnsigned(word, 1u << 20);
    if (!n || *n >= units_.size()) return std::nullopt;
    return std::vector<size_t>{static_cast<size_t>(*n)};
}

// quit is only ever set to true here, so the caller must start it at false.
std::string Simulator::Execute(const std::string& line, bool& quit) {
    const auto words = Words(line);
    if (words.empty()) return {};
    const std::string& command = words[0];
    if (command == "quit" || command == "exit") {
        quit = true;
        return {};
    }
    if (command == "ping") return R"({"event":"pong"})";
    if (command == "help") {
        const std::string help = HelpText();
        // Help is plain text and goes to standard error, apart from the JSON line that is
        // returned.
        std::fwrite(help.data(), 1, help.size(), stderr);
        std::fflush(stderr);
        return OkLine("help");
    }
    if (command == "dump") {
        if (words.size() > 2) return ErrorLine("dump takes at most a path");
        if (words.size() == 2) {
            std::string error;
            if (!WriteDump(words[1], &error)) return ErrorLine(error);
            tooljson::Value v = tooljson::Value::Object();
            v.Set("event", "ok");
            v.Set("command", "dump");
            v.Set("file", words[1]);
            return tooljson::Serialize(v);
        }
        if (!options_.dumpFile.empty()) {
            std::string error;
            // Failing to write the configured file is only logged, since the dump itself is still
            // returned. With a path in the command, the file is the answer and its failure is the
            // reply.
            if (!WriteDump(options_.dumpFile, &error)) log_.Error(error);
        }
        return DumpLine("dump");
    }
    if (command == "clear") {
        if (words.size() > 2) return ErrorLine("clear takes at most a scale");
        const auto scales = SelectScales(words.size() == 2 ? words[1] : "all");
        // words[1] exists here: without it the selection was "all", which cannot fail.
        if (!scales) return ErrorLine("no scale " + words[1]);
        for (const size_t n : *scales) units_[n]->scale->Clear();
        return OkLine("clear");
    }
    if (command == "set") {
        if (words.size() < 3) return ErrorLine("set SCALE OPTION [VALUE]...");
        const auto scales = SelectScales(words[1]);
        if (!scales) return ErrorLine("no scale " + words[1]);
        // Each option name is followed by its value, unless it is a flag without one.
        std::vector<std::pair<std::string, std::optional<std::string>>> changes;
        // All words are parsed before a scale is touched, so a missing value changes nothing. For
        // example, "set 0 --x=5 y on" gives the pairs x, 5 and y, on.
        for (size_t i = 2; i < words.size(); ++i) {
            std::string name = words[i];
            if (name.rfind("--", 0) == 0) name = name.substr(2);
            std::optional<std::string> value;
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                // An empty value after the equals sign is still a value, unlike a flag standing
                // alone, which has none.
                value = name.substr(eq + 1);
                name.resize(eq);
            } else {
                const bool flag = ScaleOptionTakesValue(name) == false;
                const bool nextIsSwitch =
                    i + 1 < words.size() && (words[i + 1] == "on" || words[i + 1] == "off");
                // A flag takes the next word only if it is "on" or "off"; otherwise that word is
                // read as the next option name.
                if (!flag || nextIsSwitch) {
                    if (i + 1 >= words.size()) return ErrorLine("--" + name + " needs a value");
                    value = words[++i];
                }
            }
            changes.emplace_back(std::move(name), std::move(value));
        }
        for (const size_t n : *scales) {
            const std::string error = units_[n]->scale->Set(changes);
            // Scale::Set takes the list whole or not at all, but for one scale: those earlier in
            // the selection keep their changes when a later one refuses.
            if (!error.empty()) return ErrorLine(error);
        }
        return OkLine("set");
    }
    return ErrorLine("unknown command '" + command + "' (dump, set, clear, ping, quit, help)");
}

}  // namespace scalesim
