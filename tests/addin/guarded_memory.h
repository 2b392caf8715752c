// Bytes placed at the very end of readable memory: the page after them can be neither read nor
// written, so whoever reads one byte past them faults at once, with or without a sanitiser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class GuardedBytes {
  public:
    explicit GuardedBytes(std::string_view bytes);
    // The units of the text, with no terminator after them.
    explicit GuardedBytes(std::u16string_view text)
        : GuardedBytes(std::string_view(reinterpret_cast<const char*>(text.data()),
                                        text.size() * sizeof(char16_t))) {}
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    char* data() const { return data_; }
    char16_t* units() const { return reinterpret_cast<char16_t*>(data_); }
    size_t size() const { return size_; }

  private:
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    char* data_ = nullptr;
    size_t size_ = 0;
};
