/*
 * Checks the memory probes with a small table of pointers and sizes, each run through both the
 * read and the write probe, then the string probe at several limits. A Windows-only part adds
 * memory that is mapped but read-only, and an address that is not mapped.
 */
#include "platform/pointer_probe.h"

#include <gtest/gtest.h>

TEST(PointerProbe, NullIsRefused) {
    char buffer[16] = "text";
    const struct {
        const char* what;
        char* p;
        size_t size;
        bool ok;
    } cases[] = {
        {"null", nullptr, 4, false},
        {"null, nothing to touch", nullptr, 0, true},
        {"a buffer", buffer, sizeof buffer, true},
        {"a buffer, nothing to touch", buffer, 0, true},
    };
    // A size of 0 asks for no byte at all, so even null passes; with 4 bytes null is refused.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CanReadMemory(c.p, c.size), c.ok) << c.what;
        EXPECT_EQ(platform::CanWriteMemory(c.p, c.size), c.ok) << c.what;
    }
    // A text: up to its NUL or the limit.
    for (const size_t limit : {size_t{0}, size_t{4}, static_cast<size_t>(-1)}) {
        EXPECT_TRUE(platform::CanReadString(buffer, limit)) << limit;
    }
    for (const size_t limit : {size_t{4}, static_cast<size_t>(-1)}) {
        EXPECT_FALSE(platform::CanReadString(nullptr, limit)) << limit;
    }
}

#ifdef _WIN32
namespace {
// Constant data: in a read-only section of the program.
const char kReadOnly[64] = "read only";
}  // namespace

TEST(PointerProbe, WindowsProbesTheMemory) {
    void* readOnly = const_cast<char*>(kReadOnly);
    EXPECT_TRUE(platform::CanReadMemory(readOnly, sizeof kReadOnly));
    EXPECT_FALSE(platform::CanWriteMemory(readOnly, sizeof kReadOnly));
    // The limit of 1000 is larger than the 64-byte array, but the text ends at its NUL after 9
    // characters.
    EXPECT_TRUE(platform::CanReadString(kReadOnly, 1000));
    // The first 64 KiB of the address space are never mapped.
    void* low = reinterpret_cast<void*>(uintptr_t{0x100});
    EXPECT_FALSE(platform::CanReadMemory(low, 4));
    EXPECT_FALSE(platform::CanWriteMemory(low, 4));
    EXPECT_FALSE(platform::CanReadString(static_cast<const char*>(low), 4));
}
#endif
