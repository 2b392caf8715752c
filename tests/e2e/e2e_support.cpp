/*
 * Runs a simulated scale and a driver object side by side and lets tests compare what each of them
 * saw. StartScale comes first, because it fills in tcpPort and writes the registry that
 * StartDriver's object then works with; Open or OpenSession follows and stores the deviceId that
 * later uploads and clears pass on. Driver calls go through Call, which checks the host side of
 * the call and leaves the driver's own return value to the test. Results are read back from two
 * places: the driver's log file and the simulator's dump. Waits poll one of these until a
 * condition holds or kWaitMs runs out.
 */
#include "e2e_support.h"

#include <algorithm>
#include <string>

#include "options.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/unicode.h"
#include "platform_testing/pseudo_terminal.h"

namespace v8host {

// Types without a case print their name alone. Str holds ANSI bytes, so it is converted through
// UTF-16 to give readable UTF-8 in the failure text.
void PrintTo(const Value& value, std::ostream* out) {
    *out << TypeName(value.type);
    switch (value.type) {
        case ValueType::Bool:
            *out << ' ' << (value.boolean ? "true" : "false");
            break;
        case ValueType::Int16:
        case ValueType::Int32:
        case ValueType::UInt8:
        case ValueType::Error:
            *out << ' ' << value.integer;
            break;
        case ValueType::WStr:
            *out << " \"" << platform::ToUtf8(value.wstr) << '"';
            break;
        case ValueType::Str:
            *out << " \"" << platform::ToUtf8(platform::FromAnsi(value.bytes)) << '"';
            break;
        default:
            break;
    }
}

}  // namespace v8host

namespace e2e {

namespace {

std::u16string AddinPath() {
    return testsupport::BinDir() + platform::FromUtf8(TAVRIX_ADDIN_FILE);
}

// Drops one trailing separator at most; an empty path stays empty.
std::u16string WithoutSeparator(std::u16string path) {
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    return path;
}

// Quotes text for a .reg file, where backslash and quote need a backslash before them: C:\bin
// becomes "C:\\bin", quotes included.
std::string RegString(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return '"' + escaped + '"';
}

// Appends the low `bytes` bytes of value, lowest first: 0x1234 in 2 bytes gives 34 12. Higher
// bytes are dropped without notice, and bytes must not exceed 8, since a shift by 64 or more is
// undefined.
void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Waits in small steps until `done` or kWaitMs have passed.
template <typename Done>
bool WaitUntil(Done done) {
    const uint32_t start = platform::TickCount();
    for (;;) {
        // Tested before the clock, so the condition is tried at least once and one that came true
        // during the last sleep still counts.
        if (done()) return true;
        if (platform::TickCount() - start > kWaitMs) return false;
        platform::SleepMs(20);
    }
}

}  // namespace

std::string LinkName(const ::testing::TestParamInfo<Link>& info) {
    return info.param == Link::Tcp ? "Tcp" : "Serial";
}

void PrintTo(Link link, std::ostream* out) {
    *out << (link == Link::Tcp ? "TCP/IP" : "serial line");
}

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0xE0 would give a negative index
        // into kDigits.
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// Brings hand-written hex to the form ToHex yields, so the two compare as strings: "0A 1F|2b"
// becomes "0a1f2b". Other characters pass through unchecked.
std::string HexOf(std::string_view spaced) {
    std::string out;
    for (const char c : spaced) {
        if (c == ' ' || c == '|') continue;
        out += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    return out;
}

std::string PluRecordHex(const PluFields& f) {
    std::string r;
    PutLe(r, f.key, 4);
    // Counts the bytes after this field, the closing byte included: 47 fixed ones plus both texts.
    // A 5-byte name with an empty sostav gives 52, in a record of 58 bytes.
    PutLe(r, 47 + f.name.size() + f.sostav.size(), 2);
    PutLe(r, 0, 2);
    r += static_cast<char>(f.etikettype);
    r += static_cast<char>(f.barcoetipe);
    r += static_cast<char>(f.prefix);
    PutLe(r, static_cast<uint32_t>(f.price), 4);
    PutLe(r, 0, 4);  // tare
    PutLe(r, static_cast<uint32_t>(f.code), 4);
    PutLe(r, 0, 6);  // no date
    // Widened with its sign, so -1 fills all six bytes with ff.
    PutLe(r, static_cast<uint64_t>(static_cast<int64_t>(f.dategoden)), 6);
    r += "    ";
    PutLe(r, 0, 2 + 3);  // group, then three zero bytes
    // The count is a single byte, so it is right only for names up to 255 bytes; the same holds
    // for sostav below.
    r += static_cast<char>(f.name.size());
    // The explicit length keeps the zero byte, which a plain literal would lose as its terminator.
    r += f.name + std::string("\r\0", 2);
    r += static_cast<char>(f.sostav.size());
    r += f.sostav + std::string("\r\0", 2);
    r += std::string("\0\r", 2);  // an empty message
    // The low 8 bits of the number of bytes so far, not a sum of their values: 57 bytes before it
    // give 39.
    r += static_cast<char>(r.size() & 0xFF);
    return ToHex(r);
}

void EndToEnd::SetUp() {
    testsupport::ClearRegistry();
    // The default directory, and so any log the test did not place, is the test's own.
    testsupport::SetEnv(u"LOCALAPPDATA", WithoutSeparator(logs.path()));
}

void EndToEnd::TearDown() {
    // The driver first: its session ends while the scale still answers.
    host.reset();
    sim.reset();
    testsupport::SetEnv(u"LOCALAPPDATA", std::nullopt);
    testsupport::ClearRegistry();
}

// The ASSERTs leave only this function, so after a failure the calling test goes on unless it
// checks for one.
void EndToEnd::StartScale(Link which, const std::vector<std::string>& options) {
    link = which;
    std::vector<std::string> args = {"--max-requests", "100000", "--serial",
                                     link == Link::Serial ? "on" : "off"};
    args.insert(args.end(), options.begin(), options.end());
    scalesim::ParseResult parsed = scalesim::ParseCommandLine(args);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    sim = std::make_unique<scalesim::Simulator>(parsed.options);
    std::string error;
    ASSERT_TRUE(sim->Start(&error)) << error;
    // A scale without TCP is given the number of its UDP port, so that the presence check
    // reaches it and the connection does not.
    tcpPort = sim->TcpPort(0).value_or(sim->UdpPort(0).value_or(0));
    serialPath = sim->SerialPath(0).value_or("");
    // Required for a serial link too, because StartDriver sends TCPPort whichever link is in use.
    ASSERT_NE(tcpPort, 0);
    if (link == Link::Serial) {
        ASSERT_FALSE(serialPath.empty());
    }

    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n";
    // The leading minus deletes the key, so nothing set by an earlier StartScale or driver in the
    // same test survives into this one.
    reg += "[-HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n\r\n";
    reg += "[HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n";
    reg += "\"DLLPath\"=" + RegString(platform::ToUtf8(testsupport::BinDir())) + "\r\n\r\n";
    if (link == Link::Serial) {
        reg += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n";
        // In SERIALCOMM the device path is the value's name and the COM name its data, here COM5.
        reg += RegString(serialPath) + "=" + RegString("COM" + std::to_string(kComNumber)) + "\r\n";
    }
    reg += "\r\n" + moreRegistryKeys;
    const std::u16string file = scratch.path() + u"e2e.reg";
    testsupport::WriteFileBytes(file, reg);
    testsupport::ApplyRegistryFixture(file);
}

void EndToEnd::StartDriver(Link which, bool emulator) {
    link = which;
    // The new session is built before the old one is released, so a test that starts several
    // drivers resets host first if they must not overlap.
    host = std::make_unique<v8host::HostSession>(AddinPath());
    ASSERT_TRUE(host->Create(u"T_TavrixLBSDrv")) << host->LastError();
    Set(u"Debuge", Value::Bool(true));
    // A directory, despite the name; LogMessages reads the log from it.
    Set(u"LogFileName", Value::WStr(logs.path()));
    // The emulator's 9 wins over the link; otherwise TCP is 1 and serial 0.
    Set(u"PortType", Value::Int32(emulator ? 9 : link == Link::Tcp ? 1 : 0));
    Set(u"IP", Value::WStr(u"127.0.0.1"));
    Set(u"TCPPort", Value::WStr(platform::FromUtf8(std::to_string(tcpPort))));
    Set(u"PortNumber", Value::WStr(platform::FromUtf8(std::to_string(kComNumber))));
    Set(u"Timeout", Value::Int32(kTimeoutMs));
    Set(u"FPriceDelim", Value::Int32(2));
    Set(u"PrefixWeight", Value::Int32(21));
    Set(u"PrefixPiece", Value::Int32(20));
    Set(u"NEtiket", Value::Int32(1));
    Set(u"NBarcode", Value::Int32(2));
    Set(u"PLUArticleSelect", Value::Int32(0));
}

void EndToEnd::CreateDriver(const std::u16string& className) {
    host = std::make_unique<v8host::HostSession>(AddinPath());
    ASSERT_TRUE(host->Create(className)) << host->LastError();
}

// Needs a host from StartDriver or CreateDriver. A driver that reports failure still passes these
// checks, since that shows in ret, which is returned unexamined.
v8host::CallResult EndToEnd::Call(std::u16string_view method, std::vector<Value> args) {
    v8host::CallResult result = host->Call(method, std::move(args));
    EXPECT_TRUE(result.called) << result.hostError;
    EXPECT_TRUE(result.ok) << "the handler must return true to the host";
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.problems.empty());
    return result;
}

v8host::CallResult EndToEnd::Set(std::u16string_view name, Value value) {
    return Call(u"SetParameter", {Value::WStr(std::u16string(name)), std::move(value)});
}

std::pair<bool, Value> EndToEnd::Open() {
    const v8host::CallResult open = Call(u"Open", {Value::Empty()});
    // Stored after a failed Open as well, so later calls use whatever DeviceID the driver gave
    // back then.
    if (!open.params.empty()) deviceId = open.params[0];
    return {open.ret == Value::Bool(true), deviceId};
}

bool EndToEnd::OpenSession() {
    const auto connectedLines = [&] {
        const std::vector<std::string> log = LogMessages();
        return std::count(log.begin(), log.end(), ConnectedLine());
    };
    // Counted before opening because the log keeps lines of earlier sessions: with one already
    // there, the wait must see a second.
    const auto before = connectedLines();
    if (!Open().first) return false;
    return WaitUntil([&] {
        DispatchHostMessages();
        return connectedLines() > before;
    });
}

std::string EndToEnd::ConnectedLine() const {
    return "Весы №1 (" + ConnectionSettings() + ")";
}

bool EndToEnd::Upload(const std::u16string& table, const std::u16string& status) {
    return Call(u"UploadGoods", {deviceId, Value::WStr(table), Value::WStr(status)}).ret ==
           Value::Bool(true);
}

bool EndToEnd::Clear() {
    return Call(u"ClearGoods", {deviceId}).ret == Value::Bool(true);
}

std::pair<int32_t, std::u16string> EndToEnd::LastError() {
    const v8host::CallResult last = Call(u"GetLastError", {Value::Empty()});
    EXPECT_EQ(last.ret.type, v8host::ValueType::Int32);
    return {last.ret.integer, last.params.empty() ? u"" : last.params[0].wstr};
}

void EndToEnd::DispatchHostMessages() {
#ifdef _WIN32
    testsupport::PumpMessages();
#endif
    Call(u"GetVersion", {});
}

// Searches the whole log, so a line from before the call satisfies it at once; OpenSession counts
// lines for that reason.
bool EndToEnd::WaitForLogLine(const std::string& line) {
    return WaitUntil([&] {
        DispatchHostMessages();
        for (const std::string& message : LogMessages()) {
            if (message == line) return true;
        }
        return false;
    });
}

std::vector<std::string> EndToEnd::LogMessages() const {
    constexpr size_t kStampLength = 23;  // "YYYYMMDD_HH:NN:SS.zzz: "
    std::vector<std::string> messages;
    const std::string bytes = testsupport::ReadFileBytes(logs.path() + u"TavrixLBSDrvN8.log");
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        // A last line without its line end is taken up to the end of the file; start then passes
        // the size and the loop stops.
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        // The stamp is cut in bytes before conversion. A line no longer than a stamp becomes an
        // empty message instead of being skipped, which keeps LogSize and LogSince positions in
        // step with the file.
        messages.push_back(platform::ToUtf8(
            platform::FromAnsi(line.size() > kStampLength ? line.substr(kStampLength) : "")));
        start = end + 2;
    }
    return messages;
}

std::vector<std::string> EndToEnd::LogSince(size_t from) const {
    const std::vector<std::string> log = LogMessages();
    // A position past the end gives an empty list rather than an invalid range.
    return {log.begin() + static_cast<ptrdiff_t>(std::min(from, log.size())), log.end()};
}

Json EndToEnd::ScaleDump() const {
    return sim->Dump(0)["scales"][0];
}

std::map<uint32_t, std::string> EndToEnd::PluTable() const {
    std::map<uint32_t, std::string> table;
    // Held in a local so that the dump outlives the loop over its items.
    const Json dump = ScaleDump();
    for (const Json& record : dump["plu"].Items()) {
        // If a key occurs twice in the dump, the later record replaces the earlier.
        table[static_cast<uint32_t>(record["key"].AsInt())] = record["hex"].AsString();
    }
    return table;
}

std::vector<Json> EndToEnd::Requests(const std::string& name) const {
    std::vector<Json> found;
    const Json dump = ScaleDump();
    for (const Json& request : dump["requests"].Items()) {
        if (request["name"].AsString() == name) found.push_back(request);
    }
    return found;
}

// Any answered request of this name counts, even one from before the call. Host messages are not
// dispatched while waiting.
bool EndToEnd::WaitForAnswered(const std::string& name) {
    return WaitUntil([&] {
        for (const Json& request : Requests(name)) {
            if (!request["answer"].AsString().empty()) return true;
        }
        return false;
    });
}

std::string EndToEnd::ConnectionSettings() const {
    return link == Link::Tcp ? "CONNECT:127.0.0.1:" + std::to_string(tcpPort)
                             : "COM" + std::to_string(kComNumber) + ":57600,N,8,1";
}

void OverEachLink::SetUp() {
    // Runs before the possible skip, because TearDown follows a skipped test too.
    EndToEnd::SetUp();
    // Set here so that test bodies can pass link to StartScale and StartDriver.
    link = GetParam();
    if (link == Link::Serial && !platform::PseudoTerminal::Available()) {
        GTEST_SKIP() << "no serial line to test: Windows has no pseudo-terminal for the "
                        "simulator, and Wine cannot complete the library's serial reads with a "
                        "frame validator (see README)";
    }
}

}  // namespace e2e
