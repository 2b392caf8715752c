/*
 * Turns the library's numeric results into readable messages through one fixed table. Fail puts
 * the caller's words before the text from ResultText and also stores the number in the exception,
 * so that a handler can still tell codes apart.
 */
#include "errors.h"

namespace tavrixscale {
namespace {

struct CodeText {
    int32_t code;
    const char* name;
    const char* text;
};

// The library's result codes (zel.h) and what each tells a technician.
constexpr CodeText kCodes[] = {
    {0, "NO_ERROR", "no error"},
    {-1, "ERROR_INVALID_ARG", "the library refused the call's arguments"},
    {-2, "ERROR_OPEN_PORT",
     "the port could not be opened or the connection made; check the connection settings"},
    {-3, "ERROR_ZEL_NOT_CONNECTED", "no connection with the scale (it did not answer)"},
    {-4, "ERROR_READ_WRITE", "the data exchange with the scale failed"},
    {-5, "ERROR_OPEN_FILE", "the local file could not be opened"},
    {-6, "ERROR_FILE_FORMAT", "the file's format is wrong"},
    {-7, "ERROR_FILE_DENIED", "the scale refused access to the file"},
    {-21, "ERROR_UDP_OPEN_INTERFACE", "the UDP port could not be opened"},
    {-22, "ERROR_UDP_NO_ANSWER", "no scale answered"},
    {-31, "ERROR_TCP_CANT_CONNECT", "the TCP connection could not be made"},
    {-32, "ERROR_TCP_NETWORK_AFTER_CONNECT", "the network failed after the TCP connection"},
};

}  // namespace

std::string ResultText(int32_t code) {
    for (const CodeText& c : kCodes) {
        if (c.code == code) {
            return "[" + std::to_string(code) + "] " + c.name + ": " + c.text;
        }
    }
    // A code missing from the table still shows its number, as in "[-8] unknown result".
    return "[" + std::to_string(code) + "] unknown result";
}

void Fail(const std::string& what, int32_t code) {
    // For example, "connect" with -22 reads "connect: [-22] ERROR_UDP_NO_ANSWER: no scale
    // answered".
    throw Failure(what + ": " + ResultText(code), code);
}

}  // namespace tavrixscale
