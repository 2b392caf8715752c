// TV8UserObject: the base of every object the add-in hands to the host. It keeps what the host
// gave it (memory manager, connection, locale) and writes results into the host's variants,
// with every text allocated through the host's memory manager.
//
// Thread-safety: none; the host calls one object from one thread, one call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "v8types.h"

class TClassReg;

class TV8UserObject {
  public:
    TV8UserObject() = default;
    virtual ~TV8UserObject() = default;
    TV8UserObject(const TV8UserObject&) = delete;
    TV8UserObject& operator=(const TV8UserObject&) = delete;

    virtual bool Init() { return true; }
    virtual long GetInfo() { return 2000; }
    virtual void SetLocale() {}
    virtual void Done() {}
    virtual bool SetMemManager() { return true; }
    // Runs at the start of every method call and property access of the host, before the
    // handler; a failure it raises is ignored.
    virtual void BeforeHostCall() {}

    // Result setters. Each clears the variant first; the text and blob setters return whether
    // the host's memory manager gave the memory.
    void V8ClearVar(V8Variant* V);
    bool V8SetWString(V8Variant* V, std::u16string_view Value);
    bool V8SetPChar(V8Variant* V, const char* Value);
    bool V8SetString(V8Variant* V, const std::string& Value);
    bool V8SetBlob(V8Variant* V, const void* Value, uint32_t Length);
    void V8SetInt(V8Variant* V, int32_t Value);
    void V8SetDouble(V8Variant* V, double Value);
    void V8SetDate(V8Variant* V, double Value);
    void V8SetBool(V8Variant* V, bool Value);

    // A terminated copy of the text in host memory, or null (no memory manager, no memory).
    WCHAR_T* V8CopyWString(std::u16string_view text);

    TClassReg* ClassReg = nullptr;
    TV8MemoryManager* V8MM = nullptr;
    TV8AddInDefBase* V8 = nullptr;
    std::u16string locale;

  private:
    void* Allocate(unsigned long bytes);
    // Clears V, gives it `type` and a copy of `bytes` bytes of `data` in host memory, and sets
    // its length field to `length`; false when the host gave no memory.
    bool SetBytes(V8Variant* V, uint16_t type, const void* data, size_t bytes, uint32_t length);
};

// Readers of argument variants. A text is read by its length field and never past it (a host
// need not terminate it), ending early at a terminator within it.
int32_t V8GetInt(const V8Variant& V);
bool V8GetBool(const V8Variant& V);
std::u16string V8GetWString(const V8Variant& V);
// 8-bit text; a UTF-16 text is converted to the ANSI code page.
std::string V8GetString(const V8Variant& V);
// Text in either of the host's kinds: UTF-16 as it is, 8-bit from the ANSI code page (as Open
// hands out the DeviceID); empty for any other type.
std::u16string V8GetText(const V8Variant& V);
// The text of argument `index` of a call as V8GetText reads it; empty when the host passed fewer
// than index + 1 arguments.
std::u16string V8GetText(const V8Variant* Params, long ParamCount, long index);
// As V8GetText, without a copy of UTF-16 text: the view then points into the host's variant and
// lasts as long as the call does. Text of another kind is converted into `storage`.
std::u16string_view V8GetTextView(const V8Variant* Params, long ParamCount, long index,
                                  std::u16string& storage);

inline uint16_t V8TypeOf(const V8Variant& V) {
    return V.vt & kV8TypeMask;
}
