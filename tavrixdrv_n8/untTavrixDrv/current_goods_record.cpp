// A Record of the current equipment library's goods table, read strictly: what does not convert
// is refused with the record, the attribute and the value, never sent as 0.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "decimal.h"
#include "goods_table.h"
#include "plu_record.h"
#include "strict_values.h"
#include "v8napi/failure.h"

namespace goods {
namespace {

// Turns one goods record into a TProduct or throws a failure that names the record.
// ProductFromCurrentRecord reads the attributes through a RecordReader, which checks numbers for
// range and texts for length before they are stored. Optional attributes fall back to defaults or
// to the caller's settings, and CompleteProduct gets the product last, with a settings copy that
// carries the record's own label format.
constexpr int64_t kMaxField32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxPrice = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinutesPerDay = 1440;
// 2147483647 / 1440 gives 1491308 days, the longest shelf life whose minutes still fit int32_t.
constexpr int64_t kMaxShelfLifeDays = std::numeric_limits<int32_t>::max() / kMinutesPerDay;
constexpr int64_t kMaxLabelFormat = 255;

// Holds a reference to the record, so it must not outlive it; the number is used for messages
// alone.
class RecordReader {
  public:
    RecordReader(const platform::XmlElement& record, size_t number)
        : record_(record), number_(number) {}

    const std::u16string& Required(const char16_t* name) const {
        return RequiredAttribute(record_, name, number_);
    }
    // Null means that the record has no such attribute, which callers answer with a default, not
    // an error.
    const std::u16string* Optional(const char16_t* name) const { return record_.Attribute(name); }

    // Being noreturn, it lets callers use the checked value right after the test without an else
    // branch.
    [[noreturn]] void Refuse(const char16_t* name, const std::u16string& value,
                             const std::u16string& why) const {
        throw TV8Failure(Which() + u": атрибут " + name + u" = «" + value + u"» — " + why);
    }

    uint32_t Field32(const char16_t* name) const {
        const std::u16string& text = Required(name);
        const std::optional<int64_t> value = strict::WholeNumber(text);
        if (!value || *value < 0 || *value > kMaxField32) {
            Refuse(name, text, u"не целое число от 0 до " + Decimal(kMaxField32));
        }
        return static_cast<uint32_t>(*value);
    }

    // Text that is too long is refused, not cut. The length is what CharacterCount gives, and name
    // only labels the message.
    std::u16string Text(const char16_t* name, const std::u16string& text) const {
        const size_t length = plu::CharacterCount(text);
        if (length > plu::kMaxTextLength) {
            throw TV8Failure(Which() + u": текст " + name + u" длиной " +
                             Decimal(static_cast<int64_t>(length)) +
                             u" знаков не помещается в запись весов (не больше " +
                             Decimal(static_cast<int64_t>(plu::kMaxTextLength)) + u" знаков)");
        }
        return text;
    }

  private:
    // "Запись 3 (PLU 17)": the record's place in the table and its PLU as the table gives it.
    std::u16string Which() const {
        std::u16string which = u"Запись " + Decimal(static_cast<int64_t>(number_));
        // The raw text is shown, as PLU may be missing or be the very attribute that is refused.
        if (const std::u16string* plu = record_.Attribute(u"PLU")) which += u" (PLU " + *plu + u")";
        return which;
    }

    const platform::XmlElement& record_;
    size_t number_;
};

}  // namespace

TProduct ProductFromCurrentRecord(const platform::XmlElement& record, size_t number,
                                  const ProductSettings& settings) {
    const RecordReader read(record, number);
    TProduct product;
    // Field32 allows the full unsigned range, so 4294967295 is stored as -1 with the same 32 bits.
    product.plu = static_cast<int32_t>(read.Field32(u"PLU"));
    product.name = read.Text(u"Name", read.Required(u"Name"));
    const std::u16string* description = read.Optional(u"Description");
    product.sostav = description ? read.Text(u"Description", *description) : std::u16string();
    product.code = static_cast<int32_t>(read.Field32(u"Code"));

    const std::u16string& priceText = read.Required(u"Price");
    // A priceDelim outside 0 to 3 counts as no decimals.
    const int32_t decimals =
        settings.priceDelim >= 0 && settings.priceDelim <= 3 ? settings.priceDelim : 0;
    // The result counts price units: with 2 decimals 12.50 is 1250, and the limit 2147483647
    // stands for 21474836.47.
    const std::optional<int64_t> price = strict::Amount(priceText, decimals, kMaxPrice);
    if (!price) {
        read.Refuse(u"Price", priceText,
                    u"не цена: ожидается число не меньше 0 из цифр с одним разделителем «.» или "
                    u"«,», не больше " +
                        Decimal(kMaxPrice) + u" в единицах цены (знаков после запятой: " +
                        Decimal(decimals) + u")");
    }
    product.price = static_cast<int32_t>(*price);

    int64_t shelfLifeDays = 0;
    if (const std::u16string* text = read.Optional(u"ShelfLife")) {
        const std::optional<int64_t> days = strict::WholeNumber(*text);
        if (!days || *days < 0 || *days > kMaxShelfLifeDays) {
            read.Refuse(u"ShelfLife", *text,
                        u"не целое число дней от 0 до " + Decimal(kMaxShelfLifeDays));
        }
        shelfLifeDays = *days;
    }
    // 3 days become 4320 minutes; the check against kMaxShelfLifeDays keeps the product within
    // int32_t. A record without ShelfLife gets 0.
    product.dategoden = static_cast<int32_t>(shelfLifeDays * kMinutesPerDay);

    // Goods count as sold by weight unless the record says otherwise.
    bool weighed = true;
    if (const std::u16string* text = read.Optional(u"IsWeightGoods")) {
        const std::optional<bool> flag = strict::Boolean(*text);
        if (!flag) read.Refuse(u"IsWeightGoods", *text, u"не логическое значение (true или false)");
        weighed = *flag;
    }

    // A copy, because settings belongs to the caller and the record's format must apply to this
    // product alone.
    ProductSettings own = settings;
    if (const std::u16string* text = read.Optional(u"LabelFormat")) {
        const std::optional<int64_t> format = strict::WholeNumber(*text);
        // Empty or 0: the library has no format of its own for the record.
        const bool none =
            text->find_first_not_of(u" \t") == std::u16string::npos || (format && *format == 0);
        // "7" sets etiket to 7, "0" or blanks keep the etiket of settings, and "300" is refused.
        if (!none) {
            if (!format || *format < 1 || *format > kMaxLabelFormat) {
                read.Refuse(u"LabelFormat", *text, u"не номер формата этикетки (от 1 до 255)");
            }
            own.etiket = static_cast<int32_t>(*format);
        }
    }
    // ButtonNumber, AdditionalPrices and WeightPieceOfGoods have no field in the record.
    CompleteProduct(product, weighed, own);
    return product;
}

}  // namespace goods
