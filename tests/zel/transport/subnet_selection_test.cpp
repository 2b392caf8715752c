// The choice of the source address: over adapter lists the tests supply, over the registry's
// settings (real registry reads of .reg fixtures) and over this computer's own adapters.
#include "transport/subnet_selection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "network_test_support.h"
#include "platform/net_adapters.h"

namespace {

using nettest::Address;
using platform::net::AdapterAddress;

// Both texts are parsed into network byte order, the form that the system's own table uses, so
// supplied rows and real ones are interchangeable.
AdapterAddress Row(const char* address, const char* mask) {
    return AdapterAddress{Address(address), Address(mask)};
}

// This ends a report whose adapter list was searched without a match.
const char kNoMatch[] =
    "Subnet selection error: Can't assign local IP with selected subnet! Using default "
    "parameters.\r\n";
// This ends a report whose subnet came out as all ones. The adapters aren't listed in that case,
// so it follows the configuration line directly.
const char kBadSubnet[] = "Error in Tavrix subnet configuration! Using default parameters.\r\n";
// No case expects this value as a chosen address, so finding it afterwards shows that the
// selection didn't write its output.
constexpr uint32_t kUntouched = 0x5A5A5A5Au;

// The two adapters differ in both network and mask, so a case can match one without the other.
const std::vector<AdapterAddress> kTwoAdapters = {Row("10.0.0.5", "255.0.0.0"),
                                                  Row("192.168.1.20", "255.255.255.0")};
const char kTwoAdaptersListed[] =
    "System network settings:\r\n"
    "\tLocal IP: 10.0.0.5  \t(10.0.0.0/255.0.0.0)\r\n"
    "\tLocal IP: 192.168.1.20  \t(192.168.1.0/255.255.255.0)\r\n";

struct SelectionCase {
    const char* name;
    std::vector<AdapterAddress> table;
    const char* subnet;
    const char* mask;
    // 1 means an address was chosen, -1 that none could be.
    int result;
    const char* chosen;  // null: the address stays as it was
    std::string report;  // appended after what the report held
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

// The report starts with text in it, because this function must append and leave what is there.
// The address is checked in failing cases too, where it must keep its old value.
TEST_P(SelectionTest, ChoosesAndReports) {
    const SelectionCase& c = GetParam();
    std::string report = "earlier text\r\n";
    uint32_t address = kUntouched;
    EXPECT_EQ(SelectSourceAddressIn(c.table, c.subnet, c.mask, report, address), c.result);
    EXPECT_EQ(address, c.chosen ? Address(c.chosen) : kUntouched);
    EXPECT_EQ(report, "earlier text\r\n" + c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectionCase{
            "AdapterOnTheSubnet", kTwoAdapters, "192.168.1.0", "255.255.255.0", 1, "192.168.1.20",
            std::string("Tavrix subnet configuration: 192.168.1.0/255.255.255.0\r\n") +
                kTwoAdaptersListed + "Local IP selected (source IP address): 192.168.1.20\r\n"},
        SelectionCase{"HostAddressIsNoSubnet", kTwoAdapters, "192.168.1.20", "255.255.255.0", -1,
                      nullptr,
                      std::string("Tavrix subnet configuration: 192.168.1.20/255.255.255.0\r\n") +
                          kTwoAdaptersListed + kNoMatch},
        SelectionCase{"OtherMask", kTwoAdapters, "192.168.1.0", "255.255.0.0", -1, nullptr,
                      std::string("Tavrix subnet configuration: 192.168.1.0/255.255.0.0\r\n") +
                          kTwoAdaptersListed + kNoMatch},
        SelectionCase{"StaticAddress",
                      {Row("10.0.0.5", "255.0.0.0"), Row("192.168.1.20", "255.255.0.0")},
                      "192.168.1.20",
                      "255.255.255.255",
                      1,
                      "192.168.1.20",
                      "Tavrix subnet configuration: 192.168.1.20/255.255.255.255 (static local "
                      "IP)\r\n"
                      "System network settings:\r\n"
                      "\tLocal IP: 10.0.0.5  \t(10.0.0.0/255.0.0.0)\r\n"
                      "\tLocal IP: 192.168.1.20  \t(192.168.0.0/255.255.0.0)\r\n"
                      "Local IP selected (source IP address): 192.168.1.20\r\n"},
        SelectionCase{"StaticAddressNotPresent", kTwoAdapters, "192.168.1.21", "255.255.255.255",
                      -1, nullptr,
                      std::string("Tavrix subnet configuration: 192.168.1.21/255.255.255.255 "
                                  "(static local IP)\r\n") +
                          kTwoAdaptersListed + kNoMatch},
        SelectionCase{
            "MaskThatIsNoAddressMeansStatic", kTwoAdapters, "10.0.0.5", "mask", 1, "10.0.0.5",
            std::string("Tavrix subnet configuration: 10.0.0.5/255.255.255.255 (static "
                        "local IP)\r\n") +
                kTwoAdaptersListed + "Local IP selected (source IP address): 10.0.0.5\r\n"},
        SelectionCase{
            "SubnetThatIsNoAddress", kTwoAdapters, "scales", "255.255.255.0", -1, nullptr,
            std::string("Tavrix subnet configuration: 255.255.255.255/255.255.255.0\r\n") +
                kBadSubnet},
        SelectionCase{"AllOnesSubnet", kTwoAdapters, "255.255.255.255", "255.255.255.255", -1,
                      nullptr,
                      std::string("Tavrix subnet configuration: 255.255.255.255/255.255.255.255 "
                                  "(static local IP)\r\n") +
                          kBadSubnet},
        SelectionCase{"FirstOfTwoOnOneSubnet",
                      {Row("192.168.1.7", "255.255.255.0"), Row("192.168.1.20", "255.255.255.0")},
                      "192.168.1.0",
                      "255.255.255.0",
                      1,
                      "192.168.1.7",
                      "Tavrix subnet configuration: 192.168.1.0/255.255.255.0\r\n"
                      "System network settings:\r\n"
                      "\tLocal IP: 192.168.1.7  \t(192.168.1.0/255.255.255.0)\r\n"
                      "\tLocal IP: 192.168.1.20  \t(192.168.1.0/255.255.255.0)\r\n"
                      "Local IP selected (source IP address): 192.168.1.7\r\n"},
        SelectionCase{"LoopbackOneAndZeroLeftOut",
                      {Row("0.0.0.0", "0.0.0.0"), Row("127.0.0.1", "255.0.0.0"),
                       Row("127.0.0.2", "255.0.0.0")},
                      "127.0.0.0",
                      "255.0.0.0",
                      1,
                      "127.0.0.2",
                      "Tavrix subnet configuration: 127.0.0.0/255.0.0.0\r\n"
                      "System network settings:\r\n"
                      "\tLocal IP: 127.0.0.2  \t(127.0.0.0/255.0.0.0)\r\n"
                      "Local IP selected (source IP address): 127.0.0.2\r\n"},
        SelectionCase{"LoopbackOneNeverChosen",
                      {Row("127.0.0.1", "255.0.0.0")},
                      "127.0.0.1",
                      "255.255.255.255",
                      -1,
                      nullptr,
                      std::string("Tavrix subnet configuration: 127.0.0.1/255.255.255.255 (static "
                                  "local IP)\r\nSystem network settings:\r\n") +
                          kNoMatch},
        SelectionCase{"NoAdapters",
                      {},
                      "192.168.1.0",
                      "255.255.255.0",
                      -1,
                      nullptr,
                      std::string("Tavrix subnet configuration: 192.168.1.0/255.255.255.0\r\n"
                                  "System network settings:\r\n") +
                          kNoMatch}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// The registry's "Subnet" and "Mask" under HKLM\SOFTWARE\TAVRIX\Network\Common.
struct RegistryCase {
    const char* name;
    // Each string is one value line in .reg syntax, quotes included. An empty vector is a key
    // without values, which differs from no key at all, though both lead to the same result.
    std::optional<std::vector<std::string>> values;  // nullopt: no key
    // Besides 1 and -1 there is 0 here: the registry doesn't give both texts, no selection is
    // tried and the address stays as it was.
    int result;
    const char* chosen;
    std::string report;
};

void PrintTo(const RegistryCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistrySelectionTest : public ::testing::TestWithParam<RegistryCase> {
  protected:
    // Registry values outlive the test that wrote them, so the key is removed after each case.
    // Otherwise a later test could pick up this case's subnet.
    void TearDown() override { nettest::SetSubnetRegistry(std::nullopt); }
};

// This is the whole report when the result is 0; neither a configuration line nor an adapter list
// follows.
const char kRegistryAuto[] = "Registry subnet settings: auto-config by winsock2 library\r\n";

// The registry must be set before the call, which reads it. The report's first text has to
// disappear: this function replaces the report, while the one that takes the subnet and mask
// directly appends to it.
TEST_P(RegistrySelectionTest, ReadsBothTexts) {
    const RegistryCase& c = GetParam();
    nettest::SetSubnetRegistry(c.values);
    std::string report = "replaced\r\n";
    uint32_t address = kUntouched;
    EXPECT_EQ(SelectSourceAddressFromRegistryIn(kTwoAdapters, report, address), c.result);
    EXPECT_EQ(address, c.chosen ? Address(c.chosen) : kUntouched);
    EXPECT_EQ(report, c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrySelectionTest,
    ::testing::Values(
        RegistryCase{"NoKey", std::nullopt, 0, nullptr, kRegistryAuto},
        RegistryCase{"EmptyKey", std::vector<std::string>{}, 0, nullptr, kRegistryAuto},
        RegistryCase{"SubnetOnly", std::vector<std::string>{"\"Subnet\"=\"192.168.1.0\""}, 0,
                     nullptr, kRegistryAuto},
        RegistryCase{"MaskOnly", std::vector<std::string>{"\"Mask\"=\"255.255.255.0\""}, 0, nullptr,
                     kRegistryAuto},
        RegistryCase{"EmptySubnet",
                     std::vector<std::string>{"\"Subnet\"=\"\"", "\"Mask\"=\"255.255.255.0\""}, 0,
                     nullptr, kRegistryAuto},
        RegistryCase{
            "MaskNotText",
            std::vector<std::string>{"\"Subnet\"=\"192.168.1.0\"", "\"Mask\"=dword:ffffff00"}, 0,
            nullptr, kRegistryAuto},
        RegistryCase{
            "BothTexts",
            std::vector<std::string>{"\"Subnet\"=\"192.168.1.0\"", "\"Mask\"=\"255.255.255.0\""}, 1,
            "192.168.1.20",
            std::string("Registry subnet settings: 192.168.1.0/255.255.255.0\r\n"
                        "Tavrix subnet configuration: 192.168.1.0/255.255.255.0\r\n") +
                kTwoAdaptersListed + "Local IP selected (source IP address): 192.168.1.20\r\n"},
        RegistryCase{
            "NoAdapterThere",
            std::vector<std::string>{"\"Subnet\"=\"192.168.2.0\"", "\"Mask\"=\"255.255.255.0\""},
            -1, nullptr,
            std::string("Registry subnet settings: 192.168.2.0/255.255.255.0\r\n"
                        "Tavrix subnet configuration: 192.168.2.0/255.255.255.0\r\n") +
                kTwoAdaptersListed + kNoMatch},
        RegistryCase{
            "SubnetNoAddress",
            std::vector<std::string>{"\"Subnet\"=\"office\"", "\"Mask\"=\"255.255.255.0\""}, -1,
            nullptr,
            std::string("Registry subnet settings: office/255.255.255.0\r\n"
                        "Tavrix subnet configuration: 255.255.255.255/255.255.255.0\r\n") +
                kBadSubnet}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

// This computer's own table: ascending, without 0.0.0.0 and 127.0.0.1.
TEST(AdapterTable, SortedWithoutZeroAndLoopbackOne) {
    // The table depends on the computer and may be empty, in which case all the checks hold
    // trivially.
    const std::vector<AdapterAddress> table = platform::net::ListAdapterAddresses();
    for (const AdapterAddress& a : table) {
        EXPECT_NE(a.address, 0u);
        EXPECT_NE(a.address, Address("127.0.0.1"));
    }
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& x, const auto& y) {
        return platform::net::NetToHost32(x.address) < platform::net::NetToHost32(y.address);
    }));
}

// Over the real table: a subnet that no adapter is on, and the report lists what the system
// table holds.
TEST(AdapterTable, SystemSelectionListsTheSystemTable) {
    const std::string subnet = nettest::UnusedSubnet();
    std::string expected =
        "Tavrix subnet configuration: " + subnet + "/255.255.255.0\r\nSystem network settings:\r\n";
    // The expected list is built from a separate reading of the table, so the adapters must not
    // change between this loop and the call below. Masking works on the raw values because address
    // and mask share one byte order.
    for (const AdapterAddress& a : platform::net::ListAdapterAddresses()) {
        expected += "\tLocal IP: " + platform::net::FormatIpv4(a.address) + "  \t(" +
                    platform::net::FormatIpv4(a.address & a.mask) + "/" +
                    platform::net::FormatIpv4(a.mask) + ")\r\n";
    }
    expected += kNoMatch;
    std::string report;
    uint32_t address = kUntouched;
    // The report starts empty, so the comparison covers the complete text, including the order of
    // the adapters.
    EXPECT_EQ(SelectSourceAddress(subnet, "255.255.255.0", report, address), -1);
    EXPECT_EQ(report, expected);
    EXPECT_EQ(address, kUntouched);
}

// Over the real table: the subnet of the first adapter chooses that adapter (no traffic).
TEST(AdapterTable, SystemSelectionFindsARealAdapter) {
    const std::vector<AdapterAddress> table = platform::net::ListAdapterAddresses();
    // Without this skip, front() would be called on an empty vector, which is undefined.
    if (table.empty()) GTEST_SKIP() << "this computer has no adapter but loopback";
    // The first row is the one to use: another adapter may share its subnet, and the earliest
    // match wins, so a later row might not be the one chosen.
    const AdapterAddress& first = table.front();
    std::string report;
    uint32_t address = kUntouched;
    EXPECT_EQ(SelectSourceAddress(platform::net::FormatIpv4(first.address & first.mask),
                                  platform::net::FormatIpv4(first.mask), report, address),
              1);
    EXPECT_EQ(address, first.address);
    const std::string last =
        "Local IP selected (source IP address): " + platform::net::FormatIpv4(first.address) +
        "\r\n";
    // This has to stop the test, because the subtraction below is unsigned: with a shorter report
    // it would wrap to a huge position and substr would throw.
    ASSERT_GE(report.size(), last.size());
    EXPECT_EQ(report.substr(report.size() - last.size()), last);
}

}  // namespace
