// Terminal configuration over real UDP sockets on loopback with scripted terminals, real threads
// and a real window of this thread. Cases of one table run side by side, told apart by the
// wParam each one echoes, so that the 4-second repeats cost their time once.
#include "protocol/terminal_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "discovery_test_support.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery_common.h"

namespace {

using namespace disctest;
using nettest::LogCapture;

using Script = ScriptedScale::Script;

// Zero-fills first and copies at most the size of the array, so shorter text is padded with zeros
// and longer text is cut off.
TERMINALPARAMS Params(const std::string& bytes) {
    TERMINALPARAMS p;
    std::memset(p.Bytes, 0, sizeof p.Bytes);
    std::memcpy(p.Bytes, bytes.data(), std::min(bytes.size(), sizeof p.Bytes));
    return p;
}

// Takes the whole array, zeros included, so a comparison covers every byte and the expected string
// must be exactly as long as the array, 20 bytes.
std::string Text(const TERMINALPARAMS& p) {
    return std::string(reinterpret_cast<const char*>(p.Bytes), sizeof p.Bytes);
}

const std::string kSent = "parameters-to-send!!";  // 20 bytes
const std::string kHeld = "parameters-held-here";  // 20 bytes
// Filler that differs both from kHeld and from zeros, so a record left alone can be told from one
// that was written or cleared.
const std::string kBefore(20, '\x11');

// Answers the `which`-th request of `command` (from 1; 0 = every one) with the replies.
Script AnswerNth(uint8_t command, size_t which, std::vector<std::string> replies) {
    // The count lives inside the closure and the closure is mutable for its sake. A copy of the
    // closure goes on counting for itself.
    size_t seen = 0;
    return [=](const Request& r, size_t) mutable {
        std::vector<Reply> out;
        // Other commands get no reply and do not count towards `which`.
        if (r.command != command) return out;
        ++seen;
        // With `which` 2 the first request makes `seen` 1 and stays unanswered, the second gets
        // the replies, and the third is silent again.
        if (which != 0 && seen != which) return out;
        for (const std::string& bytes : replies) out.push_back({bytes});
        return out;
    };
}

// Both requests of Wis_GetConfig answered, each by its own replies.
Script AnswerGet(std::vector<std::string> toParams, std::vector<std::string> toWord) {
    return [=](const Request& r, size_t) {
        std::vector<Reply> out;
        // Points at one of the lists held by the closure, or is null for another command, which
        // then goes unanswered. Each repeat of a request gets the same replies again.
        const std::vector<std::string>* replies = r.command == CMD_WIS_GET_PARAMS ? &toParams
                                                  : r.command == CMD_WIS_GET_WORD ? &toWord
                                                                                  : nullptr;
        if (replies) {
            for (const std::string& bytes : *replies) out.push_back({bytes});
        }
        return out;
    };
}

class TerminalConfig : public ::testing::Test {
  protected:
    // Waits for the exchanges of this test to end, because tests that check the exact number of
    // running threads (0 after a failed start, 2 in WindowGoneByTheEnd) would otherwise count
    // leftovers.
    void TearDown() override { EXPECT_TRUE(WaitForNoThreads(20000)); }
};

// The completion messages by the wParam they echo.
std::map<uintptr_t, Received> ByWParam(const TestWindow& window) {
    std::map<uintptr_t, Received> out;
    for (const Received& r : window.Of(kConfigMessage)) {
        // A duplicate fails the test without ending it, and the later message then replaces the
        // earlier one in the map.
        EXPECT_EQ(out.count(r.wParam), 0u) << "two messages for " << r.wParam;
        out[r.wParam] = r;
    }
    return out;
}

// A table's cases, each run against a terminal of its own.
struct Run {
    // The tests unpack a Run with structured bindings, which go by position, so the order of these
    // members must match the names listed there.
    TestWindow window;
    std::vector<std::unique_ptr<ScriptedScale>> terminals;
    std::vector<TERMINALPARAMS> params;
    std::map<uintptr_t, Received> got;  // the completion messages, by case
};

// Starts `start` (Wis_SetConfig or Wis_GetConfig) once for each case: against a terminal that
// plays the case's script, on a record of its own that holds `record`, within the case's limit,
// reporting to one window with the case's index as wParam. Then pumps until every case
// reported or `ms` passed. Null, with the failure reported, when a start failed.
template <typename Case, size_t N>
std::unique_ptr<Run> RunCases(decltype(&Wis_SetConfig) start, const Case (&cases)[N],
                              const std::string& record, uint32_t ms) {
    auto run = std::make_unique<Run>();
    // Sized once before any start, because each exchange is handed the address of its own element
    // and Wis_GetConfig fills it in after the call has returned. Growing the vector later would
    // move the records away from under the threads.
    run->params.assign(N, Params(record));
    for (size_t i = 0; i < N; ++i) {
        run->terminals.push_back(std::make_unique<ScriptedScale>(cases[i].script));
        // The index serves as wParam, which is how ByWParam later finds the outcome of each case
        // among messages that arrive in any order.
        const int32_t started =
            start("LAN:UDP", run->terminals[i]->ToSettings().c_str(), cases[i].limit,
                  run->window.Handle(), kConfigMessage, static_cast<uint32_t>(i), &run->params[i]);
        if (started != 0) {
            ADD_FAILURE() << cases[i].what << ": the start returned " << started;
            return nullptr;
        }
    }
    // Ends as soon as there are N messages. When `ms` runs out first nothing fails here, and the
    // caller notices the absent case by its index.
    run->window.PumpUntil([&] { return run->window.got().size() >= N; }, ms);
    // A little longer, so that a surplus message can still arrive and be caught as a duplicate by
    // ByWParam.
    run->window.PumpFor(100);
    run->got = ByWParam(run->window);
    return run;
}

}  // namespace

TEST_F(TerminalConfig, SetConfigConfirmedAtOnce) {
    LogCapture log;
    // The confirmation carries data that the exchange has no use for, which must not keep it from
    // being accepted.
    const std::string ok = Frame(CMD_WIS_RETCODE_OK, "whatever");
    ScriptedScale terminal(AnswerNth(CMD_WIS_SET_CONFIG, 0, {ok}));
    TestWindow window;
    // The record is exactly full, so the data of the request can be compared with kSent without
    // any padding.
    TERMINALPARAMS params = Params(kSent);
    ASSERT_EQ(Wis_SetConfig("LAN:UDP", terminal.ToSettings().c_str(), 5000, window.Handle(),
                            kConfigMessage, 0xDEADBEEF, &params),
              0);
    ASSERT_TRUE(window.PumpUntil([&] { return !window.got().empty(); }, 5000));
    ASSERT_EQ(window.got().size(), 1u);
    EXPECT_EQ(window.got()[0].message, kConfigMessage);
    // The top bit of this value is set, so on a 64-bit build a sign extension on the way would
    // show up as 0xFFFFFFFFDEADBEEF.
    EXPECT_EQ(window.got()[0].wParam, uintptr_t{0xDEADBEEF});
    EXPECT_EQ(window.got()[0].lParam, 1);
    EXPECT_LT(window.got()[0].atMs, 1000);
    const auto requests = terminal.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, CMD_WIS_SET_CONFIG);
    EXPECT_EQ(requests[0].data, kSent);
    // The log is read only after the thread has ended, so that all it writes is in the file. The
    // comparison is of the whole list, and an extra entry fails too.
    ASSERT_TRUE(WaitForNoThreads(2000));
    EXPECT_EQ(ProtocolEntries(log),
              (std::vector<std::string>{
                  "[Wis_SetConfig] settings: \"LAN:UDP\", \"" + terminal.ToSettings() + "\"\r\n",
                  WithDump("Send CMD_WIS_SET_CONFIG (0x05)\r\nDump:\r\n",
                           Frame(CMD_WIS_SET_CONFIG, kSent)),
                  WithDump("Recv CMD_WIS_RETCODE_OK (0x33) from 127.0.0.1\r\nDump:\r\n", ok)}));
}

TEST_F(TerminalConfig, SetConfigRepeatsEveryFourSeconds) {
    const std::string ok = Frame(CMD_WIS_RETCODE_OK);
    struct Case {
        const char* what;
        Script script;
        uint32_t limit;
        // 1 when the terminal confirmed within the limit, 0 when the limit ran out.
        intptr_t lParam;
        size_t sends;
        // The window of time in which the completion message must arrive. Cases that run out of
        // time start it at their limit, and a confirmed case starts it at the send that got the
        // answer.
        long long fromMs, toMs;
    };
    // A limit of 3000 ends before the repeat at 4000, so one request is sent, while 5200 leaves
    // room for the second but not for a third at 8000. In the last case a damaged frame and a
    // frame of another command come before the confirmation, and neither may end the exchange or
    // cause another send.
    const Case cases[] = {
        {"answers the first", AnswerNth(CMD_WIS_SET_CONFIG, 1, {ok}), 6000, 1, 1, 0, 1000},
        {"answers only the second, in time", AnswerNth(CMD_WIS_SET_CONFIG, 2, {ok}), 6000, 1, 2,
         4000, 4000 + 1000},
        {"answers only the second, too late", AnswerNth(CMD_WIS_SET_CONFIG, 2, {ok}), 3000, 0, 1,
         3000, 3000 + 1000},
        // The repeat goes with the first round (a read and a pause, 550 ms) after 4 s, later on
        // a busy machine: a limit that leaves it a round's time to spare.
        {"never answers", Silent(), 5200, 0, 2, 5200, 5200 + 1000},
        {"a limit of 0 sends nothing", AnswerNth(CMD_WIS_SET_CONFIG, 0, {ok}), 0, 0, 0, 0, 600},
        {"a rejected answer, then the answer",
         AnswerNth(CMD_WIS_SET_CONFIG, 1, {Corrupt(ok), Frame(CMD_WIS_DATA, "x"), ok}), 6000, 1, 1,
         0, 1000},
    };
    // All cases run at the same time, so 10 seconds is enough for the longest limit of 6 seconds
    // with room to spare.
    const auto run = RunCases(&Wis_SetConfig, cases, kSent, 10000);
    ASSERT_TRUE(run);
    const auto& [window, terminals, params, got] = *run;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Has to be an ASSERT, since the at(i) calls below would throw for a case without a
        // message.
        ASSERT_EQ(got.count(i), 1u);
        EXPECT_EQ(got.at(i).lParam, c.lParam);
        EXPECT_GE(got.at(i).atMs, c.fromMs - kClockSlackMs);
        EXPECT_LE(got.at(i).atMs, c.toMs);
        const auto requests = terminals[i]->Requests();
        EXPECT_EQ(requests.size(), c.sends);
        // A repeat must carry the same command and the same record as the first request.
        for (const Request& r : requests) {
            EXPECT_EQ(r.command, CMD_WIS_SET_CONFIG);
            EXPECT_EQ(r.data, kSent);
        }
        // The second request may come late by one round of 550 ms plus 400 ms for a busy machine,
        // so the accepted gap ends at 4950 ms.
        if (requests.size() == 2) {
            EXPECT_GE(requests[1].atMs - requests[0].atMs, 4000 - kClockSlackMs);
            EXPECT_LE(requests[1].atMs - requests[0].atMs, 4000 + 550 + 400);
        }
    }
}

TEST_F(TerminalConfig, SetConfigLogsARejectedAnswer) {
    LogCapture log;
    // The right command in a damaged frame: it must be logged but not taken as the confirmation.
    const std::string bad = Corrupt(Frame(CMD_WIS_RETCODE_OK));
    ScriptedScale terminal(AnswerNth(CMD_WIS_SET_CONFIG, 1, {bad}));
    TestWindow window;
    TERMINALPARAMS params = Params(kSent);
    // The limit of 700 ms ends well before the 4-second repeat, so there is one send and one
    // rejected answer to log.
    ASSERT_EQ(Wis_SetConfig("LAN:UDP", terminal.ToSettings().c_str(), 700, window.Handle(),
                            kConfigMessage, 5, &params),
              0);
    ASSERT_TRUE(window.PumpUntil([&] { return !window.got().empty(); }, 5000));
    EXPECT_EQ(window.got()[0].lParam, 0);
    ASSERT_TRUE(WaitForNoThreads(2000));
    const auto entries = ProtocolEntries(log);
    // The settings line, the request and the rejected answer. The last one is at index 2.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2],
              WithDump("[fnWisSetConfigThread] CRC error, from 127.0.0.1\r\nDump:\r\n", bad));
}

TEST_F(TerminalConfig, GetConfigReadsTheBlockThenTheValue) {
    LogCapture log;
    const std::string data = Frame(CMD_WIS_DATA, kHeld);
    // The value is read with its high byte first: 01 02 is 0x0102, or 258.
    const std::string word = Frame(CMD_WIS_DATA, std::string("\x01\x02", 2));
    ScriptedScale terminal(AnswerGet({data}, {word}));
    TestWindow window;
    // Starts with the filler, so finding kHeld at the end proves that the exchange wrote the
    // record.
    TERMINALPARAMS params = Params(kBefore);
    ASSERT_EQ(Wis_GetConfig("LAN:UDP", terminal.ToSettings().c_str(), 5000, window.Handle(),
                            kConfigMessage, 42, &params),
              0);
    ASSERT_TRUE(window.PumpUntil([&] { return !window.got().empty(); }, 5000));
    ASSERT_EQ(window.got().size(), 1u);
    EXPECT_EQ(window.got()[0].wParam, 42u);
    // The value sits in the upper 16 bits and the success flag 1 in the lower ones: 258 * 65536 +
    // 1 is 16908289.
    EXPECT_EQ(window.got()[0].lParam, 258 * 65536 + 1);
    // The second request waits for the clock to move on, at most one more read.
    EXPECT_LT(window.got()[0].atMs, 1500);
    EXPECT_EQ(Text(params), kHeld);
    const auto requests = terminal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Whole frames are compared here, which also shows that both requests go out without data.
    EXPECT_EQ(requests[0].bytes, Frame(CMD_WIS_GET_PARAMS));
    EXPECT_EQ(requests[1].bytes, Frame(CMD_WIS_GET_WORD));
    ASSERT_TRUE(WaitForNoThreads(2000));
    EXPECT_EQ(ProtocolEntries(log),
              (std::vector<std::string>{
                  "[Wis_GetConfig] settings: \"LAN:UDP\", \"" + terminal.ToSettings() + "\"\r\n",
                  WithDump("Send CMD_WIS_GET_* (0x03)\r\nDump:\r\n", Frame(CMD_WIS_GET_PARAMS)),
                  WithDump("Recv CMD_WIS_DATA (0x34) from 127.0.0.1\r\nDump:\r\n", data),
                  WithDump("Send CMD_WIS_GET_* (0x04)\r\nDump:\r\n", Frame(CMD_WIS_GET_WORD)),
                  WithDump("Recv CMD_WIS_DATA (0x34) from 127.0.0.1\r\nDump:\r\n", word)}));
}

TEST_F(TerminalConfig, GetConfigAnswersOfEveryShape) {
    // Takes a std::string, so bytes that contain a zero need an explicit length. As a plain
    // literal, "\x00\x09" would end at its first byte and arrive empty.
    const auto data = [](const std::string& bytes) { return Frame(CMD_WIS_DATA, bytes); };
    struct Case {
        const char* what;
        Script script;
        uint32_t limit;
        // On success the value shifted up by 16 bits plus 1, otherwise 0. An empty value therefore
        // gives 1, which differs from a failure.
        intptr_t lParam;
        // What the caller's record must hold at the end, whether or not the exchange succeeded.
        std::string record;
        long long fromMs, toMs;
    };
    // The value 0xFFEE has its top bit set and is cast from an unsigned number, so on a 64-bit
    // build the expected lParam stays positive. The single byte 07 becomes 0x0700, that is 1792.
    // When the block arrives but the value does not, lParam is 0 and yet the record already holds
    // the block. With silence or a limit of 0 the record keeps its filler.
    const Case cases[] = {
        {"a high value", AnswerGet({data(kHeld)}, {data("\xFF\xEE")}), 5000,
         static_cast<intptr_t>(0xFFEE0001u), kHeld, 0, 1500},
        {"a short block: what it lacks is 0",
         AnswerGet({data("short")}, {data(std::string("\x00\x09", 2))}), 5000, 9 * 65536 + 1,
         std::string("short") + std::string(15, '\0'), 0, 1500},
        {"a one-byte value: the low byte is 0", AnswerGet({data(kHeld)}, {data("\x07")}), 5000,
         0x0700 * 65536 + 1, kHeld, 0, 1500},
        {"an empty value", AnswerGet({data(kHeld)}, {data("")}), 5000, 1, kHeld, 0, 1500},
        // A second answer to the block request arrives in step 2: it is taken as the value.
        {"a second block answer is the value",
         AnswerGet({data(kHeld), data("\x03\x04 and the rest")}, {}), 5000, 0x0304 * 65536 + 1,
         kHeld, 0, 1500},
        {"no value within the limit", AnswerGet({data(kHeld)}, {}), 2000, 0, kHeld, 2000, 3000},
        {"silence", Silent(), 1000, 0, kBefore, 1000, 2000},
        {"a limit of 0", AnswerGet({data(kHeld)}, {data("\x01\x02")}), 0, 0, kBefore, 0, 600},
        {"a rejected block answer, then both",
         AnswerGet({Corrupt(data(kHeld)), data(kHeld)}, {data("\x01\x02")}), 5000, 258 * 65536 + 1,
         kHeld, 0, 1500},
    };
    // The records start with the filler, so the comparison below can tell untouched, partly filled
    // and full ones apart.
    const auto run = RunCases(&Wis_GetConfig, cases, kBefore, 8000);
    ASSERT_TRUE(run);
    const auto& [window, terminals, params, got] = *run;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(got.count(i), 1u);
        EXPECT_EQ(got.at(i).lParam, c.lParam);
        EXPECT_GE(got.at(i).atMs, c.fromMs - kClockSlackMs);
        EXPECT_LE(got.at(i).atMs, c.toMs);
        EXPECT_EQ(Text(params[i]), c.record);
        // A limit of 0 must end the exchange before the first request, even though this terminal
        // would have answered.
        if (c.limit == 0) {
            EXPECT_TRUE(terminals[i]->Requests().empty());
        }
    }
}

TEST_F(TerminalConfig, RecordsThatCannotBeUsedAreRefused) {
    LogCapture log;
    // The terminal would confirm any request, so a refused call that started an exchange after all
    // would give itself away by a message.
    ScriptedScale terminal(AnswerNth(CMD_WIS_SET_CONFIG, 0, {Frame(CMD_WIS_RETCODE_OK)}));
    TestWindow window;
    EXPECT_EQ(Wis_SetConfig("LAN:UDP", terminal.ToSettings().c_str(), 1000, window.Handle(),
                            kConfigMessage, 1, nullptr),
              ERROR_INVALID_ARG);
    EXPECT_EQ(Wis_GetConfig("LAN:UDP", terminal.ToSettings().c_str(), 1000, window.Handle(),
                            kConfigMessage, 2, nullptr),
              ERROR_INVALID_ARG);
    // In the order of the calls. A refused call logs this line alone, without the settings line
    // that a started one writes.
    std::vector<std::string> expected = {
        "[Wis_SetConfig] invalid params: invalid PTERMINALPARAMS\r\n",
        "[Wis_GetConfig] invalid params: invalid PTERMINALPARAMS\r\n"};
#ifdef _WIN32
    // A constant of static storage, which the linker places in read-only memory. Wis_GetConfig has
    // to write into the record and must refuse it.
    static const TERMINALPARAMS kReadOnly{};
    EXPECT_EQ(Wis_GetConfig("LAN:UDP", terminal.ToSettings().c_str(), 1000, window.Handle(),
                            kConfigMessage, 3, const_cast<TERMINALPARAMS*>(&kReadOnly)),
              ERROR_INVALID_ARG);
    // An address this low is never mapped on Windows, so the record cannot even be read, and
    // sending is refused as well.
    EXPECT_EQ(Wis_SetConfig("LAN:UDP", terminal.ToSettings().c_str(), 1000, window.Handle(),
                            kConfigMessage, 4, reinterpret_cast<PTERMINALPARAMS>(uintptr_t{0x100})),
              ERROR_INVALID_ARG);
    expected.push_back("[Wis_GetConfig] invalid params: invalid PTERMINALPARAMS\r\n");
    expected.push_back("[Wis_SetConfig] invalid params: invalid PTERMINALPARAMS\r\n");
    // A read-only record is good enough to send from.
    EXPECT_EQ(Wis_SetConfig("LAN:UDP", terminal.ToSettings().c_str(), 1000, window.Handle(),
                            kConfigMessage, 5, const_cast<TERMINALPARAMS*>(&kReadOnly)),
              0);
    // The first message to arrive must be that of call 5, since the refused calls post none.
    ASSERT_TRUE(window.PumpUntil([&] { return !window.got().empty(); }, 5000));
    EXPECT_EQ(window.got()[0].wParam, 5u);
    EXPECT_EQ(window.got()[0].lParam, 1);
    ASSERT_TRUE(WaitForNoThreads(2000));
    EXPECT_EQ(terminal.CountOf(CMD_WIS_SET_CONFIG), 1u);
#else
    window.PumpFor(300);
    EXPECT_TRUE(window.got().empty());
    EXPECT_TRUE(terminal.Requests().empty());
#endif
    const auto entries = ProtocolEntries(log);
    ASSERT_GE(entries.size(), expected.size());
    // Only the beginning is compared, because on Windows the last call is accepted and logs its
    // exchange after these lines.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + expected.size()),
              expected);
}

TEST_F(TerminalConfig, StartFailuresAreLoggedAndNoMessageFollows) {
    // The port stays bound without listening, so a TCP connection to it is refused and Open fails.
    const std::string unused = "CONNECT:127.0.0.1:" + std::to_string(nettest::UnusedTcpPort());
    struct Case {
        const char* type;
        std::string settings;
        int32_t result;
        const char* failure;  // after "[Wis_SetConfig] " or "[Wis_GetConfig] "
    };
    // An unknown connection type and settings of the wrong kind for UDP both fail in Create, while
    // the refused TCP connection gets as far as Open and has a result code of its own.
    const Case cases[] = {
        {"LAN:PIGEON", "TO:127.0.0.1:5001", ERROR_INVALID_ARG,
         "Exception: CConnector::Create failed\r\n"},
        {"LAN:UDP", "CONNECT:127.0.0.1:5001", ERROR_INVALID_ARG,
         "Exception: CConnector::Create failed\r\n"},
        {"LAN:TCP", unused, ERROR_OPEN_PORT, "Exception: CConnector::Open failed\r\n"},
    };
    for (const Case& c : cases) {
        for (const bool set : {true, false}) {
            SCOPED_TRACE(std::string(set ? "set " : "get ") + c.type + " " + c.settings);
            const std::string name = set ? "[Wis_SetConfig] " : "[Wis_GetConfig] ";
            // Made anew in each round, so that the entries of one call are not mixed with those of
            // another.
            LogCapture log;
            TestWindow window;
            TERMINALPARAMS params = Params(kBefore);
            const auto call = set ? &Wis_SetConfig : &Wis_GetConfig;
            EXPECT_EQ(
                call(c.type, c.settings.c_str(), 1000, window.Handle(), kConfigMessage, 7, &params),
                c.result);
            // Checked right after the call and without waiting, as a failed start must leave no
            // thread behind.
            EXPECT_EQ(CProtocolThreads::Instance().Running(), 0u);
            EXPECT_EQ(ProtocolEntries(log),
                      (std::vector<std::string>{
                          name + "settings: \"" + c.type + "\", \"" + c.settings + "\"\r\n",
                          name + c.failure}));
            window.PumpFor(200);
            EXPECT_TRUE(window.got().empty());
            // Even the get call must leave the record alone when it fails to start.
            EXPECT_EQ(Text(params), kBefore);
        }
    }
}

// A window that is gone by the end gets nothing; the exchange still ends and cleans up.
TEST_F(TerminalConfig, WindowGoneByTheEnd) {
    ScriptedScale terminal(Silent());
    // Both exchanges may share this record because the silent terminal never gives the second one
    // anything to write.
    TERMINALPARAMS params = Params(kSent);
    uintptr_t handle = 0;
    {
        // The inner scope destroys the window while both exchanges still have most of their 800 ms
        // to go. Only the number of its handle is left to them.
        TestWindow window;
        handle = window.Handle();
        ASSERT_EQ(Wis_SetConfig("LAN:UDP", terminal.ToSettings().c_str(), 800, handle,
                                kConfigMessage, 1, &params),
                  0);
        ASSERT_EQ(Wis_GetConfig("LAN:UDP", terminal.ToSettings().c_str(), 800, handle,
                                kConfigMessage, 2, &params),
                  0);
    }
    EXPECT_EQ(CProtocolThreads::Instance().Running(), 2u);
    EXPECT_TRUE(WaitForNoThreads(3000));
    // One request each: 800 ms is too short for a repeat, and without the block the get exchange
    // does not reach its second request.
    EXPECT_EQ(terminal.CountOf(CMD_WIS_SET_CONFIG), 1u);
    EXPECT_EQ(terminal.CountOf(CMD_WIS_GET_PARAMS), 1u);
}
