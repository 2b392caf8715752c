/*
 * Implements the two objects that the host hands to an add-in: a memory manager that keeps account
 * of its blocks, and a connection that records what the add-in reports. The add-in sees only a
 * Face, a table pointer with the owner beside it; the static thunks in the table find the owner
 * through it and act on its private state. Each object guards its state with its own mutex, so
 * calls from the add-in's threads and queries from the host can overlap. The queries return
 * copies, which stay valid while new calls come in.
 */
#include "v8host_objects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace v8host {

namespace {

// Blocks are filled with one pattern when handed out and another just before release, so that use
// of uninitialised or freed memory shows up instead of passing by luck.
constexpr unsigned char kFreshFill = 0xA5;
constexpr unsigned char kFreedFill = 0xDD;

// The add-in must never destroy a host object.
[[noreturn]] void V8HOST_CALL ForbiddenDestructor(void*) {
    std::fputs("v8host: the add-in called a destructor slot of a host object\n", stderr);
    std::abort();
}

// Null becomes an empty text, because constructing a std::u16string from a null pointer is
// undefined.
std::u16string CopyText(const abi::WChar* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

}  // namespace

// The functions in the host's tables. Nothing may escape them into the add-in.
struct MemoryThunks {
    // `self` must be the Face address that the add-in was given, since the cast checks nothing.
    static MemoryManager& Owner(void* self) {
        return *static_cast<MemoryManager::Face*>(self)->owner;
    }

    static bool V8HOST_CALL AllocMemory(void* self, void** memory, unsigned long bytes) noexcept {
        if (memory == nullptr) return false;
        *memory = Owner(self).Allocate(bytes);
        // On failure the caller's pointer has been set to null as well, so it holds no stale
        // address.
        return *memory != nullptr;
    }

    static void V8HOST_CALL FreeMemory(void* self, void** memory) noexcept {
        if (memory == nullptr) {
            // A null `memory` is passed on as a free of null, so that it is still counted.
            Owner(self).Free(nullptr);
            return;
        }
        // The caller's pointer is cleared afterwards, so a second free through the same variable
        // counts as a null free. A second free through a copy of the pointer counts as foreign.
        Owner(self).Free(*memory);
        *memory = nullptr;
    }

    static const abi::MemoryManagerTable* Table() {
        // Built once, on first use, and shared by all managers; what tells them apart is the owner
        // in each Face.
        static const abi::MemoryManagerTable table = [] {
            abi::MemoryManagerTable t{};
            for (auto& slot : t.destructor) slot = ForbiddenDestructor;
            t.AllocMemory = AllocMemory;
            t.FreeMemory = FreeMemory;
            return t;
        }();
        return &table;
    }
};

// The Face stores this object's address, so the manager has to stay where it was constructed for
// as long as the add-in holds the Face.
MemoryManager::MemoryManager() : face_{MemoryThunks::Table(), this} {}

MemoryManager::~MemoryManager() {
    // Releases what the add-in never freed. The counters are not touched, so leaks have to be read
    // before this point.
    for (auto& [block, size] : live_) std::free(const_cast<void*>(block));
}

void* MemoryManager::Allocate(std::size_t bytes) {
    // A request for 0 bytes gets a real block of 1 byte, so the caller receives a non-null address
    // of its own. It is recorded with size 0 and adds nothing to the outstanding bytes.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    std::lock_guard lock(mutex_);
    if (block == nullptr) {
        ++counters_.failedAllocations;
        return nullptr;
    }
    // Recording the block can itself run out of memory. The block is then given back and the
    // request fails, since a block missing from live_ would later look foreign, and AllocMemory,
    // being noexcept, could not let the exception through.
    try {
        live_.emplace(block, bytes);
    } catch (...) {
        std::free(block);
        ++counters_.failedAllocations;
        return nullptr;
    }
    std::memset(block, kFreshFill, bytes == 0 ? 1 : bytes);
    ++counters_.allocations;
    counters_.bytesOutstanding += bytes;
    return block;
}

void MemoryManager::Free(void* block) {
    std::lock_guard lock(mutex_);
    if (block == nullptr) {
        ++counters_.nullFrees;
        return;
    }
    auto found = live_.find(block);
    // An address not in live_ is counted and otherwise left alone, because passing it to std::free
    // could corrupt the heap. This also catches a repeated free: allocate 10 bytes and free them
    // twice, and the result is frees 1, foreignFrees 1, 0 bytes outstanding.
    if (found == live_.end()) {
        ++counters_.foreignFrees;
        return;
    }
    const std::size_t size = found->second;
    live_.erase(found);
    // The fill has to come before std::free, after which the block may no longer be written.
    std::memset(block, kFreedFill, size == 0 ? 1 : size);
    std::free(block);
    ++counters_.frees;
    counters_.bytesOutstanding -= size;
}

std::size_t MemoryManager::BlockSize(const void* address) const {
    std::lock_guard lock(mutex_);
    auto found = live_.find(address);
    // npos means that no live block starts at the address; 0 is a valid answer, for a block
    // requested with 0 bytes. An address inside a block is not found.
    return found == live_.end() ? npos : found->second;
}

MemoryManager::Counters MemoryManager::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

bool MemoryManager::Balanced() const {
    // One copy taken under the lock, so the values compared belong to the same moment.
    const Counters c = GetCounters();
    return c.allocations == c.frees && c.bytesOutstanding == 0 && c.foreignFrees == 0;
}

struct ConnectionThunks {
    static HostConnection& Owner(void* self) {
        return *static_cast<HostConnection::Face*>(self)->owner;
    }

    static bool V8HOST_CALL AddError(void* self, unsigned short wcode, const abi::WChar* source,
                                     const abi::WChar* descr, long scode) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        // Counted before the texts are copied, so the counter includes reports that could not be
        // stored and may exceed the number of records.
        ++c.counters_.addError;
        try {
            c.errors_.push_back(AddErrorRecord{wcode, CopyText(source), CopyText(descr), scode});
        } catch (...) {
            return false;
        }
        return true;
    }

    static bool V8HOST_CALL Read(void* self, abi::WChar*, abi::TVariant*, long*,
                                 abi::WChar**) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.read;
        // Refuses every read and leaves the output arguments as they were.
        return false;
    }

    static bool V8HOST_CALL Write(void* self, abi::WChar*, abi::TVariant*) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.write;
        // Reports success but keeps nothing of the name or value.
        return true;
    }

    static bool V8HOST_CALL RegisterProfileAs(void* self, abi::WChar*) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.registerProfileAs;
        return true;
    }

    static bool V8HOST_CALL SetEventBufferDepth(void* self, long depth) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.setEventBufferDepth;
        // Only remembered for the getters; events are stored without regard to this depth.
        c.eventBufferDepth_ = depth;
        return true;
    }

    static long V8HOST_CALL GetEventBufferDepth(void* self) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.getEventBufferDepth;
        return c.eventBufferDepth_;
    }

    static bool V8HOST_CALL ExternalEvent(void* self, abi::WChar* source, abi::WChar* message,
                                          abi::WChar* data) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.externalEvent;
        try {
            c.events_.push_back(
                ExternalEventRecord{CopyText(source), CopyText(message), CopyText(data)});
        } catch (...) {
            return false;
        }
        return true;
    }

    static void V8HOST_CALL CleanEventBuffer(void* self) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        // The recorded events are kept, so Events still returns those sent before the add-in
        // cleaned the buffer.
        ++c.counters_.cleanEventBuffer;
    }

    static bool V8HOST_CALL SetStatusLine(void* self, abi::WChar* text) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.setStatusLine;
        try {
            // A null text leaves an empty status line, the same state as after ResetStatusLine.
            c.statusLine_ = CopyText(text);
        } catch (...) {
            return false;
        }
        return true;
    }

    static void V8HOST_CALL ResetStatusLine(void* self) noexcept {
        HostConnection& c = Owner(self);
        std::lock_guard lock(c.mutex_);
        ++c.counters_.resetStatusLine;
        c.statusLine_.clear();
    }

    static const abi::AddInDefBaseTable* Table() {
        static const abi::AddInDefBaseTable table = [] {
            abi::AddInDefBaseTable t{};
            // Every destructor slot is filled, one or two depending on the platform's layout, so a
            // stray delete stops with a message instead of jumping through null.
            for (auto& slot : t.destructor) slot = ForbiddenDestructor;
            t.AddError = AddError;
            t.Read = Read;
            t.Write = Write;
            t.RegisterProfileAs = RegisterProfileAs;
            t.SetEventBufferDepth = SetEventBufferDepth;
            t.GetEventBufferDepth = GetEventBufferDepth;
            t.ExternalEvent = ExternalEvent;
            t.CleanEventBuffer = CleanEventBuffer;
            t.SetStatusLine = SetStatusLine;
            t.ResetStatusLine = ResetStatusLine;
            return t;
        }();
        return &table;
    }
};

HostConnection::HostConnection() : face_{ConnectionThunks::Table(), this} {}

std::vector<AddErrorRecord> HostConnection::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::size_t HostConnection::ErrorCount() const {
    std::lock_guard lock(mutex_);
    return errors_.size();
}

std::vector<AddErrorRecord> HostConnection::ErrorsFrom(std::size_t first) const {
    std::lock_guard lock(mutex_);
    // Take ErrorCount before a call and pass it here afterwards to get just the errors that the
    // call added: with 2 before and 5 now, records 2 to 4 come back. An index at or past the end
    // gives an empty list and keeps the iterator arithmetic below in range.
    if (first >= errors_.size()) return {};
    return std::vector<AddErrorRecord>(errors_.begin() + static_cast<std::ptrdiff_t>(first),
                                       errors_.end());
}

std::vector<ExternalEventRecord> HostConnection::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

HostConnection::Counters HostConnection::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

long HostConnection::EventBufferDepth() const {
    std::lock_guard lock(mutex_);
    return eventBufferDepth_;
}

std::u16string HostConnection::StatusLine() const {
    std::lock_guard lock(mutex_);
    return statusLine_;
}

}  // namespace v8host
