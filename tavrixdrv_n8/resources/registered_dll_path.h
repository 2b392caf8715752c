// Where the registry says the scale library lies, as the add-in and tavrix-scale both read it.
#pragma once

#include <string>

namespace Resource {

struct RegisteredDLLPath {
    std::u16string path;   // a prefix; empty when neither root names one
    bool notText = false;  // the value found is there but is no text
};

// The user's DLLPath, else the machine's, which an installer run by an administrator (or the
// Debian package's registry file) writes for every user.
RegisteredDLLPath ReadRegisteredDLLPath();

}  // namespace Resource
