#include "platform_testing/process_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kBlock = 64 * kMiB;

// A block of memory with every page written, so that all of it is resident.
std::unique_ptr<char[]> TouchedBlock() {
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::memset(block.get(), 0x5A, kBlock);
    return block;
}

TEST(ProcessMemory, SeesMemoryTakenAndItsPeak) {
    const std::optional<platform::ProcessMemory> before = platform::QueryProcessMemory();
    ASSERT_TRUE(before);
    EXPECT_GT(before->resident, 0u);
    EXPECT_GE(before->peakResident, before->resident);

    std::unique_ptr<char[]> block = TouchedBlock();
    const std::optional<platform::ProcessMemory> holding = platform::QueryProcessMemory();
    ASSERT_TRUE(holding);
    // Allow for pages of the rest of the process that the system trimmed meanwhile.
    EXPECT_GE(holding->resident, before->resident + kBlock - 8 * kMiB);
    EXPECT_GE(holding->peakResident, holding->resident);
    EXPECT_EQ(block[kBlock - 1], 0x5A);
}

TEST(ProcessMemory, APeakCanStartAgainWhereTheSystemAllows) {
    {
        std::unique_ptr<char[]> block = TouchedBlock();
        EXPECT_EQ(block[0], 0x5A);
    }
    const std::optional<platform::ProcessMemory> earlier = platform::QueryProcessMemory();
    ASSERT_TRUE(earlier);
    if (!platform::ResetPeakResident()) {
        // Windows keeps one peak for the process: it still counts the block.
        GTEST_SKIP() << "this system keeps one peak for the whole process";
    }
    const std::optional<platform::ProcessMemory> after = platform::QueryProcessMemory();
    ASSERT_TRUE(after);
    // The peak starts from what is resident now (give or take what the call itself touched).
    EXPECT_LE(after->peakResident, after->resident + 4 * kMiB);
    EXPECT_GE(after->peakResident, after->resident);
    // Where the block went back to the system (not kept by a checking allocator), the old peak
    // still counted it.
    if (earlier->peakResident > earlier->resident + kBlock / 2) {
        EXPECT_LT(after->peakResident + kBlock / 2, earlier->peakResident);
    }
}

}  // namespace
