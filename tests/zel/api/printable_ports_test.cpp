/*
 * Checks how port names are picked from the system's list, sorted and packed into one area that
 * the CPrintablePorts object owns. The tests hand Enumerate a list of names and mostly read the
 * result back through Unpack, which checks the layout as it goes. As each call writes into the
 * same area, a list has to be used before the next call on that object. The sort order and the
 * naming of parallel devices are also tested by themselves.
 */
#include "api/printable_ports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/printer_naming.h"

namespace {

using Names = std::vector<std::string>;

// The names a successful call put behind *list, checking the packing on the way: the table of
// pointers first, then the names one after another.
Names Unpack(const CPrintablePorts& ports, char** list, int32_t count) {
    EXPECT_EQ(static_cast<const void*>(list), ports.Area());
    Names names;
    // The texts start right after the count pointers, with no null pointer closing the table: for
    // two names and 8-byte pointers the first text is at byte 16. Each further text must start one
    // past the NUL of the one before.
    const char* expected = reinterpret_cast<const char*>(list) + count * sizeof(char*);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(list[i], expected) << "name " << i;
        names.emplace_back(list[i]);
        expected = list[i] + std::strlen(list[i]) + 1;
    }
    return names;
}

}  // namespace

TEST(PrintablePorts, SelectedAndSorted) {
    const struct {
        const char* what;
        Names system;
        Names listed;
    } cases[] = {
        {"the spooler's example",
         {"COM10", "LPT1", "COM2", "FILE:", "COM1"},
         {"COM1", "COM2", "COM10", "LPT1"}},
        {"letter case counts", {"com3", "COM4", "lpt1", "Com5"}, {"COM4"}},
        {"the first three characters only",
         {"LPT", "CO", "COMX", "LPT2", "COM1", "XCOM1"},
         {"COM1", "COMX", "LPT", "LPT2"}},
        {"bytes compare unsigned", {"COM\xC0", "COMA", "COM9"}, {"COM9", "COMA", "COM\xC0"}},
        {"the same name twice", {"COM1", "COM1"}, {"COM1", "COM1"}},
        {"a name ends at its NUL", {std::string("COM5\0junk", 9)}, {"COM5"}},
        {"longer names after shorter",
         {"LPT10", "COM100", "LPT9", "COM20", "COM3"},
         {"COM3", "COM20", "COM100", "LPT9", "LPT10"}},
    };
    auto ports = std::make_unique<CPrintablePorts>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char** list = nullptr;
        const int32_t count = ports->Enumerate(c.system, &list);
        ASSERT_EQ(count, static_cast<int32_t>(c.listed.size()));
        EXPECT_EQ(Unpack(*ports, list, count), c.listed);
    }
}

TEST(PrintablePorts, NoneGivesZeroAndLeavesTheListAlone) {
    auto ports = std::make_unique<CPrintablePorts>();
    char* sentinel[1] = {};
    // Only names that begin with capital COM or LPT are selected, so com1 and the empty name drop
    // out as well.
    for (const Names& system : {Names{}, Names{"FILE:", "USB001", "Ne00:", "com1", ""}}) {
        char** list = sentinel;
        EXPECT_EQ(ports->Enumerate(system, &list), 0);
        EXPECT_EQ(list, sentinel);
    }
}

TEST(PrintablePorts, TheSecondCallOverwritesTheSameArea) {
    auto ports = std::make_unique<CPrintablePorts>();
    char** first = nullptr;
    ASSERT_EQ(ports->Enumerate({"COM2", "COM1"}, &first), 2);
    // Both lists hold two names, so their pointer tables are equally long and the first text lands
    // at the same address. This saved pointer therefore reads LPT3 after the second call.
    const char* firstName = first[0];
    ASSERT_STREQ(firstName, "COM1");
    char** second = nullptr;
    ASSERT_EQ(ports->Enumerate({"LPT4", "LPT3"}, &second), 2);
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second[0], "LPT3");
    EXPECT_STREQ(second[1], "LPT4");
    // Where the first call's name was, the second call's is.
    EXPECT_STREQ(firstName, "LPT3");
}

TEST(PrintablePorts, TheAreaHoldsAtMost65536Bytes) {
    constexpr size_t kArea = CPrintablePorts::kAreaSize;
    static_assert(kArea == 65536);
    // One name: its pointer, its characters and its NUL.
    const auto nameOf = [](size_t total) {
        // With 8-byte pointers a total of 65536 leaves 65536 - 8 - 1 - 3 = 65524 nines after COM.
        return "COM" + std::string(total - sizeof(char*) - 1 - 3, '9');
    };
    Names many;
    for (int i = 1; i <= 10000; ++i) many.push_back("COM" + std::to_string(i));
    const struct {
        const char* what;
        Names system;
        // A list that does not fit gives 0, not a shortened list: 32768 + 32769 = 65537 is one
        // byte too many, so neither name is reported.
        int32_t count;
    } cases[] = {
        {"exactly full", {nameOf(kArea)}, 1},
        {"one byte more", {nameOf(kArea + 1)}, 0},
        {"two that just fit", {nameOf(kArea / 2), "LPT" + nameOf(kArea / 2).substr(3)}, 2},
        {"two one byte over", {nameOf(kArea / 2), "LPT" + nameOf(kArea / 2 + 1).substr(3)}, 0},
        {"ten thousand names", many, 0},
    };
    auto ports = std::make_unique<CPrintablePorts>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char** list = nullptr;
        const int32_t count = ports->Enumerate(c.system, &list);
        ASSERT_EQ(count, c.count);
        if (count > 0) {
            const Names names = Unpack(*ports, list, count);
            EXPECT_EQ(names, c.system);
        }
    }
}

// COM names come before LPT names whatever their length. Within one kind the shorter name is
// first, which puts COM2 before COM10, and equal lengths compare as unsigned bytes, which puts
// 0xC0 after A. Equal names give false, as a sort needs from its comparison.
TEST(PrintablePorts, Order) {
    const struct {
        const char *a, *b;
        bool less;
    } cases[] = {
        {"COM9", "LPT1", true},    {"LPT1", "COM9", false}, {"COM2", "COM10", true},
        {"COM10", "COM2", false},  {"COM1", "COM2", true},  {"COM1", "COM1", false},
        {"COMA", "COM\xC0", true}, {"LPT", "LPT1", true},   {"COM\xC0", "LPT", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

// Entry parportN becomes LPT with N + 1, so parport10 gives LPT11. A leading zero or a trailing
// letter drops the entry, and so does a number of ten nines, while nine nines still gives
// LPT1000000000.
TEST(ParallelPortNames, ParportDevicesInNumberOrder) {
    const struct {
        const char* what;
        Names entries;
        Names names;
    } cases[] = {
        {"none", {}, {}},
        {"in number order", {"parport10", "parport0", "parport1"}, {"LPT1", "LPT2", "LPT11"}},
        {"only parportN",
         {"parport", "parportx", "parport1a", "parport01", "lp0", "xparport2", "parport2"},
         {"LPT3"}},
        {"too large a number", {"parport9999999999", "parport999999999"}, {"LPT1000000000"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::printer::NameParallelDevices(c.entries), c.names) << c.what;
    }
}
