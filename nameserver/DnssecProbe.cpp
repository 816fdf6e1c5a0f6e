/*
 * Sends the DNSSEC test questions for a run's resolvers and turns the answers into findings.
 * Resolvers gather in waiting_ until no timed request is left to send, then move to asked_ as
 * their first questions are queued; finish() reads the answers, repeats lost questions and goes on
 * to later pairs. Answers are matched to resolvers purely by order, so asked_ must keep the order
 * of queuing.
 */
#include "DnssecProbe.h"

#include "RunWait.h"

namespace nameserver {

// The pairs, client and view are held by reference as well, so they too must outlive the probe.
DnssecProbe::DnssecProbe(const std::vector<DnssecPair>& pairs, net::RequestClient& client,
                         TestRunView& view, std::vector<DnssecFinding>& findings)
    : pairs_(pairs), client_(client), view_(view), findings_(findings) {}

// finish() reads three results per call, in this order; a change here needs the same change there.
void DnssecProbe::ask(const Resolver& resolver, const DnssecPair& pair) {
    constexpr net::QuestionFlags kDnssecOk{.dnssecOk = true};
    constexpr net::QuestionFlags kUnchecked{.dnssecOk = true, .checkingDisabled = true};
    constexpr auto kUntimed = net::Timing::Untimed;
    client_.queueQuestion(resolver.target, pair.signedName, kDnssecOk, kUntimed);
    client_.queueQuestion(resolver.target, pair.bogusName, kDnssecOk, kUntimed);
    client_.queueQuestion(resolver.target, pair.bogusName, kUnchecked, kUntimed);
}

void DnssecProbe::take(std::size_t place, std::string target) {
    // Settled before anything is queued, because askWaiting() takes pairs_.front(), which needs a
    // non-empty list.
    if (pairs_.empty()) {
        findings_[place].verdict = DnssecVerdict::Unknown;
        return;
    }
    waiting_.push_back({place, std::move(target)});
    // The questions' replies are larger than the timed ones': they wait
    // until the last timed request is out, so that none of them queues
    // behind a DNSSEC reply on a slow link.
    if (!client_.timedRequestsWaiting())
        askWaiting();
}

void DnssecProbe::askWaiting() {
    for (Resolver& resolver : waiting_) {
        asked_.push_back(std::move(resolver));
        ask(asked_.back(), pairs_.front());
    }
    waiting_.clear();
}

namespace {

bool AnyTimedOut(std::initializer_list<const net::ReplyStatus*> replies) {
    for (const net::ReplyStatus* reply : replies) {
        if (reply->kind == net::ReplyKind::TimedOut)
            return true;
    }
    return false;
}

}  // namespace

void DnssecProbe::finish() {
    // Catches resolvers still waiting because no take() came after the last timed request went
    // out.
    askWaiting();
    std::vector<Resolver> open = std::move(asked_);
    asked_.clear();
    for (std::size_t p = 0; p < pairs_.size() && !open.empty(); ++p) {
        // The first pair is already queued; asking it again would add answers that shift the
        // matching.
        if (p > 0) {
            for (const Resolver& resolver : open)
                ask(resolver, pairs_[p]);
        }
        // A question lost on the way is asked once more before its pair
        // gives no verdict: a busy link drops one now and then.
        std::vector<Resolver> nextPair;
        // If A and B are open and B loses a reply, the first pass reads six results and asks B
        // again, the second reads three. A timeout no longer counts then, so B ends with a finding
        // or in nextPair. Unknown is final too: only a signed name without an address leads to the
        // next pair.
        for (int attempt = 0; attempt < 2 && !open.empty(); ++attempt) {
            std::vector<Resolver> again;
            for (Resolver& resolver : open) {
                // Separate statements fix the reading order; as arguments of one call they could
                // be evaluated in any order.
                const net::ReplyStatus signedReply = NextResult(client_, view_);
                const net::ReplyStatus bogusReply = NextResult(client_, view_);
                const net::ReplyStatus uncheckedReply = NextResult(client_, view_);
                auto finding = JudgeDnssecPair(signedReply, bogusReply, uncheckedReply);
                // A verdict that already stands is not asked again over a lost reply it did not
                // need.
                const bool settled = finding && finding->verdict != DnssecVerdict::Unknown;
                if (attempt == 0 && !settled &&
                    AnyTimedOut({&signedReply, &bogusReply, &uncheckedReply}))
                    again.push_back(std::move(resolver));
                else if (finding)
                    findings_[resolver.place] = std::move(*finding);
                else
                    nextPair.push_back(std::move(resolver));
            }
            for (const Resolver& resolver : again)
                ask(resolver, pairs_[p]);
            open = std::move(again);
        }
        open = std::move(nextPair);
    }
    for (const Resolver& resolver : open)
        findings_[resolver.place].verdict = DnssecVerdict::Unknown;
}

}  // namespace nameserver
