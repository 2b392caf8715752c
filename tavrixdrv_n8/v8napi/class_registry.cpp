/*
 * Builds and searches the tables that describe the exported classes. RegisterClass creates a class
 * entry, the Add methods of that entry append its methods and properties, and default parameter
 * values are then attached to a method through the reference returned. Lookups are linear and
 * return the first match, so of two entries with the same name the earlier one wins. Positions in
 * the lists serve as method and property numbers, so changing the registration order changes those
 * numbers.
 */
#include "class_registry.h"

#include <utility>
#include <vector>

#include "wide_text.h"

// Shared start of the typed Add methods: it sets the type tag, and the caller must then fill the
// matching value field. The reference points into a vector, so a later Add on the same list may
// invalidate it.
TDefParamValue& TDefParamList::Add(int32_t ParamNum, uint16_t type) {
    TDefParamValue& entry = Values.emplace_back();
    // Stored from 0, as Find expects: parameter 1 is kept under Num 0.
    entry.Num = ParamNum - 1;
    entry.Value.vt = type;
    return entry;
}

TDefParamValue& TDefParamList::AddInt(int32_t value, int32_t ParamNum) {
    TDefParamValue& entry = Add(ParamNum, VTYPE_I4);
    entry.Value.lVal = value;
    return entry;
}

TDefParamValue& TDefParamList::AddDouble(double value, int32_t ParamNum) {
    TDefParamValue& entry = Add(ParamNum, VTYPE_R8);
    entry.Value.dblVal = value;
    return entry;
}

TDefParamValue& TDefParamList::AddBool(bool value, int32_t ParamNum) {
    TDefParamValue& entry = Add(ParamNum, VTYPE_BOOL);
    entry.Value.bVal = value;
    return entry;
}

TDefParamValue& TDefParamList::AddWString(const WCHAR_T* value, int32_t ParamNum) {
    TDefParamValue& entry = Add(ParamNum, VTYPE_PWSTR);
    entry.Value.pwstrVal = const_cast<WCHAR_T*>(value);
    // The length is taken now while only the pointer is kept, so the text must not change
    // afterwards.
    entry.Value.wstrLen = static_cast<uint32_t>(WideView(value).size());
    return entry;
}

TDefParamValue& TDefParamList::AddAString(const char* value, int32_t ParamNum) {
    TDefParamValue& entry = Add(ParamNum, VTYPE_PSTR);
    entry.Value.pstrVal = const_cast<char*>(value);
    // A null text gets length 0, since char_traits::length must not be given a null pointer.
    entry.Value.strLen = value ? static_cast<uint32_t>(std::char_traits<char>::length(value)) : 0;
    return entry;
}

TDefParamValue& TDefParamList::AddDate(double value, int32_t ParamNum) {
    TDefParamValue& entry = Add(ParamNum, VTYPE_DATE);
    entry.Value.date = value;
    return entry;
}

// Takes the number counted from 0, unlike the Add methods; null means that the parameter has no
// default.
const TDefParamValue* TDefParamList::Find(int32_t Num) const {
    for (const TDefParamValue& value : Values) {
        if (value.Num == Num) return &value;
    }
    return nullptr;
}

TClassReg::TClassReg(TUserClass userClass, std::u16string registerExtensionAs,
                     std::u16string natApiClassName)
    : UserClass(std::move(userClass)),
      RegisterExtensionAs(std::move(registerExtensionAs)),
      NatApiClassName(std::move(natApiClassName)) {}

TMethReg& TClassReg::AddFunc(std::u16string MethName, std::u16string MethNameLoc,
                             int32_t ParamCount, TMethodHandler ExecuteProc) {
    return AddMethod(std::move(MethName), std::move(MethNameLoc), true, std::move(ExecuteProc),
                     ParamCount);
}

TMethReg& TClassReg::AddProc(std::u16string MethName, std::u16string MethNameLoc,
                             int32_t ParamCount, TMethodHandler ExecuteProc) {
    return AddMethod(std::move(MethName), std::move(MethNameLoc), false, std::move(ExecuteProc),
                     ParamCount);
}

// AddFunc and AddProc both end here and differ only in IsFunction; note that the handler comes
// before the parameter count in this signature. Finish using the returned reference, for instance
// to add defaults, before adding another method, because growth of the list may move the entries.
TMethReg& TClassReg::AddMethod(std::u16string MethName, std::u16string MethNameLoc, bool IsFunction,
                               TMethodHandler ExecuteProc, int32_t ParamCount) {
    TMethReg& method = MethList.emplace_back();
    method.MethName = std::move(MethName);
    method.MethNameLoc = std::move(MethNameLoc);
    method.IsFunction = IsFunction;
    method.ParamCount = ParamCount;
    method.Execute = std::move(ExecuteProc);
    return method;
}

TPropReg& TClassReg::AddProp(std::u16string PropName, std::u16string PropNameLoc, bool IsReadable,
                             bool IsWritable, TPropHandler PropGetSet) {
    TPropReg& prop = PropList.emplace_back();
    prop.PropName = std::move(PropName);
    prop.PropNameLoc = std::move(PropNameLoc);
    prop.IsReadable = IsReadable;
    prop.IsWritable = IsWritable;
    prop.PropGetSet = std::move(PropGetSet);
    return prop;
}

namespace {

// The position of the first entry whose Russian or English name equals `name`; -1 if none.
template <typename Entry>
long FindByName(const std::vector<Entry>& list, std::u16string_view name,
                std::u16string Entry::*english, std::u16string Entry::*russian) {
    // Both names are tested entry by entry, so an earlier entry's English name wins over a later
    // entry's Russian one. The comparison is exact, including letter case.
    for (size_t i = 0; i < list.size(); ++i) {
        if (name == list[i].*russian || name == list[i].*english) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

long TClassReg::FindMethod(std::u16string_view name) const {
    return FindByName(MethList, name, &TMethReg::MethName, &TMethReg::MethNameLoc);
}

long TClassReg::FindProp(std::u16string_view name) const {
    return FindByName(PropList, name, &TPropReg::PropName, &TPropReg::PropNameLoc);
}

TClassReg& TClassRegList::RegisterClass(TUserClass userClass, std::u16string registerExtensionAs,
                                        std::u16string natApiClassName) {
    if (!classNames_.empty()) classNames_ += u'|';
    // Must come before the push_back below, which moves the name away. Registering "A" and then
    // "B" gives "A|B".
    classNames_ += natApiClassName;
    // Each class is held through its own pointer, so the reference returned stays valid when later
    // registrations grow the list.
    ClassList.push_back(std::make_unique<TClassReg>(
        std::move(userClass), std::move(registerExtensionAs), std::move(natApiClassName)));
    return *ClassList.back();
}

TClassReg* TClassRegList::Find(std::u16string_view natApiClassName) {
    for (auto& reg : ClassList) {
        if (reg->NatApiClassName == natApiClassName) return reg.get();
    }
    return nullptr;
}

TClassRegList& ClassRegistry() {
    // A local static is built on the first call, so static initialisers in different source files
    // can register classes whatever order they run in.
    static TClassRegList registry;
    return registry;
}
