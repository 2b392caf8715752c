// What can go wrong in a command: a bad command line (exit status 2, with a usage line) or a
// failed operation (status 1, with the library's text for its result code).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrixscale {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A bad command line. The text says what is wrong; the caller adds the command's usage line.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failed operation; `code` is the library's result code where it gave one.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& text, std::optional<int32_t> code = std::nullopt)
        : std::runtime_error(text), code_(code) {}
    std::optional<int32_t> code() const { return code_; }

  private:
    std::optional<int32_t> code_;
};

// The library's result code as "[-31] ERROR_TCP_CANT_CONNECT: the TCP connection could not be
// made"; a code the library does not define is shown as a number.
std::string ResultText(int32_t code);

// A Failure of `what` (for example "connect") with the text of the code.
[[noreturn]] void Fail(const std::string& what, int32_t code);

}  // namespace tavrixscale
