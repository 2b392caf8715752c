// A tiny add-in for v8host's own tests. It is written from its own minimal declarations (not
// v8host's), as explicit tables of functions, so that v8host is checked against an independent
// reading of the layout.
//
// Classes: "TFixture" (extension "Fixture") and "TSecond" (extension "Second"), alike otherwise.
// Methods (English / Russian, parameters, returns a value):
//   0 Echo / Эхо          1 yes  the parameter as it came
//   1 Fail / Ошибка       0 no   AddError(1006, ...) and false
//   2 Alloc / Выделить    0 yes  a UTF-16 text with a surrogate pair
//   3 Replace / Заменить  1 no   replaces its parameter with the text "replaced"
//   4 Sum / Сумма         2 yes  int + int; the second defaults to 10
//   5 Leak / Утечка       0 no   allocates 16 bytes and forgets them
//   6 Log / Журнал        0 yes  the start-up calls seen (with their arguments), joined by ","
//   7 Ansi / Анси         0 yes  the 8-bit text "Привет" in Windows-1251
//   8 Foreign / Чужая     0 yes  a text not allocated through the host
// Property 0: Counter / Счётчик, int, readable and writable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#if defined(_WIN32) && defined(__i386__)
// On 32-bit Windows stdcall makes the called function pop its own arguments, so both sides of a
// table slot must agree on it or the stack pointer ends up wrong.
#define FX_CALL __stdcall
#else
#define FX_CALL
#endif

#if defined(_WIN32)
#define FX_EXPORT extern "C" __declspec(dllexport)
// The Microsoft C++ ABI gives a virtual destructor one table slot, so the first real method sits
// at index 1.
constexpr int kDtorSlots = 1;
#define FX_DTORS \
    { NoDtor }
#else
#define FX_EXPORT extern "C" __attribute__((visibility("default")))
// The Itanium C++ ABI gives a virtual destructor two slots, the complete and the deleting one, so
// the first real method sits at index 2.
constexpr int kDtorSlots = 2;
#define FX_DTORS \
    { NoDtor, NoDtor }
#endif

namespace {

using WChar = char16_t;

// For UTF-16 text len counts 16-bit units, for 8-bit text and blobs it counts bytes. The
// terminator is not included.
struct FxText {
    void* ptr;
    uint32_t len;
};

// The value shares one union, so vt must be read first to know which member holds it. std::tm is
// the largest member and sets the size: with 36 bytes of tm on Windows the union rounds up to 40
// and the whole variant to 48.
struct FxVariant {
    union {
        int32_t lVal;
        double dblVal;
        bool bVal;
        FxText text;
        std::tm tmVal;
    };
    uint32_t cbElements;
    uint16_t vt;
};

constexpr uint16_t kEmpty = 0, kInt32 = 3, kStr = 8, kWStr = 22, kBlob = 23;

using Dtor = void(FX_CALL*)(void*);

// The order of the members is the binary contract: a host calls by slot position, so moving one
// member redirects the calls after it. The object pointer is passed explicitly as the first
// argument, where a C++ method would have its hidden this.
struct InitDoneT {
    Dtor dtor[kDtorSlots];
    bool(FX_CALL* Init)(void*, void*);
    bool(FX_CALL* SetMemManager)(void*, void*);
    long(FX_CALL* GetInfo)(void*);
    void(FX_CALL* Done)(void*);
};

struct LangExtT {
    Dtor dtor[kDtorSlots];
    bool(FX_CALL* RegisterExtensionAs)(void*, WChar**);
    long(FX_CALL* GetNProps)(void*);
    long(FX_CALL* FindProp)(void*, const WChar*);
    const WChar*(FX_CALL* GetPropName)(void*, long, long);
    bool(FX_CALL* GetPropVal)(void*, long, FxVariant*);
    bool(FX_CALL* SetPropVal)(void*, long, FxVariant*);
    bool(FX_CALL* IsPropReadable)(void*, long);
    bool(FX_CALL* IsPropWritable)(void*, long);
    long(FX_CALL* GetNMethods)(void*);
    long(FX_CALL* FindMethod)(void*, const WChar*);
    const WChar*(FX_CALL* GetMethodName)(void*, long, long);
    long(FX_CALL* GetNParams)(void*, long);
    bool(FX_CALL* GetParamDefValue)(void*, long, long, FxVariant*);
    bool(FX_CALL* HasRetVal)(void*, long);
    bool(FX_CALL* CallAsProc)(void*, long, FxVariant*, long);
    bool(FX_CALL* CallAsFunc)(void*, long, FxVariant*, FxVariant*, long);
};

struct LocaleT {
    Dtor dtor[kDtorSlots];
    void(FX_CALL* SetLocale)(void*, const WChar*);
};

struct UserLangT {
    Dtor dtor[kDtorSlots];
    void(FX_CALL* SetUserInterfaceLanguageCode)(void*, const WChar*);
};

// The host's objects as the add-in calls them.
struct HostMemT {
    // The host's tables start with destructor slots too. They are declared to keep the offsets
    // right and are not called from here.
    Dtor dtor[kDtorSlots];
    bool(FX_CALL* AllocMemory)(void*, void**, unsigned long);
    void(FX_CALL* FreeMemory)(void*, void**);
};

struct HostConnT {
    Dtor dtor[kDtorSlots];
    bool(FX_CALL* AddError)(void*, unsigned short, const WChar*, const WChar*, long);
};

// Data of one object, reached from all four interfaces through StateOf. The two host pointers are
// borrowed: they are stored and used, but not released here.
struct State {
    void* connection = nullptr;
    void* memory = nullptr;
    std::u16string extension;
    std::u16string log;
    std::u16string locale;
    std::u16string language;
    int32_t counter = 0;
};

// Four table pointers at 0, P, 2P, 3P, then the state.
struct Fixture {
    const void* tables[4];
    State* state;
};

// Finds the state from the address of interface k. A call on that interface gets the address of
// tables[k] as self, so stepping back k pointers reaches the start of Fixture. For k = 1 with
// 8-byte pointers that is 8 bytes back. A wrong k would read a table pointer or foreign memory as
// the state.
State& StateOf(void* self, int k) {
    return *reinterpret_cast<Fixture*>(static_cast<char*>(self) - k * sizeof(void*))->state;
}

// Allocates through the host, so that the host can later free the block. The result is null before
// SetMemManager has stored a manager, or when the host refuses.
void* Alloc(State& s, std::size_t bytes) {
    if (s.memory == nullptr) return nullptr;
    void* p = nullptr;
    // The first word of a host object points to its function table, hence the double indirection.
    const auto* table = *static_cast<const HostMemT* const*>(s.memory);
    if (!table->AllocMemory(s.memory, &p, static_cast<unsigned long>(bytes))) return nullptr;
    return p;
}

// The host gets the address of the local copy of p, so whatever it writes there does not reach the
// caller. ClearValue therefore wipes the variant itself afterwards.
void Free(State& s, void* p) {
    const auto* table = *static_cast<const HostMemT* const*>(s.memory);
    table->FreeMemory(s.memory, &p);
}

// Copies the text into a host block with one extra unit for the terminator: "Echo" takes (4 + 1) *
// 2 = 10 bytes. Whoever receives the pointer has to free it through the same memory manager.
WChar* AllocText(State& s, std::u16string_view text) {
    auto* p = static_cast<WChar*>(Alloc(s, (text.size() + 1) * sizeof(WChar)));
    if (p == nullptr) return nullptr;
    std::memcpy(p, text.data(), text.size() * sizeof(WChar));
    p[text.size()] = 0;
    return p;
}

// Overwrites the variant without freeing what it held, so a variant that may own memory has to go
// through ClearValue first.
void SetWStr(State& s, FxVariant* v, std::u16string_view text) {
    v->text.ptr = AllocText(s, text);
    v->text.len = static_cast<uint32_t>(text.size());
    v->vt = kWStr;
}

// Frees the owned block, if there is one, and leaves the variant empty, since kEmpty is 0. The
// type is tested before the pointer because for a number the same bytes hold the number.
void ClearValue(State& s, FxVariant* v) {
    if ((v->vt == kStr || v->vt == kWStr || v->vt == kBlob) && v->text.ptr != nullptr) {
        Free(s, v->text.ptr);
    }
    std::memset(v, 0, sizeof *v);
}

// Lowers Latin A-Z and Russian А-Я, both of which lie 32 below their small letters: Э is 0x042D
// and becomes 0x044D. Ё lies outside that range and needs its own case.
char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 32;
    if (c >= 0x0410 && c <= 0x042F) return c + 32;
    if (c == 0x0401) return 0x0451;
    return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// The index of an entry is the method number. Run switches on the same numbers and
// GetParamDefValue tests for 4, so reordering the table means changing both.
struct MethodDef {
    const char16_t* en;
    const char16_t* ru;
    long params;
    bool ret;
};

constexpr MethodDef kMethods[] = {
    {u"Echo", u"Эхо", 1, true},       {u"Fail", u"Ошибка", 0, false},
    {u"Alloc", u"Выделить", 0, true}, {u"Replace", u"Заменить", 1, false},
    {u"Sum", u"Сумма", 2, true},      {u"Leak", u"Утечка", 0, false},
    {u"Log", u"Журнал", 0, true},     {u"Ansi", u"Анси", 0, true},
    {u"Foreign", u"Чужая", 0, true},
};
constexpr long kMethodCount = sizeof kMethods / sizeof kMethods[0];

// Appends to the list that method 6 returns, with a comma before every entry but the first. The
// order of entries is the order in which the host made the calls.
void Note(State& s, std::u16string_view call) {
    if (!s.log.empty()) s.log += u',';
    s.log += call;
}

// Fills the destructor slots. Objects are released through DestroyObject, so a host that calls a
// destructor slot stops the process at once.
[[noreturn]] void FX_CALL NoDtor(void*) {
    std::abort();
}

// IInitDoneBase
bool FX_CALL Init(void* self, void* connection) {
    State& s = StateOf(self, 0);
    s.connection = connection;
    Note(s, u"Init");
    return connection != nullptr;
}
bool FX_CALL SetMemManager(void* self, void* memory) {
    State& s = StateOf(self, 0);
    s.memory = memory;
    Note(s, u"setMemManager");
    return memory != nullptr;
}
long FX_CALL GetInfo(void* self) {
    Note(StateOf(self, 0), u"GetInfo");
    return 2000;
}
void FX_CALL Done(void* self) {
    Note(StateOf(self, 0), u"Done");
}

// ILanguageExtenderBase
bool FX_CALL RegisterExtensionAs(void* self, WChar** name) {
    State& s = StateOf(self, 1);
    Note(s, u"RegisterExtensionAs");
    *name = AllocText(s, s.extension);
    return *name != nullptr;
}
long FX_CALL GetNProps(void*) {
    return 1;
}
long FX_CALL FindProp(void*, const WChar* name) {
    return SameName(name, u"Counter") || SameName(name, u"Счётчик") ? 0 : -1;
}
// Alias 0 selects the English name, other values the Russian one. The caller receives a fresh host
// block on each successful call and has to free it.
const WChar* FX_CALL GetPropName(void* self, long num, long alias) {
    if (num != 0) return nullptr;
    return AllocText(StateOf(self, 1), alias == 0 ? u"Counter" : u"Счётчик");
}
bool FX_CALL GetPropVal(void* self, long num, FxVariant* v) {
    if (num != 0) return false;
    v->lVal = StateOf(self, 1).counter;
    v->vt = kInt32;
    return true;
}
// No conversion is made: a value of another type, even a double holding a whole number, is refused
// and the counter keeps its old value.
bool FX_CALL SetPropVal(void* self, long num, FxVariant* v) {
    if (num != 0 || v->vt != kInt32) return false;
    StateOf(self, 1).counter = v->lVal;
    return true;
}
bool FX_CALL IsPropReadable(void*, long num) {
    return num == 0;
}
bool FX_CALL IsPropWritable(void*, long num) {
    return num == 0;
}
long FX_CALL GetNMethods(void*) {
    return kMethodCount;
}
// Either name matches in either letter case, so "ЭХО" and "echo" both give 0. An unknown name
// gives -1.
long FX_CALL FindMethod(void*, const WChar* name) {
    for (long i = 0; i < kMethodCount; ++i) {
        if (SameName(name, kMethods[i].en) || SameName(name, kMethods[i].ru)) return i;
    }
    return -1;
}
const WChar* FX_CALL GetMethodName(void* self, long num, long alias) {
    if (num < 0 || num >= kMethodCount) return nullptr;
    return AllocText(StateOf(self, 1), alias == 0 ? kMethods[num].en : kMethods[num].ru);
}
long FX_CALL GetNParams(void*, long num) {
    return num < 0 || num >= kMethodCount ? 0 : kMethods[num].params;
}
// Parameters count from 0, so this is the second one of Sum. For the rest v is left untouched. Run
// does not apply the default itself: a host given only 5 has to pass 5 and 10, and gets 15.
bool FX_CALL GetParamDefValue(void*, long method, long param, FxVariant* v) {
    if (method != 4 || param != 1) return false;
    v->lVal = 10;
    v->vt = kInt32;
    return true;
}
bool FX_CALL HasRetVal(void*, long num) {
    return num >= 0 && num < kMethodCount && kMethods[num].ret;
}

// Common body of both call forms. The count must match the table exactly, which also guarantees
// that params[0] and params[1] exist where they are read. Methods without a return value leave ret
// as it was.
bool Run(State& s, long method, FxVariant* ret, FxVariant* params, long count) {
    if (method < 0 || method >= kMethodCount || count != kMethods[method].params) return false;
    switch (method) {
        case 0: {  // Echo
            const FxVariant& in = params[0];
            // This copies the type, length and plain values, and for texts the pointer as well.
            // The pointer is replaced below, as otherwise two variants would own one block and it
            // would be freed twice.
            std::memcpy(ret, &in, sizeof in);
            if ((in.vt == kStr || in.vt == kWStr || in.vt == kBlob) && in.text.ptr != nullptr) {
                // Sizes for a length of 3: UTF-16 text (3 + 1) * 2 = 8 bytes, 8-bit text 4 bytes,
                // blob 3 bytes, since a blob has no terminator.
                const std::size_t unit = in.vt == kWStr ? 2 : 1;
                const std::size_t extra = in.vt == kBlob ? 0 : 1;
                ret->text.ptr = Alloc(s, (in.text.len + extra) * unit);
                if (ret->text.ptr == nullptr) return false;
                std::memcpy(ret->text.ptr, in.text.ptr, (in.text.len + extra) * unit);
            }
            return true;
        }
        case 1: {  // Fail
            // Init must have stored a connection before this, since the table is read through it.
            const auto* table = *static_cast<const HostConnT* const*>(s.connection);
            // The description holds quotes, a line feed, a backslash and Cyrillic letters, so it
            // also exercises a host that has to escape or convert the text.
            table->AddError(s.connection, 1006, u"TFixture",
                            u"Fixture failure: \"quoted\"\n\\ ошибка", -2147467259L);
            return false;
        }
        case 2:
            // The length is 11 units: eight letters, a space and two surrogates for the one
            // character beyond 0xFFFF.
            SetWStr(s, ret, u"Выделено \U0001F600");
            return true;
        case 3:
            // The old value is freed before it is overwritten, or its block would stay allocated.
            // The caller then owns the new text in its parameter.
            ClearValue(s, &params[0]);
            SetWStr(s, &params[0], u"replaced");
            return true;
        case 4:
            if (params[0].vt != kInt32 || params[1].vt != kInt32) return false;
            ret->lVal = params[0].lVal + params[1].lVal;
            ret->vt = kInt32;
            return true;
        case 5:
            // The pointer is dropped on purpose, so the host's accounting shows 16 bytes that no
            // one can free.
            return Alloc(s, 16) != nullptr;
        case 6:
            SetWStr(s, ret, s.log);
            return true;
        case 7: {
            static const char kPrivet[] = "\xCF\xF0\xE8\xE2\xE5\xF2";
            char* p = static_cast<char*>(Alloc(s, sizeof kPrivet));
            if (p == nullptr) return false;
            std::memcpy(p, kPrivet, sizeof kPrivet);
            ret->text.ptr = p;
            // The array holds six letters and the terminator. Seven bytes are copied, but the
            // length is reported as 6.
            ret->text.len = sizeof kPrivet - 1;
            ret->vt = kStr;
            return true;
        }
        case 8: {
            // The text lives in static storage, so the host's manager does not know its address.
            static WChar foreign[] = u"static";
            ret->text.ptr = foreign;
            ret->text.len = 6;
            ret->vt = kWStr;
            return true;
        }
    }
    return false;
}

// A procedure call has nowhere to put a return value, so it goes into a local variant that is
// cleared afterwards. Without that, calling Echo with a text or Alloc as a procedure would leak a
// block.
bool FX_CALL CallAsProc(void* self, long method, FxVariant* params, long count) {
    FxVariant unused;
    std::memset(&unused, 0, sizeof unused);
    State& s = StateOf(self, 1);
    const bool ok = Run(s, method, &unused, params, count);
    ClearValue(s, &unused);
    return ok;
}
bool FX_CALL CallAsFunc(void* self, long method, FxVariant* ret, FxVariant* params, long count) {
    return Run(StateOf(self, 1), method, ret, params, count);
}

// LocaleBase and the user interface language
void FX_CALL SetLocale(void* self, const WChar* locale) {
    State& s = StateOf(self, 2);
    s.locale = locale;
    Note(s, u"SetLocale:" + s.locale);
}
void FX_CALL SetUserInterfaceLanguageCode(void* self, const WChar* code) {
    State& s = StateOf(self, 3);
    s.language = code;
    Note(s, u"SetUserInterfaceLanguageCode:" + s.language);
}

// The tables are constant and shared by the objects of both classes; what differs lies in State.
// The entries must follow the order of the struct members.
const InitDoneT kInitDone = {FX_DTORS, Init, SetMemManager, GetInfo, Done};
const LangExtT kLangExt = {
    FX_DTORS,   RegisterExtensionAs, GetNProps,      FindProp,    GetPropName, GetPropVal,
    SetPropVal, IsPropReadable,      IsPropWritable, GetNMethods, FindMethod,  GetMethodName,
    GetNParams, GetParamDefValue,    HasRetVal,      CallAsProc,  CallAsFunc};
const LocaleT kLocale = {FX_DTORS, SetLocale};
const UserLangT kUserLang = {FX_DTORS, SetUserInterfaceLanguageCode};

}  // namespace

FX_EXPORT const WChar* GetClassNames() {
    return u"TFixture|TSecond";
}

// Class names are compared exactly, unlike method names. On success the caller owns the object and
// gives it back to DestroyObject; on failure 0 is returned and *out is left alone.
FX_EXPORT long GetClassObject(const WChar* name, void** out) {
    if (out == nullptr || name == nullptr) return 0;
    std::u16string_view n(name);
    if (n != u"TFixture" && n != u"TSecond") return 0;
    auto* state = new (std::nothrow) State;
    auto* object = new (std::nothrow) Fixture{{&kInitDone, &kLangExt, &kLocale, &kUserLang}, state};
    // Either allocation may have failed alone, so both pointers are deleted; deleting null does
    // nothing.
    if (state == nullptr || object == nullptr) {
        delete state;
        delete object;
        return 0;
    }
    state->extension = n == u"TFixture" ? u"Fixture" : u"Second";
    *out = object;
    return 1;
}

// The caller's pointer is reset, so a second call with the same variable returns -1 instead of
// freeing twice. Done is not called from here, so a host that wants it must call it first.
FX_EXPORT long DestroyObject(void** object) {
    if (object == nullptr || *object == nullptr) return -1;
    auto* fixture = static_cast<Fixture*>(*object);
    delete fixture->state;
    delete fixture;
    *object = nullptr;
    return 0;
}
