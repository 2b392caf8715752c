// A selection's elements all at once or one at a time, from the other form: each platform's
// parser makes one form, and these give the other.
#pragma once

#include "platform/xml_document.h"

namespace platform::xml {

// Every element made, in order.
XmlSelection AllElements(const XmlLazySelection& selection);

// The elements already made, handed out one at a time.
XmlLazySelection HeldElements(XmlSelection selection);

}  // namespace platform::xml
