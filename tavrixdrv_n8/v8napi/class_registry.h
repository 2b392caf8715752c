// The process-wide registry of the classes the add-in exports to the host, with their methods,
// properties and default parameter values.
//
// Thread-safety: written only while the library loads (static initialisation), read-only after.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "v8types.h"

class TV8UserObject;

// A method handler: the object, RetValue (null for a procedure), Params, ParamCount, the host
// connection.
using TMethodHandler = std::function<bool(TV8UserObject& object, V8Variant* RetValue,
                                          V8Variant* Params, long ParamCount, TV8AddInDefBase* v8)>;
// A property handler: the object, the variant, true to read the property into it, the host
// connection.
using TPropHandler =
    std::function<bool(TV8UserObject& object, V8Variant* value, bool read, TV8AddInDefBase* v8)>;
// The virtual constructor of a class; throws when the object cannot be made.
using TUserClass = std::function<std::unique_ptr<TV8UserObject>()>;

struct TDefParamValue {
    int32_t Num = 0;  // counted from 0
    V8Variant Value{};
};

class TDefParamList {
  public:
    // Parameter numbers are counted from 1 here, as the registering code names them. Texts are
    // not copied: they must outlive the registry.
    TDefParamValue& AddInt(int32_t value, int32_t ParamNum);
    TDefParamValue& AddDouble(double value, int32_t ParamNum);
    TDefParamValue& AddBool(bool value, int32_t ParamNum);
    TDefParamValue& AddWString(const WCHAR_T* value, int32_t ParamNum);
    TDefParamValue& AddAString(const char* value, int32_t ParamNum);
    TDefParamValue& AddDate(double value, int32_t ParamNum);

    const TDefParamValue* Find(int32_t Num) const;
    int32_t ValueCount() const { return static_cast<int32_t>(Values.size()); }
    const TDefParamValue* TempParam() const { return Values.empty() ? nullptr : &Values.back(); }

  private:
    TDefParamValue& Add(int32_t ParamNum, uint16_t type);
    std::vector<TDefParamValue> Values;
};

struct TMethReg {
    std::u16string MethName;     // English
    std::u16string MethNameLoc;  // Russian
    bool IsFunction = false;
    int32_t ParamCount = 0;
    TDefParamList DefParams;
    TMethodHandler Execute;
};

struct TPropReg {
    std::u16string PropName;
    std::u16string PropNameLoc;
    bool IsReadable = false;
    bool IsWritable = false;
    TPropHandler PropGetSet;
};

class TClassReg {
  public:
    TClassReg(TUserClass userClass, std::u16string registerExtensionAs,
              std::u16string natApiClassName);

    TMethReg& AddFunc(std::u16string MethName, std::u16string MethNameLoc, int32_t ParamCount,
                      TMethodHandler ExecuteProc);
    TMethReg& AddProc(std::u16string MethName, std::u16string MethNameLoc, int32_t ParamCount,
                      TMethodHandler ExecuteProc);
    TMethReg& AddMethod(std::u16string MethName, std::u16string MethNameLoc, bool IsFunction,
                        TMethodHandler ExecuteProc, int32_t ParamCount);
    TPropReg& AddProp(std::u16string PropName, std::u16string PropNameLoc, bool IsReadable,
                      bool IsWritable, TPropHandler PropGetSet);

    int32_t MethCount() const { return static_cast<int32_t>(MethList.size()); }
    int32_t PropCount() const { return static_cast<int32_t>(PropList.size()); }
    // Number of the first method whose Russian or else English name equals `name`; -1 if none.
    long FindMethod(std::u16string_view name) const;
    long FindProp(std::u16string_view name) const;

    TUserClass UserClass;
    std::u16string RegisterExtensionAs;
    std::u16string NatApiClassName;
    // A method's or property's number is its position here, in registration order.
    std::vector<TPropReg> PropList;
    std::vector<TMethReg> MethList;
};

class TClassRegList {
  public:
    TClassReg& RegisterClass(TUserClass userClass, std::u16string registerExtensionAs,
                             std::u16string natApiClassName);
    // The class of exactly that name (case-sensitive), or null.
    TClassReg* Find(std::u16string_view natApiClassName);
    int32_t ClassCount() const { return static_cast<int32_t>(ClassList.size()); }
    // The NatApiClassName of every class, in registration order, joined by "|".
    const std::u16string& ClassNames() const { return classNames_; }

  private:
    std::vector<std::unique_ptr<TClassReg>> ClassList;
    std::u16string classNames_;
};

// The process's registry, made on first use (so before any class registers).
TClassRegList& ClassRegistry();
