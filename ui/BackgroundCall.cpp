#include "BackgroundCall.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ui {
namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

// Never destroyed: a call may still end while the program's statics go.
Running& Calls() {
    static auto* running = new Running;
    return *running;
}

}  // namespace

void StartBackgroundCall(std::function<void()> work) {
    Running& running = Calls();
    {
        const std::lock_guard lock(running.mutex);
        ++running.count;
    }
    std::thread([&running, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // The call's own code reports what it can; nothing is left to tell.
        }
        const std::lock_guard lock(running.mutex);
        --running.count;
        running.done.notify_all();
    }).detach();
}

bool WaitForBackgroundCalls(std::chrono::milliseconds limit) {
    Running& running = Calls();
    std::unique_lock lock(running.mutex);
    return running.done.wait_for(lock, limit, [&] { return running.count == 0; });
}

}  // namespace ui
