// Where the tool finds the scale library: beside itself, else in the folder of the registry's
// DLLPath (the user's, else the machine's); without either it says where it looked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/shared_library.h"
#include "platform/unicode.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;

class ToolLibrarySearch : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::ClearRegistry(); }
    void TearDown() override { testsupport::ClearRegistry(); }
};

TEST_F(ToolLibrarySearch, BesideTheToolElseThroughDLLPath) {
    auto sim = StartScale({"--serial", "off", "--mask", "3"});
    testsupport::TempDir dir;
    // A copy of the tool in a folder without the library.
    const std::u16string copy = dir.path() + ToolPath().substr(testsupport::BinDir().size());
    std::filesystem::copy_file(std::filesystem::path(ToolPath()), std::filesystem::path(copy));

    const Outcome alone = RunTool(dir, {"status", HostOf(*sim)}, copy);
    EXPECT_EQ(alone.status, 1);
    const std::string beside = platform::ToUtf8(dir.path() + platform::ZelLibraryFileName());
    EXPECT_NE(alone.err.find("was not found (looked for " + beside), std::string::npos)
        << alone.err;
    EXPECT_NE(alone.err.find("DLLPath"), std::string::npos) << alone.err;

    const std::u16string reg = dir.path() + u"dllpath.reg";
    testsupport::WriteFileBytes(reg,
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[-HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n"
                                "\"DLLPath\"=" +
                                    RegString(platform::ToUtf8(testsupport::BinDir())) + "\r\n");
    testsupport::ApplyRegistryFixture(reg);
    const Outcome found = RunTool(dir, {"status", HostOf(*sim), "--json"}, copy);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(Document(found)["result"]["mask"].AsInt(), 3);

    // The tool in the build's folder uses the library beside it, whatever DLLPath says.
    testsupport::WriteFileBytes(reg,
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Kelvaro\\TavrixLBSDrvN8]\r\n"
                                "\"DLLPath\"=" +
                                    RegString(platform::ToUtf8(dir.path())) + "\r\n");
    testsupport::ApplyRegistryFixture(reg);
    EXPECT_EQ(RunTool(dir, {"status", HostOf(*sim)}).status, 0);
    EXPECT_EQ(RunTool(dir, {"status", HostOf(*sim)}, copy).status, 1);
}

// An installer run by an administrator (or the Debian package) writes only the machine's DLLPath:
// the tool, installed apart from the library, finds it there unless the user has one of their own.
TEST_F(ToolLibrarySearch, UserDLLPathElseMachineDLLPath) {
    auto sim = StartScale({"--serial", "off", "--mask", "3"});
    testsupport::TempDir dir;
    const std::u16string copy = dir.path() + ToolPath().substr(testsupport::BinDir().size());
    std::filesystem::copy_file(std::filesystem::path(ToolPath()), std::filesystem::path(copy));
    const std::string library = RegString(platform::ToUtf8(testsupport::BinDir()));
    const std::string nowhere = RegString(platform::ToUtf8(dir.path()));
    const std::u16string reg = dir.path() + u"dllpath.reg";
    auto apply = [&](const std::string& user, const std::string& machine) {
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const auto& [root, value] : {std::pair{"HKEY_CURRENT_USER\\Software", user},
                                          std::pair{"HKEY_LOCAL_MACHINE\\SOFTWARE", machine}}) {
            const std::string key = std::string(root) + "\\Kelvaro\\TavrixLBSDrvN8]\r\n";
            text += "[-" + key + "\r\n";
            if (!value.empty()) text += "[" + key + "\"DLLPath\"=" + value + "\r\n\r\n";
        }
        testsupport::WriteFileBytes(reg, text);
        testsupport::ApplyRegistryFixture(reg);
    };
    // No machine-wide value outlives the test, whatever it ends with.
    struct MachineKeyRemoved {
        std::function<void(const std::string&, const std::string&)> apply;
        ~MachineKeyRemoved() { apply({}, {}); }
    } removed{apply};

    const struct {
        const char* name;
        std::string user, machine;
        int status;
    } cases[] = {
        {"the machine's without the user's", {}, library, 0},
        {"the user's before the machine's", nowhere, library, 1},
        {"the user's, whatever the machine's", library, nowhere, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.user, c.machine);
        const Outcome got = RunTool(dir, {"status", HostOf(*sim), "--json"}, copy);
        EXPECT_EQ(got.status, c.status) << got.err;
        if (c.status == 0) {
            EXPECT_EQ(Document(got)["result"]["mask"].AsInt(), 3);
        }
    }
}

}  // namespace
