#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/shared_library.h"
#include "platform/unicode.h"

namespace platform {

SharedLibrary::SharedLibrary(const std::u16string& path) {
    std::string file = ToUtf8(path);
    if (file.empty()) return;
    // dlopen searches the library path for a name without a slash; we want that very file.
    if (file.find('/') == std::string::npos) file = "./" + file;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

std::u16string ZelLibraryFileName() {
    return u"libzel.so";
}

std::u16string ModuleDirectory(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
    // The main program's entry has no name of its own (dli_fname is then argv[0], which may be
    // relative to a directory we have since left), so ask the kernel instead.
    const bool mainProgram = map && (!map->l_name || !*map->l_name);
    const char* file = mainProgram ? "/proc/self/exe" : info.dli_fname;
    if (!file || !*file) return {};
    std::unique_ptr<char, decltype(&free)> real(realpath(file, nullptr), &free);
    if (!real) return {};
    std::string dir(real.get());
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return {};
    dir.resize(slash + 1);
    return FromUtf8(dir);
}

}  // namespace platform
