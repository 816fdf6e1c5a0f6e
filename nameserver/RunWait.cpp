/*
 * Both waits run on the caller's thread and alternate one short blocking step with
 * view.keepResponsive(), until a reply or an exception ends the wait or the span is over.
 */
#include "RunWait.h"

#include <algorithm>
#include <thread>

namespace nameserver {

net::ReplyStatus NextResult(net::RequestClient& client, TestRunView& view) {
    try {
        for (;;) {
            if (const auto reply = client.nextReply(kWaitSlice))
                return *reply;
            view.keepResponsive();
        }
    } catch (const std::exception&) {
        return net::ReplyStatus{net::ReplyKind::OtherError, 0};
    }
}

void WaitResponsive(std::chrono::milliseconds span, TestRunView& view) {
    const auto until = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
        // The last sleep is cut to what is left.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kWaitSlice, until - now));
        view.keepResponsive();
    }
}

}  // namespace nameserver
