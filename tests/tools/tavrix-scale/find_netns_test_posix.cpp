// find by broadcast, and status of a scale found so, inside the namespaces of
// find_netns_test.sh (TAVRIX_FIND_NETNS=1): two simulated scales on 10.78.1.11 and 10.78.1.12
// answer on UDP port TAVRIX_FIND_PORT, with TCP on the same port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tool_test_support.h"

namespace {

using namespace tooltest;

// The tests run only where the script has set up the namespaces. Each test gets its own fixture
// object, so the folder that RunTool uses for captured output is new every time.
class FindNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so on an
        // ordinary run the port is never read and the registry is left alone.
        const char* inside = std::getenv("TAVRIX_FIND_NETNS");
        if (!inside || std::string(inside) != "1") {
            GTEST_SKIP() << "runs inside the network namespaces of find_netns_test.sh";
        }
        // TAVRIX_FIND_PORT has to be set whenever TAVRIX_FIND_NETNS is 1: a std::string cannot be
        // made from the null pointer getenv gives for an unset name.
        port = std::getenv("TAVRIX_FIND_PORT");
        testsupport::ClearRegistry();
    }

    std::string port;
    testsupport::TempDir dir;
};

TEST_F(FindNetns, EveryScaleOnceHoweverOftenItAnswered) {
    const std::map<std::string, std::string> expected = {{"10.78.1.11", "FIRST NETNS SCALE"},
                                                         {"10.78.1.12", "SECOND NETNS SCALE"}};
    for (const char* subnet : {"10.78.1.0/24", "10.78.1.0/255.255.255.0"}) {
        SCOPED_TRACE(subnet);
        const Outcome o =
            RunTool(dir, {"find", "--port", port, "--timeout", "2", "--subnet", subnet, "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        const Json doc = Document(o);
        EXPECT_EQ(doc["command"].AsString(), "find");
        const auto& scales = doc["result"]["scales"].Items();
        // The count is checked on the list itself, because the map below would merge a scale
        // listed twice into one entry.
        ASSERT_EQ(scales.size(), 2u) << o.out;
        std::map<std::string, std::string> seen;
        for (const Json& s : scales) {
            seen[s["address"].AsString()] = s["identity"].AsString();
            // Polled every 650 ms for 2 s: each scale answered more than once.
            EXPECT_GE(s["answers"].AsInt(), 2) << s["address"].AsString();
        }
        EXPECT_EQ(seen, expected);
    }

    const Outcome text =
        RunTool(dir, {"find", "--port", port, "--timeout", "1", "--subnet", "10.78.1.0/24"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The heading, one line for each of the two scales, and the summary.
    ASSERT_EQ(text.lines.size(), 4u) << text.out;
    EXPECT_EQ(text.lines[0], "ADDRESS          ANSWERS  IDENTITY");
    for (size_t i = 1; i <= 2; ++i) {
        // Both expected addresses are exactly ten characters long, so the cut needs no search for
        // the padding after them.
        const std::string address = text.lines[i].substr(0, 10);
        ASSERT_TRUE(expected.count(address)) << text.lines[i];
        EXPECT_EQ(text.lines[i].substr(text.lines[i].size() - expected.at(address).size()),
                  expected.at(address));
    }
    EXPECT_EQ(text.lines[3], "2 scales answered on UDP port " + port + " within 1000 ms");
}

TEST_F(FindNetns, NoScaleOnAnotherPort) {
    const Outcome o =
        RunTool(dir, {"find", "--port", "5999", "--timeout", "0.5", "--subnet", "10.78.1.0/24"});
    // Finding nothing is a valid result, not a failure: the status stays 0 and the summary is the
    // whole output.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "0 scales answered on UDP port 5999 within 500 ms\n");
}

TEST_F(FindNetns, StatusOfAScaleFound) {
    const Outcome o = RunTool(dir, {"status", "10.78.1.12:" + port, "--json"});
    EXPECT_EQ(o.status, 0) << o.err;
    const Json r = Document(o)["result"];
    EXPECT_EQ(r["presence"]["identity"].AsString(), "SECOND NETNS SCALE");
    EXPECT_EQ(r["mask"].AsInt(), 12);
}

}  // namespace
