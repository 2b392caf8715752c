// The driver's session with the simulated scale through the real library: the connection
// strings as the scale sees them arrive, the connect and reset completion messages, a scale that
// does not answer, one that refuses the connection, and DeviceTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/unicode.h"

namespace e2e {
namespace {

class Session : public OverEachLink {};

const std::u16string kNotConnectedText =
    u"[-3] ERROR_ZEL_NOT_CONNECTED. ОШИБКА: нет соединения с весами";
const std::u16string kOpenPortText =
    u"[-2] ERROR_OPEN_PORT. ОШИБКА соединения или открытия порта. Возможно, были указаны "
    u"неверные настройки подключения";
const std::u16string kInvalidArgText = u"[-1] ERROR_INVALID_ARG. ОШИБКА: неверные параметры вызова";

std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_P(Session, OpenChecksThePresenceThenConnectsTheWayTheSettingsSay) {
    StartScale(link);
    StartDriver(link);
    const auto [opened, id] = Open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(id.type, v8host::ValueType::Str);
    EXPECT_NE(id, Value::Str("0"));
    EXPECT_EQ(LastError().first, 0);
    const std::string type = link == Link::Tcp ? "LAN:TCP" : "SERIAL";
    EXPECT_TRUE(Contains(LogMessages(), "  conType = " + type +
                                            "; conSettings = " + ConnectionSettings() +
                                            "; FnError = [0] NO_ERROR. Нет ошибок"));
    // The connect worker's message, with what the driver gave the device to keep.
    EXPECT_TRUE(WaitForLogLine(ConnectedLine()));

    // The presence check came first: by UDP to the number of the TCP port, or by the line.
    const std::vector<Json> requests = ScaleDump()["requests"].Items();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["name"].AsString(), "CMD_UDP_POLL");
    EXPECT_EQ(requests[0]["via"].AsString(), link == Link::Tcp ? "udp" : "serial");
    EXPECT_EQ(requests[0]["answer"].AsString(), "CMD_UDP_RES_ID");
    EXPECT_EQ(ScaleDump()["connections"].AsInt(), link == Link::Tcp ? 1 : 0);

    // A second Open without Close keeps the device, checks and connects again. Over the
    // serial line the check cannot open the port that the session's own device holds (serial
    // ports are opened exclusively, as on Windows): that Open fails and ends the session, and
    // the next one starts afresh.
    if (link == Link::Tcp) {
        EXPECT_TRUE(OpenSession());
        EXPECT_EQ(deviceId, id);
        EXPECT_EQ(Requests("CMD_UDP_POLL").size(), 2u);
        EXPECT_EQ(ScaleDump()["connections"].AsInt(), 2);
    } else {
        const auto [again, noId] = Open();
        EXPECT_FALSE(again);
        EXPECT_EQ(noId, Value::Str("0"));
        EXPECT_EQ(LastError(), std::make_pair(-2, u"Zel_IsDeviceConnected " + kOpenPortText));
        EXPECT_EQ(Requests("CMD_UDP_POLL").size(), 1u);
        ASSERT_TRUE(OpenSession());
        EXPECT_EQ(Requests("CMD_UDP_POLL").size(), 2u);
    }
    EXPECT_TRUE(Upload(Table({Simple(1)}), u"LAST"));
    EXPECT_EQ(PluTable().size(), 1u);
    EXPECT_EQ(Call(u"Close", {deviceId}).ret, Value::Bool(true));
}

TEST_P(Session, ASilentScaleFailsThePresenceCheck) {
    StartScale(link, {"--silent", "all", "--fault-on", "CMD_UDP_POLL"});
    StartDriver(link);
    const size_t before = LogSize();
    const auto [opened, id] = Open();
    EXPECT_FALSE(opened);
    EXPECT_EQ(id, Value::Str("0"));
    const std::u16string description = u"Zel_IsDeviceConnected " + kNotConnectedText;
    EXPECT_EQ(LastError(), std::make_pair(-3, description));
    const std::string type = link == Link::Tcp ? "LAN:TCP" : "SERIAL";
    const std::vector<std::string> expected = {
        "Open {",
        "TavrixLBSDrvN8 v.1.0.16",
        "  Connect {",
        "  conType = " + type + "; conSettings = " + ConnectionSettings() +
            "; FnError = " + Utf8(kNotConnectedText),
        "  " + Utf8(description),
        "  Disconnect {",
        "  }",
        "  False}",
        "}",
    };
    std::vector<std::string> log = LogSince(before);
    ASSERT_GE(log.size(), expected.size());
    log.resize(expected.size());
    EXPECT_EQ(log, expected);

    // The scale heard the check and kept silent; no connection was made.
    const std::vector<Json> polls = Requests("CMD_UDP_POLL");
    ASSERT_FALSE(polls.empty());
    for (const Json& poll : polls) {
        EXPECT_EQ(poll["via"].AsString(), link == Link::Tcp ? "udp" : "serial");
        EXPECT_EQ(poll["answer"].AsString(), "");
    }
    EXPECT_EQ(ScaleDump()["connections"].AsInt(), 0);

    const v8host::CallResult test = Call(u"DeviceTest", {Value::Empty(), Value::Empty()});
    EXPECT_EQ(test.ret, Value::Bool(false));
    EXPECT_EQ(test.params[0], Value::WStr(kNotConnectedText));
    EXPECT_EQ(LastError(), std::make_pair(-3, kNotConnectedText));

    // A host that uploads anyway names no device; the library refuses it.
    const std::u16string record = Simple(1);
    EXPECT_FALSE(Upload(Table({record}), u"LAST"));
    EXPECT_EQ(LastError(), std::make_pair(-1, kInvalidArgText + u"\r" + record));
    EXPECT_TRUE(Requests("CMD_TCP_DFILE").empty());
}

TEST_P(Session, DeviceTestIsLoggedEvenWithLoggingOff) {
    StartScale(link);
    StartDriver(link);
    Set(u"Debuge", Value::Bool(false));
    const size_t before = LogSize();
    const v8host::CallResult test = Call(u"DeviceTest", {Value::Empty(), Value::Empty()});
    EXPECT_EQ(test.ret, Value::Bool(true));
    EXPECT_EQ(test.params[0], Value::WStr(u"Ok: Весы ответили!"));
    const std::string type = link == Link::Tcp ? "LAN:TCP" : "SERIAL";
    const std::vector<std::string> expected = {
        "DeviceTest {",
        "TavrixLBSDrvN8 v.1.0.16",
        "  Connect {",
        "  conType = " + type + "; conSettings = " + ConnectionSettings() +
            "; FnError = [0] NO_ERROR. Нет ошибок",
        "  True}",
        "  Disconnect {",
        "  }",
        "}",
    };
    EXPECT_EQ(LogSince(before), expected);
    EXPECT_EQ(Requests("CMD_UDP_POLL").size(), 1u);
    EXPECT_EQ(ScaleDump()["connections"].AsInt(), link == Link::Tcp ? 1 : 0);

    // Logging is off again afterwards.
    EXPECT_EQ(LastError().first, 0);
    DispatchHostMessages();
    Set(u"Timeout", Value::Int32(kTimeoutMs));
    EXPECT_EQ(LogSize(), before + expected.size());
}

INSTANTIATE_TEST_SUITE_P(Links, Session, ::testing::Values(Link::Tcp, Link::Serial), LinkName);

// The scale answers the presence check but takes no TCP connection: the connect worker's
// failure arrives as its message, which ends the device, and later calls fail on it.
TEST_F(EndToEnd, AScaleThatRefusesTheConnection) {
    StartScale(Link::Tcp, {"--tcp", "off", "--udp", "0"});
    StartDriver(Link::Tcp);
    ASSERT_TRUE(Open().first);
    ASSERT_TRUE(WaitForLogLine("WM_ZEL_CONNECTED: -2"));

    const std::u16string record = Simple(1);
    EXPECT_FALSE(Upload(Table({record}), u"LAST"));
    EXPECT_EQ(LastError(), std::make_pair(-1, kInvalidArgText + u"\r" + record));

    const size_t before = LogSize();
    EXPECT_FALSE(Clear());
    const std::u16string description = u"ResetFiles in table[1]: " + kInvalidArgText;
    EXPECT_EQ(LastError(), std::make_pair(-1, description));
    const std::vector<std::string> log = LogSince(before);
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[1], Utf8(description));
    EXPECT_EQ(log[2], "  Disconnect {");
    EXPECT_EQ(log[3], "  }");
    EXPECT_EQ(log[4], "False}");
    EXPECT_EQ(Requests("CMD_UDP_POLL").size(), 1u);
}

}  // namespace
}  // namespace e2e
