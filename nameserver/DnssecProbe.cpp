#include "DnssecProbe.h"

#include "RunWait.h"

namespace nameserver {

DnssecProbe::DnssecProbe(const std::vector<DnssecPair>& pairs, net::RequestClient& client,
                         TestRunView& view, std::vector<DnssecFinding>& findings)
    : pairs_(pairs), client_(client), view_(view), findings_(findings) {}

void DnssecProbe::ask(const Resolver& resolver, const DnssecPair& pair) {
    constexpr net::QuestionFlags kDnssecOk{.dnssecOk = true};
    constexpr net::QuestionFlags kUnchecked{.dnssecOk = true, .checkingDisabled = true};
    constexpr auto kUntimed = net::Timing::Untimed;
    client_.queueQuestion(resolver.target, pair.signedName, kDnssecOk, kUntimed);
    client_.queueQuestion(resolver.target, pair.bogusName, kDnssecOk, kUntimed);
    client_.queueQuestion(resolver.target, pair.bogusName, kUnchecked, kUntimed);
}

void DnssecProbe::take(std::size_t place, std::string target) {
    if (pairs_.empty()) {
        findings_[place].verdict = DnssecVerdict::Unknown;
        return;
    }
    asked_.push_back({place, std::move(target)});
    ask(asked_.back(), pairs_.front());
}

void DnssecProbe::finish() {
    std::vector<Resolver> open = std::move(asked_);
    asked_.clear();
    for (std::size_t p = 0; p < pairs_.size() && !open.empty(); ++p) {
        if (p > 0) {
            for (const Resolver& resolver : open)
                ask(resolver, pairs_[p]);
        }
        std::vector<Resolver> stillOpen;
        for (Resolver& resolver : open) {
            const net::ReplyStatus signedReply = NextResult(client_, view_);
            const net::ReplyStatus bogusReply = NextResult(client_, view_);
            const net::ReplyStatus uncheckedReply = NextResult(client_, view_);
            if (auto finding = JudgeDnssecPair(signedReply, bogusReply, uncheckedReply))
                findings_[resolver.place] = std::move(*finding);
            else
                stillOpen.push_back(std::move(resolver));
        }
        open = std::move(stillOpen);
    }
    for (const Resolver& resolver : open)
        findings_[resolver.place].verdict = DnssecVerdict::Unknown;
}

}  // namespace nameserver
