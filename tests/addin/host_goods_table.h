// Goods tables as the host sends them, for the tests that upload goods.
#pragma once

#include <string>
#include <vector>

#include "platform/unicode.h"

namespace goodstable {

// A Record element with the seven attributes, written as they are (escape them yourself).
inline std::u16string Record(const std::u16string& plu, const std::u16string& name,
                             const std::u16string& description, const std::u16string& code,
                             const std::u16string& price, const std::u16string& shelfLife,
                             const std::u16string& weighed) {
    return u"<Record PLU=\"" + plu + u"\" Name=\"" + name + u"\" Description=\"" + description +
           u"\" Code=\"" + code + u"\" Price=\"" + price + u"\" ShelfLife=\"" + shelfLife +
           u"\" IsWeightGoods=\"" + weighed + u"\"/>";
}

// Piece goods number n: PLU and code n, named "Товар n", price 1.
inline std::u16string Simple(int n) {
    const std::u16string text = platform::FromUtf8(std::to_string(n));
    return Record(text, u"Товар " + text, u"", text, u"1", u"1", u"false");
}

inline std::u16string Table(const std::vector<std::u16string>& records) {
    std::u16string table = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Table>";
    for (const std::u16string& record : records) table += record;
    return table + u"</Table>";
}

}  // namespace goodstable
