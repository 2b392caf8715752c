// Loading a shared library from an exact path and binding its exports by name.
#pragma once

#include <string>

namespace platform {

// Owns one reference to a loaded module; the module unloads when its last reference goes.
class SharedLibrary {
  public:
    SharedLibrary() = default;
    // Loads exactly the file at `path` (no search along a path). Check Loaded() afterwards.
    explicit SharedLibrary(const std::u16string& path);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // The export's address, or nullptr.
    void* Symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
};

// The scale library's file name: "zel.dll" on 32-bit Windows, "zel64.dll" on 64-bit Windows,
// "libzel.so" elsewhere.
std::u16string ZelLibraryFileName();

// The directory of the module that contains `address`, with a final path separator; empty if
// it cannot be told.
std::u16string ModuleDirectory(const void* address);

}  // namespace platform
