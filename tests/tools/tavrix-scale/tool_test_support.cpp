#include "tool_test_support.h"

#include <cstdlib>

#include "bytes.h"
#include "platform/codepage.h"
#include "platform/unicode.h"

namespace tooltest {
namespace {

// std::system speaks the narrow code page of the C library: ANSI on Windows, UTF-8 here.
std::string Narrow(const std::string& utf8) {
#if defined(_WIN32)
    return platform::ToAnsi(platform::FromUtf8(utf8));
#else
    return utf8;
#endif
}

std::string Quote(const std::string& utf8) {
    return '"' + Narrow(utf8) + '"';
}

// The line ends of a program's text output as written: Windows writes "\r\n" for each "\n".
std::string WithoutCarriageReturns(std::string text) {
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    return text;
}

}  // namespace

std::u16string ToolPath() {
#if defined(_WIN32)
    return testsupport::BinDir() + u"tavrix-scale.exe";
#else
    return testsupport::BinDir() + u"tavrix-scale";
#endif
}

Outcome RunTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                const std::u16string& program, const std::string& stderrPath) {
    const std::u16string outFile = dir.path() + u"tool-out.txt";
    const std::u16string errFile = dir.path() + u"tool-err.txt";
    std::string command = Quote(platform::ToUtf8(program.empty() ? ToolPath() : program));
    for (const std::string& arg : args) command += ' ' + Quote(arg);
    command += " > " + Quote(platform::ToUtf8(outFile));
    command += " 2> " + Quote(stderrPath.empty() ? platform::ToUtf8(errFile) : stderrPath);
#if defined(_WIN32)
    // cmd /c drops the outermost pair of quotes.
    command = '"' + command + '"';
#endif
    Outcome o;
    const int raw = std::system(command.c_str());
#if defined(_WIN32)
    o.status = raw;
#else
    o.status = raw >= 0 && (raw & 0x7f) == 0 ? (raw >> 8) & 0xff : -1;
#endif
    o.out = WithoutCarriageReturns(testsupport::ReadFileBytes(outFile));
    o.err = WithoutCarriageReturns(testsupport::ReadFileBytes(errFile));
    std::string line;
    for (const char c : o.out) {
        if (c == '\n') {
            o.lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) o.lines.push_back(line);
    return o;
}

Json Document(const Outcome& outcome) {
    std::string error;
    const auto parsed = scalesim::json::Parse(outcome.out, &error);
    EXPECT_TRUE(parsed.has_value()) << error << " in: " << outcome.out;
    return parsed ? *parsed : Json();
}

std::string HostOf(scalesim::Simulator& sim, size_t scale) {
    return "127.0.0.1:" + std::to_string(sim.TcpPort(scale).value_or(0));
}

std::vector<std::string> RequestNames(scalesim::Simulator& sim, size_t scale) {
    std::vector<std::string> names;
    const Json dump = DumpOf(sim, scale);
    for (const Json& r : dump["requests"].Items()) {
        names.push_back(r["name"].AsString());
    }
    return names;
}

std::string PathIn(const testsupport::TempDir& dir, const std::string& name) {
    return platform::ToUtf8(dir.path()) + name;
}

std::string RegString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

}  // namespace tooltest
