// Our own declarations of the host's Native API types, laid out as the host lays them out.
// Every interface begins with the host's destructor slot(s): one under the MSVC ABI (the Windows
// hosts, 32- and 64-bit), two under the Itanium ABI (the Linux host). They are placeholders, never
// called: a real virtual destructor would put MinGW's two Itanium slots where the Windows host
// expects one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// 32-bit Windows calls the interfaces __stdcall; x64 and Linux have one calling convention.
#if defined(_WIN32) && defined(__i386__)
#define V8_API __stdcall
#else
#define V8_API
#endif

#if defined(_WIN32)
using WCHAR_T = wchar_t;
#else
using WCHAR_T = char16_t;
#endif
static_assert(sizeof(WCHAR_T) == 2, "the host's characters are UTF-16 units");

// Type codes of V8Variant::vt (low 12 bits).
enum V8Type : uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_I2 = 2,
    VTYPE_I4 = 3,
    VTYPE_R4 = 4,
    VTYPE_R8 = 5,
    VTYPE_DATE = 6,
    VTYPE_PSTR = 8,
    VTYPE_INTERFACE = 9,
    VTYPE_ERROR = 10,
    VTYPE_BOOL = 11,
    VTYPE_UI1 = 14,
    VTYPE_PWSTR = 22,
    VTYPE_BLOB = 23,
};
constexpr uint16_t kV8TypeMask = 0x0FFF;

// The host's tVariant.
struct V8Variant {
    union {
        int16_t shortVal;
        int32_t lVal;
        float fltVal;
        double dblVal;
        double date;
        int32_t errCode;
        bool bVal;
        uint8_t ui8Val;
        struct {
            char* pstrVal;
            uint32_t strLen;
        };
        struct {
            WCHAR_T* pwstrVal;
            uint32_t wstrLen;
        };
        struct {
            void* pInterfaceVal;
            uint8_t InterfaceID[16];
        };
        struct tm tmVal;
#if defined(_WIN32)
        uint8_t windowsValueArea[40];
#endif
    };
    uint32_t cbElements;
    uint16_t vt;
};

// The layouts of the host's builds: Win32 and Win64 share one (48 bytes, the 40-byte value area
// then cbElements and vt) but for a text's length, which follows its pointer at 4 or at 8; Linux
// x86_64 has a 56-byte value area (its struct tm).
#if defined(_WIN32)
static_assert(sizeof(V8Variant) == 48);
static_assert(offsetof(V8Variant, cbElements) == 40);
static_assert(offsetof(V8Variant, vt) == 44);
#if defined(_WIN64)
static_assert(offsetof(V8Variant, strLen) == 8);
static_assert(offsetof(V8Variant, wstrLen) == 8);
#else
static_assert(offsetof(V8Variant, strLen) == 4);
static_assert(offsetof(V8Variant, wstrLen) == 4);
#endif
#elif defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(struct tm) == 56);
static_assert(sizeof(V8Variant) == 64);
static_assert(offsetof(V8Variant, cbElements) == 56);
static_assert(offsetof(V8Variant, vt) == 60);
#endif
static_assert(offsetof(V8Variant, pstrVal) == 0);
static_assert(offsetof(V8Variant, pwstrVal) == 0);
static_assert(offsetof(V8Variant, pInterfaceVal) == 0);
static_assert(offsetof(V8Variant, strLen) == sizeof(void*));
static_assert(offsetof(V8Variant, wstrLen) == sizeof(void*));

// Destructor placeholder slots of every interface.
#if defined(_WIN32)
#define V8_DESTRUCTOR_SLOTS \
    virtual void V8_API Destroy1() {}
#else
#define V8_DESTRUCTOR_SLOTS    \
    virtual void Destroy1() {} \
    virtual void Destroy2() {}
#endif

// The host's IMemoryManager.
class TV8MemoryManager {
  public:
    V8_DESTRUCTOR_SLOTS
    virtual bool V8_API AllocMemory(void** pMemory, unsigned long ulCountByte) = 0;
    virtual void V8_API FreeMemory(void** pMemory) = 0;
};

// The host's IAddInDefBase: the host connection.
class TV8AddInDefBase {
  public:
    V8_DESTRUCTOR_SLOTS
    virtual bool V8_API AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr,
                                 long scode) = 0;
    virtual bool V8_API Read(WCHAR_T* wszPropName, V8Variant* pVal, long* pErrCode,
                             WCHAR_T** errDescriptor) = 0;
    virtual bool V8_API Write(WCHAR_T* wszPropName, V8Variant* pVar) = 0;
    virtual bool V8_API RegisterProfileAs(WCHAR_T* wszProfileName) = 0;
    virtual bool V8_API SetEventBufferDepth(long lDepth) = 0;
    virtual long V8_API GetEventBufferDepth() = 0;
    virtual bool V8_API ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage,
                                      WCHAR_T* wszData) = 0;
    virtual void V8_API CleanEventBuffer() = 0;
    virtual bool V8_API SetStatusLine(WCHAR_T* wszStatusLine) = 0;
    virtual void V8_API ResetStatusLine() = 0;
};

// The interfaces the add-in's object presents to the host, in this order at offsets 0, P, 2P, 3P.
class IInitDoneBase {
  public:
    V8_DESTRUCTOR_SLOTS
    virtual bool V8_API Init(void* disp) = 0;
    virtual bool V8_API setMemManager(void* mem) = 0;
    virtual long V8_API GetInfo() = 0;
    virtual void V8_API Done() = 0;
};

class ILanguageExtenderBase {
  public:
    V8_DESTRUCTOR_SLOTS
    virtual bool V8_API RegisterExtensionAs(WCHAR_T** wsExtensionName) = 0;
    virtual long V8_API GetNProps() = 0;
    virtual long V8_API FindProp(const WCHAR_T* wsPropName) = 0;
    virtual const WCHAR_T* V8_API GetPropName(long lPropNum, long lPropAlias) = 0;
    virtual bool V8_API GetPropVal(const long lPropNum, V8Variant* pvarPropVal) = 0;
    virtual bool V8_API SetPropVal(const long lPropNum, V8Variant* varPropVal) = 0;
    virtual bool V8_API IsPropReadable(const long lPropNum) = 0;
    virtual bool V8_API IsPropWritable(const long lPropNum) = 0;
    virtual long V8_API GetNMethods() = 0;
    virtual long V8_API FindMethod(const WCHAR_T* wsMethodName) = 0;
    virtual const WCHAR_T* V8_API GetMethodName(const long lMethodNum, const long lMethodAlias) = 0;
    virtual long V8_API GetNParams(const long lMethodNum) = 0;
    virtual bool V8_API GetParamDefValue(const long lMethodNum, const long lParamNum,
                                         V8Variant* pvarParamDefValue) = 0;
    virtual bool V8_API HasRetVal(const long lMethodNum) = 0;
    virtual bool V8_API CallAsProc(const long lMethodNum, V8Variant* paParams,
                                   const long lSizeArray) = 0;
    virtual bool V8_API CallAsFunc(const long lMethodNum, V8Variant* pvarRetValue,
                                   V8Variant* paParams, const long lSizeArray) = 0;
};

class LocaleBase {
  public:
    V8_DESTRUCTOR_SLOTS
    virtual void V8_API SetLocale(const WCHAR_T* loc) = 0;
};

// Known to newer hosts, at offset 3P.
class UserLanguageBase {
  public:
    V8_DESTRUCTOR_SLOTS
    virtual void V8_API SetUserInterfaceLanguageCode(const WCHAR_T* lang) = 0;
};

// The host's IComponentBase, as the exports name it.
class IComponentBase;
