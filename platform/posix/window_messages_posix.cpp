/*
 * Answers for a platform without window messages: posts fail, sends return 0 without calling the
 * condition, and no handle counts as a window.
 */
#include "platform/window_messages.h"

namespace platform {

bool PostWindowMessage(uintptr_t, uint32_t, uintptr_t, intptr_t) {
    return false;
}

intptr_t SendWindowMessage(uintptr_t, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

intptr_t SendWindowMessageUnless(uintptr_t, uint32_t, uintptr_t, intptr_t,
                                 std::shared_ptr<const void>, const std::function<bool()>&) {
    return 0;
}

bool IsWindowValid(uintptr_t) {
    return false;
}

}  // namespace platform
