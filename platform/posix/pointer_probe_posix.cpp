/*
 * Judges pointers by null alone, touching no memory; except for strings, size 0 accepts even null.
 */
#include "platform/pointer_probe.h"

namespace platform {

bool CanReadMemory(const void* p, size_t size) {
    return size == 0 || p != nullptr;
}

bool CanWriteMemory(void* p, size_t size) {
    return size == 0 || p != nullptr;
}

bool CanReadString(const char* p, size_t) {
    return p != nullptr;
}

}  // namespace platform
