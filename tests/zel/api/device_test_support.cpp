/*
 * Turns the built library, a message window and the simulator process into objects that a test can
 * drive. Exports are looked up by name into typed pointers, and a library that did not load shows
 * when Complete() is asked, not during construction. Window messages arrive through a callback
 * that copies them into a list while the test thread pumps; the wait functions then count in that
 * list. The simulator takes command lines on its input and answers with JSON lines on its output,
 * one answer read for a command, so a command and its answer must stay paired.
 */
#include "device_test_support.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace devtest {

namespace {

// F is deduced from the field, whose type comes from the declaration in zel.h, so the signature
// follows the header; the name is a plain string that the compiler cannot match against the field.
template <typename F>
void Bind(const platform::SharedLibrary& library, const char* name, F& function) {
    function = reinterpret_cast<F>(library.Symbol(name));
}

std::string Program() {
    return platform::ToUtf8(testsupport::BinDir()) + SCALE_SIM_PROGRAM;
}

}  // namespace

Zel::Zel() : library(testsupport::BinDir() + platform::ZelLibraryFileName()) {
    // The pointers keep their null initialisers, so Complete() answers false and the caller can
    // report it.
    if (!library.Loaded()) return;
    Bind(library, "Zel_LogSetup", LogSetup);
    Bind(library, "Zel_CreateDevice", CreateDevice);
    Bind(library, "Zel_DestroyDevice", DestroyDevice);
    Bind(library, "Zel_DestoryDevice", DestoryDevice);
    Bind(library, "Zel_SetID", SetID);
    Bind(library, "Zel_GetIDUserString", GetIDUserString);
    Bind(library, "Zel_GetIDUserParam", GetIDUserParam);
    Bind(library, "Zel_Setup", Setup);
    Bind(library, "Zel_GetConnectionType", GetConnectionType);
    Bind(library, "Zel_GetConnectionSettings", GetConnectionSettings);
    Bind(library, "Zel_Connect", Connect);
    Bind(library, "Zel_Disconnect", Disconnect);
    Bind(library, "Zel_IsConnected", IsConnected);
    Bind(library, "Zel_IsBusy", IsBusy);
    Bind(library, "Zel_GetStatus", GetStatus);
    Bind(library, "Zel_GetLastFileMask", GetLastFileMask);
    Bind(library, "Zel_ResetFiles", ResetFiles);
    Bind(library, "Zel_SendPLU", SendPLU);
    Bind(library, "Zel_SendPLUs", SendPLUs);
    Bind(library, "Zel_SendFile", SendFile);
    Bind(library, "Zel_GetFile", GetFile);
    Bind(library, "Zel_GetBlock", GetBlock);
    Bind(library, "Zel_EnumCreated", EnumCreated);
    Bind(library, "Zel_CreateMessageWindow", windows.create);
    Bind(library, "Zel_DestroyMessageWindow", windows.destroy);
    Bind(library, "Zel_DispatchMessages", windows.dispatch);
}

bool Zel::Complete() const {
    const bool windowsThere = !platform::NotifyWindow::NeedsWindowFunctions() || windows.Complete();
    return library.Loaded() && windowsThere && LogSetup && CreateDevice && DestroyDevice &&
           DestoryDevice && SetID && GetIDUserString && GetIDUserParam && Setup &&
           GetConnectionType && GetConnectionSettings && Connect && Disconnect && IsConnected &&
           IsBusy && GetStatus && GetLastFileMask && ResetFiles && SendPLU && SendPLUs && SendFile && GetFile &&
           GetBlock && EnumCreated;
}

// `window_` is the last member, so the list and the hook exist before a message can be recorded
// and outlive the window.
TestWindow::TestWindow(Zel& zel)
    : window_(&zel.windows, [this](const zeltest::WindowMessage& m) { Record(m); }) {
    EXPECT_NE(Handle(), 0u);
}

void TestWindow::Record(const zeltest::WindowMessage& message) {
    Message m;
    m.message = message.message;
    m.wParam = static_cast<intptr_t>(message.wParam);
    m.lParam = message.lParam;
    m.atMs = message.atMs;
    // The pointer in wParam is good only while the message is handled, so the fields are copied
    // here; a wParam of 0 leaves `progress` empty.
    if (kProgressMessages.count(message.message) != 0 && message.wParam != 0) {
        const auto* record = reinterpret_cast<const ZEL_PROGRESS_RECORD*>(message.wParam);
        Progress p;
        p.result = record->Result;
        if (record->Name) p.name = std::string(record->Name);
        p.fileType = record->FileType;
        p.nums = record->Nums;
        p.curNum = record->CurNum;
        m.progress = p;
    }
    // Stored before the hook runs, so the hook already finds it in got(); the reference it gets
    // lasts until the next push_back.
    got_.push_back(m);
    if (hook_) hook_(got_.back());
}

bool TestWindow::PumpUntilCount(uint32_t message, size_t count, uint32_t ms) {
    // Counts from the window's creation, not from this call: the second wait for a number asks for
    // 2.
    return PumpUntil([&] { return Of(message).size() >= count; }, ms);
}

std::vector<Message> TestWindow::Of(uint32_t message) const {
    std::vector<Message> out;
    for (const Message& m : got_) {
        if (m.message == message) out.push_back(m);
    }
    return out;
}

Simulator::Simulator(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--serial") == args.end()) {
        args.insert(args.begin(), {"--serial", "off"});
    }
    // A test that fails half-way must not leave a simulator behind.
    args.insert(args.begin(), "--exit-on-eof");
    if (!child_.Start(Program(), args)) {
        ADD_FAILURE() << "cannot start " << Program();
        return;
    }
    // Scale lines are collected in the order they come, which makes their position the scale index
    // that Tcp() and the others take; other events are passed over.
    for (;;) {
        const std::optional<Value> line = Next();
        if (!line) {
            ADD_FAILURE() << "the simulator gave no ready line";
            return;
        }
        const std::string& event = (*line)["event"].AsString();
        if (event == "ready") break;
        if (event == "scale") scales_.push_back(*line);
    }
    ready_ = !scales_.empty();
}

Simulator::~Simulator() {
    // End of input is what stops a simulator started with --exit-on-eof, so this comes before the
    // reading and the wait.
    child_.CloseInput();
    // Its final dump is read away: a pipe that nobody empties would hold its end up.
    while (child_.ReadLine(kWaitMs)) {
    }
    child_.Wait(kWaitMs);
}

uint16_t Simulator::Tcp(size_t scale) const {
    return static_cast<uint16_t>(scales_.at(scale)["tcp"].AsInt());
}

uint16_t Simulator::Udp(size_t scale) const {
    return static_cast<uint16_t>(scales_.at(scale)["udp"].AsInt());
}

std::string Simulator::SerialPath(size_t scale) const {
    return scales_.at(scale)["serial"].AsString();
}

std::string Simulator::TcpSettings(size_t scale) const {
    return "CONNECT:127.0.0.1:" + std::to_string(Tcp(scale));
}

std::string Simulator::UdpSettings(size_t scale) const {
    return "TO:127.0.0.1:" + std::to_string(Udp(scale));
}

std::optional<Value> Simulator::Next(uint32_t ms) {
    const std::optional<std::string> line = child_.ReadLine(ms);
    if (!line) return std::nullopt;
    const auto value = tooljson::Parse(*line);
    EXPECT_TRUE(value) << "not JSON: " << *line;
    return value;
}

bool Simulator::Command(const std::string& line) {
    if (!child_.WriteLine(line)) return false;
    const std::optional<Value> answer = Next();
    return answer && (*answer)["event"].AsString() == "ok";
}

Value Simulator::Dump() {
    if (!child_.WriteLine("dump")) return {};
    const std::optional<Value> answer = Next();
    if (!answer || (*answer)["event"].AsString() != "dump") return {};
    return *answer;
}

std::vector<Value> Simulator::Requests(size_t scale, const std::string& name) {
    const Value dump = Dump();
    std::vector<Value> out;
    for (const Value& r : dump["scales"][scale]["requests"].Items()) {
        if (name.empty() || r["name"].AsString() == name) out.push_back(r);
    }
    return out;
}

bool Simulator::WaitForRequests(size_t scale, const std::string& name, size_t count, uint32_t ms) {
    const auto start = Clock::now();
    // Takes a fresh dump each round, so the limit is checked between dumps and the wait can run
    // somewhat past `ms`.
    while (Requests(scale, name).size() < count) {
        if (MillisecondsSince(start) >= ms) return false;
        platform::SleepMs(10);
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would index outside kDigits: 0xAF gives 10 and 15, hence
    // "af".
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string Pattern(size_t n) {
    std::string out(n, '\0');
    // The period of 251 does not divide a 1024-byte chunk: the second chunk starts with 1024 mod
    // 251 = 20, the third with 40, so swapped chunks show.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

std::string PathIn(const std::u16string& directory, const std::u16string& name) {
    return platform::ToAnsi(directory + name);
}

}  // namespace devtest
