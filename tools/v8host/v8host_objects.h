// The two objects the host hands to the add-in: its memory manager and its connection. Each
// presents the add-in with a struct whose first member points to a static table laid out as
// the host's interface; the add-in may call them from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "v8host_abi.h"

namespace v8host {

class MemoryManager {
  public:
    struct Counters {
        uint64_t allocations = 0;       // successful AllocMemory calls (and host allocations)
        uint64_t frees = 0;             // blocks given back
        uint64_t bytesOutstanding = 0;  // bytes of the blocks not given back yet
        uint64_t failedAllocations = 0;
        uint64_t nullFrees = 0;     // FreeMemory of a null pointer (harmless, but counted)
        uint64_t foreignFrees = 0;  // FreeMemory of a pointer this manager did not hand out
    };

    MemoryManager();
    ~MemoryManager();  // releases whatever is still outstanding
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    // The pointer the add-in receives in setMemManager.
    void* Interface() { return &face_; }

    // The same accounting as the add-in's calls. Fresh blocks are filled with a non-zero
    // pattern so that a missing terminator shows up.
    void* Allocate(std::size_t bytes);
    // Gives back a block; a null or foreign pointer is only counted.
    void Free(void* block);

    // The size of a live block that `address` points at the start of, or npos.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t BlockSize(const void* address) const;

    Counters GetCounters() const;
    // Every allocation given back, and no foreign frees.
    bool Balanced() const;

  private:
    friend struct MemoryThunks;
    struct Face {
        const abi::MemoryManagerTable* table;
        MemoryManager* owner;
    };
    Face face_;
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::size_t> live_;
    Counters counters_;
};

struct AddErrorRecord {
    unsigned short wcode = 0;
    std::u16string source;
    std::u16string descr;
    long scode = 0;
    friend bool operator==(const AddErrorRecord&, const AddErrorRecord&) = default;
};

struct ExternalEventRecord {
    std::u16string source;
    std::u16string message;
    std::u16string data;
    friend bool operator==(const ExternalEventRecord&, const ExternalEventRecord&) = default;
};

// The connection (IAddInDefBase): records errors and events, counts everything else. It keeps
// no profile: Read finds nothing, Write accepts and discards.
class HostConnection {
  public:
    struct Counters {
        uint64_t addError = 0;
        uint64_t read = 0;
        uint64_t write = 0;
        uint64_t registerProfileAs = 0;
        uint64_t setEventBufferDepth = 0;
        uint64_t getEventBufferDepth = 0;
        uint64_t externalEvent = 0;
        uint64_t cleanEventBuffer = 0;
        uint64_t setStatusLine = 0;
        uint64_t resetStatusLine = 0;
    };

    HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // The pointer the add-in receives in Init.
    void* Interface() { return &face_; }

    std::vector<AddErrorRecord> Errors() const;
    std::size_t ErrorCount() const;
    // The errors recorded from index `first` on.
    std::vector<AddErrorRecord> ErrorsFrom(std::size_t first) const;
    std::vector<ExternalEventRecord> Events() const;
    Counters GetCounters() const;
    long EventBufferDepth() const;
    std::u16string StatusLine() const;

  private:
    friend struct ConnectionThunks;
    struct Face {
        const abi::AddInDefBaseTable* table;
        HostConnection* owner;
    };
    Face face_;
    mutable std::mutex mutex_;
    std::vector<AddErrorRecord> errors_;
    std::vector<ExternalEventRecord> events_;
    Counters counters_;
    long eventBufferDepth_ = 1;
    std::u16string statusLine_;
};

}  // namespace v8host
