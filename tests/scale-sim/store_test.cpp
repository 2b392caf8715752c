// What a scale keeps: chunks put together into files, the PLU table, the request log.
#include "store.h"

#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace {

using scalesim::Bytes;
using scalesim::ScaleStore;
using simtest::Hex;

// A step with `completes` unset expects no file. That differs from "", which expects a finished
// file of no bytes, as in the "empty_chunk" case.
struct ChunkStep {
    uint16_t nums, cur;
    const char* bytes;
    std::optional<const char*> completes;  // the whole file this chunk completes
};

struct TransferCase {
    const char* name;
    std::vector<ChunkStep> steps;
};

class Transfers : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfers, CompleteWhenEveryChunkIsThere) {
    ScaleStore store(10);
    int step = 0;
    for (const auto& s : GetParam().steps) {
        // All steps go to one store under one type, so each depends on the chunks before it. A
        // mismatch therefore ends the case at once instead of failing every later step.
        const auto file = store.PutChunk(5, s.nums, s.cur, Hex(s.bytes));
        ASSERT_EQ(file.has_value(), s.completes.has_value()) << "step " << step;
        if (file) {
            EXPECT_EQ(*file, Hex(*s.completes)) << "step " << step;
        }
        ++step;
    }
}

// In "chunk_one_starts_again" the second chunk 1 drops 01 and 02. Chunk 3 then leaves a gap at 2,
// and only the new chunk 2 completes the file, as 112233 in order of number, not of arrival.
INSTANTIATE_TEST_SUITE_P(
    Chunks, Transfers,
    ::testing::Values(
        TransferCase{"single", {{1, 1, "aa", "aa"}}},
        TransferCase{"in_order", {{3, 1, "01", {}}, {3, 2, "02", {}}, {3, 3, "03", "010203"}}},
        TransferCase{"out_of_order", {{3, 1, "01", {}}, {3, 3, "03", {}}, {3, 2, "02", "010203"}}},
        TransferCase{
            "repeated_chunk_replaces",
            {{2, 1, "01", {}}, {2, 2, "ff", "01ff"}, {2, 1, "0a", {}}, {2, 2, "0b", "0a0b"}}},
        TransferCase{"chunk_one_starts_again",
                     {{3, 1, "01", {}},
                      {3, 2, "02", {}},
                      {3, 1, "11", {}},
                      {3, 3, "33", {}},
                      {3, 2, "22", "112233"}}},
        // A chunk of another Nums drops the chunks before it; only a chunk 1 can then begin
        // a file that completes.
        TransferCase{"other_nums_starts_again",
                     {{3, 1, "01", {}}, {2, 2, "02", {}}, {2, 1, "0a", {}}, {2, 2, "0b", "0a0b"}}},
        TransferCase{"empty_chunk", {{1, 1, "", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Store, TransfersByTypeApart) {
    ScaleStore store(10);
    EXPECT_FALSE(store.PutChunk(1, 2, 1, Hex("11")));
    EXPECT_FALSE(store.PutChunk(2, 2, 1, Hex("21")));
    // A chunk of 3 after a chunk of 2 restarts type 1, so its dump lists chunk 2 alone. Type 2
    // keeps its first chunk and still completes below, as 2122.
    EXPECT_FALSE(store.PutChunk(1, 3, 2, Hex("12")));
    tooljson::Value dump = tooljson::Value::Object();
    store.AddTo(dump);
    EXPECT_EQ(tooljson::Serialize(dump["transfers"]),
              R"([{"type":1,"nums":3,"chunks":[2]},{"type":2,"nums":2,"chunks":[1]}])");
    EXPECT_EQ(store.PutChunk(2, 2, 2, Hex("22")), Hex("2122"));
}

TEST(Store, FilesByTypeWithTheirOrigin) {
    ScaleStore store(10);
    EXPECT_FALSE(store.File(3));
    // The last argument decides the origin in the dump: false gives "configured", true gives
    // "received".
    store.PutFile(3, Hex("0102"), false);
    store.PutFile(4, Hex("03"), true);
    EXPECT_EQ(store.File(3), Hex("0102"));
    tooljson::Value dump = tooljson::Value::Object();
    store.AddTo(dump);
    EXPECT_EQ(tooljson::Serialize(dump["files"]),
              R"([{"type":3,"size":2,"origin":"configured","hex":"0102"},)"
              R"({"type":4,"size":1,"origin":"received","hex":"03"}])");
}

// Puts something into each part of the store first, so that whatever Clear leaves behind shows up
// in the dump.
TEST(Store, ClearForgetsEverything) {
    ScaleStore store(10);
    store.PutFile(3, Hex("01"), true);
    store.PutPluFile(Hex("010000000000"));
    // Chunk 1 of 2 leaves a transfer unfinished, which is what "transfers" lists.
    store.PutChunk(4, 2, 1, Hex("01"));
    store.Record(tooljson::Value::Object());
    store.Count("X");
    store.CountConnection();
    store.Clear();
    tooljson::Value dump = tooljson::Value::Object();
    store.AddTo(dump);
    // The dump is compared as a whole text, so a field added to AddTo, or a change in their order,
    // has to be made here too.
    EXPECT_EQ(tooljson::Serialize(dump),
              R"({"plu":[],"files":[],"transfers":[],"requests":[],"requests_dropped":0,)"
              R"("counts":{},"connections":0})");
}

}  // namespace
