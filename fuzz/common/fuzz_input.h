// Reading a fuzzer's input as a sequence of choices and byte runs. Past its end every choice
// reads as zero and every run as empty, so any input is a valid script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Le16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t Le32() {
        return static_cast<uint32_t>(Le16()) | (static_cast<uint32_t>(Le16()) << 16);
    }
    bool Flag() { return (Byte() & 1) != 0; }

    // Up to `count` bytes, fewer where the input ends.
    std::vector<uint8_t> Bytes(size_t count) {
        const size_t n = count < Left() ? count : Left();
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    std::vector<uint8_t> Rest() { return Bytes(Left()); }
    // A run whose length is the next byte.
    std::vector<uint8_t> Counted() { return Bytes(Byte()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A property does not hold: says which and stops the run, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* harness, const std::string& what) {
    std::fprintf(stderr, "\n%s: PROPERTY FAILED: %s\n", harness, what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(harness, condition, what)           \
    do {                                               \
        if (!(condition)) ::fuzz::Fail(harness, what); \
    } while (0)
