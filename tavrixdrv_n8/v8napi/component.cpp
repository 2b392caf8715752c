// The host's view of an object: the block whose interface tables the host calls, and the three
// exports by which the host lists classes, creates objects and destroys them.
#include <cstring>
#include <memory>

#include "class_registry.h"
#include "failure.h"
#include "platform/unicode.h"
#include "user_object.h"
#include "wide_text.h"

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so the host can look them up by their plain names.
#define V8_EXPORT extern "C" __declspec(dllexport)
#else
#define V8_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

const char16_t kHostErrorSource[] = u"Внешняя компонента";
constexpr unsigned short kHostErrorLevelFail = 1006;
// The cast goes through int32_t so that the code is negative also where long has 64 bits:
// 0x80004005 becomes -2147467259 on every platform, where a direct cast to a 64-bit long would
// give 2147500037.
constexpr long kE_FAIL = static_cast<long>(static_cast<int32_t>(0x80004005u));

// Runs a handler, after the object's BeforeHostCall; a failure that escapes the handler reaches
// the host as one error message and a false result. Nothing may unwind into the host, so any other
// exception is reported the same way.
template <typename Call>
bool RunHandler(TV8UserObject& object, Call&& call) {
    // Its own guard: what the object does before the call is no part of the call's outcome.
    try {
        object.BeforeHostCall();
    } catch (...) {
    }
    std::u16string message;
    try {
        return call();
    } catch (const TV8Failure& failure) {
        // This handler must stand before the one for std::exception, which TV8Failure derives
        // from: there the host would be shown what(), the fixed text "TV8Failure", in place of the
        // message.
        message = failure.message();
    } catch (const std::exception& failure) {
        message = platform::FromUtf8(failure.what());
    } catch (...) {
        message = u"Unknown failure";
    }
    try {
        // V8 is null until the host has called Init; before that a failure shows only as the false
        // result.
        if (object.V8) {
            object.V8->AddError(kHostErrorLevelFail, AsWchar(kHostErrorSource),
                                AsWchar(message.c_str()), kE_FAIL);
        }
    } catch (...) {
    }
    return false;
}

// The four table pointers at offsets 0, P, 2P, 3P are the vtable pointers of these bases, in
// declaration order; the object follows them.
class TComponentBlock final : public IInitDoneBase,
                              public ILanguageExtenderBase,
                              public LocaleBase,
                              public UserLanguageBase {
  public:
    // Takes over the object, whose ClassReg must already be set, because Reg() dereferences it
    // without a check.
    explicit TComponentBlock(std::unique_ptr<TV8UserObject> object) : object_(std::move(object)) {}

    // IInitDoneBase
    bool V8_API Init(void* disp) override {
        // The connection is stored before the object's own Init runs, so that Init can already use
        // V8.
        object_->V8 = static_cast<TV8AddInDefBase*>(disp);
        return Guard([&] { return object_->Init(); });
    }
    bool V8_API setMemManager(void* mem) override {
        // Stored before the hook for the same reason as in Init. Until this call V8CopyWString
        // returns null, so no name or text can be handed to the host.
        object_->V8MM = static_cast<TV8MemoryManager*>(mem);
        return Guard([&] { return object_->SetMemManager(); });
    }
    long V8_API GetInfo() override {
        return Guard([&] { return object_->GetInfo(); });
    }
    void V8_API Done() override {
        Guard([&] {
            object_->Done();
            return true;
        });
    }

    // ILanguageExtenderBase
    bool V8_API RegisterExtensionAs(WCHAR_T** wsExtensionName) override {
        // The host gets a copy in its own memory; the registry keeps its string.
        if (wsExtensionName) *wsExtensionName = object_->V8CopyWString(Reg().RegisterExtensionAs);
        return true;
    }
    long V8_API GetNProps() override { return Reg().PropCount(); }
    long V8_API FindProp(const WCHAR_T* wsPropName) override {
        return Reg().FindProp(WideView(wsPropName));
    }
    const WCHAR_T* V8_API GetPropName(long lPropNum, long lPropAlias) override {
        const TPropReg& prop = Reg().PropList[lPropNum];
        // Alias 0 selects PropName and any other value PropNameLoc; GetMethodName follows the same
        // rule.
        return object_->V8CopyWString(lPropAlias == 0 ? prop.PropName : prop.PropNameLoc);
    }
    bool V8_API GetPropVal(const long lPropNum, V8Variant* pvarPropVal) override {
        const TPropReg& prop = Reg().PropList[lPropNum];
        // One accessor serves both directions: true asks it to fill the host's variant, and
        // SetPropVal passes false to have it read from there. A property without an accessor gives
        // false and no error message, since nothing was thrown.
        return RunHandler(*object_, [&] {
            return prop.PropGetSet && prop.PropGetSet(*object_, pvarPropVal, true, object_->V8);
        });
    }
    bool V8_API SetPropVal(const long lPropNum, V8Variant* varPropVal) override {
        const TPropReg& prop = Reg().PropList[lPropNum];
        return RunHandler(*object_, [&] {
            return prop.PropGetSet && prop.PropGetSet(*object_, varPropVal, false, object_->V8);
        });
    }
    bool V8_API IsPropReadable(const long lPropNum) override {
        return Reg().PropList[lPropNum].IsReadable;
    }
    bool V8_API IsPropWritable(const long lPropNum) override {
        return Reg().PropList[lPropNum].IsWritable;
    }
    long V8_API GetNMethods() override { return Reg().MethCount(); }
    long V8_API FindMethod(const WCHAR_T* wsMethodName) override {
        return Reg().FindMethod(WideView(wsMethodName));
    }
    const WCHAR_T* V8_API GetMethodName(const long lMethodNum, const long lMethodAlias) override {
        const TMethReg& method = Reg().MethList[lMethodNum];
        return object_->V8CopyWString(lMethodAlias == 0 ? method.MethName : method.MethNameLoc);
    }
    long V8_API GetNParams(const long lMethodNum) override {
        return Reg().MethList[lMethodNum].ParamCount;
    }
    bool V8_API GetParamDefValue(const long lMethodNum, const long lParamNum,
                                 V8Variant* pvarParamDefValue) override {
        // A parameter without a registered default gives null here, and the host is told false
        // with its variant left untouched.
        const TDefParamValue* value =
            Reg().MethList[lMethodNum].DefParams.Find(static_cast<int32_t>(lParamNum));
        if (!value || !pvarParamDefValue) return false;
        std::memcpy(static_cast<void*>(pvarParamDefValue), &value->Value, sizeof(V8Variant));
        return true;
    }
    bool V8_API HasRetVal(const long lMethodNum) override {
        return Reg().MethList[lMethodNum].IsFunction;
    }
    bool V8_API CallAsProc(const long lMethodNum, V8Variant* paParams,
                           const long lSizeArray) override {
        const TMethReg& method = Reg().MethList[lMethodNum];
        return RunHandler(*object_, [&] {
            if (!method.Execute) return false;
            // A procedure gets null in place of the result variant, so its Execute must not write
            // a result.
            if (!method.IsFunction) {
                return method.Execute(*object_, nullptr, paParams, lSizeArray, object_->V8);
            }
            // A function called as a procedure: its result goes to a scratch variant.
            V8Variant scratch{};
            // The outcome is kept in a local because the scratch variant has to be cleared between
            // the call and the return.
            const bool result =
                method.Execute(*object_, &scratch, paParams, lSizeArray, object_->V8);
            // A text or blob result lies in host memory and nobody will read it, so it is given
            // back here; otherwise each such call would leave a block behind.
            object_->V8ClearVar(&scratch);
            return result;
        });
    }
    bool V8_API CallAsFunc(const long lMethodNum, V8Variant* pvarRetValue, V8Variant* paParams,
                           const long lSizeArray) override {
        const TMethReg& method = Reg().MethList[lMethodNum];
        return RunHandler(*object_, [&] {
            // The result is written straight into the host's variant, so there is nothing to clear
            // afterwards as there is in CallAsProc.
            return method.Execute &&
                   method.Execute(*object_, pvarRetValue, paParams, lSizeArray, object_->V8);
        });
    }

    // LocaleBase
    void V8_API SetLocale(const WCHAR_T* loc) override {
        Guard([&] {
            // Copied and stored first, so the object's SetLocale hook finds the new value in
            // locale.
            object_->locale = std::u16string(WideView(loc));
            object_->SetLocale();
            return true;
        });
    }

    // UserLanguageBase: nothing to do, the driver speaks one language.
    void V8_API SetUserInterfaceLanguageCode(const WCHAR_T*) override {}

  private:
    TClassReg& Reg() { return *object_->ClassReg; }

    // Host calls other than the handlers: nothing may unwind into the host.
    template <typename Call>
    static auto Guard(Call&& call) noexcept -> decltype(call()) {
        try {
            return call();
        } catch (...) {
            // A value-initialized result stands for the failure: false from Init, 0 from GetInfo.
            // Unlike RunHandler, this path sends the host no error message.
            return decltype(call())();
        }
    }

    // Owned by the block: deleting the block in DestroyObject destroys the object too.
    std::unique_ptr<TV8UserObject> object_;
};

}  // namespace

V8_EXPORT const WCHAR_T* GetClassNames() {
    return AsWchar(ClassRegistry().ClassNames().c_str());
}

// Returns 1 and fills *pInterface on success. Every failure, an exception included, returns 0 and
// leaves *pInterface as it was.
V8_EXPORT long GetClassObject(const WCHAR_T* wsName, IComponentBase** pInterface) {
    try {
        if (!pInterface) return 0;
        TClassReg* reg = ClassRegistry().Find(WideView(wsName));
        if (!reg || !reg->UserClass) return 0;
        std::unique_ptr<TV8UserObject> object = reg->UserClass();
        if (!object) return 0;
        // Must come before the block is handed out, since nearly every host query about properties
        // and methods goes through ClassReg.
        object->ClassReg = reg;
        // The block is converted to its first base before the reinterpret_cast, so the host's
        // pointer addresses the first interface table. DestroyObject undoes the two casts in
        // reverse order, so both must name the same base.
        auto* block = new TComponentBlock(std::move(object));
        *pInterface = reinterpret_cast<IComponentBase*>(static_cast<IInitDoneBase*>(block));
        return 1;
    } catch (...) {
        return 0;
    }
}

V8_EXPORT long DestroyObject(IComponentBase** pIntf) {
    try {
        if (pIntf && *pIntf) {
            // The delete has to go through TComponentBlock: the interface bases have no virtual
            // destructor, only placeholder slots, so deleting through one of them would not
            // destroy object_.
            delete static_cast<TComponentBlock*>(reinterpret_cast<IInitDoneBase*>(*pIntf));
        }
    } catch (...) {
    }
    return 0;
}
