// Whether memory that a caller of an export passed may be read or written, checked before the
// export touches it.
// Windows: IsBadReadPtr, IsBadWritePtr and IsBadStringPtrA. Elsewhere there is no such probe:
// only a null pointer is refused, with the answers Windows gives for one.
#pragma once

#include <cstddef>

namespace platform {

// True when `size` bytes at `p` may be read; a size of 0 is always accepted.
bool CanReadMemory(const void* p, size_t size);
// True when `size` bytes at `p` may be written; a size of 0 is always accepted.
bool CanWriteMemory(void* p, size_t size);
// True when a NUL-terminated text at `p` may be read up to its NUL or `maxChars` characters,
// whichever comes first; a null pointer is refused (Windows may accept it with a limit of 0).
bool CanReadString(const char* p, size_t maxChars);

}  // namespace platform
