// make bench: what a goods upload costs.
//  1. Parsing and packing without a scale (the emulator, PortType 9): one table of 100,000 goods
//     in one call, its time and the peak memory; and 10,000 goods in packages of ten.
//  2. The upload through the whole stack (host call -> add-in -> scale library -> TCP -> the
//     simulator's acknowledgement) for 10,000 goods in packages of ten, beside a minimal client
//     that sends the very frames the library sent over one TCP connection to the same simulator
//     and waits for each acknowledgement: the protocol's limit on this machine. Three rounds of
//     the two; the median of their ratios tells what the stack adds.
// It runs with the registry naming the build's scale library (bench/run.sh prepares that).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "options.h"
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
constexpr int kPackage = 10;
constexpr int kParseGoods = 100000;
constexpr uint32_t kAnswerMs = 5000;
constexpr int kRounds = 3;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

double MiB(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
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
    Driver(const std::u16string& addin, int32_t portType, uint16_t tcpPort) : session_(addin) {
        if (!session_.Create(u"T_TavrixLBSDrv"))
            Fail("cannot start the add-in: " + session_.LastError());
        Set(u"Debuge", Value::Bool(false));
        Set(u"PortType", Value::Int32(portType));
        Set(u"IP", Value::WStr(u"127.0.0.1"));
        Set(u"TCPPort", Value::WStr(U(std::to_string(tcpPort))));
        Set(u"Timeout", Value::Int32(300));
        Set(u"FPriceDelim", Value::Int32(2));
        Set(u"PLUArticleSelect", Value::Int32(0));
        deviceId_ = Expect(u"Open", {Value::Empty()}).params.at(0);
        // Lets the connect message run before anything is measured.
        session_.Call(u"GetVersion", {});
    }

    void Upload(const std::u16string& table, const std::u16string& status) {
        Upload(Value::WStr(table), status);
    }
    // A table already made a host value, so that its copy is not counted in the call.
    void Upload(Value table, const std::u16string& status) {
        std::vector<Value> args;
        args.push_back(deviceId_);
        args.push_back(std::move(table));
        args.push_back(Value::WStr(status));
        Expect(u"UploadGoods", std::move(args));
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

scalesim::json::Value ScaleDump(const scalesim::Simulator& sim) {
    return sim.Dump(0)["scales"][0];
}

// The data of every CMD_TCP_DFILE the scale received, checked to have been acknowledged.
std::vector<std::vector<uint8_t>> ReceivedChunks(const scalesim::Simulator& sim) {
    const scalesim::json::Value dump = ScaleDump(sim);
    std::vector<std::vector<uint8_t>> chunks;
    for (const scalesim::json::Value& request : dump["requests"].Items()) {
        if (request["name"].AsString() != "CMD_TCP_DFILE") continue;
        if (request["answer"].AsString() != "CMD_TCP_ACK_DFILE") Fail("a chunk was refused");
        chunks.push_back(FromHex(request["data"].AsString()));
    }
    return chunks;
}

size_t HeldRecords(const scalesim::Simulator& sim) {
    return ScaleDump(sim)["plu"].size();
}

// The protocol's limit: one connection, each frame written whole, then its answer awaited.
double MinimalClientRate(uint16_t port, const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<std::vector<uint8_t>> frames;
    for (const std::vector<uint8_t>& chunk : chunks) {
        std::vector<uint8_t> frame(chunk.size() + kFrameOverhead);
        if (BuildFrame(CMD_TCP_DFILE, chunk.data(), static_cast<uint16_t>(chunk.size()),
                       frame.data(), static_cast<uint32_t>(frame.size())) != frame.size()) {
            Fail("a frame could not be built");
        }
        frames.push_back(std::move(frame));
    }
    platform::net::Socket socket = platform::net::Socket::Create(platform::net::SocketKind::Stream);
    if (!socket.IsValid() ||
        !socket.Connect({platform::net::kLoopbackAddress, platform::net::HostToNet16(port)})) {
        Fail("the minimal client cannot connect");
    }
    std::vector<uint8_t> answer(kLargeFrameBuffer);
    const Clock::time_point start = Clock::now();
    for (const std::vector<uint8_t>& frame : frames) {
        if (socket.Send(frame.data(), static_cast<int>(frame.size())) !=
            static_cast<int>(frame.size())) {
            Fail("the minimal client cannot send");
        }
        uint32_t count = 0;
        for (;;) {
            if (socket.WaitReadable(kAnswerMs) != platform::net::WaitResult::Ready) {
                Fail("no acknowledgement came");
            }
            const int n =
                socket.Receive(answer.data() + count, static_cast<int>(answer.size() - count));
            if (n <= 0) Fail("the simulator closed the connection");
            count += static_cast<uint32_t>(n);
            if (CheckFrame(answer.data(), &count) == 1) break;
        }
        uint8_t command = 0;
        int32_t ok = 0;
        const uint16_t size = static_cast<uint16_t>(answer[3] | (answer[4] << 8)) + 7;
        ParseFrame(answer.data(), size, &command, nullptr, &ok);
        if (ok != 1 || command != CMD_TCP_ACK_DFILE) Fail("the chunk was not acknowledged");
    }
    const double seconds = Seconds(start, Clock::now());
    return static_cast<double>(frames.size()) / seconds;
}

void ParseAndPack(const std::u16string& addin) {
    std::printf("== Parsing and packing without a scale (emulator, PortType 9)\n");
    {
        Driver driver(addin, 9, 0);
        Value table = Value::WStr(Table(1, kParseGoods));
        const size_t tableBytes = table.wstr.size() * sizeof(char16_t);
        const std::optional<platform::ProcessMemory> before = platform::QueryProcessMemory();
        const bool peakFromHere = platform::ResetPeakResident();
        const Clock::time_point start = Clock::now();
        driver.Upload(std::move(table), u"LAST");
        const double seconds = Seconds(start, Clock::now());
        const std::optional<platform::ProcessMemory> after = platform::QueryProcessMemory();
        std::printf("   %d goods in one table (%.1f MiB of UTF-16 text): %.3f s, %.0f records/s\n",
                    kParseGoods, MiB(tableBytes), seconds, kParseGoods / seconds);
        if (before && after) {
            std::printf(
                "   peak resident memory %s: %.1f MiB, %.1f MiB above the %.1f MiB "
                "resident before the call (which held the table once; the host's "
                "variant holds a second copy)\n",
                peakFromHere ? "during the call" : "of the process", MiB(after->peakResident),
                MiB(after->peakResident - before->resident), MiB(before->resident));
        }
        driver.Close();
    }
    {
        Driver driver(addin, 9, 0);
        std::vector<std::u16string> packages;
        for (int first = 1; first <= kStackGoods; first += kPackage) {
            packages.push_back(Table(first, kPackage));
        }
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < packages.size(); ++i) {
            driver.Upload(packages[i], i + 1 == packages.size() ? u"LAST" : u"");
        }
        const double seconds = Seconds(start, Clock::now());
        std::printf("   %d goods in packages of %d: %.3f s, %.0f records/s (the add-in alone)\n",
                    kStackGoods, kPackage, seconds, kStackGoods / seconds);
        driver.Close();
    }
}

void WholeStack(const std::u16string& addin) {
    std::printf("== The upload through the whole stack against the protocol's limit\n");
    scalesim::ParseResult parsed =
        scalesim::ParseCommandLine({"--serial", "off", "--max-requests", "100000"});
    if (!parsed.ok) Fail(parsed.error);
    scalesim::Simulator sim(parsed.options);
    std::string error;
    if (!sim.Start(&error)) Fail("the simulator cannot start: " + error);
    const uint16_t port = sim.TcpPort(0).value_or(0);

    std::vector<std::u16string> packages;
    for (int first = 1; first <= kStackGoods; first += kPackage) {
        packages.push_back(Table(first, kPackage));
    }
    // The two alternate, so that a change in the machine's load meets both alike.
    std::vector<double> ratios;
    for (int round = 1; round <= kRounds; ++round) {
        bool quit = false;
        sim.Execute("clear", quit);
        double stackRate = 0;
        {
            Driver driver(addin, 1, port);
            const Clock::time_point start = Clock::now();
            for (size_t i = 0; i < packages.size(); ++i) {
                driver.Upload(packages[i], i + 1 == packages.size() ? u"LAST" : u"");
            }
            stackRate = kStackGoods / Seconds(start, Clock::now());
            driver.Close();
        }
        const std::vector<std::vector<uint8_t>> chunks = ReceivedChunks(sim);
        if (chunks.size() != kStackGoods || HeldRecords(sim) != kStackGoods) {
            Fail("the scale did not get every record from the stack");
        }
        sim.Execute("clear", quit);
        const double protocolRate = MinimalClientRate(port, chunks);
        if (HeldRecords(sim) != kStackGoods) {
            Fail("the scale did not get every record from the client");
        }
        ratios.push_back(stackRate / protocolRate);
        std::printf(
            "   round %d: whole stack %8.0f records/s (%d goods, %zu UploadGoods calls); "
            "minimal client, the same %zu frames on one connection: %8.0f records/s; "
            "ratio %.2f\n",
            round, stackRate, kStackGoods, packages.size(), chunks.size(), protocolRate,
            ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf(
        "   ratio (median of %d rounds): the whole stack reaches %.0f%% of the protocol's "
        "limit\n",
        kRounds, 100.0 * median);
}

}  // namespace

int main() {
    if (!platform::GetEnvironment(u"TAVRIX_REGISTRY")) {
        Fail(
            "TAVRIX_REGISTRY must name a registry file whose DLLPath is the build's bin "
            "directory: run it through bench/run.sh (make bench)");
    }
    const std::u16string addin = U(BENCH_BIN_DIR "/" BENCH_ADDIN_FILE);
    platform::net::SocketLibrary sockets;
    ParseAndPack(addin);
    WholeStack(addin);
    return 0;
}
