// Where v8host's tests find the fixture add-in and the v8host program: beside the test program.
#pragma once

#include <string>

namespace v8host_test {

std::u16string FixturePath();
std::u16string ToolPath();

}  // namespace v8host_test
