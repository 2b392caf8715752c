// The host's own objects and values, without an add-in: the table layout, the memory
// manager's accounting, the connection's records, and variant conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "v8host_abi.h"
#include "v8host_objects.h"
#include "v8host_value.h"

namespace {

using v8host::MemoryManager;
using v8host::Value;
namespace abi = v8host::abi;

// The expected size is the destructor slots plus one pointer per method. For the language extender
// with 8-byte pointers that is (1 + 16) * 8 = 136 bytes with one destructor slot and 144 with two.
TEST(V8HostAbi, TablesHaveOneSlotPerMethodAfterTheDestructor) {
    constexpr std::size_t p = sizeof(void*);
    constexpr std::size_t d = abi::kDestructorSlots;
    EXPECT_EQ(sizeof(abi::InitDoneTable), (d + 4) * p);
    EXPECT_EQ(sizeof(abi::LanguageExtenderTable), (d + 16) * p);
    EXPECT_EQ(sizeof(abi::LocaleTable), (d + 1) * p);
    EXPECT_EQ(sizeof(abi::UserLanguageTable), (d + 1) * p);
    EXPECT_EQ(sizeof(abi::AddInDefBaseTable), (d + 10) * p);
    EXPECT_EQ(sizeof(abi::MemoryManagerTable), (d + 2) * p);
    // The sizes alone would not notice two swapped members. Checking that the last method sits in
    // the last slot, index 15 of 16 here, pins down the end of the table.
    EXPECT_EQ(offsetof(abi::LanguageExtenderTable, CallAsFunc), (d + 15) * p);
    EXPECT_EQ(offsetof(abi::AddInDefBaseTable, ResetStatusLine), (d + 9) * p);
}

// An add-in is compiled apart from the host and writes straight into this struct, so a shifted
// field would be misread without any compile error. The expected sizes differ by platform because
// std::tm does.
TEST(V8HostAbi, VariantLayout) {
#if defined(_WIN32)
    EXPECT_EQ(abi::kDestructorSlots, 1);
    // The union takes 40 bytes, then come 4 for cbElements and 2 for vt, and the total of 46 is
    // padded to 48 for 8-byte alignment.
    EXPECT_EQ(sizeof(abi::TVariant), 48u);
    EXPECT_EQ(offsetof(abi::TVariant, cbElements), 40u);
    EXPECT_EQ(offsetof(abi::TVariant, vt), 44u);
    EXPECT_EQ(offsetof(abi::TVariant, wstr.wstrLen), sizeof(void*) == 8 ? 8u : 4u);
#else
    EXPECT_EQ(abi::kDestructorSlots, 2);
    EXPECT_EQ(sizeof(abi::TVariant), 64u);
    EXPECT_EQ(offsetof(abi::TVariant, vt), 60u);
#endif
    EXPECT_EQ(offsetof(abi::TVariant, wstr.pwstrVal), 0u);
    // The length follows the pointer directly, so its offset is the pointer size.
    EXPECT_EQ(offsetof(abi::TVariant, wstr.wstrLen), sizeof(void*));
    EXPECT_EQ(sizeof(abi::TVariant::vt), 2u);
}

// Two blocks are used so that the byte sum, 10 + 6 = 16, cannot be mistaken for the size of one of
// them.
TEST(V8HostMemory, CountsAllocationsAndFrees) {
    MemoryManager memory;
    void* a = memory.Allocate(10);
    void* b = memory.Allocate(6);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memory.BlockSize(a), 10u);
    EXPECT_EQ(memory.GetCounters().allocations, 2u);
    EXPECT_EQ(memory.GetCounters().bytesOutstanding, 16u);
    EXPECT_FALSE(memory.Balanced());
    memory.Free(a);
    // The freed address serves just as a lookup key here and is not dereferenced. npos means that
    // the manager no longer knows the block.
    EXPECT_EQ(memory.BlockSize(a), MemoryManager::npos);
    memory.Free(b);
    const MemoryManager::Counters c = memory.GetCounters();
    EXPECT_EQ(c.frees, 2u);
    EXPECT_EQ(c.bytesOutstanding, 0u);
    EXPECT_TRUE(memory.Balanced());
}

// Bad frees have their own counters and do not raise the ordinary one. The address of a stack
// variable must not reach a real deallocator, so the manager has to recognise it as unknown first.
TEST(V8HostMemory, NullAndForeignFreesAreCountedNotDone) {
    MemoryManager memory;
    int local = 0;
    memory.Free(nullptr);
    memory.Free(&local);
    const MemoryManager::Counters c = memory.GetCounters();
    EXPECT_EQ(c.nullFrees, 1u);
    EXPECT_EQ(c.foreignFrees, 1u);
    EXPECT_EQ(c.frees, 0u);
    // No block was ever allocated, yet the manager does not count as balanced: the bad frees are
    // enough to spoil it.
    EXPECT_FALSE(memory.Balanced());
}

// Calls go through the function table with an explicit self, the way an add-in makes them, instead
// of through the C++ methods.
TEST(V8HostMemory, TheAddInsTableAllocatesAndFreesAndClearsThePointer) {
    MemoryManager memory;
    void* self = memory.Interface();
    const auto& table = abi::TableOf<abi::MemoryManagerTable>(self);
    void* block = nullptr;
    ASSERT_TRUE(table.AllocMemory(self, &block, 32));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memory.BlockSize(block), 32u);
    table.FreeMemory(self, &block);
    // FreeMemory takes the address of the pointer, which lets it reset the caller's variable.
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(memory.Balanced());
    // With no place to store the result the allocation is refused, and nothing is written through
    // the null pointer.
    EXPECT_FALSE(table.AllocMemory(self, nullptr, 1));
}

TEST(V8HostConnection, RecordsErrorsAndEventsAndCountsTheRest) {
    v8host::HostConnection connection;
    void* self = connection.Interface();
    const auto& table = abi::TableOf<abi::AddInDefBaseTable>(self);
    EXPECT_TRUE(table.AddError(self, 1006, u"src", u"описание", -2147467259L));
    // A null source is accepted and recorded as an empty string, as checked further down.
    EXPECT_TRUE(table.AddError(self, 1003, nullptr, u"second", 0));
    // These are arrays and not literals because the table takes pointers to non-constant
    // characters.
    char16_t source[] = u"s", message[] = u"m", data[] = u"d";
    EXPECT_TRUE(table.ExternalEvent(self, source, message, data));
    EXPECT_TRUE(table.SetEventBufferDepth(self, 7));
    EXPECT_EQ(table.GetEventBufferDepth(self), 7);
    EXPECT_TRUE(table.SetStatusLine(self, message));
    // The text has to be checked before ResetStatusLine is called below.
    EXPECT_EQ(connection.StatusLine(), u"m");
    table.ResetStatusLine(self);
    table.CleanEventBuffer(self);
    abi::TVariant v = v8host::EmptyVariant();
    long code = 0;
    // Reading is refused, but the call still shows in the counters as read = 1.
    EXPECT_FALSE(table.Read(self, source, &v, &code, nullptr));

    ASSERT_EQ(connection.ErrorCount(), 2u);
    const v8host::AddErrorRecord expected{1006, u"src", u"описание", -2147467259L};
    EXPECT_EQ(connection.Errors()[0], expected);
    // ErrorsFrom takes a start index, so with two records 1 gives the second alone and 2, the
    // count itself, gives an empty list. That lets a caller remember the count before a call and
    // fetch just the errors added since.
    EXPECT_EQ(connection.ErrorsFrom(1).size(), 1u);
    EXPECT_EQ(connection.ErrorsFrom(1)[0].source, u"");
    EXPECT_TRUE(connection.ErrorsFrom(2).empty());
    ASSERT_EQ(connection.Events().size(), 1u);
    EXPECT_EQ(connection.Events()[0].data, u"d");
    const v8host::HostConnection::Counters c = connection.GetCounters();
    EXPECT_EQ(c.addError, 2u);
    EXPECT_EQ(c.externalEvent, 1u);
    EXPECT_EQ(c.read, 1u);
    EXPECT_EQ(c.setStatusLine, 1u);
    EXPECT_EQ(c.resetStatusLine, 1u);
    EXPECT_EQ(c.cleanEventBuffer, 1u);
    EXPECT_EQ(c.getEventBufferDepth, 1u);
}

// Each value is written to a variant, read back and cleared. A single manager serves the whole
// loop, so a block left behind by one type makes the final balance check fail.
TEST(V8HostValue, RoundTripsEveryTypeThroughTheHostsMemory) {
    MemoryManager memory;
    const Value values[] = {
        Value::Empty(),
        Value::Int16(-5),
        Value::Int32(-2000000000),
        Value::UInt8(200),
        Value::Error(-1),
        Value::Float(1.5f),
        Value::Double(2.25),
        Value::Date(45291.5),
        Value::Bool(true),
        Value::Bool(false),
        Value::WStr(u"привет"),
        Value::WStr(u""),
        Value::Str("\xCF\xF0"),
        Value::Blob(std::string("\0\1\2", 3)),
    };
    for (const Value& value : values) {
        abi::TVariant v = v8host::EmptyVariant();
        ASSERT_TRUE(v8host::ToVariant(value, v, memory));
        // Problems are collected separately from the value, because a value may come back equal
        // and still be reported as badly stored.
        std::vector<std::string> problems;
        EXPECT_EQ(v8host::FromVariant(v, &memory, "v", &problems), value)
            << v8host::TypeName(value.type);
        // The streamed message is evaluated on failure only, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(problems.empty()) << problems.front();
        v8host::ClearVariant(v, memory);
        EXPECT_EQ(v.vt, abi::kVtEmpty);
    }
    EXPECT_TRUE(memory.Balanced());
}

TEST(V8HostValue, TextsAreZeroTerminatedInTheirOwnBlock) {
    MemoryManager memory;
    abi::TVariant v = v8host::EmptyVariant();
    ASSERT_TRUE(v8host::ToVariant(Value::WStr(u"ab"), v, memory));
    EXPECT_EQ(v.vt, abi::kVtWStr);
    EXPECT_EQ(v.wstr.wstrLen, 2u);
    EXPECT_EQ(v.wstr.pwstrVal[2], 0);
    // Two characters and the terminator make three units of 2 bytes, 6 in total. The stored length
    // stays 2.
    EXPECT_EQ(memory.BlockSize(v.wstr.pwstrVal), 6u);
    v8host::ClearVariant(v, memory);
    EXPECT_TRUE(memory.Balanced());
}

// The variants are built by hand, since ToVariant would store them properly. In each case
// FromVariant still returns a value and describes the problem, with the given name in front.
TEST(V8HostValue, ReportsTextsTheHostCannotTrust) {
    MemoryManager memory;
    std::vector<std::string> problems;

    // Exactly the length, no room for the terminator.
    abi::TVariant v = v8host::EmptyVariant();
    // Two characters with a terminator need 6 bytes, and the block has 4. The reader learns this
    // from the manager's block size and returns an empty text without looking for the terminator
    // past the end.
    v.wstr.pwstrVal = static_cast<char16_t*>(memory.Allocate(4));
    std::memcpy(v.wstr.pwstrVal, u"ab", 4);
    v.wstr.wstrLen = 2;
    v.vt = abi::kVtWStr;
    EXPECT_EQ(v8host::FromVariant(v, &memory, "ret", &problems), Value::WStr(u""));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "ret: block too small for the length and terminator");
    // The block is real and belongs to the manager, so it is returned before v is reused for the
    // next case.
    v8host::ClearVariant(v, memory);

    // Not the host's memory.
    problems.clear();
    char16_t foreign[] = u"xyz";
    v.wstr.pwstrVal = foreign;
    v.wstr.wstrLen = 3;
    v.vt = abi::kVtWStr;
    // Memory from elsewhere is reported but still read, so the text survives. There is no
    // ClearVariant after this, since the array was not allocated by the manager.
    EXPECT_EQ(v8host::FromVariant(v, &memory, "p", &problems), Value::WStr(u"xyz"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "p: memory not from the host's memory manager");

    // A null pointer with a length.
    problems.clear();
    v.str.pstrVal = nullptr;
    v.str.strLen = 4;
    v.vt = abi::kVtStr;
    // The stated length of 4 is not followed through the null pointer; the result is an empty text
    // of the same type.
    EXPECT_EQ(v8host::FromVariant(v, &memory, "q", &problems), Value::Str(""));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "q: null pointer with a non-zero length");
}

// The raw code is kept beside the type Other, so a caller can still show which code an add-in
// returned. No manager is passed here, so the value is read without one.
TEST(V8HostValue, UnknownTypeCodesAreKept) {
    abi::TVariant v = v8host::EmptyVariant();
    v.vt = 0x2007;
    const Value value = v8host::FromVariant(v);
    EXPECT_EQ(value.type, v8host::ValueType::Other);
    EXPECT_EQ(value.vt, 0x2007);
}

}  // namespace
