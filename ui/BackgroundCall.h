#pragma once

// Calls to the system's services run on threads of their own, so that a
// hung daemon never blocks a window. A window does not wait for them when
// it closes; the program waits before it ends, since the bus library they
// use is torn down with the program.

#include <chrono>
#include <functional>

namespace ui {

// Runs `work` on a thread of its own; an exception it lets through ends
// only that call.
void StartBackgroundCall(std::function<void()> work);

// Waits until every call started has returned, `limit` at most; true when
// none is left.
bool WaitForBackgroundCalls(std::chrono::milliseconds limit);

}  // namespace ui
