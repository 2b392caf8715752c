// The reader that builds pugixml's tree, for any document: what SelectXmlElementsLazily answers
// when the flat reader leaves a text to it, and what that reader's answers are checked against.
#pragma once

#include <string_view>

#include "platform/xml_document.h"

namespace platform::xml {

// As SelectXmlElementsLazily, always through the tree. Never throws.
XmlLazySelection SelectWithTree(std::u16string_view document, std::u16string_view path);

}  // namespace platform::xml
