// The host may release the add-in and load it again: once released the add-in is no longer
// mapped, and the next load starts from nothing, answering as the first did.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "driver_host.h"

using v8host::Value;

namespace {

// Whether a file of that path is mapped into this process.
bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.compare(at, std::string::npos, path) == 0) return true;
    }
    return false;
}

class AddinUnloadTest : public DriverTest {
  protected:
    // One session of the host: the add-in loaded, an Open that loads the scale library and finds
    // no scale, the add-in released. What GetLastError said before and after Open.
    std::pair<Value, Value> Session() {
        EXPECT_FALSE(Mapped(addin)) << "the add-in is mapped before the host loads it";
        Start();
        const Value fresh = Call(u"GetLastError", {Value::Empty()}).ret;
        Set(u"PortType", Value::Int32(1));
        Set(u"IP", Value::WStr(u"127.0.0.1"));
        Set(u"TCPPort", Value::WStr(u"1"));
        Set(u"Timeout", Value::Int32(200));
        EXPECT_EQ(Call(u"Open", {Value::Empty()}).ret, Value::Bool(false));
        const Value failed = Call(u"GetLastError", {Value::Empty()}).ret;
        EXPECT_TRUE(Mapped(addin));
        EXPECT_TRUE(Mapped(library)) << "Open did not load the scale library";
        host.reset();
        EXPECT_FALSE(Mapped(addin)) << "the released add-in stays mapped";
        return {fresh, failed};
    }

    const std::string addin = platform::ToUtf8(AddinPath());
    const std::string library = platform::ToUtf8(testsupport::BinDir()) + "libzel.so";
};

TEST_F(AddinUnloadTest, IsReleasedAndLoadsAgainFromNothing) {
    ApplyDllPath(scratch, DllPathSetting::Text(testsupport::BinDir()));
    const std::pair<Value, Value> first = Session();
    EXPECT_NE(first.first, first.second) << "Open's failure left no error to tell";
    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE("load " + std::to_string(round));
        EXPECT_EQ(Session(), first);
    }
}

}  // namespace
