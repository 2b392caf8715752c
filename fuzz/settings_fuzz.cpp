// Connection strings and settings: the settings tokens, CConnector::Create and each port's
// IOControl with arbitrary texts (nothing is opened), against the grammar of connection strings
// written out a second time; and the add-in's SetParameter calls with arbitrary names and values
// through the host's tables, whose connection texts must reach the scale library exactly as
// Open builds them from the settings. Runs in a network namespace of its own: host names go to
// the resolver.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "addin_host.h"
#include "fuzz_input.h"
#include "isolation.h"
#include "platform/codepage.h"
#include "transport/connector.h"
#include "transport/serial_port.h"
#include "transport/settings_tokens.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

namespace {

constexpr const char* kName = "settings";

// Kept to the end of the process: the stand-in's own statics go first at exit.
v8host::HostSession* g_host = nullptr;

// Splits the input at zero bytes. There is always at least one field, so fields[0] is valid even
// for empty input; "a\0b\0" gives "a", "b" and an empty third field.
std::vector<std::string> Fields(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(data[i]);
        }
    }
    return fields;
}

bool IsSeparator(char c, std::string_view separators) {
    return separators.find(c) != std::string_view::npos;
}

// Compares the tokenizer with a second, independent scan of the text. For "TO::a" split at ":" the
// scan keeps "TOa" and counts two runs, so the tokens must be "TO" and "a".
void CheckTokens(const std::string& text, std::string_view separators) {
    const std::vector<std::string> tokens = TokenizeSettings(text, separators);
    std::string joined;
    for (const std::string& token : tokens) {
        FUZZ_CHECK(kName, !token.empty(), "an empty token");
        for (const char c : token)
            FUZZ_CHECK(kName, !IsSeparator(c, separators), "a separator in a token");
        joined += token;
    }
    std::string kept;
    size_t runs = 0;
    bool inToken = false;
    for (const char c : text) {
        if (IsSeparator(c, separators)) {
            inToken = false;
        } else {
            kept += c;
            if (!inToken) ++runs;
            inToken = true;
        }
    }
    // Both halves are needed: a tokenizer that merged "TO" and "a" into "TOa" would still join to
    // the right text, and only the count would show it.
    FUZZ_CHECK(kName, joined == kept && tokens.size() == runs,
               "the tokens are not the text's runs between separators");
}

size_t CountTokens(const std::string& text, std::string_view separators) {
    return TokenizeSettings(text, separators).size();
}

// What IOControl must answer, from the grammar: 1 accepted, 0 other kind, -1 wrong count.
int ExpectedTcp(const std::string& s) {
    // rfind with position 0 looks at the start only, so this is a case-sensitive prefix test.
    if (s.rfind("CONNECT:", 0) != 0) return 0;
    const size_t n = CountTokens(s, ":;/");
    return n == 3 || n == 6 ? 1 : -1;
}
int ExpectedUdp(const std::string& s) {
    size_t shortForm = 0;
    if (s.rfind("TO:", 0) == 0) {
        shortForm = 3;
    } else if (s.rfind("BROADCAST:", 0) == 0) {
        shortForm = 2;
    } else {
        return 0;
    }
    const size_t n = CountTokens(s, ":;/");
    return n == shortForm || n == shortForm + 3 ? 1 : -1;
}
int ExpectedSerial(const std::string& s) {
    if (s.rfind("COM", 0) != 0) return 0;
    const size_t n = CountTokens(s, ":,");
    // "COM3:57600,N,8,1" gives five tokens; the sixth is the optional handshake.
    return n == 5 || n == 6 ? 1 : -1;
}

// The result is in network byte order, as the ports store it. Text without a leading number gives
// 0, and larger numbers wrap to 16 bits, so "65537" stands for port 1.
uint16_t PortOf(const std::string& token) {
    return htons(static_cast<uint16_t>(std::strtol(token.c_str(), nullptr, 10)));
}

// Accepts only the strict form of four decimal parts from 0 to 255. Such hosts need no resolver,
// so their address can be compared with inet_addr; for other host texts the address is not
// checked.
bool IsDottedQuad(const std::string& host) {
    int parts = 0;
    size_t at = 0;
    // The bound is inclusive so that a trailing dot is seen: after "1.2.3.4." the position equals
    // the size, the last part is empty and the host is refused. An empty host fails the same way.
    while (at <= host.size()) {
        size_t end = host.find('.', at);
        if (end == std::string::npos) end = host.size();
        const std::string part = host.substr(at, end - at);
        // The length and digit tests come before std::stoi, which would throw on an empty,
        // non-numeric or huge part. A leading zero is refused because inet_addr reads such a part
        // as octal.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255 ||
            (part.size() > 1 && part[0] == '0')) {
            return false;
        }
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

// at is the index where the optional three-token tail would begin. True means that the tail is
// absent or its first word is not SUBNET in any letter case; the source address must then stay 0.
bool NoSubnet(const std::vector<std::string>& tokens, size_t at) {
    if (tokens.size() != at + 3) return true;
    std::string word = tokens[at];
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word != "SUBNET";
}

// Feeds one settings text to all three port kinds, whatever the type says, and looks at a port's
// parsed fields only when it accepted the text. The three verdicts then predict what the connector
// must answer for the type.
void CheckPorts(const std::string& type, const std::string& settings) {
    CTCPPort tcp;
    const int tcpResult = tcp.IOControl(settings.c_str());
    FUZZ_CHECK(kName, tcpResult == ExpectedTcp(settings),
               "CTCPPort::IOControl against the grammar");
    if (tcpResult == 1) {
        // Acceptance has just been matched to the grammar, so there are three or six tokens here
        // and the indexes 1 and 2 exist.
        const auto tokens = TokenizeSettings(settings, ":;/");
        FUZZ_CHECK(kName, tcp.Destination().port == PortOf(tokens[2]), "TCP port number");
        if (IsDottedQuad(tokens[1])) {
            FUZZ_CHECK(kName, tcp.Destination().address == inet_addr(tokens[1].c_str()),
                       "TCP address");
        }
        FUZZ_CHECK(kName, tcp.Source().port == 0, "TCP source port");
        if (NoSubnet(tokens, 3))
            FUZZ_CHECK(kName, tcp.Source().address == 0, "TCP source without SUBNET");
    }
    FUZZ_CHECK(kName, !tcp.IsOpen(), "IOControl opened the TCP port");

    CUDPPort udp;
    const int udpResult = udp.IOControl(settings.c_str());
    FUZZ_CHECK(kName, udpResult == ExpectedUdp(settings),
               "CUDPPort::IOControl against the grammar");
    if (udpResult == 1) {
        const auto tokens = TokenizeSettings(settings, ":;/");
        const bool broadcast = settings.rfind("BROADCAST:", 0) == 0;
        FUZZ_CHECK(kName, udp.Broadcast() == (broadcast ? 1 : 0), "UDP broadcast flag");
        if (broadcast) {
            // The broadcast address is all ones and so reads the same in either byte order. The
            // short form has no host, which puts the port at index 1 and the optional tail at
            // index 2.
            FUZZ_CHECK(kName,
                       udp.Destination().address == 0xFFFFFFFFu &&
                           udp.Destination().port == PortOf(tokens[1]),
                       "UDP broadcast destination");
            if (NoSubnet(tokens, 2)) FUZZ_CHECK(kName, udp.Source().address == 0, "UDP source");
        } else {
            FUZZ_CHECK(kName, udp.Destination().port == PortOf(tokens[2]), "UDP port number");
            if (IsDottedQuad(tokens[1])) {
                FUZZ_CHECK(kName, udp.Destination().address == inet_addr(tokens[1].c_str()),
                           "UDP address");
            }
            if (NoSubnet(tokens, 3)) FUZZ_CHECK(kName, udp.Source().address == 0, "UDP source");
        }
    }
    FUZZ_CHECK(kName, !udp.IsOpen(), "IOControl opened the UDP port");

    CSerialPort serial;
    const int serialResult = serial.IOControl(settings.c_str());
    FUZZ_CHECK(kName, serialResult == ExpectedSerial(settings),
               "CSerialPort::IOControl against the grammar");
    if (serialResult == 1) {
        const auto tokens = TokenizeSettings(settings, ":,");
        const CSerialPort::Settings got = serial.GetSettings();
        FUZZ_CHECK(kName, got.portName == tokens[0] + ":", "serial port name");
        // Tokens are never empty, so the first character exists.
        const char first = tokens[2][0];
        // A lower-case letter must come back in upper case: 'n' is 110, and 110 - 32 is 78, 'N'.
        // Other characters must come back unchanged.
        FUZZ_CHECK(kName, got.parity == ((first >= 'a' && first <= 'z') ? first - 32 : first),
                   "parity letter");
        FUZZ_CHECK(kName, got.handshake == ((tokens.size() == 6 && tokens[5] == "H") ? 1 : 0),
                   "handshake");
        const long long baud = std::strtoll(tokens[1].c_str(), nullptr, 10);
        // Negative and very large numbers are left uncompared; for them only the verdict and the
        // other fields are checked.
        if (baud >= 0 && baud <= 1000000000) FUZZ_CHECK(kName, got.baudRate == baud, "baud rate");
    }
    FUZZ_CHECK(kName, !serial.IsOpen(), "IOControl opened the serial port");

    // The connector: a port exactly when the type is known and its port accepts.
    CConnector connector;
    // Stays 0 for an unknown type, even when the settings would suit one of the ports. The type is
    // compared exactly, with regard to case.
    int expected = 0;
    if (type == "LAN:TCP") expected = tcpResult == 1;
    if (type == "LAN:UDP") expected = udpResult == 1;
    if (type == "SERIAL") expected = serialResult == 1;
    const int created = connector.Create(type.c_str(), settings.c_str());
    FUZZ_CHECK(kName, created == expected, "CConnector::Create against its port's verdict");
    FUZZ_CHECK(kName, connector.HasPort() == (created == 1) && !connector.IsOpen(),
               "Create left a port it refused, or opened one");
    // Called whether or not Create left a port, so the connector must bear it in both states.
    connector.SetTimeouts(0, 0, 0);
    // The same connector is used again on purpose: a failed Create must also drop the port that
    // the call before it may have made.
    FUZZ_CHECK(kName, connector.Create(nullptr, settings.c_str()) == 0 && !connector.HasPort(),
               "Create with no type kept a port");
}

// Setting names the harness may not hand out: the log's folder and switch (the add-in would write
// wherever they say) and the wait after connecting.
bool Forbidden(const std::u16string& name) {
    static const std::u16string names[] = {u"LogFileName", u"ИмяЛогФайла", u"Debuge",
                                           u"Отладка",     u"Timeout",     u"Таймаут"};
    for (const auto& n : names) {
        if (name == n) return true;
    }
    return false;
}

// Picked by position from an input byte, so a new order or length changes what saved inputs mean.
const char16_t* const kKnown[] = {
    u"PortType",    u"ТипПорта",        u"IP",       u"TCPPort",      u"PortNumber",
    u"FPriceDelim", u"BaudRate",        u"Скорость", u"PrefixWeight", u"ПрефиксВесовой",
    u"PrefixPiece", u"ПрефиксШтучный",  u"NEtiket",  u"Этикетка",     u"NBarcode",
    u"Штрихкож",    u"PLUArticleSelect"};

// Takes up to four bytes in the machine's byte order. Missing bytes stay zero, so an empty text
// gives 0.
int32_t IntOf(const std::string& text) {
    int32_t v = 0;
    std::memcpy(&v, text.data(), std::min<size_t>(4, text.size()));
    return v;
}

void CheckAddin(const std::vector<std::string>& fields) {
    v8host::HostSession& host = *g_host;
    std::u16string ip;
    std::u16string tcpPort;
    std::u16string portNumber;
    int32_t portType = -1;
    bool portTypeKnown = false;
    // Pairs begin at field 2, after the type and the settings. At most 19 are played, and a name
    // without a value at the end is ignored.
    for (size_t i = 2; i + 1 < fields.size() && i < 40; i += 2) {
        const std::string& nameField = fields[i];
        const std::string& valueField = fields[i + 1];
        const uint8_t pick = nameField.empty() ? 0 : static_cast<uint8_t>(nameField[0]);
        // An even first byte picks a known name: 4 gives index 2, "IP", and so does 38, since 19 %
        // 17 is 2. An odd one takes the rest of the field as the name. An empty field counts as 0
        // and gives "PortType".
        std::u16string name = pick % 2 == 0 ? kKnown[(pick / 2) % std::size(kKnown)]
                                            : platform::FromUtf8(nameField.substr(1));
        if (Forbidden(name)) name = u"Unknown";
        // The first byte chooses the value's type and the rest is its content; an empty field
        // becomes an empty wide text.
        const uint8_t kind = valueField.empty() ? 0 : static_cast<uint8_t>(valueField[0]);
        const std::string text = valueField.empty() ? "" : valueField.substr(1);
        v8host::Value value;
        switch (kind % 6) {
            case 0:
                value = v8host::Value::WStr(platform::FromUtf8(text));
                break;
            case 1:
                value = v8host::Value::Int32(IntOf(text));
                break;
            case 2:
                value = v8host::Value::Str(text);
                break;
            case 3:
                value = v8host::Value::Double(static_cast<double>(IntOf(text)) / 7.0);
                break;
            case 4:
                value = v8host::Value::Bool(!text.empty());
                break;
            default:
                value = v8host::Value::Empty();
                break;
        }
        const v8host::CallResult set =
            host.Call(u"SetParameter", {v8host::Value::WStr(name), value});
        FUZZ_CHECK(kName,
                   set.called && set.ok && set.ret == v8host::Value::Bool(true) &&
                       set.errors.empty() && set.problems.empty(),
                   "SetParameter did not store its value as the host sees it");
        // Only wide texts are modelled. Any other type is remembered as empty, which is harmless
        // because the three texts are set again before Open.
        const std::u16string asText = value.type == v8host::ValueType::WStr ? value.wstr : u"";
        if (name == u"IP") ip = asText;
        if (name == u"TCPPort") tcpPort = asText;
        if (name == u"PortNumber") portNumber = asText;
        if (name == u"PortType" || name == u"ТипПорта") {
            // The model of V8GetInt is the variant harness's business; here only exact integers.
            portTypeKnown = value.type == v8host::ValueType::Int32;
            portType = value.integer;
        }
    }
    if (!portTypeKnown) return;
    // Sets the wait to zero directly, as Forbidden keeps the input from choosing it.
    host.Call(u"SetParameter", {v8host::Value::WStr(u"Timeout"), v8host::Value::Int32(0)});
    // Puts the add-in in step with the model: this overwrites values left by earlier inputs and
    // those whose conversion to text is not modelled here.
    host.Call(u"SetParameter", {v8host::Value::WStr(u"IP"), v8host::Value::WStr(ip)});
    host.Call(u"SetParameter", {v8host::Value::WStr(u"TCPPort"), v8host::Value::WStr(tcpPort)});
    host.Call(u"SetParameter",
              {v8host::Value::WStr(u"PortNumber"), v8host::Value::WStr(portNumber)});
    // Cleared just before Open, so that the search below sees only the calls made by this Open.
    fuzz::ClearStandInLog();
    const v8host::CallResult open = host.Call(u"Open", {v8host::Value::Empty()});
    FUZZ_CHECK(kName, open.called && open.ok && open.problems.empty(),
               "Open failed as the host sees it");
    const std::string calls = fuzz::ReadStandInLog();
    // Texts cut at a terminator, as the host's texts are read.
    auto cut = [](const std::u16string& s) { return platform::ToAnsi(s.substr(0, s.find(u'\0'))); };
    if (portType == 1) {
        const std::string address = cut(ip) + ":" + cut(tcpPort);
        FUZZ_CHECK(
            kName,
            calls.find("Zel_IsDeviceConnected|LAN:UDP|TO:" + address + "|") != std::string::npos,
            "the presence check's settings are not the address and port set");
        FUZZ_CHECK(kName, calls.find("|LAN:TCP|CONNECT:" + address + "\n") != std::string::npos,
                   "the TCP settings are not the address and port set");
    } else if (portType == 0) {
        // PortNumber "3" must give "COM3:57600,N,8,1"; the speed is fixed in the expected text,
        // whatever BaudRate was set to.
        const std::string settings = "COM" + cut(portNumber) + ":57600,N,8,1";
        FUZZ_CHECK(kName, calls.find("|SERIAL|" + settings + "\n") != std::string::npos,
                   "the serial settings are not the port number set");
    } else {
        // Any integer other than 0 and 1 must not lead to a setup call at all.
        FUZZ_CHECK(kName, calls.find("Zel_Setup") == std::string::npos,
                   "a device set up without a port type");
    }
    // Passes back what Open left in its parameter, so that the connection does not stay open into
    // the next input.
    host.Call(u"Close", {open.params.empty() ? v8host::Value::Empty() : open.params[0]});
}

}  // namespace

// The order matters: the network is isolated and the environment prepared before the add-in
// starts. The one session then serves every input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::IsolateNetworkOrDie(kName);
    fuzz::PrepareAddinEnvironment(fuzz::WorkDir(kName));
    g_host = fuzz::StartAddin(kName).release();
    return 0;
}

// The input is a list of fields: the connector type, the settings text, then name and value pairs
// for the add-in. Returning -1 for oversized input tells libFuzzer to keep it out of the corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    const std::vector<std::string> fields = Fields(data, size);
    const std::string& typeField = fields[0];
    static const char* const kTypes[] = {"LAN:TCP", "LAN:UDP", "SERIAL"};
    const uint8_t pick = typeField.empty() ? 0 : static_cast<uint8_t>(typeField[0]);
    // Three of four first bytes pick a known type: 'A' is 65, and 65 % 4 is 1, "LAN:UDP". A
    // remainder of 3 takes the rest of the field as the type, and an empty field gives "LAN:TCP".
    const std::string type = pick % 4 < 3 ? kTypes[pick % 4] : typeField.substr(1);
    const std::string settings = fields.size() > 1 ? fields[1] : "";
    // Both separator sets are tried on every text, as the network ports and the serial port split
    // theirs differently.
    CheckTokens(settings, ":;/");
    CheckTokens(settings, ":,");
    CheckPorts(type, settings);
    if (fields.size() > 2) CheckAddin(fields);
    return 0;
}
