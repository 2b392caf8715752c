// Whether an output stream is a terminal (a person watching), where progress is drawn as a bar.
#pragma once

#include <cstdio>

namespace tavrixscale {

bool IsTerminal(std::FILE* stream);

}  // namespace tavrixscale
