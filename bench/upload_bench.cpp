// make bench: what a goods upload costs, each target of the upload beside its measured value.
//  1. The add-in alone (the emulator, PortType 9): one table of 1,000, 10,000 and 100,000 goods
//     in one call each, their rates and the peak memory of the largest; 10,000 goods in
//     packages of ten. Timed inside the add-in's method: the host stand-in's making of the
//     parameters' variants and reading them back (a copy of the table each way) is the host's
//     work, shown beside.
//  2. The upload through the whole stack (host call -> add-in -> scale library -> TCP -> the
//     simulator's acknowledgement) for 10,000 goods in packages of 10, 100 and 200, beside a
//     minimal client that sends the very frames the library sent over one TCP connection to
//     the same simulator and waits for each acknowledgement: the protocol's limit on this
//     machine. Rounds of the two alternate; the median of their ratios tells what the stack
//     adds. The same against a scale that takes 2 ms to acknowledge.
//  3. A serial line paced at 57600 baud: the stack's time beside the time the line itself takes
//     for the bytes that crossed it.
//  4. 1, 8 and 64 devices at once, one driver object and one simulated scale each, each on a
//     thread of its own.
// It runs with the registry naming the build's scale library (bench/run.sh prepares that).
// Arguments name the parts to run (addin, memory, packages, stack, delay, serial, many); none
// runs all.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "options.h"
#include "platform/serial_device.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "platform_testing/process_memory.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "simulator.h"
#include "v8host_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using v8host::Value;

constexpr int kStackGoods = 10000;
constexpr int kParseGoods = 100000;
constexpr uint32_t kAnswerMs = 5000;
// Rounds of the add-in alone, each part keeping its best: a round takes milliseconds, and a
// virtual machine's cores slow down and speed up for spells of seconds, so the rounds go on
// for a few seconds at least, until some of them have met the machine at its usual speed.
constexpr int kRounds = 15;
constexpr double kRoundsAtLeastSeconds = 4.0;

// Rounds of the stack beside the minimal client: single rounds vary by several percent on a
// loaded machine, and the median of more of them by less.
constexpr int kComparedRounds = 9;
constexpr uint32_t kSlowAckMs = 2;
constexpr int kSlowGoods = 300;
constexpr uint32_t kLineBaud = 57600;
constexpr int kLineGoods = 100;
constexpr int kManyGoods = 200;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}
// Whether another round is due: fewer than kRounds so far, or less than the time above.
bool MoreRounds(int done, Clock::time_point start) {
    return done < kRounds || Seconds(start, Clock::now()) < kRoundsAtLeastSeconds;
}

double MiB(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Each target of the upload beside its measured value; printed together at the end.
struct Target {
    std::string what;
    std::string measured;
    bool met = false;
};
std::vector<Target> gTargets;

void Judge(std::string what, std::string measured, bool met) {
    gTargets.push_back({std::move(what), std::move(measured), met});
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::u16string U(const std::string& utf8) {
    return platform::FromUtf8(utf8);
}

// Goods item n as the host sends it: Russian names, weighed and piece goods, most with a
// composition text.
std::u16string GoodsRecord(int n) {
    static const char* const kWeighed[] = {"Сыр Российский", "Колбаса Докторская",
                                           "Яблоки Антоновка", "Говядина вырезка",
                                           "Конфеты «Белочка»"};
    static const char* const kPiece[] = {"Хлеб Бородинский", "Молоко 3,2% 1 л", "Кефир 1% 0,5 л",
                                         "Сок яблочный 1 л", "Шоколад горький"};
    const bool weighed = n % 2 == 0;
    const std::string name =
        std::string(weighed ? kWeighed[n % 5] : kPiece[n % 5]) + " №" + std::to_string(n);
    const std::string description =
        n % 3 == 0 ? "" : "Состав: молоко, соль, закваска, фермент; партия " + std::to_string(n);
    const std::string price = std::to_string(50 + n % 4000) + "," + std::to_string(10 + n % 90);
    return U("<Record PLU=\"" + std::to_string(n) + "\" Name=\"" + name + "\" Description=\"" +
             description + "\" Code=\"" + std::to_string(100000 + n) + "\" Price=\"" + price +
             "\" ShelfLife=\"" + std::to_string(n % 30) + "\" IsWeightGoods=\"" +
             (weighed ? "true" : "false") + "\"/>");
}

std::u16string Table(int first, int count) {
    std::u16string table = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Table>";
    for (int n = first; n < first + count; ++n) table += GoodsRecord(n);
    return table + u"</Table>";
}

// One driver object, set up as the host sets it up; every failure ends the bench.
class Driver {
  public:
    // `portNumber`: the COM port's number, for PortType 0.
    Driver(const std::u16string& addin, int32_t portType, uint16_t tcpPort,
           const std::u16string& portNumber = u"0")
        : session_(addin) {
        if (!session_.Create(u"T_TavrixLBSDrv"))
            Fail("cannot start the add-in: " + session_.LastError());
        Set(u"Debuge", Value::Bool(false));
        Set(u"PortType", Value::Int32(portType));
        Set(u"IP", Value::WStr(u"127.0.0.1"));
        Set(u"TCPPort", Value::WStr(U(std::to_string(tcpPort))));
        Set(u"PortNumber", Value::WStr(portNumber));
        Set(u"Timeout", Value::Int32(300));
        Set(u"FPriceDelim", Value::Int32(2));
        Set(u"PLUArticleSelect", Value::Int32(0));
        deviceId_ = Expect(u"Open", {Value::Empty()}).params.at(0);
        // Lets the connect message run before anything is measured.
        session_.Call(u"GetVersion", {});
    }

    // The seconds inside the add-in's UploadGoods (without the host stand-in's making and
    // reading back of the parameters' variants, which a host does its own way).
    double Upload(const std::u16string& table, const std::u16string& status) {
        return Upload(Value::WStr(table), status);
    }
    // A table already made a host value, so that its copy is not counted in the call.
    double Upload(Value table, const std::u16string& status) {
        std::vector<Value> args;
        args.push_back(deviceId_);
        args.push_back(std::move(table));
        args.push_back(Value::WStr(status));
        return std::chrono::duration<double>(Expect(u"UploadGoods", std::move(args)).inAddin)
            .count();
    }
    void Close() { Expect(u"Close", {deviceId_}); }

  private:
    void Set(std::u16string_view name, Value value) {
        Expect(u"SetParameter", {Value::WStr(std::u16string(name)), std::move(value)});
    }
    v8host::CallResult Expect(std::u16string_view method, std::vector<Value> args) {
        v8host::CallResult result = session_.Call(method, std::move(args));
        if (!result.called || !result.ok) Fail(platform::ToUtf8(method) + ": not called");
        if (result.ret == Value::Bool(false)) {
            const v8host::CallResult last = session_.Call(u"GetLastError", {Value::Empty()});
            Fail(platform::ToUtf8(method) + " failed: " + std::to_string(last.ret.integer) + " " +
                 platform::ToUtf8(last.params.at(0).wstr));
        }
        return result;
    }

    v8host::HostSession session_;
    Value deviceId_;
};

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

tooljson::Value ScaleDump(const scalesim::Simulator& sim, size_t scale = 0) {
    return sim.Dump(scale)["scales"][0];
}

// The data of every CMD_TCP_DFILE the scale received, checked to have been acknowledged.
std::vector<std::vector<uint8_t>> ReceivedChunks(const scalesim::Simulator& sim, size_t scale = 0) {
    const tooljson::Value dump = ScaleDump(sim, scale);
    std::vector<std::vector<uint8_t>> chunks;
    for (const tooljson::Value& request : dump["requests"].Items()) {
        if (request["name"].AsString() != "CMD_TCP_DFILE") continue;
        if (request["answer"].AsString() != "CMD_TCP_ACK_DFILE") Fail("a chunk was refused");
        chunks.push_back(FromHex(request["data"].AsString()));
    }
    return chunks;
}

size_t HeldRecords(const scalesim::Simulator& sim, size_t scale = 0) {
    return ScaleDump(sim, scale)["plu"].size();
}

// The protocol's limit: one connection, each frame written whole, then its answer awaited.
class MinimalClient {
  public:
    MinimalClient(uint16_t port, const std::vector<std::vector<uint8_t>>& chunks) {
        for (const std::vector<uint8_t>& chunk : chunks) {
            std::vector<uint8_t> frame(chunk.size() + kFrameOverhead);
            if (BuildFrame(CMD_TCP_DFILE, chunk.data(), static_cast<uint16_t>(chunk.size()),
                           frame.data(), static_cast<uint32_t>(frame.size())) != frame.size()) {
                Fail("a frame could not be built");
            }
            frames_.push_back(std::move(frame));
        }
        socket_ = platform::net::Socket::Create(platform::net::SocketKind::Stream);
        if (!socket_.IsValid() ||
            !socket_.Connect({platform::net::kLoopbackAddress, platform::net::HostToNet16(port)})) {
            Fail("the minimal client cannot connect");
        }
    }

    // Frames [from, to), each answered; the seconds it took.
    double Send(size_t from, size_t to) {
        const Clock::time_point start = Clock::now();
        for (size_t i = from; i < to; ++i) {
            const std::vector<uint8_t>& frame = frames_.at(i);
            if (socket_.Send(frame.data(), static_cast<int>(frame.size())) !=
                static_cast<int>(frame.size())) {
                Fail("the minimal client cannot send");
            }
            uint32_t count = 0;
            for (;;) {
                if (socket_.WaitReadable(kAnswerMs) != platform::net::WaitResult::Ready) {
                    Fail("no acknowledgement came");
                }
                const int n = socket_.Receive(answer_.data() + count,
                                              static_cast<int>(answer_.size() - count));
                if (n <= 0) Fail("the simulator closed the connection");
                count += static_cast<uint32_t>(n);
                if (CheckFrame(answer_.data(), &count) == 1) break;
            }
            uint8_t command = 0;
            int32_t ok = 0;
            const uint16_t size = static_cast<uint16_t>(answer_[3] | (answer_[4] << 8)) + 7;
            ParseFrame(answer_.data(), size, &command, nullptr, &ok);
            if (ok != 1 || command != CMD_TCP_ACK_DFILE) Fail("the chunk was not acknowledged");
        }
        return Seconds(start, Clock::now());
    }

  private:
    std::vector<std::vector<uint8_t>> frames_;
    platform::net::Socket socket_;
    std::vector<uint8_t> answer_ = std::vector<uint8_t>(kLargeFrameBuffer);
};

std::vector<std::u16string> Packages(int goods, int package) {
    std::vector<std::u16string> packages;
    for (int first = 1; first <= goods; first += package) {
        packages.push_back(Table(first, std::min(package, goods + 1 - first)));
    }
    return packages;
}

struct UploadTimes {
    double wall = 0;     // the host's calls as a whole
    double inAddin = 0;  // of which inside the add-in's method
};

// Packages [from, to) in turn, the table's last marked as such; the seconds it took.
UploadTimes UploadRange(Driver& driver, const std::vector<std::u16string>& packages, size_t from,
                        size_t to) {
    UploadTimes times;
    const Clock::time_point start = Clock::now();
    for (size_t i = from; i < to; ++i) {
        times.inAddin += driver.Upload(packages[i], i + 1 == packages.size() ? u"LAST" : u"");
    }
    times.wall = Seconds(start, Clock::now());
    return times;
}

// Every package in turn.
UploadTimes UploadAll(Driver& driver, const std::vector<std::u16string>& packages) {
    return UploadRange(driver, packages, 0, packages.size());
}

scalesim::Simulator& StartSimulator(std::unique_ptr<scalesim::Simulator>& sim,
                                    std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--max-requests", "100000"});
    scalesim::ParseResult parsed = scalesim::ParseCommandLine(arguments);
    if (!parsed.ok) Fail(parsed.error);
    sim = std::make_unique<scalesim::Simulator>(parsed.options);
    std::string error;
    if (!sim->Start(&error)) Fail("the simulator cannot start: " + error);
    return *sim;
}

void Clear(scalesim::Simulator& sim) {
    bool quit = false;
    sim.Execute("clear", quit);
}

// One table of 100,000 goods in one call: its time and peak memory (bench part "memory", also
// a part of "addin").
void AddinMemory(const std::u16string& addin) {
    std::printf(
        "== The add-in alone, parsing and packing without a scale (emulator, PortType 9)\n");
    {
        Driver driver(addin, 9, 0);
        Value table = Value::WStr(Table(1, kParseGoods));
        const size_t tableBytes = table.wstr.size() * sizeof(char16_t);
        const std::optional<platform::ProcessMemory> before = platform::QueryProcessMemory();
        const bool peakFromHere = platform::ResetPeakResident();
        const Clock::time_point start = Clock::now();
        const double seconds = driver.Upload(std::move(table), u"LAST");
        const double whole = Seconds(start, Clock::now());
        const std::optional<platform::ProcessMemory> after = platform::QueryProcessMemory();
        std::printf(
            "   %d goods in one table (%.1f MiB of UTF-16 text): %.3f s in the add-in, %.0f "
            "records/s (%.3f s with the host stand-in's copies of the table into its variant "
            "and back)\n",
            kParseGoods, MiB(tableBytes), seconds, kParseGoods / seconds, whole);
        if (before && after) {
            const uint64_t above =
                after->peakResident > before->resident ? after->peakResident - before->resident : 0;
            std::printf(
                "   peak resident memory %s: %.1f MiB, %.1f MiB above the %.1f MiB "
                "resident before the call (which held the table once; the host's "
                "variant holds a second copy)\n",
                peakFromHere ? "during the call" : "of the process", MiB(after->peakResident),
                MiB(above), MiB(before->resident));
            // The host's variant: the host stand-in makes it during the call, where the host
            // holds it before (and the memory manager's copy is one more of the table).
            const uint64_t variant = tableBytes + sizeof(char16_t);
            const uint64_t own = above > variant ? above - variant : 0;
            std::printf(
                "   of which the host stand-in's variant of the table, made in the call: %.1f "
                "MiB; the add-in's own: %.1f MiB\n",
                MiB(variant), MiB(own));
            const double times = static_cast<double>(own) / static_cast<double>(tableBytes);
            Judge(
                "peak memory of that call above what was held (the host's variant too) <= 2x the "
                "table",
                Format("%.1fx", times) + " (" + Format("%.1f MiB", MiB(own)) + " for " +
                    Format("%.1f MiB", MiB(tableBytes)) + ")",
                peakFromHere && times <= 2.0);
        }
        driver.Close();
    }
}

void AddinRates(const std::u16string& addin) {
    // The sizes take turns, round after round, and each keeps its best: a spell of load on the
    // machine meets all of them alike.
    const int sizes[] = {1000, 10000, kParseGoods};
    std::vector<std::u16string> tables;
    for (const int goods : sizes) tables.push_back(Table(1, goods));
    std::vector<double> rates(std::size(sizes), 0.0);
    Driver driver(addin, 9, 0);
    int rounds = 0;
    for (const Clock::time_point start = Clock::now(); MoreRounds(rounds, start); ++rounds) {
        for (size_t k = 0; k < std::size(sizes); ++k) {
            const double seconds = driver.Upload(Value::WStr(tables[k]), u"LAST");
            rates[k] = std::max(rates[k], sizes[k] / seconds);
        }
    }
    driver.Close();
    for (size_t k = 0; k < std::size(sizes); ++k) {
        std::printf("   %6d goods in one table: %9.0f records/s (best of %d rounds)\n", sizes[k],
                    rates[k], rounds);
    }
    // The table's first call, which also measures the peak memory, stands apart: the time is
    // judged by the best of the rounds, as the rates are.
    const double largest = sizes[std::size(sizes) - 1] / rates.back();
    Judge("parse and pack of 100,000 goods in one table <= 0.15 s",
          Format("%.3f s (best of the rounds)", largest), largest <= 0.15);
    const double spread = *std::max_element(rates.begin(), rates.end()) /
                          *std::min_element(rates.begin(), rates.end());
    Judge("rates at 1,000, 10,000 and 100,000 goods agree within 10%",
          Format("fastest %.2fx the slowest", spread), spread <= 1.10);
}

// The add-in alone in packages of ten (bench part "packages", also a part of "addin").
void AddinPackages(const std::u16string& addin) {
    Driver driver(addin, 9, 0);
    const std::vector<std::u16string> packages = Packages(kStackGoods, 10);
    double best = 0, bestWhole = 0;
    int rounds = 0;
    for (const Clock::time_point start = Clock::now(); MoreRounds(rounds, start); ++rounds) {
        const UploadTimes times = UploadAll(driver, packages);
        best = std::max(best, kStackGoods / times.inAddin);
        bestWhole = std::max(bestWhole, kStackGoods / times.wall);
    }
    std::printf(
        "   %d goods in packages of 10: %.0f records/s in the add-in (best of %d); %.0f records/s "
        "with the host stand-in's calls\n",
        kStackGoods, best, rounds, bestWhole);
    Judge("the add-in alone, packages of 10 >= 1,000,000 records/s", Format("%.0f records/s", best),
          best >= 1e6);
    driver.Close();
}

// Rounds of the whole stack and the minimal client side by side against one simulator; the
// median ratio of their rates.
double StackAgainstClient(const std::u16string& addin, scalesim::Simulator& sim, int goods,
                          int package, const char* label) {
    const uint16_t port = sim.TcpPort(0).value_or(0);
    const std::vector<std::u16string> packages = Packages(goods, package);
    // The client sends the frames the stack sent: taken from a first upload of the table.
    std::vector<std::vector<uint8_t>> chunks;
    {
        Clear(sim);
        Driver driver(addin, 1, port);
        UploadAll(driver, packages);
        driver.Close();
        chunks = ReceivedChunks(sim);
        if (chunks.size() != static_cast<size_t>(goods) ||
            HeldRecords(sim) != static_cast<size_t>(goods)) {
            Fail("the scale did not get every record from the stack");
        }
    }
    // In each round both send the whole table, a slice at a time and taking turns to go first,
    // so that a spell of a slower machine (they last a second or more here) meets both alike.
    constexpr size_t kSlices = 10;
    const size_t packagesPerSlice = (packages.size() + kSlices - 1) / kSlices;
    std::vector<double> ratios;
    for (int round = 1; round <= kComparedRounds; ++round) {
        Clear(sim);
        Driver driver(addin, 1, port);
        MinimalClient client(port, chunks);
        double stackSeconds = 0;
        double clientSeconds = 0;
        for (size_t slice = 0; slice * packagesPerSlice < packages.size(); ++slice) {
            const size_t from = slice * packagesPerSlice;
            const size_t to = std::min(packages.size(), from + packagesPerSlice);
            const size_t firstRecord = from * static_cast<size_t>(package);
            const size_t endRecord = std::min(chunks.size(), to * static_cast<size_t>(package));
            const auto stack = [&] {
                stackSeconds += UploadRange(driver, packages, from, to).wall;
            };
            const auto minimal = [&] { clientSeconds += client.Send(firstRecord, endRecord); };
            if ((slice + static_cast<size_t>(round)) % 2 == 0) {
                stack();
                minimal();
            } else {
                minimal();
                stack();
            }
        }
        driver.Close();
        if (HeldRecords(sim) != static_cast<size_t>(goods)) {
            Fail("the scale did not get every record");
        }
        const double stackRate = goods / stackSeconds;
        const double protocolRate = static_cast<double>(chunks.size()) / clientSeconds;
        ratios.push_back(stackRate / protocolRate);
        std::printf(
            "   %s, packages of %3d, round %d (%zu slices, taking turns): whole stack %8.0f "
            "records/s (%zu UploadGoods calls); minimal client, the same %zu frames on one "
            "connection: %8.0f records/s; ratio %.3f\n",
            label, package, round, kSlices, stackRate, packages.size(), chunks.size(), protocolRate,
            ratios.back());
    }
    return Median(ratios);
}

void WholeStack(const std::u16string& addin) {
    std::printf("== The upload through the whole stack against the protocol's limit\n");
    std::unique_ptr<scalesim::Simulator> owner;
    scalesim::Simulator& sim = StartSimulator(owner, {"--serial", "off"});
    for (const int package : {10, 100, 200}) {
        const double median = StackAgainstClient(addin, sim, kStackGoods, package, "TCP");
        Judge("whole stack >= 95% of the minimal client, 10,000 goods in packages of " +
                  std::to_string(package),
              Format("%.1f%%", 100.0 * median) + " (median of " + std::to_string(kComparedRounds) +
                  ")",
              median >= 0.95);
    }
}

void SlowScale(const std::u16string& addin) {
    std::printf("== A scale that takes %u ms to acknowledge (the simulator's delay fault)\n",
                kSlowAckMs);
    std::unique_ptr<scalesim::Simulator> owner;
    scalesim::Simulator& sim =
        StartSimulator(owner, {"--serial", "off", "--delay", std::to_string(kSlowAckMs)});
    const double median = StackAgainstClient(addin, sim, kSlowGoods, 10, "2 ms acks");
    Judge("with 2 ms acknowledgements, the stack within 1% of the minimal client",
          Format("%.1f%%", 100.0 * median) + " (median of " + std::to_string(kComparedRounds) + ")",
          median >= 0.99);
}

// Names the pseudo-terminal COM7 in the bench's registry for as long as it lives.
class SerialRegistration {
  public:
    static constexpr const char16_t* kNumber = u"7";
    explicit SerialRegistration(const std::string& device) {
        const std::optional<std::u16string> path = platform::GetEnvironment(u"TAVRIX_REGISTRY");
        if (!path) Fail("no registry file");
        path_ = platform::ToUtf8(*path);
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        if (!file) Fail("the registry file cannot be read");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            saved_.append(buffer, n);
        std::fclose(file);
        Write(saved_ + "\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n\"" + device +
              "\"=\"COM7\"\r\n");
    }
    ~SerialRegistration() { Write(saved_); }
    SerialRegistration(const SerialRegistration&) = delete;
    SerialRegistration& operator=(const SerialRegistration&) = delete;

  private:
    void Write(const std::string& text) const {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            Fail("the registry file cannot be written");
        }
        std::fclose(file);
    }
    std::string path_;
    std::string saved_;
};

// The minimal client on the serial line: each frame written whole, then its answer awaited.
// The seconds it took.
double MinimalSerialClient(const std::vector<std::vector<uint8_t>>& chunks) {
    platform::SerialDevice device;
    // Each read returns once a byte is there, or after the answer's time.
    const platform::SerialTimeouts timeouts{platform::kSerialTimeoutMax,
                                            platform::kSerialTimeoutMax, kAnswerMs, 0, kAnswerMs};
    platform::SerialLine line;
    line.baudRate = kLineBaud;
    if (device.Open("COM7", timeouts, line) != platform::SerialOpenResult::Opened) {
        Fail("the minimal client cannot open the serial line");
    }
    std::vector<std::vector<uint8_t>> frames;
    for (const std::vector<uint8_t>& chunk : chunks) {
        std::vector<uint8_t> frame(chunk.size() + kFrameOverhead);
        BuildFrame(CMD_TCP_DFILE, chunk.data(), static_cast<uint16_t>(chunk.size()), frame.data(),
                   static_cast<uint32_t>(frame.size()));
        frames.push_back(std::move(frame));
    }
    std::vector<uint8_t> answer(kLargeFrameBuffer);
    const Clock::time_point start = Clock::now();
    for (const std::vector<uint8_t>& frame : frames) {
        if (device.Write(frame.data(), static_cast<uint32_t>(frame.size())).bytes != frame.size()) {
            Fail("the minimal client cannot write to the serial line");
        }
        uint32_t count = 0;
        for (;;) {
            const platform::SerialTransfer got =
                device.Read(answer.data() + count, static_cast<uint32_t>(answer.size()) - count);
            if (got.bytes == 0) Fail("no acknowledgement came over the serial line");
            count += got.bytes;
            if (CheckFrame(answer.data(), &count) == 1) break;
        }
    }
    const double seconds = Seconds(start, Clock::now());
    device.Close();
    return seconds;
}

void SerialLine(const std::u16string& addin) {
    std::printf("== A serial line paced at %u baud (the simulator's pseudo-terminal)\n", kLineBaud);
    std::unique_ptr<scalesim::Simulator> owner;
    scalesim::Simulator& sim =
        StartSimulator(owner, {"--serial", "on", "--baud", std::to_string(kLineBaud)});
    const std::optional<std::string> device = sim.SerialPath(0);
    if (!device) Fail("the simulator has no serial line");
    const SerialRegistration registration(*device);
    const std::vector<std::u16string> packages = Packages(kLineGoods, 10);
    Clear(sim);
    Driver driver(addin, 0, 0, SerialRegistration::kNumber);
    const size_t before = ScaleDump(sim)["requests"].size();
    const double seconds = UploadAll(driver, packages).wall;
    driver.Close();
    const std::vector<std::vector<uint8_t>> chunks = ReceivedChunks(sim);
    // What the line itself takes: every byte of every request and answer of the upload, ten
    // bit times each, one after the other.
    const tooljson::Value requests = ScaleDump(sim)["requests"];
    uint64_t bytes = 0;
    for (size_t i = before; i < requests.size(); ++i) {
        const tooljson::Value& request = requests[i];
        if (request["name"].AsString() != "CMD_TCP_DFILE") continue;
        bytes += request["data"].AsString().size() / 2 + kFrameOverhead;
        if (!request["answer"].IsNull()) {
            bytes += request["answer_data"].AsString().size() / 2 + kFrameOverhead;
        }
    }
    const double lineSeconds = static_cast<double>(bytes) * 10.0 / kLineBaud;
    const double share = lineSeconds / seconds;
    std::printf(
        "   %d goods in packages of 10: %.2f s, %.1f records/s; the line carries the %llu bytes "
        "of the upload's frames and answers in %.2f s: %.1f%% of the line's limit\n",
        kLineGoods, seconds, kLineGoods / seconds, static_cast<unsigned long long>(bytes),
        lineSeconds, 100.0 * share);
    if (HeldRecords(sim) != static_cast<size_t>(kLineGoods)) {
        Fail("the scale did not get every record over the serial line");
    }
    // Beside it, what the pseudo-terminal adds to the line: the same frames from a minimal
    // client, and their share of the line's limit.
    Clear(sim);
    const double clientSeconds = MinimalSerialClient(chunks);
    std::printf(
        "   the minimal client, the same %zu frames on the line: %.2f s, %.1f%% of the line's "
        "limit; the stack takes %.1f%% of its time\n",
        chunks.size(), clientSeconds, 100.0 * lineSeconds / clientSeconds,
        100.0 * clientSeconds / seconds);
    // The line's limit on this machine is what the minimal client gets through the same paced
    // pseudo-terminal: its own wake-ups are no part of the stack.
    const double ofClient = clientSeconds / seconds;
    Judge("a 57600 baud serial line: the stack >= 99% of the line's limit (the minimal client)",
          Format("%.1f%%", 100.0 * ofClient) + " (" + Format("%.1f%%", 100.0 * share) +
              " of the bytes' time at 57600 baud; the minimal client " +
              Format("%.1f%%", 100.0 * lineSeconds / clientSeconds) + ")",
          ofClient >= 0.99);
}

// N devices, each with its own driver object, scale and thread, all starting together; the
// total rate.
double ManyDevices(const std::u16string& addin, scalesim::Simulator& sim, size_t devices) {
    const std::vector<std::u16string> packages = Packages(kManyGoods, 10);
    std::mutex lock;
    std::condition_variable changed;
    size_t ready = 0;
    bool go = false;
    std::vector<Clock::time_point> ends(devices);
    std::vector<std::thread> threads;
    for (size_t d = 0; d < devices; ++d) {
        threads.emplace_back([&, d] {
            Driver driver(addin, 1, sim.TcpPort(d).value_or(0));
            {
                std::unique_lock guard(lock);
                ++ready;
                changed.notify_all();
                changed.wait(guard, [&] { return go; });
            }
            UploadAll(driver, packages);
            ends[d] = Clock::now();
            driver.Close();
        });
    }
    Clock::time_point start;
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return ready == devices; });
        start = Clock::now();
        go = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    const Clock::time_point end = *std::max_element(ends.begin(), ends.end());
    for (size_t d = 0; d < devices; ++d) {
        if (HeldRecords(sim, d) != static_cast<size_t>(kManyGoods)) {
            Fail("a scale did not get every record");
        }
    }
    return static_cast<double>(devices * kManyGoods) / Seconds(start, end);
}

void ManyScales(const std::u16string& addin) {
    constexpr size_t kMost = 64;
    std::printf(
        "== Many scales at once: one driver object, scale and thread each, %d goods each in "
        "packages of 10, the scales acknowledging after %u ms\n",
        kManyGoods, kSlowAckMs);
    std::unique_ptr<scalesim::Simulator> owner;
    scalesim::Simulator& sim =
        StartSimulator(owner, {"--scales", std::to_string(kMost), "--serial", "off", "--delay",
                               std::to_string(kSlowAckMs)});
    double single = 0;
    for (const size_t devices : {size_t{1}, size_t{8}, kMost}) {
        Clear(sim);
        const double total = ManyDevices(addin, sim, devices);
        if (devices == 1) single = total;
        const double share = total / (static_cast<double>(devices) * single);
        std::printf(
            "   %2zu devices: %8.0f records/s in all; %zu x the single rate: %8.0f; %.1f%%\n",
            devices, total, devices, static_cast<double>(devices) * single, 100.0 * share);
        if (devices > 1) {
            Judge(std::to_string(devices) + " devices at once >= 90% of " +
                      std::to_string(devices) + " x the single rate",
                  Format("%.1f%%", 100.0 * share), share >= 0.90);
        }
    }
}

void PrintTargets() {
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("== Targets (%u cores)\n", cores);
    size_t width = 0;
    for (const Target& t : gTargets) width = std::max(width, t.what.size());
    for (const Target& t : gTargets) {
        std::printf("   [%s] %-*s  %s\n", t.met ? "pass" : "FAIL", static_cast<int>(width),
                    t.what.c_str(), t.measured.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::GetEnvironment(u"TAVRIX_REGISTRY")) {
        Fail(
            "TAVRIX_REGISTRY must name a registry file whose DLLPath is the build's bin "
            "directory: run it through bench/run.sh (make bench)");
    }
    const std::u16string addin = U(BENCH_BIN_DIR "/" BENCH_ADDIN_FILE);
    platform::net::SocketLibrary sockets;
    const std::vector<std::string> parts(argv + 1, argv + argc);
    auto wanted = [&](const char* part) {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    };
    if (wanted("addin") || wanted("memory")) AddinMemory(addin);
    if (wanted("addin")) AddinRates(addin);
    if (wanted("addin") || wanted("packages")) AddinPackages(addin);
    if (wanted("stack")) WholeStack(addin);
    if (wanted("delay")) SlowScale(addin);
    if (wanted("serial")) SerialLine(addin);
    if (wanted("many")) ManyScales(addin);
    PrintTargets();
    return 0;
}
