// Where the tool finds the scale library: beside itself, else in the folder of the registry's
// DLLPath; without either it says where it looked.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
