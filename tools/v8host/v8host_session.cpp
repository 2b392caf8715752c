/*
 * Loads an add-in library and drives one object of it at a time. The constructor binds the
 * exports, Create makes the object and takes it through its start-up calls, and Destroy ends it,
 * after which Create may run again. Calls turn Values into variants, enter the add-in, and turn
 * the variants back, with memory_ as the shared allocator and connection_ collecting reported
 * errors. A failed load throws, Create returns false and sets lastError_, and a refused call
 * returns a result with hostError. The thin query wrappers do not check for an object, so they
 * need one to exist.
 */
#include "v8host_session.h"

#include <utility>

#include "platform/unicode.h"

namespace v8host {

namespace {

// The host keeps a name it passes to the add-in alive and 0-terminated for the call.
std::u16string Terminated(std::u16string_view text) {
    return std::u16string(text);
}

// `Fn` must be the export's exact function pointer type, because the cast checks nothing. A
// missing export throws, so a constructed session has all its entry points.
template <class Fn>
Fn Bind(const platform::SharedLibrary& library, const char* name) {
    void* symbol = library.Symbol(name);
    if (symbol == nullptr) throw HostError(std::string("the add-in has no export ") + name);
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

// If the body throws, the destructor does not run, but members already built are still destroyed.
HostSession::HostSession(const std::u16string& addinPath) : library_(addinPath) {
    if (!library_.Loaded()) {
        throw HostError("cannot load the add-in " + platform::ToUtf8(addinPath));
    }
    getClassNames_ = Bind<abi::GetClassNamesFn>(library_, abi::kGetClassNamesExport);
    getClassObject_ = Bind<abi::GetClassObjectFn>(library_, abi::kGetClassObjectExport);
    destroyObject_ = Bind<abi::DestroyObjectFn>(library_, abi::kDestroyObjectExport);
}

HostSession::~HostSession() {
    // Runs before the members are destroyed, so the library, the memory manager and the connection
    // are still there for the add-in's last calls.
    Destroy();
}

std::u16string HostSession::DefaultLocale() {
#if defined(_WIN32)
    return u"rus_RUS";
#else
    return u"ru_RU";
#endif
}

// Returns false so that a caller can record the message and leave in one statement.
bool HostSession::Fail(std::string message) {
    lastError_ = std::move(message);
    return false;
}

// A failure after object_ is set leaves the object in place: Destroy must be called before another
// Create, which is refused until then.
bool HostSession::Create(std::u16string_view className) {
    if (object_ != nullptr) return Fail("an object exists already");
    lastError_.clear();

    const abi::WChar* names = getClassNames_();
    classNamesText_ = names == nullptr ? std::u16string() : std::u16string(names);
    if (className.empty()) {
        const std::vector<std::u16string> all = ClassNames();
        if (all.empty()) return Fail("GetClassNames gave no class name");
        className_ = all.front();
    } else {
        className_ = className;
    }

    void* object = nullptr;
    // The returned number is only recorded; whether there is an object is decided by the pointer
    // alone.
    classObjectResult_ = getClassObject_(className_.c_str(), &object);
    if (object == nullptr) {
        return Fail("GetClassObject gave no object for " + platform::ToUtf8(className_));
    }
    // Set before the start-up calls, so that Destroy can release the object if one of them fails.
    object_ = object;

    // Set before the call, so Done is called even when Init returns false.
    initCalled_ = true;
    if (!InitDone().Init(Self(abi::kInitDone), connection_.Interface())) {
        return Fail("Init returned false");
    }
    // Comes before the first call that returns text, because TakeText expects such text in a block
    // from memory_.
    if (!InitDone().setMemManager(Self(abi::kInitDone), memory_.Interface())) {
        return Fail("setMemManager returned false");
    }
    info_ = InitDone().GetInfo(Self(abi::kInitDone));

    abi::WChar* extension = nullptr;
    const bool registered = Lx().RegisterExtensionAs(Self(abi::kLanguageExtender), &extension);
    // Taken before the result is checked, so a name handed over along with false is still freed.
    extensionName_ = TakeText(extension, "RegisterExtensionAs").value_or(std::u16string());
    if (!registered) return Fail("RegisterExtensionAs returned false");

    const std::u16string locale = DefaultLocale();
    Locale().SetLocale(Self(abi::kLocale), locale.c_str());
    const std::u16string language = Terminated(kUserInterfaceLanguage);
    UserLanguage().SetUserInterfaceLanguageCode(Self(abi::kUserLanguage), language.c_str());

    // The table may still hold the methods of an object destroyed earlier.
    methods_.clear();
    const long count = GetNMethods();
    for (long i = 0; i < count; ++i) {
        MethodInfo m;
        m.number = i;
        // Alias 0 is read into `name` and alias 1 into `russianName`. A missing name becomes an
        // empty string and does not fail Create.
        m.name = GetMethodName(i, 0).value_or(std::u16string());
        m.russianName = GetMethodName(i, 1).value_or(std::u16string());
        m.params = GetNParams(i);
        m.hasRetVal = HasRetVal(i);
        methods_.push_back(std::move(m));
    }
    return true;
}

// Does nothing without an object, so it can be called repeatedly and again from the destructor.
void HostSession::Destroy() {
    if (object_ == nullptr) return;
    // Done needs the live object, so it precedes the destroy call.
    if (initCalled_) InitDone().Done(Self(abi::kInitDone));
    initCalled_ = false;
    // The add-in gets the address of a copy; whatever it writes there, object_ is set to null
    // below.
    void* object = object_;
    destroyResult_ = destroyObject_(&object);
    object_ = nullptr;
}

// Splits the text at each bar and drops empty pieces: A||B| gives A and B.
std::vector<std::u16string> HostSession::ClassNames() const {
    std::vector<std::u16string> names;
    std::u16string_view rest = classNamesText_;
    while (!rest.empty()) {
        const std::size_t bar = rest.find(u'|');
        const std::u16string_view name = rest.substr(0, bar);
        if (!name.empty()) names.emplace_back(name);
        if (bar == std::u16string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return names;
}

// The table is looked up for each use and not kept, so nothing stale is left after Destroy and a
// new Create.
const abi::InitDoneTable& HostSession::InitDone() const {
    return abi::TableOf<abi::InitDoneTable>(Self(abi::kInitDone));
}

const abi::LanguageExtenderTable& HostSession::LanguageExtender() const {
    return abi::TableOf<abi::LanguageExtenderTable>(Self(abi::kLanguageExtender));
}

const abi::LocaleTable& HostSession::Locale() const {
    return abi::TableOf<abi::LocaleTable>(Self(abi::kLocale));
}

const abi::UserLanguageTable& HostSession::UserLanguage() const {
    return abi::TableOf<abi::UserLanguageTable>(Self(abi::kUserLanguage));
}

// Takes over a text returned by the add-in: copies it, checks its block and gives the block back.
// Null means no text. A problem with the block is noted but the text is still returned.
std::optional<std::u16string> HostSession::TakeText(const abi::WChar* text,
                                                    std::string_view where) {
    if (text == nullptr) return std::nullopt;
    std::u16string copy(text);
    // Must be asked before Free, while the block is still live. A text of four characters needs (4
    // + 1) * 2 = 10 bytes; a smaller block is reported.
    const std::size_t size = memory_.BlockSize(text);
    if (size == MemoryManager::npos) {
        problems_.push_back(std::string(where) + ": memory not from the host's memory manager");
    } else if (size < (copy.size() + 1) * sizeof(char16_t)) {
        problems_.push_back(std::string(where) + ": block too small for the text");
    }
    // A foreign pointer is passed too; the manager only counts it.
    memory_.Free(const_cast<abi::WChar*>(text));
    return copy;
}

// Asks the add-in afresh each time, unlike the method table, which Create fills once.
std::vector<PropInfo> HostSession::Props() {
    std::vector<PropInfo> props;
    const long count = GetNProps();
    for (long i = 0; i < count; ++i) {
        PropInfo p;
        p.number = i;
        p.name = GetPropName(i, 0).value_or(std::u16string());
        p.russianName = GetPropName(i, 1).value_or(std::u16string());
        p.readable = IsPropReadable(i);
        p.writable = IsPropWritable(i);
        props.push_back(std::move(p));
    }
    return props;
}

long HostSession::GetNMethods() {
    return Lx().GetNMethods(Self(abi::kLanguageExtender));
}

long HostSession::FindMethod(std::u16string_view name) {
    const std::u16string text = Terminated(name);
    return Lx().FindMethod(Self(abi::kLanguageExtender), text.c_str());
}

std::optional<std::u16string> HostSession::GetMethodName(long method, long alias) {
    return TakeText(Lx().GetMethodName(Self(abi::kLanguageExtender), method, alias),
                    "GetMethodName");
}

long HostSession::GetNParams(long method) {
    return Lx().GetNParams(Self(abi::kLanguageExtender), method);
}

bool HostSession::HasRetVal(long method) {
    return Lx().HasRetVal(Self(abi::kLanguageExtender), method);
}

std::optional<Value> HostSession::GetParamDefValue(long method, long param) {
    abi::TVariant v = EmptyVariant();
    const bool has = Lx().GetParamDefValue(Self(abi::kLanguageExtender), method, param, &v);
    // Read and cleared whatever `has` says, so that a block left in the variant is released.
    // Reading comes first because clearing gives the memory back.
    Value value = FromVariant(v, &memory_, "GetParamDefValue", &problems_);
    ClearVariant(v, memory_);
    if (!has) return std::nullopt;
    return value;
}

long HostSession::GetNProps() {
    return Lx().GetNProps(Self(abi::kLanguageExtender));
}

long HostSession::FindProp(std::u16string_view name) {
    const std::u16string text = Terminated(name);
    return Lx().FindProp(Self(abi::kLanguageExtender), text.c_str());
}

std::optional<std::u16string> HostSession::GetPropName(long prop, long alias) {
    return TakeText(Lx().GetPropName(Self(abi::kLanguageExtender), prop, alias), "GetPropName");
}

std::optional<Value> HostSession::GetPropVal(long prop) {
    abi::TVariant v = EmptyVariant();
    const bool ok = Lx().GetPropVal(Self(abi::kLanguageExtender), prop, &v);
    Value value = FromVariant(v, &memory_, "GetPropVal", &problems_);
    ClearVariant(v, memory_);
    if (!ok) return std::nullopt;
    return value;
}

bool HostSession::SetPropVal(long prop, const Value& value) {
    abi::TVariant v = EmptyVariant();
    // False here means the value could not be converted; the add-in was not called.
    if (!ToVariant(value, v, memory_)) return false;
    const bool ok = Lx().SetPropVal(Self(abi::kLanguageExtender), prop, &v);
    // The converted value is dropped; the call is made for the problems it may record about what
    // the add-in left in the variant.
    FromVariant(v, &memory_, "SetPropVal", &problems_);
    ClearVariant(v, memory_);
    return ok;
}

bool HostSession::IsPropReadable(long prop) {
    return Lx().IsPropReadable(Self(abi::kLanguageExtender), prop);
}

bool HostSession::IsPropWritable(long prop) {
    return Lx().IsPropWritable(Self(abi::kLanguageExtender), prop);
}

CallResult HostSession::Call(long method, std::vector<Value> args) {
    if (object_ == nullptr) return Refused(method, "no object");
    const long expected = GetNParams(method);
    // The negative test must come first: -1 cast to size_t is huge and would let any number of
    // arguments through.
    if (expected < 0 || static_cast<std::size_t>(expected) < args.size()) {
        return Refused(method, "too many arguments: the method takes " + std::to_string(expected));
    }
    // Fills in the arguments left out. With three parameters and one argument given, it asks for
    // the defaults of 1 and 2, and a parameter without a default is passed as empty.
    for (long i = static_cast<long>(args.size()); i < expected; ++i) {
        args.push_back(GetParamDefValue(method, i).value_or(Value::Empty()));
    }
    return Invoke(method, std::move(args), HasRetVal(method));
}

CallResult HostSession::Call(std::u16string_view name, std::vector<Value> args) {
    if (object_ == nullptr) return Refused(-1, "no object");
    const long method = FindMethod(name);
    if (method < 0) return Refused(-1, "unknown method");
    return Call(method, std::move(args));
}

// Unlike Call, this and CallAsFunc check no argument count, add no defaults and do not ask
// HasRetVal, so the add-in gets exactly what the caller chose.
CallResult HostSession::CallAsProc(long method, std::vector<Value> args) {
    return Invoke(method, std::move(args), false);
}

CallResult HostSession::CallAsFunc(long method, std::vector<Value> args) {
    return Invoke(method, std::move(args), true);
}

// Leaves `called` unset, which is how CallJson tells a refusal from a call that the add-in
// answered with false.
CallResult HostSession::Refused(long method, std::string why) {
    CallResult r;
    r.method = method;
    r.hostError = std::move(why);
    return r;
}

CallResult HostSession::Invoke(long method, std::vector<Value> args, bool asFunc) {
    if (object_ == nullptr) return Refused(method, "no object");
    CallResult r;
    r.method = method;
    std::vector<abi::TVariant> params(args.size(), EmptyVariant());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!ToVariant(args[i], params[i], memory_)) {
            // Clears the whole array: entries not reached yet are still empty variants, and the
            // earlier ones may own blocks.
            for (auto& p : params) ClearVariant(p, memory_);
            return Refused(method, "out of memory");
        }
    }
    abi::TVariant result = EmptyVariant();
    // Marks where this call's errors begin: with five recorded before, ErrorsFrom(5) returns only
    // the later ones.
    const std::size_t firstError = connection_.ErrorCount();
    // No parameters: a null array, so that an add-in reading one anyway fails loudly.
    abi::TVariant* array = params.empty() ? nullptr : params.data();
    const long count = static_cast<long>(params.size());
    r.called = true;
    // A steady clock is not moved by changes to the system time. Argument conversion stays outside
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    if (asFunc) {
        r.ok = Lx().CallAsFunc(Self(abi::kLanguageExtender), method, &result, array, count);
    } else {
        r.ok = Lx().CallAsProc(Self(abi::kLanguageExtender), method, array, count);
    }
    r.inAddin = std::chrono::steady_clock::now() - start;
    r.errors = connection_.ErrorsFrom(firstError);
    // The result is read and cleared even if the add-in returned false, as it may still have put a
    // block there.
    if (asFunc) {
        r.ret = FromVariant(result, &memory_, "ret", &r.problems);
        ClearVariant(result, memory_);
    }
    // Parameters are read back after the call because the add-in receives them by pointer and may
    // change them. Each is converted before its memory is released.
    for (std::size_t i = 0; i < params.size(); ++i) {
        r.params.push_back(
            FromVariant(params[i], &memory_, "param " + std::to_string(i), &r.problems));
        ClearVariant(params[i], memory_);
    }
    return r;
}

}  // namespace v8host
