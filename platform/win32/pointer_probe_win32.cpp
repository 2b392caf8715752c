/*
 * Answers whether memory can be read or written by negating the system's IsBad...Ptr checks, which
 * return nonzero for no access.
 */
#include <windows.h>

#include "platform/pointer_probe.h"

namespace platform {

bool CanReadMemory(const void* p, size_t size) {
    return !IsBadReadPtr(p, size);
}

bool CanWriteMemory(void* p, size_t size) {
    return !IsBadWritePtr(p, size);
}

bool CanReadString(const char* p, size_t maxChars) {
    return !IsBadStringPtrA(p, maxChars);
}

}  // namespace platform
