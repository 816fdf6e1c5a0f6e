#pragma once

// Rounds that stop when the answer is clear. Round one asks every server;
// each later round asks again only the servers that could still be DNS1 or
// DNS2, until the two are settled or the rounds run out. This is successive
// elimination from the best-arm literature on medians, which suit round
// trips with their heavy tails: each server's median gets an interval whose
// width comes from a robust spread, pooled across servers while each has
// few samples of its own. A server whose interval lies wholly above the top
// two's cannot be one of them and is asked no more.
//
// Everything here is a function of the times alone, so that the same
// replies always give the same rounds and the same statement.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nameserver {

// A server's request times, in ms, or nothing for a request that got no
// answer that counts. Most servers of a long list are asked once, so one
// time is kept in place and only more go to the heap: a list of 65,535
// servers keeps no 65,535 small blocks for them.
class RaceTimes {
public:
    using value_type = std::optional<std::uint32_t>;

    RaceTimes() {}
    RaceTimes(std::initializer_list<value_type> times);
    RaceTimes(const RaceTimes& other);
    RaceTimes(RaceTimes&& other) noexcept;
    RaceTimes& operator=(RaceTimes other) noexcept;
    ~RaceTimes();

    void push_back(value_type time);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const value_type* begin() const { return data(); }
    const value_type* end() const { return data() + size_; }
    const value_type& operator[](std::size_t i) const { return data()[i]; }
    operator std::span<const value_type>() const { return {data(), size_}; }

private:
    const value_type* data() const { return capacity_ > 1 ? storage_.many : &storage_.one; }
    value_type* data() { return capacity_ > 1 ? storage_.many : &storage_.one; }

    // Either member is trivially copyable, and so is the union: it moves
    // and swaps as plain bytes.
    union Storage {
        value_type one;
        value_type* many;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 1;  // 1: the time in place; more: on the heap
    Storage storage_{.one = std::nullopt};
};

// A server's requests so far, for the race.
struct RaceEntry {
    // Who the server is: entries with the same key are one server (the same
    // address written two ways), so DNS2 is never DNS1 again. The text is
    // the caller's and outlives the race (mostly the entry's own text).
    std::string_view key;
    // One element per request.
    RaceTimes times;
    // Whether the server's replies can rank it at all (a server that
    // redirects or refuses never ranks, however fast).
    bool eligible = true;
    // The race is done with the server: it is asked no more, and its
    // replies are final (see SettleEntries).
    bool settled = false;
};

// Where a server's median lies, with the race's confidence.
struct MedianInterval {
    double median = 0;
    double halfWidth = 0;
    int samples = 0;  // answered requests
    double lower() const { return median - halfWidth; }
    double upper() const { return median + halfWidth; }
};

// The interval of every entry's median; an entry without an answer gets
// none.
std::vector<std::optional<MedianInterval>> MedianIntervals(const std::vector<RaceEntry>& entries);

// DNS1 and DNS2 among the entries that rank now (answered, few enough
// lost): the fastest median, and the fastest whose key differs from it;
// ties go to the earlier entry.
struct TopTwo {
    std::optional<std::size_t> first, second;
};
TopTwo RankTopTwo(const std::vector<RaceEntry>& entries);

// The most servers a later round asks beside the top two: the challengers
// with the lowest lower bounds go first.
inline constexpr std::size_t kMaxChallengers = 24;

// The entries to ask in the next round, in entry order; empty when the top
// two are settled: apart from each other and from every other server, or
// too close to tell apart within the times' resolution.
std::vector<std::size_t> StillOpen(const std::vector<RaceEntry>& entries);

// Marks the entries the race is done with for good and returns them, in
// entry order: those that can no longer rank (silent after their second
// chance, refusing, redirecting, or too often lost), those asked the most
// rounds, and those whose median lies so far beyond the top two's bound
// that no later round could bring them back. A settled entry is never
// asked again, so its line can be written at once. The entries of
// `awaitingRetry` (silent in round one, to be asked once more; in entry
// order) stay open.
std::vector<std::size_t> SettleEntries(std::vector<RaceEntry>& entries,
                                       std::span<const std::size_t> awaitingRetry = {});

// How long a second request to a server that was silent in round one needs
// to wait: only an answer faster than the top two's upper bound could make
// it DNS1 or DNS2; `timeoutMs` at most.
int RetryWaitMs(const std::vector<RaceEntry>& entries, int timeoutMs);

// How sure the ranking of DNS1 over DNS2 is.
struct Confidence {
    bool tied = false;
    int withinMs = 0;             // tied: the gap is at most this; else the ± of the margin
    std::optional<int> marginMs;  // separated: by how much DNS1 is faster
    int indistinguishable = 0;    // other servers that cannot be told from the two
    // Their places among the race's entries (a server listed twice has two),
    // and, once the run has named them, their entries' texts.
    std::vector<std::size_t> indistinguishableEntries;
    std::vector<std::string> indistinguishableTexts;
    int roundsUsed = 0;     // the most requests any server got
    std::string statement;  // the transcript's line
};

// The statement for `dns1` and `dns2` (entry indices); nothing when no
// server got more than one request, so that the times tell no spread.
std::optional<Confidence> StateConfidence(const std::vector<RaceEntry>& entries, std::size_t dns1,
                                          std::size_t dns2);

}  // namespace nameserver
