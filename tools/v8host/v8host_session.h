// One add-in object driven the way the host drives it: load the library by exact path, make an
// object, go through the start-up sequence, call methods, and tear it down again.
//
// Thread-safety: a session is used from one thread; the add-in may call the connection and the
// memory manager from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_library.h"
#include "v8host_abi.h"
#include "v8host_objects.h"
#include "v8host_value.h"

namespace v8host {

// The library could not be loaded or lacks an export.
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MethodInfo {
    long number = 0;
    std::u16string name;         // alias 0
    std::u16string russianName;  // alias 1
    long params = 0;
    bool hasRetVal = false;
};

struct PropInfo {
    long number = 0;
    std::u16string name;         // alias 0
    std::u16string russianName;  // alias 1
    bool readable = false;
    bool writable = false;
};

struct CallResult {
    bool called = false;  // false: the host refused before calling (see hostError)
    bool ok = false;      // what CallAsFunc / CallAsProc returned
    long method = -1;
    Value ret;
    std::vector<Value> params;           // the parameters as they were after the call
    std::vector<AddErrorRecord> errors;  // AddError calls made during this call
    std::vector<std::string> problems;   // memory or layout mistakes seen in what came back
    std::string hostError;               // why the host did not call
    // The time inside the add-in's method, without the host's making and reading of the
    // parameters' variants around it.
    std::chrono::nanoseconds inAddin{0};
};

class HostSession {
  public:
    // Loads the add-in from exactly `addinPath` and binds its three exports; throws HostError.
    explicit HostSession(const std::u16string& addinPath);
    ~HostSession();  // Destroy()
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // The locale the host passes to SetLocale on this platform, and the interface language.
    static std::u16string DefaultLocale();
    static constexpr std::u16string_view kUserInterfaceLanguage = u"ru";

    // GetClassNames, GetClassObject (the first class when `className` is empty), Init,
    // setMemManager, GetInfo, RegisterExtensionAs, SetLocale, SetUserInterfaceLanguageCode, and
    // the method table. False with LastError() set when a step fails; Destroy() still cleans
    // up what was made.
    bool Create(std::u16string_view className = {});
    bool Created() const { return object_ != nullptr; }
    const std::string& LastError() const { return lastError_; }

    // Done (if Init was called) and DestroyObject. Safe to call more than once.
    void Destroy();

    // What Create learned.
    const std::u16string& ClassNamesText() const { return classNamesText_; }
    std::vector<std::u16string> ClassNames() const;  // ClassNamesText() split at '|'
    const std::u16string& ClassName() const { return className_; }
    const std::u16string& ExtensionName() const { return extensionName_; }
    long Info() const { return info_; }
    const std::vector<MethodInfo>& Methods() const { return methods_; }
    std::vector<PropInfo> Props();

    // Passthroughs, for a created object only; names and texts the add-in hands back are
    // freed as the host frees them.
    long GetNMethods();
    long FindMethod(std::u16string_view name);
    std::optional<std::u16string> GetMethodName(long method, long alias);
    long GetNParams(long method);
    bool HasRetVal(long method);
    // The default of a parameter, or nullopt when the add-in has none.
    std::optional<Value> GetParamDefValue(long method, long param);
    long GetNProps();
    long FindProp(std::u16string_view name);
    std::optional<std::u16string> GetPropName(long prop, long alias);
    std::optional<Value> GetPropVal(long prop);
    bool SetPropVal(long prop, const Value& value);
    bool IsPropReadable(long prop);
    bool IsPropWritable(long prop);

    // Without a created object these are refused ("no object").
    // As the host calls a method: missing trailing arguments are filled from GetParamDefValue
    // (else empty), too many are refused, and CallAsFunc is used when HasRetVal says so,
    // CallAsProc otherwise.
    CallResult Call(long method, std::vector<Value> args);
    // By name; an unknown name gives a result with called == false.
    CallResult Call(std::u16string_view name, std::vector<Value> args);
    // Exactly these arguments through exactly that slot.
    CallResult CallAsProc(long method, std::vector<Value> args);
    CallResult CallAsFunc(long method, std::vector<Value> args);

    MemoryManager& Memory() { return memory_; }
    HostConnection& Connection() { return connection_; }
    MemoryManager::Counters MemoryCounters() const { return memory_.GetCounters(); }
    // Mistakes seen outside calls (names handed back in memory not from the host, ...).
    const std::vector<std::string>& Problems() const { return problems_; }

    // The low-level escape, for calls the host would never make. After handing the object to
    // DestroyObject yourself, call ForgetObject() so that Destroy() does not do it again.
    void* Object() const { return object_; }
    void* InterfaceSelf(int k) const { return abi::InterfaceSelf(object_, k); }
    const abi::InitDoneTable& InitDone() const;
    const abi::LanguageExtenderTable& LanguageExtender() const;
    const abi::LocaleTable& Locale() const;
    const abi::UserLanguageTable& UserLanguage() const;
    abi::GetClassNamesFn GetClassNamesExport() const { return getClassNames_; }
    abi::GetClassObjectFn GetClassObjectExport() const { return getClassObject_; }
    abi::DestroyObjectFn DestroyObjectExport() const { return destroyObject_; }
    long ClassObjectResult() const { return classObjectResult_; }
    long DestroyObjectResult() const { return destroyResult_; }
    void ForgetObject() { object_ = nullptr; }

  private:
    void* Self(int k) const { return abi::InterfaceSelf(object_, k); }
    const abi::LanguageExtenderTable& Lx() const { return LanguageExtender(); }
    // Copies a text the add-in allocated and frees it through the host's memory manager.
    std::optional<std::u16string> TakeText(const abi::WChar* text, std::string_view where);
    bool Fail(std::string message);
    CallResult Invoke(long method, std::vector<Value> args, bool asFunc);
    static CallResult Refused(long method, std::string why);

    platform::SharedLibrary library_;  // first: unloaded after everything else
    MemoryManager memory_;
    HostConnection connection_;
    abi::GetClassNamesFn getClassNames_ = nullptr;
    abi::GetClassObjectFn getClassObject_ = nullptr;
    abi::DestroyObjectFn destroyObject_ = nullptr;

    void* object_ = nullptr;
    bool initCalled_ = false;
    long classObjectResult_ = 0;
    long destroyResult_ = 0;
    std::string lastError_;
    std::u16string classNamesText_;
    std::u16string className_;
    std::u16string extensionName_;
    long info_ = 0;
    std::vector<MethodInfo> methods_;
    std::vector<std::string> problems_;
};

}  // namespace v8host
