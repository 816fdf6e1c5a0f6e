#pragma once

// The clock the kernel stamps received packets with (CLOCK_REALTIME), so that
// a send time taken here and a receive stamp can be subtracted. That clock
// can be stepped (NTP, the user); WallClockOffset lets a caller see a step.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace net {

// Moves the wall clock as this program sees it, as a step of the system's
// clock would, for tests; the kernel's own stamps stay where they are.
inline std::atomic<std::int64_t>& WallClockShiftForTesting() {
    static std::atomic<std::int64_t> shiftNs{0};
    return shiftNs;
}

inline timespec RealNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (const std::int64_t shift = WallClockShiftForTesting().load(std::memory_order_relaxed)) {
        const std::int64_t ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec + shift;
        now = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    return now;
}

// The wall clock's lead over the steady clock now, in nanoseconds: it
// changes only when the wall clock is stepped or slewed.
inline std::int64_t WallClockOffset() {
    const timespec real = RealNow();
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    return real.tv_sec * 1'000'000'000LL + real.tv_nsec -
           std::chrono::duration_cast<std::chrono::nanoseconds>(steady).count();
}

inline std::chrono::nanoseconds Between(const timespec& from, const timespec& to) {
    return std::chrono::nanoseconds((to.tv_sec - from.tv_sec) * 1'000'000'000LL +
                                    (to.tv_nsec - from.tv_nsec));
}

// The clock read just before a send gives way to the kernel's stamp of the
// send's departure, which comes after it and, unless the wall clock was
// stepped meanwhile, within moments; any other stamp is not this send's.
inline void TakeDeparture(timespec& sentAt, const timespec& departed) {
    const auto after = Between(sentAt, departed);
    if (after.count() >= 0 && after < std::chrono::seconds(1))
        sentAt = departed;
}

}  // namespace net
