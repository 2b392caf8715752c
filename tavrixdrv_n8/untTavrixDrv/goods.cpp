// Uploading the goods table to the scale and clearing the scale's goods.
#include <exception>
#include <string>
#include <vector>

#include "TavrixDrv.h"
#include "decimal.h"
#include "goods_table.h"
#include "platform/xml_document.h"
#include "plu_record.h"
#include "v8napi/failure.h"

namespace {

constexpr int32_t kEmulatorPortType = 9;
// The driver's code for a failure that has no code of its own.
constexpr int32_t kNoCode = -99;
// Its code for a failure inside the driver itself.
constexpr int32_t kInternal = -98;
constexpr uint16_t kGoodsTable = 1;  // the files to reset: the goods table

// A text argument in either of the host's kinds; empty when the host passed fewer arguments.
std::u16string ArgumentText(const V8Variant* params, long count, long index) {
    if (index >= count) return {};
    return V8GetText(params[index]);
}

bool IsLast(const std::u16string& packageStatus) {
    std::u16string upper = packageStatus;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    }
    return upper == u"LAST";
}

}  // namespace

void T_TavrixLBSDrv::UploadRecord(const platform::XmlElement& record, size_t number) {
    const goods::ProductSettings settings{FPrefixWeight, FPrefixPiece, FNEtiket, FNBarcode,
                                          FPriceDelim};
    const TProduct product = goods::ProductFromRecord(record, number, settings);
    std::vector<uint8_t> bytes = PackPLURecord(product, FPLUArticleSelect);
    bytes.push_back(static_cast<uint8_t>(bytes.size() & 0xFFu));
    CheckPLURecord(bytes, product.size);
    if (FPortType == kEmulatorPortType) {
        FnError = 0;
    } else {
        FnError = Zel().Functions().Zel_SendPLU(
            CurrentDevice, bytes.data(), product.size + static_cast<int32_t>(plu::kHeadLength));
    }
    if (FnError != 0) throw TV8Failure(GetErrorText(FnError) + u"\r" + record.Xml());
    ++_GlobalPLULoad;
}

bool T_TavrixLBSDrv::DUploadGoods(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    bool uploaded = false;
    try {
        const std::u16string deviceId = ArgumentText(Params, ParamCount, 0);
        const std::u16string goodsTable = ArgumentText(Params, ParamCount, 1);
        const std::u16string packageStatus = ArgumentText(Params, ParamCount, 2);
        Log(u"UploadGoods {DeviceID=" + deviceId + u", PackageStatus=" + packageStatus);
        FnError = kNoCode;
        try {
            if (!LibraryLoaded()) throw TV8Failure(GetErrorText(kNoCode));
            CurrentDevice = goods::DeviceHandle(deviceId);
            const platform::XmlSelection table =
                platform::SelectXmlElements(goodsTable, u"/Table/Record");
            if (!table.parsed) Log(u"The goods table is not well-formed XML: " + table.error);
            Log(u"Found " + Decimal(static_cast<int64_t>(table.elements.size())) + u" items ");
            if (table.elements.empty()) {
                throw TV8Failure(
                    u"Loading error. XML structure error or missing parameters: "
                    u"ChildNodes.NodeName=Table\r" +
                    goodsTable);
            }
            for (size_t i = 0; i < table.elements.size(); ++i) {
                UploadRecord(table.elements[i], i + 1);
            }
            if (IsLast(packageStatus)) {
                Log(u"Successfully loaded " + Decimal(_GlobalPLULoad) + u" pieces");
            }
            uploaded = FnError == 0;
        } catch (const TV8Failure& failure) {
            FErrorDescription = failure.message();
            Log(FErrorDescription);
        } catch (const std::exception&) {
            // Out of memory or the like: the driver's own internal failure.
            FErrorDescription = GetErrorText(kInternal);
            Log(FErrorDescription);
        }
        // A failure without a code of its own (a record the driver refused) must not leave the
        // 0 of the record before it for GetLastError.
        if (!uploaded && FnError == 0) FnError = kNoCode;
    } catch (...) {
        // Nothing may reach the host; whatever failed here has no text of its own.
        uploaded = false;
    }
    V8SetBool(RetValue, uploaded);
    Log(uploaded ? u"True}" : u"False}");
    return true;
}

bool T_TavrixLBSDrv::DClearGoods(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    bool cleared = false;
    try {
        const std::u16string deviceId = ArgumentText(Params, ParamCount, 0);
        Log(u"ClearGoods {DeviceID=" + deviceId);
        FnError = kNoCode;
        bool failed = false;
        try {
            CurrentDevice = goods::DeviceHandle(deviceId);
            if (FPortType == kEmulatorPortType) {
                FnError = 0;
            } else if (!LibraryLoaded()) {
                // Without the library there is nothing to call.
                throw TV8Failure(GetErrorText(kNoCode));
            } else if (CurrentDevice != 0) {
                FnError = Zel().Functions().Zel_ResetFiles(CurrentDevice, kGoodsTable,
                                                           NotifyWindowHandle(), WM_ZEL_RESETFILES);
                if (FnError != 0) {
                    throw TV8Failure(u"ResetFiles in table[" + Decimal(kGoodsTable) + u"]: " +
                                     GetErrorText(FnError));
                }
            }
            cleared = FnError == 0;
        } catch (const TV8Failure& failure) {
            FErrorDescription = failure.message();
            Log(FErrorDescription);
            failed = true;
        } catch (const std::exception&) {
            FErrorDescription = GetErrorText(kInternal);
            Log(FErrorDescription);
            failed = true;
        }
        if (failed) Disconnect();
    } catch (...) {
        cleared = false;
    }
    V8SetBool(RetValue, cleared);
    Log(cleared ? u"True}" : u"False}");
    return true;
}
