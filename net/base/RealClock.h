#pragma once

// The clock the kernel stamps received packets with (CLOCK_REALTIME), so that
// a send time taken here and a receive stamp can be subtracted.

#include <time.h>

#include <chrono>
#include <cstdint>

namespace net {

inline timespec RealNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

inline std::chrono::nanoseconds Between(const timespec& from, const timespec& to) {
    return std::chrono::nanoseconds((to.tv_sec - from.tv_sec) * 1'000'000'000LL +
                                    (to.tv_nsec - from.tv_nsec));
}

}  // namespace net
