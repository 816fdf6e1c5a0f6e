#pragma once

// How much longer a DNSSEC answer keeps a slow link busy than a plain one:
// the sizes of the replies a run has seen, plain ones for their mean and
// DNSSEC ones (asked with DO) for the largest, as the pacer weighs an
// untimed question by them.

#include <cstddef>
#include <cstdint>

namespace net {

class ReplySizes {
public:
    // Before any DNSSEC answer has come, one counts as this many plain ones,
    // as signatures make it.
    static constexpr double kDnssecPrior = 4;

    void note(bool dnssecOk, std::size_t bytes);
    // A DNSSEC answer's size against a plain one's, at least 1.
    double dnssecWeight() const;

private:
    std::uint64_t plainBytes_ = 0;  // all plain replies, for their mean
    std::uint64_t plainReplies_ = 0;
    std::size_t largestDnssec_ = 0;
};

}  // namespace net
