// Checks that code meant for one thread (the main thread, a backend's own thread) runs there, as
// Qt's Q_ASSERT_X on a thread does.
#pragma once

#include "platform/Dispatch.h"

#include <functional>
#include <source_location>
#include <string_view>

namespace velmora::ThreadCheck {

// Told where a violation happened. Without one, a debug build aborts there and a release build
// goes on; tests install one that fails the test.
using ViolationHandler = std::function<void(std::string_view where)>;
void setViolationHandler(ViolationHandler handler);

// Reports a violation unless the calling code runs on the main thread of `dispatch`.
void expectMainThread(const Dispatch& dispatch, std::source_location where = std::source_location::current());
// Reports a violation unless `isOwningThread`: the caller's answer to whether it runs on the
// thread that owns what it touches.
void expectOwningThread(bool isOwningThread, std::source_location where = std::source_location::current());

} // namespace velmora::ThreadCheck
