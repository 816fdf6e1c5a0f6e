#include "PairCheck.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <tuple>

#include "Formats.h"
#include "RunWait.h"
#include "base/IpAddress.h"
#include "dns/DnsMessage.h"
#include "stage.h"

namespace nameserver {
namespace {

// The /24 or /48 an address lies in, as text ("192.0.2.0/24"); empty for no address.
std::string PrefixOf(const std::string& text) {
    const auto parsed = net::IpAddress::Parse(text);
    if (!parsed)
        return {};
    net::IpAddress prefix = parsed->unmapped();
    const bool v6 = prefix.isV6();
    std::fill(prefix.bytes.begin() + (v6 ? 6 : 3), prefix.bytes.end(), 0);
    return prefix.text() + (v6 ? "/48" : "/24");
}

// The reasons in the hint's words.
std::string FateText(SharedFate fate, const PairServer& dns1) {
    const ServerDetails known = dns1.details ? *dns1.details : ServerDetails{};
    switch (fate) {
        case SharedFate::Network:
            return "geh\xF6ren zu AS" + std::to_string(known.asNumber.value_or(0)) +
                   (known.operatorName.empty()
                        ? ""
                        : " (" + Windows1252FromUtf8(known.operatorName) + ")");
        case SharedFate::Operator:
            return "geh\xF6ren zu " + Windows1252FromUtf8(known.operatorName);
        case SharedFate::Prefix:
            return "liegen im selben Netz " + PrefixOf(dns1.address);
        case SharedFate::Cache:
            break;
    }
    return "teilen sich einen Cache";
}

// How long the pair check waits between asking DNS1 a fresh name and asking
// the others: long enough that a cache holding DNS1's answer has counted its
// TTL down by at least a second.
constexpr std::chrono::milliseconds kCacheCountdown{1500};
constexpr std::size_t kAlternativesAsked = 3;

}  // namespace

std::vector<SharedFate> SharedFates(const PairServer& a, const PairServer& b) {
    std::vector<SharedFate> fates;
    if (a.details && b.details) {
        const ServerDetails& x = *a.details;
        const ServerDetails& y = *b.details;
        if (x.asNumber && x.asNumber == y.asNumber)
            fates.push_back(SharedFate::Network);
        else if (!x.operatorName.empty() &&
                 stage::FoldCase(x.operatorName) == stage::FoldCase(y.operatorName))
            fates.push_back(SharedFate::Operator);
    }
    const std::string prefix = PrefixOf(a.address);
    if (!prefix.empty() && prefix == PrefixOf(b.address))
        fates.push_back(SharedFate::Prefix);
    return fates;
}

const char* SharedFateName(SharedFate fate) {
    switch (fate) {
        case SharedFate::Network:
            return "same-network";
        case SharedFate::Operator:
            return "same-operator";
        case SharedFate::Prefix:
            return "same-prefix";
        case SharedFate::Cache:
            break;
    }
    return "shared-cache";
}

std::string PairNote(const PairServer& dns1, const std::vector<SharedFate>& fates,
                     const PairServer* alternative) {
    std::string shared;
    for (const SharedFate fate : fates)
        shared += (shared.empty() ? "" : " und ") + FateText(fate, dns1);
    const std::string instead =
        alternative ? "unabh\xE4ngiger DNS2: " + alternative->entry + " (" +
                          std::to_string(alternative->ms) + " ms)."
                    : "kein unabh\xE4ngiger DNS2 unter den Servern, die geantwortet haben.";
    return "Hinweis: DNS1 und DNS2 " + shared + "; " + instead;
}

bool CacheCountedDown(std::uint32_t firstTtl, std::uint32_t laterTtl, double secondsBetween) {
    if (laterTtl >= firstTtl)
        return false;
    const double fell = static_cast<double>(firstTtl - laterTtl);
    constexpr double kSlackSeconds = 2;
    return fell >= 1 && fell <= secondsBetween + kSlackSeconds &&
           fell >= secondsBetween - kSlackSeconds;
}

std::string FreshName(const std::string& name) {
    std::random_device random;
    std::string label;
    for (int i = 0; i < 12; ++i)
        label += static_cast<char>('a' + random() % 26);
    const std::string fresh = label + "." + name;
    // A name too long for the label takes it under its last labels.
    if (net::dns::IsQueryableName(fresh))
        return fresh;
    const std::size_t cut = name.find('.', name.size() > 200 ? name.size() - 200 : 0);
    return label + "." + (cut == std::string::npos ? name : name.substr(cut + 1));
}

// Whether DNS2 shares DNS1's fate, and which of the fastest other servers
// does not. A shared cache shows as a TTL counted down: DNS1 is asked a
// fresh name, and a while later DNS2 and the alternatives the same; one
// that fetched it anew gives the full TTL, one that answers from DNS1's
// cache that TTL less the time between (CacheCountedDown). Only an address tells: a negative answer
// takes its TTL from the zone's SOA record, which a cache counts down from whenever it first held
// it, fresh name or not.
std::vector<std::size_t> AlternativeOrder(const std::vector<PairServer>& answered, std::size_t dns1,
                                          std::size_t dns2,
                                          const std::vector<std::string>& tiedWithDns2) {
    const PairServer& first = answered[dns1];
    const auto tied = [&](std::size_t i) {
        return std::find(tiedWithDns2.begin(), tiedWithDns2.end(), answered[i].entry) !=
               tiedWithDns2.end();
    };
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        const PairServer& other = answered[i];
        const bool sameName = !first.serverName.empty() && stage::FoldCase(first.serverName) ==
                                                               stage::FoldCase(other.serverName);
        if (i != dns1 && i != dns2 && other.settable && other.entry != first.entry &&
            other.address != first.address && !sameName && SharedFates(first, other).empty())
            order.push_back(i);
    }
    // A fallback should protect as DNS1 protects, where the times leave
    // the choice open; a server plainly slower stays behind.
    const auto rank = [&](std::size_t i) {
        const bool isTied = tied(i);
        return std::tuple(!isTied, isTied && answered[i].dnssec != first.dnssec, answered[i].ms);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    return order;
}

// Whether DNS2 shares DNS1's fate, and which of the fastest other servers
// does not. A shared cache shows as a TTL counted down: DNS1 is asked a
// fresh name, and a while later DNS2 and the alternatives the same; one
// that fetched it anew gives the full TTL, one that answers from DNS1's
// cache that TTL less the time between (CacheCountedDown). Only an address tells: a negative answer
// takes its TTL from the zone's SOA record, which a cache counts down from whenever it first held
// it, fresh name or not.
TestRunView::PairCheck CheckPair(const std::vector<PairServer>& answered, std::size_t dns1,
                                 std::size_t dns2, const std::vector<std::string>& tiedWithDns2,
                                 const std::string& queryName, net::RequestClient& client,
                                 TestRunView& view) {
    std::vector<SharedFate> fates = SharedFates(answered[dns1], answered[dns2]);
    std::vector<std::size_t> alternatives = AlternativeOrder(answered, dns1, dns2, tiedWithDns2);
    if (alternatives.size() > kAlternativesAsked)
        alternatives.resize(kAlternativesAsked);

    std::vector<bool> fromCache(alternatives.size() + 1, false);
    const std::string name = FreshName(queryName);
    client.queueQuestion(answered[dns1].entry, name);
    const net::ReplyStatus first = NextResult(client, view);
    // When each question went out: the engine's stamp, else when its answer
    // was taken.
    const auto asked = [](const net::ReplyStatus& reply) {
        return reply.sentAt.value_or(std::chrono::steady_clock::now());
    };
    const auto firstAsked = asked(first);
    const auto address = [](const net::ReplyStatus& reply) {
        return Replied(reply) && reply.dns == net::DnsVerdict::Answered && reply.ttl;
    };
    if (address(first)) {
        WaitResponsive(kCacheCountdown, view);
        client.queueQuestion(answered[dns2].entry, name);
        for (const std::size_t i : alternatives)
            client.queueQuestion(answered[i].entry, name);
        for (std::size_t k = 0; k < fromCache.size(); ++k) {
            const net::ReplyStatus reply = NextResult(client, view);
            const std::chrono::duration<double> between = asked(reply) - firstAsked;
            fromCache[k] =
                address(reply) && CacheCountedDown(*first.ttl, *reply.ttl, between.count());
        }
    }
    if (fromCache[0])
        fates.push_back(SharedFate::Cache);

    TestRunView::PairCheck result;
    const PairServer* alternative = nullptr;
    for (std::size_t k = 0; k < alternatives.size() && !alternative; ++k) {
        if (!fromCache[k + 1])
            alternative = &answered[alternatives[k]];
    }
    if (alternative) {
        result.alternative = alternative->entry;
        result.alternativeMs = alternative->ms;
    }
    result.shared = !fates.empty();
    for (const SharedFate fate : fates)
        result.reasons.emplace_back(SharedFateName(fate));
    if (result.shared)
        result.note = PairNote(answered[dns1], fates, alternative);
    result.dnssecNote = DnssecPairNote(answered[dns1].dnssec, answered[dns2].dnssec);
    if (!result.dnssecNote.empty())
        result.reasons.emplace_back("dnssec-differs");
    return result;
}

std::string DnssecPairNote(DnssecVerdict dns1, DnssecVerdict dns2) {
    const auto known = [](DnssecVerdict verdict) {
        return verdict != DnssecVerdict::NotProbed && verdict != DnssecVerdict::Unknown;
    };
    if (!known(dns1) || !known(dns2))
        return {};
    const bool first = dns1 == DnssecVerdict::Validates;
    const bool second = dns2 == DnssecVerdict::Validates;
    if (first == second)
        return {};
    // The verdicts in the words of the servers' own lines.
    const auto words = [](DnssecVerdict verdict) { return DnssecLineSuffix(verdict).substr(2); };
    return "Hinweis: DNS1 " + words(dns1) + "; DNS2 " + words(dns2) +
           (first ? ". F\xE4llt DNS1 aus, gilt der Schutz nicht mehr."
                  : ". Die Antworten von DNS1 sind nicht gesch\xFCtzt.");
}

}  // namespace nameserver
