/*
 * Asks the C runtime whether the stream's descriptor is a character device.
 */
#include <io.h>

#include "terminal.h"

namespace tavrixscale {

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

}  // namespace tavrixscale
