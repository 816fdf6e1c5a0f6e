#pragma once

// Several requests per server: what their times add up to. One late or lucky
// packet must not decide a server's place, so a server is ranked by the
// median of its answered times, and one that lost more than a fifth of its
// requests is not ranked at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nameserver {

inline constexpr int kMinRounds = 1;
inline constexpr int kMaxRounds = 10;
// A server's own requests go at least this far apart, so that one burst of
// jitter on the way cannot hit them all.
inline constexpr std::chrono::milliseconds kRoundSpacing{100};

// Rounds that stop when the ranking is clear (RoundsRace.h), instead of a
// fixed count.
inline constexpr int kAutoRounds = 0;

// The stored number of rounds: 1 to 10, or "auto" in any letter case for
// kAutoRounds; nothing (or an empty value) is `unset`, anything else 1.
int RoundsFromSetting(std::string_view text, int unset = kMinRounds);
// The stored word for `rounds`.
std::string RoundsSetting(int rounds);

struct RoundsSummary {
    enum class Verdict {
        Ranked,      // few enough lost: ranked by its median
        Unreliable,  // answered, but lost more than a fifth
        NoAnswer,    // nothing answered
    };
    Verdict verdict = Verdict::NoAnswer;
    std::uint32_t medianMs = 0;  // the lower middle one for an even count
    std::uint32_t minMs = 0;
    std::uint32_t maxMs = 0;
    int lost = 0;
    int rounds = 0;
};

// Whether losing `lost` of `rounds` requests still lets a server be ranked:
// no more than a fifth (none of 3, one of 5, two of 10).
constexpr bool LossAcceptable(int lost, int rounds) {
    return 5 * lost <= rounds;
}

// `times` holds one element per request: its round trip in ms, or nothing
// when it got no answer.
RoundsSummary Summarize(std::span<const std::optional<std::uint32_t>> times);

}  // namespace nameserver
