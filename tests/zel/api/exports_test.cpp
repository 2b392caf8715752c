// The library's exports as a program binds them: by name from the built library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/printer_ports.h"
#include "platform/shared_library.h"
#include "test_support.h"
#include "zel.h"

namespace {

// Loads the built library afresh for each test and looks its exports up by name, so a test sees
// what a program binding at run time would see. SetUp stops a test whose library did not load
// before it asks for a symbol. The tests then check which names resolve, and call the bound
// functions through the signatures declared in zel.h. Port enumeration is compared with a list the
// test selects and sorts for itself, and the message window calls are tested only outside Windows.
class ZelExports : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zel.Loaded()) << "cannot load the library from the bin directory";
    }
    // F is a function type, given as decltype of the header's declaration, which is unevaluated
    // and so needs no linking to the function. The cast checks nothing, and a missing symbol comes
    // back as null, so callers assert on the result before calling it.
    template <typename F>
    F* Bind(const char* name) {
        return reinterpret_cast<F*>(zel.Symbol(name));
    }

    platform::SharedLibrary zel{testsupport::BinDir() + platform::ZelLibraryFileName()};
};

// The sort of the printable ports: first three bytes, then shorter first, then byte by byte.
bool PortLess(const std::string& a, const std::string& b) {
    // Unsigned bytes keep the order the same whether plain char is signed or not; min covers names
    // shorter than n.
    const auto bytes = [](const std::string& s, size_t n) {
        return std::vector<unsigned char>(s.begin(), s.begin() + std::min(n, s.size()));
    };
    if (bytes(a, 3) != bytes(b, 3)) return bytes(a, 3) < bytes(b, 3);
    // COM9 sorts before COM10 here: the first three bytes tie, then 4 characters beat 5. Plain
    // text order would put COM10 first.
    if (a.size() != b.size()) return a.size() < b.size();
    return bytes(a, a.size()) < bytes(b, b.size());
}

}  // namespace

TEST_F(ZelExports, TheExportsOfThisBuild) {
    for (const char* name : {"Zel_LogSetup", "EnumPrintablePorts"}) {
        EXPECT_NE(zel.Symbol(name), nullptr) << name;
    }
    for (const char* name :
         {"Zel_CreateMessageWindow", "Zel_DestroyMessageWindow", "Zel_DispatchMessages"}) {
#ifdef _WIN32
        EXPECT_EQ(zel.Symbol(name), nullptr) << name << ": Windows has windows of its own";
#else
        EXPECT_NE(zel.Symbol(name), nullptr) << name;
#endif
    }
    // The library's inner functions stay inside.
    for (const char* name : {"WriteLibLog", "SetLibLogPath", "_Z11WriteLibLogPKcPKvj"}) {
        // The last name is the Itanium C++ mangling of WriteLibLog, which a lookup of the plain
        // name would not find.
        EXPECT_EQ(zel.Symbol(name), nullptr) << name;
    }
}

TEST_F(ZelExports, LogSetupAnswersOne) {
    auto* setup = Bind<decltype(Zel_LogSetup)>("Zel_LogSetup");
    ASSERT_NE(setup, nullptr);
    testsupport::TempDir dir;
    const std::u16string file = dir.path() + u"zel.log";
    EXPECT_EQ(setup(platform::ToAnsi(file).c_str()), 1);
    EXPECT_FALSE(testsupport::Exists(file));  // named, not opened
    EXPECT_EQ(setup(""), 1);
    EXPECT_EQ(setup(nullptr), 1);
}

TEST_F(ZelExports, EnumPrintablePorts) {
#ifndef _WIN32
    // The serial ports are those of the registry file; the parallel ones those of /dev.
    testsupport::ApplyRegistryFixture(testsupport::FixturePath(u"addin/serial_com1_com3.reg"));
#endif
    auto* enumerate = Bind<decltype(EnumPrintablePorts)>("EnumPrintablePorts");
    ASSERT_NE(enumerate, nullptr);
    EXPECT_EQ(enumerate(nullptr), 0);

    // What the system lists, as the library selects and sorts it.
    std::vector<std::string> expected;
    for (const auto& name : platform::ListPrinterPorts()) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end(), PortLess);
#ifndef _WIN32
    // Must stay an assertion that ends the test, because the next lines index the first two
    // elements.
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(expected[0], "COM1");
    EXPECT_EQ(expected[1], "COM3");
#endif

    char** list = nullptr;
    const int32_t count = enumerate(&list);
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    if (count == 0) GTEST_SKIP() << "the system lists no COM or LPT port";
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) names.emplace_back(list[i]);
    EXPECT_EQ(names, expected);
    // The names follow the table of pointers inside the area.
    EXPECT_EQ(list[0], reinterpret_cast<char*>(list) + count * sizeof(char*));

    char** again = nullptr;
    EXPECT_EQ(enumerate(&again), count);
    // With the ports unchanged, a repeated call must hand back the same area, not a new one.
    EXPECT_EQ(again, list);
#ifndef _WIN32
    testsupport::ClearRegistry();
#endif
}

#ifdef _WIN32
namespace {
// The const applies to the pointer itself, so storing a list address in it would be a write to
// constant data.
char** const kReadOnlyList = nullptr;  // constant data: a read-only section
}

TEST_F(ZelExports, EnumPrintablePortsProbesThePointer) {
    auto* enumerate = Bind<decltype(EnumPrintablePorts)>("EnumPrintablePorts");
    ASSERT_NE(enumerate, nullptr);
    EXPECT_EQ(enumerate(const_cast<char***>(&kReadOnlyList)), 0);
    // A non-null address in the low range that Windows keeps unmapped, so a null check alone would
    // not reject it.
    EXPECT_EQ(enumerate(reinterpret_cast<char***>(uintptr_t{0x100})), 0);
}
#else
namespace {

struct Recorder {
    std::vector<uint32_t> got;
    // Static, so it converts to a plain function pointer; the recorder arrives through the context
    // given at creation.
    static intptr_t Proc(void* context, uintptr_t, uint32_t message, uintptr_t, intptr_t) {
        static_cast<Recorder*>(context)->got.push_back(message);
        return 0;
    }
};

}  // namespace

TEST_F(ZelExports, MessageWindows) {
    auto* create = Bind<decltype(Zel_CreateMessageWindow)>("Zel_CreateMessageWindow");
    auto* destroy = Bind<decltype(Zel_DestroyMessageWindow)>("Zel_DestroyMessageWindow");
    auto* dispatch = Bind<decltype(Zel_DispatchMessages)>("Zel_DispatchMessages");
    ASSERT_TRUE(create && destroy && dispatch);

    EXPECT_EQ(create(nullptr, nullptr), 0u);
    Recorder recorder;
    const uintptr_t first = create(&Recorder::Proc, &recorder);
    const uintptr_t second = create(&Recorder::Proc, &recorder);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(dispatch(first, 0), 0);
    EXPECT_EQ(dispatch(first, 10), 0);
    // Dispatching from a thread that did not create the window also answers 0; join ends that call
    // before the window is destroyed.
    std::thread([&] { EXPECT_EQ(dispatch(first, 0), 0); }).join();
    destroy(first);
    // Destroying a window twice must be harmless, and its stale handle must still be accepted by
    // dispatch.
    destroy(first);
    EXPECT_EQ(dispatch(first, 0), 0);
    const uintptr_t third = create(&Recorder::Proc, &recorder);
    // The handle just freed must not be given out again at once, or a stale copy would reach the
    // new window.
    EXPECT_NE(third, first);
    destroy(second);
    destroy(third);
    destroy(0);
    // All the windows share this recorder, so one check shows that creating, dispatching and
    // destroying delivered no message.
    EXPECT_TRUE(recorder.got.empty());
}
#endif
