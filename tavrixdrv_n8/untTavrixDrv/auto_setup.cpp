// Automatic setup of the current face: the scale found on the LAN by the library's search, and
// the connection parameters that reach it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TavrixDrv.h"
#include "decimal.h"
#include "platform/codepage.h"
#include "platform/xml_document.h"
#include "strict_values.h"
#include "v8napi/failure.h"

namespace {

// Runs a UDP search for scales and keeps the address of the first one that answers.
// DEquipmentAutoSetup checks the host's arguments, resets search_ and starts the library's search,
// which reports by messages to the notify window. While that window is being pumped, OnZelSearch
// collects addresses in search_ and notes the end report. The wait stops at the end report, at a
// deadline, or shortly after a first answer; then the address goes into the driver's fields and
// into the document returned to the host.
constexpr char16_t kNoScaleAnswered[] = u"no scale answered on the local network";
// The library clamps a search's duration to these.
constexpr uint32_t kShortestSearchMs = 100;
constexpr uint32_t kLongestSearchMs = 15000;
constexpr uint32_t kPollPeriodMs = 500;
// After the first answer, how long other scales get to answer the same poll.
constexpr uint32_t kOtherAnswersMs = 300;
// Beyond the duration, how long the search's end report may take to come.
constexpr uint32_t kEndReportMs = 2000;
constexpr uint32_t kDispatchSliceMs = 50;

// The search's duration for a timeout in seconds as the host gives it.
uint32_t SearchDurationMs(double seconds) {
    // Clamped as a double before the cast, so a huge timeout cannot overflow uint32_t: 0.05 s
    // gives 100 ms, 5 s gives 5000 and 60 s gives 15000.
    const double ms = std::clamp(seconds * 1000.0, static_cast<double>(kShortestSearchMs),
                                 static_cast<double>(kLongestSearchMs));
    return static_cast<uint32_t>(ms);
}

// The parameters as the host sent them, with `changed` set to their new values (those the
// document lacked added at its end).
std::u16string ParametersDocument(
    const std::u16string& input,
    const std::vector<std::pair<std::u16string, std::u16string>>& changed) {
    std::vector<std::pair<std::u16string, std::u16string>> parameters;
    for (const platform::XmlElement& element :
         platform::SelectXmlElements(input, u"/Parameters/Parameter").elements) {
        const std::u16string* name = element.Attribute(u"Name");
        const std::u16string* value = element.Attribute(u"Value");
        // A Parameter without Name or Value is left out, but ApplyConnectionParameters has already
        // thrown on such a document.
        if (name && value) parameters.emplace_back(*name, *value);
    }
    for (const auto& change : changed) {
        auto same = std::find_if(parameters.begin(), parameters.end(), [&](const auto& parameter) {
            return parameter.first == change.first;
        });
        if (same == parameters.end()) {
            parameters.push_back(change);
        } else {
            same->second = change.second;
        }
    }
    std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters>";
    for (const auto& [name, value] : parameters) {
        doc += u"<Parameter Name=\"" + strict::XmlAttributeText(name) + u"\" Value=\"" +
               strict::XmlAttributeText(value) + u"\"/>";
    }
    return doc + u"</Parameters>";
}

}  // namespace

void T_TavrixLBSDrv::OnZelSearch(uintptr_t wParam, intptr_t lParam) {
    if (!search_.active) {
        // A report of a search this object no longer waits for.
        return;
    }
    // A zero wParam is the end report; it lets the waiting loop stop before its deadline.
    if (wParam == 0) {
        search_.ended = true;
        return;
    }
    if (lParam == 0) return;
    // The record is packed: its pointer is read by bytes.
    const char* address = nullptr;
    std::memcpy(&address, reinterpret_cast<const char*>(lParam) + offsetof(DEVICE_REPORT, Address),
                sizeof address);
    if (!address) return;
    // Copied, because the answers are read after this message has been handled.
    const std::string text = address;
    // The poll repeats, so one scale may report more than once. Keeping the first of equal
    // addresses leaves the earliest answer at the front, which is the one DEquipmentAutoSetup
    // takes.
    if (std::find(search_.answers.begin(), search_.answers.end(), text) == search_.answers.end()) {
        search_.answers.push_back(text);
    }
}

bool T_TavrixLBSDrv::DEquipmentAutoSetup(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string type = V8GetText(Params, ParamCount, 0);
    return HostMethod(
        RetValue, u"EquipmentAutoSetup {EquipmentType=" + type, LogEnd::Brace, [&]() -> bool {
            if (ParamCount < 5) return false;
            // Failures thrown before the search starts leave with this code; the search call then
            // overwrites it.
            FnError = kInvalidArgument;
            const std::u16string input = V8GetText(Params[1]);
            ApplyConnectionParameters(input);
            Log(std::u16string(u"  ShowWindow = ") + (V8GetBool(Params[3]) ? u"true" : u"false") +
                u": у драйвера нет окна поиска, ход поиска пишется в журнал");
            // The host may pass the number as a double, a float or an integer; a string or an
            // empty value is refused, not converted.
            const uint16_t timeoutType = V8TypeOf(Params[4]);
            double seconds = 0;
            if (timeoutType == VTYPE_R8) {
                seconds = Params[4].dblVal;
            } else if (timeoutType == VTYPE_I4 || timeoutType == VTYPE_I2 ||
                       timeoutType == VTYPE_UI1 || timeoutType == VTYPE_R4) {
                seconds = timeoutType == VTYPE_R4 ? Params[4].fltVal : V8GetInt(Params[4]);
            } else {
                throw TV8Failure(u"Timeout: ожидается число секунд, а не значение типа " +
                                 Decimal(timeoutType));
            }
            if (!(seconds > 0)) {
                throw TV8Failure(u"Timeout: ожидается число секунд больше нуля, а не " +
                                 Decimal(static_cast<int64_t>(seconds)));
            }
            // FTCPPort is text, so it is parsed and limited here: "0", "70000" and text that is
            // not a number are refused.
            const std::optional<int64_t> port = strict::WholeNumber(FTCPPort);
            if (!port || *port < 1 || *port > 65535) {
                throw TV8Failure(u"TCPPort «" + FTCPPort + u"» — не номер порта (от 1 до 65535)");
            }
            if (!LibraryLoaded()) throw TV8Failure(LibraryMissingText());

            const std::u16string portText = Decimal(*port);
            // Without an address, port 5001 gives "BROADCAST:5001"; with FIP set the text is
            // "TO:", the address and the same port.
            const std::u16string settings =
                FIP.empty() ? u"BROADCAST:" + portText : u"TO:" + FIP + u":" + portText;
            const uint32_t durationMs = SearchDurationMs(seconds);
            Log(u"  Поиск весов: UDP " + settings + u", не дольше " + Decimal(durationMs) + u" мс");
            const ZelFunctions& zel = Zel().Functions();
            // A fresh state drops the answers and the end mark of an earlier search. The active
            // flag is set before the call, so that a report arriving at once is not ignored by
            // OnZelSearch.
            search_ = SearchState{};
            search_.active = true;
            const std::string ansiSettings = platform::ToAnsi(settings);
            // Zel_SearchEx may be absent from the loaded library. Zel_Search takes neither a poll
            // period nor a duration, so then the deadline below is what bounds the wait.
            FnError = zel.Zel_SearchEx
                          ? zel.Zel_SearchEx("LAN:UDP", ansiSettings.c_str(), NotifyWindowHandle(),
                                             WM_ZEL_SEARCH, kPollPeriodMs, durationMs)
                          : zel.Zel_Search("LAN:UDP", ansiSettings.c_str(), NotifyWindowHandle(),
                                           WM_ZEL_SEARCH);
            if (FnError != 0) {
                search_.active = false;
                throw TV8Failure(u"Поиск весов не начат (UDP " + settings + u"): " +
                                 GetErrorText(FnError));
            }
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            // For a 5 s timeout the deadline is 7000 ms after the start: 5000 for the search and
            // 2000 for its end report.
            const auto deadline = start + std::chrono::milliseconds(durationMs + kEndReportMs);
            Clock::time_point firstAnswer{};
            // DispatchFor delivers the reports to OnZelSearch, so search_ changes inside this
            // loop. A null NotifyWindow ends it, as no report could come.
            while (!search_.ended && Clock::now() < deadline && NotifyWindow) {
                NotifyWindow->DispatchFor(kDispatchSliceMs);
                if (search_.answers.empty()) continue;
                if (firstAnswer == Clock::time_point{}) firstAnswer = Clock::now();
                if (Clock::now() - firstAnswer >= std::chrono::milliseconds(kOtherAnswersMs)) break;
            }
            // The loop may stop while the search still runs; from here on OnZelSearch ignores its
            // reports and the answers stay fixed.
            search_.active = false;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (search_.answers.empty()) {
                FnError = -22;  // ERROR_UDP_NO_ANSWER
                throw TV8Failure(std::u16string(kNoScaleAnswered) + u" (UDP " + settings +
                                 u", ожидание " + Decimal(waited) + u" мс)");
            }
            const std::u16string found = platform::FromAnsi(search_.answers.front());
            Log(u"  Ответили весы " + found + u" за " + Decimal(waited) + u" мс");
            for (size_t i = 1; i < search_.answers.size(); ++i) {
                Log(u"  Ответили и другие весы: " + platform::FromAnsi(search_.answers[i]) +
                    u" (не выбраны)");
            }
            // The found address is stored only after an answer; after a failed search the host's
            // own parameters stay applied.
            FPortType = kTcpPortType;
            FIP = found;
            FTCPPort = portText;
            FnError = 0;
            const std::u16string output = ParametersDocument(
                input,
                {{u"PortType", Decimal(kTcpPortType)}, {u"IP", found}, {u"TCPPort", portText}});
            return V8SetWString(&Params[2], output);
        });
}
