/*
 * Places a copy of the bytes so that it ends exactly where a no-access page begins, which makes a
 * read even one byte past the end fault at once.
 */
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "guarded_memory.h"

GuardedBytes::GuardedBytes(std::string_view bytes) : size_(bytes.size()) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // The extra page leaves readable memory even for empty input: with 4096-byte pages, 5 bytes
    // give 8192.
    const size_t readable = (bytes.size() + page - 1) / page * page + page;
    mappingSize_ = readable + page;
    mapping_ = VirtualAlloc(nullptr, mappingSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!mapping_) throw std::runtime_error("VirtualAlloc failed");
    char* guard = static_cast<char*>(mapping_) + readable;
    DWORD previous = 0;
    if (!VirtualProtect(guard, page, PAGE_NOACCESS, &previous)) {
        // A throwing constructor never reaches the destructor, so the mapping is released here.
        VirtualFree(mapping_, 0, MEM_RELEASE);
        throw std::runtime_error("VirtualProtect failed");
    }
    data_ = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBytes::~GuardedBytes() {
    VirtualFree(mapping_, 0, MEM_RELEASE);
}
