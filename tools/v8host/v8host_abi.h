// The host's side of the add-in binary interface, written slot by slot. v8host reaches the
// add-in only through these tables, never through the add-in's own declarations, so that a
// layout mistake on the add-in's side fails a test instead of being mirrored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Every interface method is __stdcall on 32-bit Windows, a plain function elsewhere (x64 has one
// calling convention).
#if defined(_WIN32) && defined(__i386__)
#define V8HOST_CALL __stdcall
#else
#define V8HOST_CALL
#endif

namespace v8host::abi {

// A UTF-16 unit on every platform (never the 4-byte wchar_t of Linux).
using WChar = char16_t;

// The destructor takes one slot in the MSVC layout (32- and 64-bit Windows) and two (complete,
// deleting) in the Itanium layout that Linux uses. Nothing ever calls them.
#if defined(_WIN32)
inline constexpr int kDestructorSlots = 1;
#else
inline constexpr int kDestructorSlots = 2;
#endif

// The type codes of a variant (the low 12 bits of vt).
enum VarType : uint16_t {
    kVtEmpty = 0,
    kVtInt16 = 2,
    kVtInt32 = 3,
    kVtFloat = 4,
    kVtDouble = 5,
    kVtDate = 6,
    kVtStr = 8,  // 8-bit text, pstrVal/strLen, 0-terminated
    kVtInterface = 9,
    kVtError = 10,
    kVtBool = 11,
    kVtUInt8 = 14,
    kVtWStr = 22,  // UTF-16 text, pwstrVal/wstrLen, 0-terminated
    kVtBlob = 23,  // pstrVal/strLen
};
inline constexpr uint16_t kVtTypeMask = 0x0FFF;

struct NarrowText {
    char* pstrVal;
    uint32_t strLen;
};

struct WideText {
    WChar* pwstrVal;
    uint32_t wstrLen;
};

struct TVariant {
    union {
        int16_t shortVal;
        int32_t lVal;
        float fltVal;
        double dblVal;
        double date;
        int32_t errCode;
        bool bVal;
        uint8_t ui8Val;
        NarrowText str;
        WideText wstr;
        void* pInterfaceVal;
        std::tm tmVal;  // the union's largest member: it fixes the size
    };
    uint32_t cbElements;
    uint16_t vt;
};

static_assert(offsetof(TVariant, str.pstrVal) == 0);
static_assert(offsetof(TVariant, wstr.pwstrVal) == 0);
static_assert(offsetof(TVariant, str.strLen) == sizeof(void*));
static_assert(offsetof(TVariant, wstr.wstrLen) == sizeof(void*));
#if defined(_WIN32)
// Win32 and Win64 alike but for a text's length, after a 4- or an 8-byte pointer.
static_assert(sizeof(TVariant) == 48);
static_assert(offsetof(TVariant, cbElements) == 40);
static_assert(offsetof(TVariant, vt) == 44);
static_assert(offsetof(TVariant, str.strLen) == (sizeof(void*) == 8 ? 8 : 4));
#elif defined(__linux__) && defined(__x86_64__)
static_assert(sizeof(TVariant) == 64);
static_assert(offsetof(TVariant, cbElements) == 56);
static_assert(offsetof(TVariant, vt) == 60);
#endif

using DestructorSlot = void(V8HOST_CALL*)(void* self);

// The add-in's object holds one table pointer per interface, at k * sizeof(void*).
enum InterfaceIndex : int {
    kInitDone = 0,
    kLanguageExtender = 1,
    kLocale = 2,
    kUserLanguage = 3,
};

struct InitDoneTable {
    DestructorSlot destructor[kDestructorSlots];
    bool(V8HOST_CALL* Init)(void* self, void* connection);
    bool(V8HOST_CALL* setMemManager)(void* self, void* manager);
    long(V8HOST_CALL* GetInfo)(void* self);
    void(V8HOST_CALL* Done)(void* self);
};

struct LanguageExtenderTable {
    DestructorSlot destructor[kDestructorSlots];
    bool(V8HOST_CALL* RegisterExtensionAs)(void* self, WChar** name);
    long(V8HOST_CALL* GetNProps)(void* self);
    long(V8HOST_CALL* FindProp)(void* self, const WChar* name);
    const WChar*(V8HOST_CALL* GetPropName)(void* self, long num, long alias);
    bool(V8HOST_CALL* GetPropVal)(void* self, long num, TVariant* value);
    bool(V8HOST_CALL* SetPropVal)(void* self, long num, TVariant* value);
    bool(V8HOST_CALL* IsPropReadable)(void* self, long num);
    bool(V8HOST_CALL* IsPropWritable)(void* self, long num);
    long(V8HOST_CALL* GetNMethods)(void* self);
    long(V8HOST_CALL* FindMethod)(void* self, const WChar* name);
    const WChar*(V8HOST_CALL* GetMethodName)(void* self, long num, long alias);
    long(V8HOST_CALL* GetNParams)(void* self, long method);
    bool(V8HOST_CALL* GetParamDefValue)(void* self, long method, long param, TVariant* value);
    bool(V8HOST_CALL* HasRetVal)(void* self, long method);
    bool(V8HOST_CALL* CallAsProc)(void* self, long method, TVariant* params, long count);
    bool(V8HOST_CALL* CallAsFunc)(void* self, long method, TVariant* result, TVariant* params,
                                  long count);
};

struct LocaleTable {
    DestructorSlot destructor[kDestructorSlots];
    void(V8HOST_CALL* SetLocale)(void* self, const WChar* locale);
};

struct UserLanguageTable {
    DestructorSlot destructor[kDestructorSlots];
    void(V8HOST_CALL* SetUserInterfaceLanguageCode)(void* self, const WChar* code);
};

// The host's connection object (v8host implements it; the add-in calls it).
struct AddInDefBaseTable {
    DestructorSlot destructor[kDestructorSlots];
    bool(V8HOST_CALL* AddError)(void* self, unsigned short wcode, const WChar* source,
                                const WChar* descr, long scode);
    bool(V8HOST_CALL* Read)(void* self, WChar* propName, TVariant* value, long* errCode,
                            WChar** errDescr);
    bool(V8HOST_CALL* Write)(void* self, WChar* propName, TVariant* value);
    bool(V8HOST_CALL* RegisterProfileAs)(void* self, WChar* profileName);
    bool(V8HOST_CALL* SetEventBufferDepth)(void* self, long depth);
    long(V8HOST_CALL* GetEventBufferDepth)(void* self);
    bool(V8HOST_CALL* ExternalEvent)(void* self, WChar* source, WChar* message, WChar* data);
    void(V8HOST_CALL* CleanEventBuffer)(void* self);
    bool(V8HOST_CALL* SetStatusLine)(void* self, WChar* text);
    void(V8HOST_CALL* ResetStatusLine)(void* self);
};

// The host's memory manager (v8host implements it).
struct MemoryManagerTable {
    DestructorSlot destructor[kDestructorSlots];
    bool(V8HOST_CALL* AllocMemory)(void* self, void** memory, unsigned long bytes);
    void(V8HOST_CALL* FreeMemory)(void* self, void** memory);
};

// The add-in's exports: plain C functions with undecorated names.
using GetClassNamesFn = const WChar* (*)();
using GetClassObjectFn = long (*)(const WChar* name, void** object);
using DestroyObjectFn = long (*)(void** object);

inline constexpr const char* kGetClassNamesExport = "GetClassNames";
inline constexpr const char* kGetClassObjectExport = "GetClassObject";
inline constexpr const char* kDestroyObjectExport = "DestroyObject";

// The table of interface `k` of an object, and the `self` that goes with it.
inline void* InterfaceSelf(void* object, int k) {
    return static_cast<char*>(object) + static_cast<std::ptrdiff_t>(k) * sizeof(void*);
}
template <class Table>
const Table& TableOf(void* self) {
    return **static_cast<const Table* const*>(self);
}

}  // namespace v8host::abi
