/*
 * Checks how serial ports are listed, looked up by name and numbered. One test loads a registry
 * fixture, compares the listing as a single string, then looks up names one by one; another, built
 * only off Windows, clears the registry and checks the listing against /sys. The last two pass
 * fixed device names to the ordering and naming functions and depend on nothing on the machine.
 * The registry is shared state, so both tests that read it clear it first, and on Windows a guard
 * object puts the system's text values back.
 */
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/serial_naming.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "test_support.h"

using platform::SerialPort;

namespace {

// Relative to the LocalMachine root. The restoring destructor spells the same key out in full, so
// the two must change together.
constexpr char16_t kSerialComm[] = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Flattens a list to text such as "COM1=/dev/ttyS0 ", so one comparison covers count, order, names
// and devices, and a failure prints both lists whole.
std::string Describe(const std::vector<SerialPort>& ports) {
    std::string out;
    for (const auto& p : ports) out += platform::ToUtf8(p.name) + "=" + p.device + " ";
    return out;
}

// On Windows the device follows from the name, COM12 giving \\.\COM12, the form Win32 needs for
// ports above COM9; elsewhere it is the path passed in.
std::string DeviceFor(std::u16string_view comName, std::string_view posixDevice) {
#ifdef _WIN32
    (void)posixDevice;
    return "\\\\.\\" + platform::ToUtf8(comName);
#else
    (void)comName;
    return std::string(posixDevice);
#endif
}

// On Windows the fixture replaces the system's own SERIALCOMM key; this puts it back after.
class SerialCommKey {
  public:
    // Has to run before the fixture is applied, or it would save the fixture's values. Without the
    // key nothing is saved, and the destructor then writes the key's header alone.
    SerialCommKey() {
#ifdef _WIN32
        if (const auto key =
                platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine, kSerialComm)) {
            saved_ = key->Values();
        }
#endif
    }
    ~SerialCommKey() {
#ifdef _WIN32
        std::u16string reg =
            u"Windows Registry Editor Version 5.00\r\n\r\n"
            u"[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n";
        for (const auto& v : saved_) {
            // The quoted form below can express only text, so values of other kinds are passed
            // over.
            if (v.kind != platform::RegistryValue::Kind::Text) continue;
            reg += u"\"" + Escape(v.name) + u"\"=\"" + Escape(v.text) + u"\"\r\n";
        }
        const std::u16string file = dir_.path() + u"restore.reg";
        testsupport::WriteFileBytes(file, platform::ToUtf8(reg));
        testsupport::ApplyVolatileRegistryFixture(file);
#endif
    }

  private:
    // Registry files escape the backslash and the quote with a backslash: \Device\Serial0 is
    // written \\Device\\Serial0.
    static std::u16string Escape(const std::u16string& s) {
        std::u16string out;
        for (char16_t c : s) {
            if (c == u'\\' || c == u'"') out += u'\\';
            out += c;
        }
        return out;
    }
    std::vector<platform::RegistryValue> saved_;
    // Members are destroyed after the destructor's body, so the directory still exists while
    // restore.reg is written and applied.
    testsupport::TempDir dir_;
};

}  // namespace

TEST(SerialPorts, FromTheSerialCommKey) {
    testsupport::ClearRegistry();
    const SerialCommKey restore;
    testsupport::ApplyVolatileRegistryFixture(testsupport::FixturePath(u"registry/serialcomm.reg"));
    // In the order the file lists them; Wine's registry keeps values sorted by name instead.
    std::vector<SerialPort> expected = {
        {u"COM3", DeviceFor(u"COM3", "/dev/ttyUSB0")},
        {u"COM1", DeviceFor(u"COM1", "/dev/ttyS0")},
        {u"COM12", DeviceFor(u"COM12", "/dev/pts/7")},
    };
    // The sort is by the value's name, not by the port name it holds, which is how COM12 comes
    // before COM1.
    if (testsupport::RunningUnderWine()) expected = {expected[2], expected[1], expected[0]};
    const auto ports = platform::ListSerialPorts();
    ASSERT_EQ(Describe(ports), Describe(expected));

    // Lookup ignores case but returns the stored spelling, so com12 finds COM12. It neither trims
    // nor matches prefixes: "COM1 " and "COM" find nothing.
    const struct {
        std::u16string asked;
        std::u16string name;  // empty: no such port
        std::string device;
    } cases[] = {
        {u"COM1", u"COM1", DeviceFor(u"COM1", "/dev/ttyS0")},
        {u"com12", u"COM12", DeviceFor(u"COM12", "/dev/pts/7")},
        {u"Com3", u"COM3", DeviceFor(u"COM3", "/dev/ttyUSB0")},
        {u"COM2", u"", ""},
        {u"COM", u"", ""},
        {u"COM1 ", u"", ""},
        {u"", u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.asked));
        const auto port = platform::FindSerialPort(c.asked);
        ASSERT_EQ(port.has_value(), !c.name.empty());
        if (port) {
            EXPECT_EQ(platform::ToUtf8(port->name), platform::ToUtf8(c.name));
            EXPECT_EQ(port->device, c.device);
        }
    }
    testsupport::ClearRegistry();
}

#ifndef _WIN32
// Without a SERIALCOMM key the ports come from /sys: whatever this machine has, they are named
// COM1, COM2, ... in order and open as /dev/<entry>.
TEST(SerialPorts, FromSysWithoutTheKey) {
    testsupport::ClearRegistry();
    const auto ports = platform::ListSerialPorts();
    // A machine without ports gives an empty list, and the test then passes with nothing to check.
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(platform::ToUtf8(ports[i].name), "COM" + std::to_string(i + 1));
        EXPECT_EQ(ports[i].device.rfind("/dev/tty", 0), 0u) << ports[i].device;
        // Dropping the five characters of "/dev/" leaves the entry name: /dev/ttyS0 is looked for
        // as /sys/class/tty/ttyS0/device.
        EXPECT_TRUE(testsupport::Exists(
            u"/sys/class/tty/" + platform::FromUtf8(ports[i].device.substr(5)) + u"/device"));
    }
}
#endif

// Runs of digits compare by value, so 2 comes before 10. For equal values the one with more
// leading zeros is less, and a name that is a prefix of another comes first.
TEST(SerialPortNaming, NaturalOrder) {
    const struct {
        std::string a, b;
        bool less;
    } cases[] = {
        {"ttyS2", "ttyS10", true},
        {"ttyS10", "ttyS2", false},
        {"ttyS9", "ttyS9", false},
        {"ttyACM0", "ttyS0", true},
        {"ttyS0", "ttyUSB0", true},
        {"ttyACM10", "ttyS1", true},
        {"ttyS", "ttyS0", true},
        {"ttyS01", "ttyS1", true},
        {"ttyS1", "ttyS01", false},
        {"ttyS001", "ttyS2", true},
        {"ttyUSB1", "ttyUSB1a", true},
        {"ttyS99999999999999999999", "ttyS100000000000000000000", true},  // beyond 64 bits
        {"ttyS1x2", "ttyS1x10", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::serial::NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(SerialPortNaming, NamesInDeviceOrder) {
    // Nine names go in and eight ports come out: the second ttyS2 is dropped before numbering, so
    // it leaves no gap in the COM numbers.
    const auto ports =
        platform::serial::NameTtyDevices({"ttyUSB0", "ttyS10", "ttyS2", "ttyACM1", "ttyS0",
                                          "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS2"});
    const std::vector<SerialPort> expected = {
        {u"COM1", "/dev/ttyACM0"}, {u"COM2", "/dev/ttyACM1"},  {u"COM3", "/dev/ttyS0"},
        {u"COM4", "/dev/ttyS2"},   {u"COM5", "/dev/ttyS10"},   {u"COM6", "/dev/ttyUSB0"},
        {u"COM7", "/dev/ttyUSB2"}, {u"COM8", "/dev/ttyUSB10"},
    };
    EXPECT_EQ(Describe(ports), Describe(expected));
    EXPECT_TRUE(platform::serial::NameTtyDevices({}).empty());
}
