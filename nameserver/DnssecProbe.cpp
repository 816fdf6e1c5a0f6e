#include "DnssecProbe.h"

#include "RunWait.h"

namespace nameserver {

// Asks each resolver the pairs' names (Dnssec.h), all resolvers at once: a
// pair's signed and bogus name to every resolver, the bogus name with CD
// only to those that refused it, and the next pair only to those whose
// signed name did not come back. Those left are unknown.
void ProbeDnssec(const std::vector<std::size_t>& resolvers, const std::vector<DnssecPair>& pairs,
                 const std::function<std::string(std::size_t)>& targetOf,
                 net::RequestClient& client, TestRunView& view,
                 std::vector<DnssecFinding>& findings) {
    constexpr net::QuestionFlags kDnssecOk{.dnssecOk = true};
    constexpr net::QuestionFlags kUnchecked{.dnssecOk = true, .checkingDisabled = true};
    std::vector<std::size_t> open = resolvers;
    for (const DnssecPair& pair : pairs) {
        if (open.empty())
            break;
        for (const std::size_t i : open) {
            const std::string target = targetOf(i);
            client.queueQuestion(target, pair.signedName, kDnssecOk);
            client.queueQuestion(target, pair.bogusName, kDnssecOk);
        }
        struct Asked {
            std::size_t entry;
            net::ReplyStatus signedReply, bogusReply;
        };
        std::vector<Asked> refused;
        std::vector<std::size_t> stillOpen;
        for (const std::size_t i : open) {
            Asked asked{i, NextResult(client, view), NextResult(client, view)};
            if (NeedsUncheckedReply(asked.signedReply, asked.bogusReply)) {
                client.queueQuestion(targetOf(i), pair.bogusName, kUnchecked);
                refused.push_back(std::move(asked));
            } else if (auto finding =
                           JudgeDnssecPair(asked.signedReply, asked.bogusReply, asked.bogusReply)) {
                findings[i] = std::move(*finding);
            } else {
                stillOpen.push_back(i);
            }
        }
        for (const Asked& asked : refused) {
            const net::ReplyStatus unchecked = NextResult(client, view);
            findings[asked.entry] =
                *JudgeDnssecPair(asked.signedReply, asked.bogusReply, unchecked);
        }
        open = std::move(stillOpen);
    }
    for (const std::size_t i : open)
        findings[i].verdict = DnssecVerdict::Unknown;
}

}  // namespace nameserver
