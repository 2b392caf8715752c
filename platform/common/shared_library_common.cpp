/*
 * Moves a module handle between SharedLibrary objects, leaving the source null so that two of them
 * never own the same module.
 */
#include <utility>

#include "platform/shared_library.h"

namespace platform {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        SharedLibrary old(std::move(*this));  // releases our module when it goes
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

}  // namespace platform
