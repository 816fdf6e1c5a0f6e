/*
 * Converts the rounds setting from and to text, and condenses one server's round times, where an
 * empty time is a lost round, into median, range, loss and verdict.
 */
#include "Rounds.h"

#include <algorithm>
#include <string>

#include "stage.h"

namespace nameserver {

int RoundsFromSetting(std::string_view text, int unset) {
    if (text.empty())
        return unset;
    if (stage::FoldCase(std::string(text)) == "auto")
        return kAutoRounds;
    const auto parsed = stage::ParseInteger(std::string(text));
    // A number out of range is not clamped to the nearer limit: one above kMaxRounds gives
    // kMinRounds, as unreadable text does.
    if (!parsed.ok() || parsed.value < kMinRounds || parsed.value > kMaxRounds)
        return kMinRounds;
    return parsed.value;
}

std::string RoundsSetting(int rounds) {
    return rounds == kAutoRounds ? "auto" : std::to_string(rounds);
}

RoundsSummary Summarize(std::span<const std::optional<std::uint32_t>> times) {
    RoundsSummary summary;
    summary.rounds = static_cast<int>(times.size());
    std::vector<std::uint32_t> answered;
    for (const auto& time : times) {
        if (time)
            answered.push_back(*time);
    }
    summary.lost = summary.rounds - static_cast<int>(answered.size());
    // Leaves the times and the verdict at their defaults; the index below would wrap around with
    // no answers.
    if (answered.empty())
        return summary;
    std::sort(answered.begin(), answered.end());
    // The lower middle for an even count, so the median is a time really measured: 10, 20, 30, 40
    // gives index 1, thus 20.
    summary.medianMs = answered[(answered.size() - 1) / 2];
    summary.minMs = answered.front();
    summary.maxMs = answered.back();
    summary.verdict = LossAcceptable(summary.lost, summary.rounds)
                          ? RoundsSummary::Verdict::Ranked
                          : RoundsSummary::Verdict::Unreliable;
    return summary;
}

}  // namespace nameserver
