// The device exports of the built library, bound by name, where no scale is needed: unknown
// handles, a new device, the texts, and the order in which the exports check their arguments.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "test_support.h"

namespace {

using namespace devtest;

// Each test gets a Zel of its own. The check in SetUp is fatal, so no test body runs with an
// export that was not found and could not be called.
class DeviceExports : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(zel.Complete()) << "the library or an export is missing"; }

    Zel zel;
};

// A handle that no device has: far above any the tests make.
constexpr ZEL_DEVICE kNeverMade = 0x7FFFFFF0u;

}  // namespace

// Without packing, a 64-bit compiler would move Name from 4 to 8 to align the pointer. Packed, the
// fields follow each other without gaps: 4 bytes, the pointer, then 1, 2 and 2 bytes. That is 9
// bytes plus the pointer: 17 with 8-byte pointers, 13 with 4-byte ones. A caller that reads the
// record by these offsets breaks if any of them moves.
TEST(ProgressRecord, IsPackedWithAPointerSizedName) {
    EXPECT_EQ(offsetof(ZEL_PROGRESS_RECORD, Result), 0u);
    EXPECT_EQ(offsetof(ZEL_PROGRESS_RECORD, Name), 4u);
    EXPECT_EQ(offsetof(ZEL_PROGRESS_RECORD, FileType), 4u + sizeof(void*));
    EXPECT_EQ(offsetof(ZEL_PROGRESS_RECORD, Nums), 5u + sizeof(void*));
    EXPECT_EQ(offsetof(ZEL_PROGRESS_RECORD, CurNum), 7u + sizeof(void*));
    EXPECT_EQ(sizeof(ZEL_PROGRESS_RECORD), 9u + sizeof(void*));
#if defined(_WIN32) && defined(__i386__)
    EXPECT_EQ(sizeof(ZEL_PROGRESS_RECORD), 13u);
#endif
}

TEST_F(DeviceExports, UnknownHandlesGiveTheirValueAndChangeNothing) {
    TestWindow window(zel);
    testsupport::TempDir dir;
    const std::string local = PathIn(dir.path(), u"never.bin");
    // A file that exists, so that the refusal of SendFile below cannot come from a missing file.
    testsupport::WriteFileBytes(dir.path() + u"there.bin", "abc");
    const std::string there = PathIn(dir.path(), u"there.bin");

    // A second, valid device, set up before the loop and compared after it: a call with a wrong
    // handle must not fall through to some other device.
    Device other(zel);
    zel.SetID(other, "other", 5);
    ASSERT_EQ(zel.Setup(other, "LAN:TCP", "CONNECT:127.0.0.1:1"), 0);

    ZEL_DEVICE destroyed = zel.CreateDevice();
    ASSERT_NE(destroyed, 0u);
    zel.DestroyDevice(destroyed);

    // Three ways to be unknown: the zero handle, one that was valid until it was destroyed, and
    // one never handed out.
    for (const ZEL_DEVICE h : {ZEL_DEVICE{0}, destroyed, kNeverMade}) {
        SCOPED_TRACE(h);
        zel.SetID(h, "x", 9);
        // Null, not an empty text: this is how a caller tells an unknown handle from a new device,
        // whose texts are empty.
        EXPECT_EQ(zel.GetIDUserString(h), nullptr);
        EXPECT_EQ(zel.GetIDUserParam(h), 0);
        EXPECT_EQ(zel.Setup(h, "LAN:TCP", "CONNECT:127.0.0.1:1"), ERROR_INVALID_ARG);
        EXPECT_EQ(zel.GetConnectionType(h), nullptr);
        EXPECT_EQ(zel.GetConnectionSettings(h), nullptr);
        // The window is valid here and in the calls below, so only the handle can be the reason
        // for the refusal.
        EXPECT_EQ(zel.Connect(h, window.Handle(), kConnectMessage), ERROR_INVALID_ARG);
        EXPECT_EQ(zel.Disconnect(h, window.Handle(), kDisconnectMessage), ERROR_INVALID_ARG);
        EXPECT_EQ(zel.IsConnected(h), 0);
        EXPECT_EQ(zel.IsBusy(h), 0);
        EXPECT_EQ(zel.GetStatus(h, window.Handle(), kStatusMessage), ERROR_INVALID_ARG);
        EXPECT_EQ(zel.GetLastFileMask(h), -1);
        EXPECT_EQ(zel.ResetFiles(h, 1, window.Handle(), kResetMessage), ERROR_INVALID_ARG);
        const char record[8] = {};
        EXPECT_EQ(zel.SendPLU(h, record, sizeof record), ERROR_INVALID_ARG);
        EXPECT_EQ(zel.SendFile(h, there.c_str(), 7, window.Handle(), kSendMessage),
                  ERROR_INVALID_ARG);
        EXPECT_EQ(zel.GetFile(h, local.c_str(), 7, window.Handle(), kReceiveMessage),
                  ERROR_INVALID_ARG);
        char buffer[16] = {};
        // A marker that no call should touch; if GetBlock wrote a count before it checked the
        // handle, 77 would be gone.
        uint32_t count = 77;
        EXPECT_EQ(zel.GetBlock(h, buffer, sizeof buffer, &count, 7, 1, window.Handle(),
                               kBlockMessage, 100),
                  ERROR_INVALID_ARG);
        EXPECT_EQ(count, 77u);
        zel.DestroyDevice(h);
        zel.DestoryDevice(h);
    }
    // Messages arrive later than the call that causes them, so the window is pumped for a while
    // before its list is taken to be empty.
    window.PumpFor(kQuietMs);
    EXPECT_TRUE(window.got().empty());
    EXPECT_FALSE(testsupport::Exists(dir.path() + u"never.bin")) << "no file made";

    // The other device kept what it had.
    EXPECT_STREQ(zel.GetIDUserString(other), "other");
    EXPECT_EQ(zel.GetIDUserParam(other), 5);
    EXPECT_STREQ(zel.GetConnectionType(other), "LAN:TCP");
    EXPECT_STREQ(zel.GetConnectionSettings(other), "CONNECT:127.0.0.1:1");
}

TEST_F(DeviceExports, ANewDevice) {
    Device a(zel);
    Device b(zel);
    ASSERT_NE(a.get(), 0u);
    ASSERT_NE(b.get(), 0u);
    EXPECT_GT(b.get(), a.get()) << "handles are handed out in order";
    // Non-null shows that the device is known; the empty text is then its starting value.
    ASSERT_NE(zel.GetIDUserString(a), nullptr);
    EXPECT_STREQ(zel.GetIDUserString(a), "");
    EXPECT_EQ(zel.GetIDUserParam(a), 0);
    EXPECT_STREQ(zel.GetConnectionType(a), "");
    EXPECT_STREQ(zel.GetConnectionSettings(a), "");
    EXPECT_EQ(zel.IsConnected(a), 0);
    EXPECT_EQ(zel.IsBusy(a), 0);
    EXPECT_EQ(zel.GetLastFileMask(a), -1);
}

// Each device is destroyed before the next is made. A table that reused a freed slot's handle
// would repeat one at once, and an old handle kept by a caller would then reach a stranger's
// device.
TEST_F(DeviceExports, HandlesAreNeverGivenTwice) {
    std::vector<ZEL_DEVICE> seen;
    for (int i = 0; i < 50; ++i) {
        const ZEL_DEVICE h = zel.CreateDevice();
        ASSERT_NE(h, 0u);
        // Compared with every earlier handle, not only the last, so a handle that returns after
        // several rounds is found too.
        for (const ZEL_DEVICE s : seen) ASSERT_NE(h, s);
        seen.push_back(h);
        zel.DestroyDevice(h);
    }
}

TEST_F(DeviceExports, DestroyTwiceAndTheSecondName) {
    const ZEL_DEVICE a = zel.CreateDevice();
    zel.DestroyDevice(a);
    zel.DestroyDevice(a);  // nothing happens
    EXPECT_EQ(zel.GetIDUserString(a), nullptr);

    const ZEL_DEVICE b = zel.CreateDevice();
    zel.DestoryDevice(b);
    EXPECT_EQ(zel.GetIDUserString(b), nullptr) << "Zel_DestoryDevice destroys as well";
#ifdef _WIN32
    // Both names must resolve to one address; a second function that merely forwards to the first
    // would not pass.
    EXPECT_EQ(zel.library.Symbol("Zel_DestoryDevice"), zel.library.Symbol("Zel_DestroyDevice"));
#else
    EXPECT_EQ(reinterpret_cast<void*>(zel.DestoryDevice),
              reinterpret_cast<void*>(zel.DestroyDevice))
        << "one function under two names";
#endif
}

TEST_F(DeviceExports, SetIdStoresTheTextAndTheNumber) {
    Device d(zel);
    std::string text = "CONNECT:10.0.0.5:5001";
    zel.SetID(d, text.c_str(), 1);
    text[0] = 'X';  // a copy was stored
    EXPECT_STREQ(zel.GetIDUserString(d), "CONNECT:10.0.0.5:5001");
    EXPECT_EQ(zel.GetIDUserParam(d), 1);
    // A null text does not make the call fail: the number is stored all the same, and a negative
    // one is kept as it is.
    zel.SetID(d, nullptr, -7);
    ASSERT_NE(zel.GetIDUserString(d), nullptr);
    EXPECT_STREQ(zel.GetIDUserString(d), "") << "null is stored as empty";
    EXPECT_EQ(zel.GetIDUserParam(d), -7);
}

TEST_F(DeviceExports, SetupChecksAndKeepsWhatWasThereOnRefusal) {
    Device d(zel);
    EXPECT_EQ(zel.Setup(d, "LAN:TCP", "CONNECT:127.0.0.1:5001"), 0);
    EXPECT_STREQ(zel.GetConnectionType(d), "LAN:TCP");
    EXPECT_STREQ(zel.GetConnectionSettings(d), "CONNECT:127.0.0.1:5001");

    // Each of the four calls has one bad argument, empty or null, and one good one. A Setup that
    // stored the good half before it checked the other would leave a mixed pair, which the two
    // checks after them would show.
    EXPECT_EQ(zel.Setup(d, "", "COM1:9600,N,8,1"), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.Setup(d, "SERIAL", ""), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.Setup(d, nullptr, "COM1:9600,N,8,1"), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.Setup(d, "SERIAL", nullptr), ERROR_INVALID_ARG);
    EXPECT_STREQ(zel.GetConnectionType(d), "LAN:TCP");
    EXPECT_STREQ(zel.GetConnectionSettings(d), "CONNECT:127.0.0.1:5001");

    // Any text is stored; the connector judges it at Zel_Connect. Setup makes no port.
    EXPECT_EQ(zel.Setup(d, "serial", "whatever"), 0);
    // The text comes back in the letter case it was given, which matters because Connect compares
    // the type exactly.
    EXPECT_STREQ(zel.GetConnectionType(d), "serial");
    EXPECT_STREQ(zel.GetConnectionSettings(d), "whatever");
    EXPECT_EQ(zel.IsConnected(d), 0);
}

TEST_F(DeviceExports, ConnectChecksTheWindowThenTheConnection) {
    TestWindow window(zel);
    Device d(zel);
    // Never set up: no port can be made.
    EXPECT_EQ(zel.Connect(d, window.Handle(), kConnectMessage), ERROR_INVALID_ARG);
    ASSERT_EQ(zel.Setup(d, "serial", "COM1:9600,N,8,1"), 0);
    EXPECT_EQ(zel.Connect(d, 0, kConnectMessage), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.Connect(d, window.Handle(), kConnectMessage), ERROR_INVALID_ARG)
        << "the type is compared letter case included";
    // Well-formed settings with a type that the connector does not know.
    ASSERT_EQ(zel.Setup(d, "LAN:UDP", "CONNECT:127.0.0.1:5001"), 0);
    EXPECT_EQ(zel.Connect(d, window.Handle(), kConnectMessage), ERROR_INVALID_ARG);
    // Here the type is right and only the leading space in the settings is wrong: it is not
    // trimmed away.
    ASSERT_EQ(zel.Setup(d, "LAN:TCP", " CONNECT:127.0.0.1:5001"), 0);
    EXPECT_EQ(zel.Connect(d, window.Handle(), kConnectMessage), ERROR_INVALID_ARG);
    window.PumpFor(kQuietMs);
    EXPECT_TRUE(window.got().empty()) << "no message follows a refused connect";
    EXPECT_EQ(zel.IsConnected(d), 0);
}

TEST_F(DeviceExports, DisconnectChecksTheWindowOnly) {
    TestWindow window(zel);
    Device d(zel);
    EXPECT_EQ(zel.Disconnect(d, 0, kDisconnectMessage), ERROR_INVALID_ARG);
    // The 0 says only that the request was accepted; the outcome follows as a message, so the
    // window must be pumped before it can be checked.
    EXPECT_EQ(zel.Disconnect(d, window.Handle(), kDisconnectMessage), 0)
        << "it does not ask whether the device is connected";
    ASSERT_TRUE(window.PumpUntilCount(kDisconnectMessage, 1));
    const Message m = window.Of(kDisconnectMessage).at(0);
    EXPECT_EQ(m.result(), 1);
    // lParam carries the device's handle, so one window can serve several devices and tell their
    // messages apart.
    EXPECT_EQ(m.lParam, static_cast<intptr_t>(d.get()));
    EXPECT_EQ(zel.IsConnected(d), 0);
}

TEST_F(DeviceExports, OperationsOnADeviceNeverConnected) {
    TestWindow window(zel);
    Device d(zel);
    testsupport::TempDir dir;
    const std::string missing = PathIn(dir.path(), u"missing.bin");
    const std::string target = PathIn(dir.path(), u"target.bin");

    // The window is the worker's to check: not connected comes first.
    EXPECT_EQ(zel.GetStatus(d, 0, kStatusMessage), ERROR_ZEL_NOT_CONNECTED);
    EXPECT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), ERROR_ZEL_NOT_CONNECTED);
    // The zero window would be an error of its own, but the missing connection is reported first.
    EXPECT_EQ(zel.ResetFiles(d, 1, 0, kResetMessage), ERROR_ZEL_NOT_CONNECTED);

    // Zel_SendPLU: its arguments, then the connection.
    std::vector<char> record(1025, 'r');
    // The longest record is 1024 bytes. 1025 is refused as an argument, while 1024 passes that
    // check and fails only at the connection, so the two error codes show both the limit and the
    // order of the checks.
    EXPECT_EQ(zel.SendPLU(d, record.data(), 1025), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.SendPLU(d, record.data(), -1), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.SendPLU(d, nullptr, 10), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.SendPLU(d, record.data(), 1024), ERROR_ZEL_NOT_CONNECTED);
    EXPECT_EQ(zel.SendPLU(d, record.data(), 53), ERROR_ZEL_NOT_CONNECTED);

    // The files: the connection before the file.
    EXPECT_EQ(zel.SendFile(d, missing.c_str(), 7, 0, kSendMessage), ERROR_ZEL_NOT_CONNECTED);
    EXPECT_EQ(zel.GetFile(d, target.c_str(), 7, 0, kReceiveMessage), ERROR_ZEL_NOT_CONNECTED);
    // A refused GetFile must not leave an empty target file behind.
    EXPECT_FALSE(testsupport::Exists(dir.path() + u"target.bin"));

    // Zel_GetBlock: buffer, count and window, then the connection.
    char buffer[32];
    // A marker again: none of the four refused calls may write to it.
    uint32_t count = 5;
    // The first three calls each spoil one argument and leave the rest good, so each refusal has
    // one possible cause. The fourth has all of them good and gets as far as the connection check.
    EXPECT_EQ(
        zel.GetBlock(d, buffer, sizeof buffer, nullptr, 7, 1, window.Handle(), kBlockMessage, 100),
        ERROR_INVALID_ARG);
    EXPECT_EQ(
        zel.GetBlock(d, nullptr, sizeof buffer, &count, 7, 1, window.Handle(), kBlockMessage, 100),
        ERROR_INVALID_ARG);
    EXPECT_EQ(zel.GetBlock(d, buffer, sizeof buffer, &count, 7, 1, 0, kBlockMessage, 100),
              ERROR_INVALID_ARG);
    EXPECT_EQ(
        zel.GetBlock(d, buffer, sizeof buffer, &count, 7, 1, window.Handle(), kBlockMessage, 100),
        ERROR_ZEL_NOT_CONNECTED);
    EXPECT_EQ(count, 5u);

    window.PumpFor(kQuietMs);
    EXPECT_TRUE(window.got().empty());
}

#ifdef _WIN32
namespace {
const char kReadOnly[4] = {1, 2, 3, 4};  // constant data: a read-only section
}

TEST_F(DeviceExports, PointersAreProbed) {
    TestWindow window(zel);
    Device d(zel);
    // Not null, but in the lowest part of the address space, which Windows keeps unmapped: a check
    // for null lets it through, and reading it would fault.
    auto* bad = reinterpret_cast<char*>(uintptr_t{0x100});
    // The device is not connected either, so this code also shows that the pointer is tested
    // before the connection.
    EXPECT_EQ(zel.SendPLU(d, bad, 16), ERROR_INVALID_ARG);
    uint32_t count = 0;
    // This memory can be read but not written. GetBlock fills its buffer, so a test for
    // readability alone would accept it and the later write would fault; the cast removes only the
    // compiler's objection.
    EXPECT_EQ(zel.GetBlock(d, const_cast<char*>(kReadOnly), sizeof kReadOnly, &count, 7, 1,
                           window.Handle(), kBlockMessage, 100),
              ERROR_INVALID_ARG);
    char buffer[8];
    EXPECT_EQ(zel.GetBlock(d, buffer, sizeof buffer, reinterpret_cast<uint32_t*>(bad), 7, 1,
                           window.Handle(), kBlockMessage, 100),
              ERROR_INVALID_ARG);
    EXPECT_EQ(zel.Setup(d, bad, "CONNECT:127.0.0.1:1"), ERROR_INVALID_ARG);
    zel.SetID(d, bad, 3);
    // SetID has no result to report an error with, so an unreadable text is stored as empty, as
    // null is.
    EXPECT_STREQ(zel.GetIDUserString(d), "");
}
#endif

TEST_F(DeviceExports, EnumCreatedPostsTheListThenTheEnd) {
    TestWindow window(zel);
    EXPECT_EQ(zel.EnumCreated(0, kEnumMessage), ERROR_INVALID_ARG);

    // Devices of other tests are gone; what this one makes is the list.
    EXPECT_EQ(zel.EnumCreated(window.Handle(), kEnumMessage), 1);
    ASSERT_TRUE(window.PumpUntilCount(kEnumMessage, 1));
    // The wait above ends with the first message; this extra time lets a surplus one arrive, so
    // that the count of exactly one means something.
    window.PumpFor(100);
    ASSERT_EQ(window.Of(kEnumMessage).size(), 1u) << "no devices: one message (0, 0)";
    EXPECT_EQ(window.Of(kEnumMessage)[0].wParam, 0);
    EXPECT_EQ(window.Of(kEnumMessage)[0].lParam, 0);

    Device a(zel);
    const ZEL_DEVICE b = zel.CreateDevice();
    Device c(zel);
    // Destroying the middle one shows that the list skips it and keeps the others in the order
    // they were made.
    zel.DestroyDevice(b);
    // A fresh window, so the end message of the first list is not counted with this one.
    TestWindow second(zel);
    EXPECT_EQ(zel.EnumCreated(second.Handle(), kEnumMessage), 1);
    ASSERT_TRUE(second.PumpUntilCount(kEnumMessage, 3));
    second.PumpFor(100);
    const std::vector<Message> got = second.Of(kEnumMessage);
    // Two living devices and the end make three messages. wParam is 1 while lParam holds a handle,
    // and 0 marks the end.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].wParam, 1);
    EXPECT_EQ(got[0].lParam, static_cast<intptr_t>(a.get()));
    EXPECT_EQ(got[1].wParam, 1);
    EXPECT_EQ(got[1].lParam, static_cast<intptr_t>(c.get()));
    EXPECT_EQ(got[2].wParam, 0);
    EXPECT_EQ(got[2].lParam, 0);
}
