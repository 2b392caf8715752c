// Linux only: a test line whose pseudo terminal the registry file names `registryName`.
#pragma once

#include <memory>
#include <string>

#include "serial_line.h"

namespace serialtest {

std::unique_ptr<TestLine> OpenPtyLine(const std::string& registryName, std::string* why);

}  // namespace serialtest
