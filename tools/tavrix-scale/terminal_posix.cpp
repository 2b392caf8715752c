/*
 * Asks isatty about the descriptor behind the stream.
 */
#include <unistd.h>

#include "terminal.h"

namespace tavrixscale {

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

}  // namespace tavrixscale
