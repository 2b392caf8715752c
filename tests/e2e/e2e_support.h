// The whole stack for one test: a scale simulator in this process on loopback (TCP, UDP and a
// serial pseudo-terminal), the registry naming the real scale library's directory (and the
// pseudo-terminal's COM name), and a driver object in a host of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host_goods_table.h"
#include "json.h"
#include "simulator.h"
#include "test_support.h"
#include "v8host_session.h"

namespace v8host {
// Host values as a failing test shows them.
void PrintTo(const Value& value, std::ostream* out);
}  // namespace v8host

namespace e2e {

using v8host::Value;
using Json = tooljson::Value;

// The way to the scale that a test uses.
enum class Link { Tcp, Serial };
std::string LinkName(const ::testing::TestParamInfo<Link>& info);
void PrintTo(Link link, std::ostream* out);

// Generous bounds on waits for what is bound to come; not timings.
inline constexpr uint32_t kWaitMs = 10000;
// The connect pause of the driver, long enough for the worker to open a loopback port.
inline constexpr int32_t kTimeoutMs = 500;
// The COM number the pseudo-terminal is registered under.
inline constexpr int kComNumber = 5;

using goodstable::Record;
using goodstable::Simple;
using goodstable::Table;

// Lower-case hex of bytes, and of bytes written as hex with blanks and '|' between them.
std::string ToHex(const std::string& bytes);
std::string HexOf(std::string_view spaced);

// A PLU record as its layout says, from the values of its fields: what the scale must store.
struct PluFields {
    uint32_t key = 0;
    uint8_t etikettype = 1;
    uint8_t barcoetipe = 2;
    uint8_t prefix = 20;
    int32_t price = 0;
    int32_t code = 0;
    int32_t dategoden = 0;
    std::string name;    // text bytes (Windows-1251)
    std::string sostav;  // text bytes
};
std::string PluRecordHex(const PluFields& f);

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the scale with these simulator options (its serial line only for Link::Serial)
    // and makes the registry name the real library and, for a serial link, the terminal.
    void StartScale(Link link, const std::vector<std::string>& options = {});
    // A driver object with logging on, the upload settings and the connection settings of
    // `link` (PortType 9 with `emulator`).
    void StartDriver(Link link, bool emulator = false);
    // A driver object of that class of the add-in, with no settings sent.
    void CreateDriver(const std::u16string& className);

    v8host::CallResult Call(std::u16string_view method, std::vector<Value> args);
    v8host::CallResult Set(std::u16string_view name, Value value);
    // Open: its result and the DeviceID it returned.
    std::pair<bool, Value> Open();
    // Open, then the wait for the connect worker's message that the port is open, so that what
    // follows does not depend on the connect pause being long enough on a busy machine.
    bool OpenSession();
    // The log line of the connect worker's success message for this link.
    std::string ConnectedLine() const;
    bool Upload(const std::u16string& table, const std::u16string& status);
    bool Clear();
    std::pair<int32_t, std::u16string> LastError();

    // Runs what the library has posted to the driver's window: the host's message loop, then a
    // host call (at whose start the driver dispatches, where it has no system window).
    void DispatchHostMessages();
    // Dispatches until the log holds `line`; false when it did not come within kWaitMs.
    bool WaitForLogLine(const std::string& line);

    // The log's messages (time stamps removed), as UTF-8.
    std::vector<std::string> LogMessages() const;
    size_t LogSize() const { return LogMessages().size(); }
    std::vector<std::string> LogSince(size_t from) const;

    // What the scale holds and has received.
    Json ScaleDump() const;
    std::map<uint32_t, std::string> PluTable() const;  // key -> record hex
    std::vector<Json> Requests(const std::string& name) const;
    // Dumps until a request of that name has its answer; false when none did within kWaitMs.
    bool WaitForAnswered(const std::string& name);

    // The connection settings the library is given for this link.
    std::string ConnectionSettings() const;

    Link link = Link::Tcp;
    // More of the registry for StartScale to write (.reg text without the header line).
    std::string moreRegistryKeys;
    uint16_t tcpPort = 0;
    std::string serialPath;
    Value deviceId = Value::Str("0");
    std::unique_ptr<scalesim::Simulator> sim;
    std::unique_ptr<v8host::HostSession> host;
    testsupport::TempDir logs;
    testsupport::TempDir scratch;
};

// The same tests over TCP/IP and over the serial line.
class OverEachLink : public EndToEnd, public ::testing::WithParamInterface<Link> {
  protected:
    void SetUp() override;
};

}  // namespace e2e
