/*
 * Running totals, never reset here, give the ratio.
 */
#include "ReplySizes.h"

#include <algorithm>

namespace net {

void ReplySizes::note(bool dnssecOk, std::size_t bytes) {
    if (dnssecOk) {
        largestDnssec_ = std::max(largestDnssec_, bytes);
    } else {
        plainBytes_ += bytes;
        ++plainReplies_;
    }
}

double ReplySizes::dnssecWeight() const {
    // Also keeps the division below from a zero count.
    if (plainReplies_ == 0 || largestDnssec_ == 0)
        return kDnssecPrior;
    const double plain = static_cast<double>(plainBytes_) / static_cast<double>(plainReplies_);
    // Plain replies averaging 100 bytes and a largest of 450 give 4.5.
    return std::max(1.0, static_cast<double>(largestDnssec_) / plain);
}

}  // namespace net
