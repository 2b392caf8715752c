/*
 * Builds the command line, paths and registry text that a test hands to the tool, then turns what
 * comes back into values to compare. A test usually starts a simulator, passes HostOf's address to
 * RunTool and gives the outcome to Document. What the scale itself saw is read separately, from
 * the simulator's dump.
 */
#include "tool_test_support.h"

#include "bytes.h"
#include "platform/unicode.h"

namespace tooltest {

std::u16string ToolPath() {
#if defined(_WIN32)
    return testsupport::BinDir() + u"tavrix-scale.exe";
#else
    return testsupport::BinDir() + u"tavrix-scale";
#endif
}

Outcome RunTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                const std::u16string& program, const std::string& stderrPath) {
    return testsupport::RunProgram(program.empty() ? ToolPath() : program, args, dir, {},
                                   platform::FromUtf8(stderrPath));
}

Json Document(const Outcome& outcome) {
    std::string error;
    const auto parsed = tooljson::Parse(outcome.out, &error);
    EXPECT_TRUE(parsed.has_value()) << error << " in: " << outcome.out;
    // EXPECT_TRUE records the failure without leaving the function, so an empty value is returned
    // and the caller can carry on.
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
        // For example, C:\bin becomes "C:\\bin" with its quotes.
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
