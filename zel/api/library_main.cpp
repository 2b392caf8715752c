// What the library does when it is loaded and unloaded.
#include "api/lib_log.h"

namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
class CLibraryLifetime {
  public:
    CLibraryLifetime() {
        // The application starts with the log off until a caller names a file.
        SetLibLogPath(nullptr);
    }
};

const CLibraryLifetime kLibraryLifetime;

}  // namespace
