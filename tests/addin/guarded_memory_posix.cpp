/*
 * Maps whole pages, closes the last one to all access and copies the bytes so that they end right
 * against it.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "guarded_memory.h"

GuardedBytes::GuardedBytes(std::string_view bytes) : size_(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The extra page keeps an empty input's mapping valid too; with 4096-byte pages, 10 bytes give
    // 8192.
    const size_t readable = (bytes.size() + page - 1) / page * page + page;
    mappingSize_ = readable + page;
    mapping_ =
        mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    char* guard = static_cast<char*>(mapping_) + readable;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        // The destructor does not run when a constructor throws.
        munmap(mapping_, mappingSize_);
        throw std::runtime_error("mprotect failed");
    }
    data_ = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBytes::~GuardedBytes() {
    munmap(mapping_, mappingSize_);
}
