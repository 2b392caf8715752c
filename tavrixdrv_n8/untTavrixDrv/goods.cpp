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

constexpr uint16_t kGoodsTable = 1;  // the files to reset: the goods table

bool IsLast(const std::u16string& packageStatus) {
    std::u16string upper = packageStatus;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    }
    return upper == u"LAST";
}

}  // namespace

// One package's records, made one after another in the same room as the library asks for
// them. A record that cannot be made ends the package; its failure waits until the records
// before it are settled, since the library asks for a record before the one ahead is answered.
struct T_TavrixLBSDrv::PackageRecords {
    PackageRecords(T_TavrixLBSDrv& d, const platform::XmlLazySelection& t) : driver(d), table(t) {}

    T_TavrixLBSDrv& driver;
    const platform::XmlLazySelection& table;
    size_t next = 0;
    platform::XmlElement record;
    TProduct product;
    PLURecordPacker packer;
    std::exception_ptr failure;
};

std::vector<uint8_t>& T_TavrixLBSDrv::PackRecord(const platform::XmlElement& record, size_t number,
                                                 TProduct& product, PLURecordPacker& packer) {
    const goods::ProductSettings settings{FPrefixWeight, FPrefixPiece, FNEtiket, FNBarcode,
                                          FPriceDelim};
    if (Current()) {
        product = goods::ProductFromCurrentRecord(record, number, settings);
    } else {
        goods::ReadProduct(record, number, settings, product);
    }
    std::vector<uint8_t>& bytes = packer.Pack(product, FPLUArticleSelect);
    bytes.push_back(static_cast<uint8_t>(bytes.size() & 0xFFu));
    CheckPLURecord(bytes, product.size);
    return bytes;
}

int32_t ZEL_API T_TavrixLBSDrv::NextRecord(void* context, const void** record, int32_t* size) {
    auto& r = *static_cast<PackageRecords*>(context);
    if (r.failure || r.next >= r.table.elements.size()) return 0;
    try {
        r.table.elements.Read(r.next, r.record);
        const std::vector<uint8_t>& bytes =
            r.driver.PackRecord(r.record, r.next + 1, r.product, r.packer);
        *record = bytes.data();
        *size = r.product.size + static_cast<int32_t>(plu::kHeadLength);
        ++r.next;
        return 1;
    } catch (...) {
        // Nothing may leave through the library.
        r.failure = std::current_exception();
        return 0;
    }
}

int32_t T_TavrixLBSDrv::SendRecords(PackageRecords& records, uint32_t& sent) {
    const void* record = nullptr;
    int32_t size = 0;
    if (FPortType == kEmulatorPortType) {
        while (NextRecord(&records, &record, &size) == 1) ++sent;
        return 0;
    }
    const ZelFunctions& zel = Zel().Functions();
    if (zel.Zel_SendPLUs) return zel.Zel_SendPLUs(CurrentDevice, &NextRecord, &records, &sent);
    // A library from before Zel_SendPLUs: one call a record.
    while (NextRecord(&records, &record, &size) == 1) {
        const int32_t result = zel.Zel_SendPLU(CurrentDevice, record, size);
        if (result != 0) return result;
        ++sent;
    }
    return 0;
}

void T_TavrixLBSDrv::ThrowSendFailure(const platform::XmlElement& record, size_t number) const {
    if (Current()) {
        const std::u16string* plu = record.Attribute(u"PLU");
        throw TV8Failure(u"Запись " + Decimal(static_cast<int64_t>(number)) +
                         (plu ? u" (PLU " + *plu + u")" : u"") + u" не передана на весы " +
                         ScaleAddress() + u": " + GetErrorText(FnError));
    }
    throw TV8Failure(GetErrorText(FnError) + u"\r" + record.Xml());
}

bool T_TavrixLBSDrv::DUploadGoods(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string deviceId = V8GetText(Params, ParamCount, 0);
    // The host's variant holds the table for the whole call: read there, not copied.
    std::u16string goodsTableCopy;
    const std::u16string_view goodsTable = V8GetTextView(Params, ParamCount, 1, goodsTableCopy);
    const std::u16string packageStatus = V8GetText(Params, ParamCount, 2);
    const std::u16string opening =
        u"UploadGoods {DeviceID=" + deviceId + u", PackageStatus=" + packageStatus;
    return HostMethod(RetValue, opening, LogEnd::Outcome, [&] {
        FnError = kNoCode;
        if (Current()) {
            // The session the DeviceID names, and a table that says what is wrong with it.
            CheckSession(deviceId);
            if (!LibraryLoaded()) throw TV8Failure(LibraryMissingText());
            if (packageStatus == u"first") _GlobalPLULoad = 0;
        } else {
            if (!LibraryLoaded()) throw TV8Failure(GetErrorText(kNoCode));
            CurrentDevice = goods::DeviceHandle(deviceId);
        }
        const platform::XmlLazySelection table =
            platform::SelectXmlElementsInPlace(goodsTable, u"/Table/Record");
        if (!table.parsed) Log(u"The goods table is not well-formed XML: " + table.error);
        Log(u"Found " + Decimal(static_cast<int64_t>(table.elements.size())) + u" items ");
        if (Current() && !table.parsed) {
            FnError = kInvalidArgument;
            throw TV8Failure(u"Таблица товаров — не правильный XML-документ: " + table.error);
        }
        if (Current() && table.elements.empty()) {
            FnError = kInvalidArgument;
            throw TV8Failure(u"В таблице товаров нет ни одной записи Record внутри Table");
        }
        if (table.elements.empty()) {
            throw TV8Failure(
                u"Loading error. XML structure error or missing parameters: "
                u"ChildNodes.NodeName=Table\r" +
                std::u16string(goodsTable));
        }
        PackageRecords records{*this, table};
        uint32_t sent = 0;
        const int32_t result = SendRecords(records, sent);
        _GlobalPLULoad += static_cast<int32_t>(sent);
        // The code of the last record that went to the library, as each record sets it.
        if (result != 0 || sent > 0) FnError = result;
        if (result != 0) {
            table.elements.Read(sent, records.record);
            ThrowSendFailure(records.record, sent + 1);
        }
        if (records.failure) std::rethrow_exception(records.failure);
        if (IsLast(packageStatus)) {
            Log(u"Successfully loaded " + Decimal(_GlobalPLULoad) + u" pieces");
        }
        return FnError == 0;
    });
}

bool T_TavrixLBSDrv::DClearGoods(V8Variant* RetValue, V8Variant* Params, long ParamCount) {
    const std::u16string deviceId = V8GetText(Params, ParamCount, 0);
    return HostMethod(RetValue, u"ClearGoods {DeviceID=" + deviceId, LogEnd::Outcome, [&] {
        // Outside the guard below: a DeviceID of no session leaves the session as it was.
        if (Current()) CheckSession(deviceId);
        FnError = kNoCode;
        try {
            CurrentDevice = goods::DeviceHandle(deviceId);
            if (FPortType == kEmulatorPortType) {
                FnError = 0;
            } else if (!LibraryLoaded()) {
                // Without the library there is nothing to call.
                throw TV8Failure(Current() ? LibraryMissingText() : GetErrorText(kNoCode));
            } else if (CurrentDevice != 0) {
                FnError = Zel().Functions().Zel_ResetFiles(CurrentDevice, kGoodsTable,
                                                           NotifyWindowHandle(), WM_ZEL_RESETFILES);
                if (FnError != 0) {
                    throw TV8Failure(
                        (Current() ? u"Таблица товаров весов " + ScaleAddress() + u" не очищена: "
                                   : u"ResetFiles in table[" + Decimal(kGoodsTable) + u"]: ") +
                        GetErrorText(FnError));
                }
            }
        } catch (const std::exception& failure) {
            // A failed clear ends the session.
            RecordFailure(failure);
            Disconnect();
            return false;
        }
        return FnError == 0;
    });
}
