// The pacer on any sequence of sends, answers, refusals and probes: its gaps
// stay within their bounds, and a request that measures nothing never waits
// longer than one that does.

#include <cstdint>

#include "FuzzCheck.h"
#include "engine/RequestPacer.h"

namespace {

using net::RequestPacer;
using Duration = RequestPacer::Duration;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() { return static_cast<std::uint32_t>(byte()) << 8 | byte(); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

// Each step: an event byte, then what the event needs. Times are in
// microseconds up to 65 ms, round trips and clock steps up to 65 s.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    RequestPacer::Clock::time_point now{std::chrono::seconds(1000)};
    RequestPacer pacer(now);
    while (!input.empty()) {
        switch (input.byte() % 5) {
            case 0:
                pacer.sent(now, 1 + input.byte() % 2);
                break;
            case 1:
                pacer.lastSendFinished();
                break;
            case 2:
                pacer.sendDeferred(now);
                break;
            case 3: {
                const Duration roundTrip = std::chrono::milliseconds(input.word());
                const Duration spread = std::chrono::microseconds(input.word());
                pacer.probeSent(now);
                pacer.probeAnswered(now, roundTrip, spread, input.byte() & 1);
                break;
            }
            case 4:
                now += std::chrono::microseconds(input.word()) * (1 + input.byte() % 1000);
                break;
        }
        FUZZ_CHECK(pacer.gap() <= RequestPacer::kMaxGap);
        if (pacer.linkMeasured())
            FUZZ_CHECK(pacer.gap() >= RequestPacer::kMinGap);
        FUZZ_CHECK(pacer.untimedGap() >= RequestPacer::kMinUntimedGap);
        FUZZ_CHECK(pacer.untimedGap() <= pacer.gap());
        for (const int outstanding : {0, RequestPacer::kMaxOutstanding - 1}) {
            const auto timed = pacer.nextSendAt(outstanding);
            const auto untimed = pacer.nextSendAt(outstanding, true);
            FUZZ_CHECK(timed && untimed && *untimed <= *timed);
        }
        FUZZ_CHECK(!pacer.nextSendAt(RequestPacer::kMaxOutstanding, true));
    }
    return 0;
}
