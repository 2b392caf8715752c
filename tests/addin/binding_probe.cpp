// A second class in an add-in built from the same binding, with handlers that exercise what the
// driver's own methods cannot: failures escaping a handler, the variant readers and setters,
// procedures, default parameter values and properties.
#include <memory>
#include <stdexcept>
#include <string>

#include "v8napi/class_registry.h"
#include "v8napi/failure.h"
#include "v8napi/user_object.h"

namespace {

// The counter belongs to the object, so Bump and the Counter property see the same value for as
// long as that object lives.
class TBindingProbe : public TV8UserObject {
  public:
    int32_t counter = 0;
};

using Body = bool (*)(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params);

// Adapts a short body to the handler signature the registry takes, dropping the two arguments no
// body here uses. The body is a template argument, so each one yields its own plain function. The
// cast is unchecked and holds because these handlers are registered only on the class whose
// factory makes a TBindingProbe.
template <Body body>
bool Run(TV8UserObject& object, V8Variant* RetValue, V8Variant* Params, long, TV8AddInDefBase*) {
    return body(static_cast<TBindingProbe&>(object), RetValue, Params);
}

// The message is the caller's own argument, so a test can follow one text from the host through
// the exception and back.
bool Fail(TBindingProbe&, V8Variant*, V8Variant* Params) {
    throw TV8Failure(V8GetWString(Params[0]));
}
// Covers an exception type the binding does not define itself.
bool FailStd(TBindingProbe&, V8Variant*, V8Variant*) {
    throw std::runtime_error("boom");
}
// The reader's result goes straight back to the host, which makes the conversion visible.
// Returning true means the call succeeded, even when the argument had no number in it.
bool ReadInt(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    self.V8SetInt(RetValue, V8GetInt(Params[0]));
    return true;
}
bool ReadBool(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    self.V8SetBool(RetValue, V8GetBool(Params[0]));
    return true;
}
// Here the setter's own result decides whether the call succeeds.
bool ReadWString(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    return self.V8SetWString(RetValue, V8GetWString(Params[0]));
}
bool ReadString(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    return self.V8SetString(RetValue, V8GetString(Params[0]));
}
bool SetEmptyWString(TBindingProbe& self, V8Variant* RetValue, V8Variant*) {
    return self.V8SetWString(RetValue, u"");
}
// The result of V8SetPChar(null) goes to RetValue; the parameter must be left as it came.
bool SetNullPChar(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    const bool result = self.V8SetPChar(&Params[0], nullptr);
    self.V8SetBool(RetValue, result);
    return true;
}
bool SetBlob(TBindingProbe& self, V8Variant* RetValue, V8Variant*) {
    // The zero at the front shows that the size, not a terminator, decides how much is copied.
    const unsigned char bytes[] = {0, 1, 2, 255};
    return self.V8SetBlob(RetValue, bytes, sizeof bytes);
}
// Writes to the argument as well as to the result, so the host gets back a parameter of another
// type than it passed.
bool SetDouble(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    self.V8SetDouble(RetValue, 2.5);
    self.V8SetDate(&Params[0], 45000.25);
    return true;
}
bool Bump(TBindingProbe& self, V8Variant*, V8Variant*) {
    ++self.counter;
    return true;
}
bool WithDefault(TBindingProbe& self, V8Variant* RetValue, V8Variant* Params) {
    self.V8SetInt(RetValue, V8GetInt(Params[0]) + V8GetInt(Params[1]));
    return true;
}

// One handler serves both directions: read says whether value is to be filled or taken from.
bool Counter(TV8UserObject& object, V8Variant* value, bool read, TV8AddInDefBase*) {
    auto& self = static_cast<TBindingProbe&>(object);
    if (read) {
        self.V8SetInt(value, self.counter);
    } else {
        self.counter = V8GetInt(*value);
    }
    return true;
}

// The constant exists for its initializer, which registers the class while the add-in is being
// loaded. Nothing has to call it.
const bool kRegistered = [] {
    TClassReg& reg = ClassRegistry().RegisterClass([] { return std::make_unique<TBindingProbe>(); },
                                                   u"BindingProbe", u"TBindingProbe");
    reg.AddFunc(u"Fail", u"Сбой", 1, Run<Fail>);
    reg.AddFunc(u"FailStd", u"СбойСтандартный", 0, Run<FailStd>);
    reg.AddFunc(u"ReadInt", u"ЧитатьЦелое", 1, Run<ReadInt>);
    reg.AddFunc(u"ReadBool", u"ЧитатьБулево", 1, Run<ReadBool>);
    reg.AddFunc(u"ReadWString", u"ЧитатьСтроку", 1, Run<ReadWString>);
    reg.AddFunc(u"ReadString", u"ЧитатьАнси", 1, Run<ReadString>);
    reg.AddFunc(u"SetEmptyWString", u"ПустаяСтрока", 0, Run<SetEmptyWString>);
    reg.AddFunc(u"SetNullPChar", u"ПустойУказатель", 1, Run<SetNullPChar>);
    reg.AddFunc(u"SetBlob", u"ДвоичныеДанные", 0, Run<SetBlob>);
    reg.AddFunc(u"SetDouble", u"Дробное", 1, Run<SetDouble>);
    reg.AddProc(u"Bump", u"Увеличить", 0, Run<Bump>);
    // The parameter is counted from 1 here, so the default 7 belongs to the second one, Params[1]
    // in the handler.
    reg.AddFunc(u"WithDefault", u"СУмолчанием", 2, Run<WithDefault>).DefParams.AddInt(7, 2);
    reg.AddProp(u"Counter", u"Счётчик", true, true, Counter);
    // Shares the handler of Counter, so only the two flags, readable and not writable, set it
    // apart.
    reg.AddProp(u"ReadOnly", u"ТолькоЧтение", true, false, Counter);
    return true;
}();

}  // namespace
