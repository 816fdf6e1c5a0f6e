#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Measurement.h"
#include "RoundsRace.h"
#include "ServerDetails.h"

namespace nameserver {

// What the main window offers the response-time test run. Each operation acts
// at once on the user-interface thread.
class TestRunView {
public:
    virtual ~TestRunView() = default;

    virtual void clearOutput() = 0;
    virtual void appendOutputLine(const std::string& text) = 0;
    // `index` is 0 (best server) or 1 (second server).
    virtual void setPanelText(int index, const std::string& text) = 0;
    virtual void repaintStatusBar() = 0;
    virtual void setProgress(int position) = 0;
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    virtual void repaintProgress() = 0;
    // Called again and again while the run waits for echo answers, at least
    // every kWaitSlice, so that the window can paint meanwhile.
    virtual void keepResponsive() {}

    // The timeout the run uses, from the settings or given, at its start.
    virtual void timeoutChosen(int ms) { (void)ms; }
    // The number of requests per server, at the run's start; kAutoRounds
    // (0) when the run asks again only while the ranking is unclear.
    virtual void roundsChosen(int rounds) { (void)rounds; }
    // How the run asks the servers, at its start.
    virtual void measurementChosen(const net::Measurement& measurement) { (void)measurement; }
    // Before the first entry: how many entries (lines that are neither
    // comment nor empty) the results will hold, so that a face can make room
    // for them at once.
    virtual void entriesAhead(std::size_t count) { (void)count; }
    // How far the first round has come: `done` of the `total` entries that
    // entriesAhead announced have been asked (or judged faulty).
    virtual void entriesReached(std::size_t done, std::size_t total) {
        (void)done;
        (void)total;
    }
    // The same results as data, for faces other than the window. Each entry
    // (neither comment nor empty line) once, in list order, as its line is shown.
    enum class EntryStatus {
        Answered,    // ranked by its time
        Unreliable,  // answered, but lost too many requests to be ranked
        NoAnswer,
        Faulty,
        // Only by a DNS query: the server replied, but not with an address
        // for the name, or with one even for a name that cannot exist.
        Refused,
        Failed,
        Redirects,
        // Only over DNS over TLS or HTTPS: no TLS session came about (an
        // untrusted certificate, one for another name, no TLS server).
        TlsFailed,
    };
    struct EntryResult {
        std::string entry;
        EntryStatus status = EntryStatus::Faulty;
        // The median of the answered times; for a server that replied
        // without an answer (refused, failed), of its replies' times.
        std::uint32_t ms = 0;
        std::uint32_t minMs = 0;
        std::uint32_t maxMs = 0;
        // By a DNS query: the median time of the checks, names that no cache
        // holds; nothing when no check was answered.
        std::optional<std::uint32_t> uncachedMs;
        int lost = 0;    // requests without an answer
        int rounds = 0;  // requests sent; 0 for a faulty entry
        // How the entry was asked: "icmp", "udp", "dot" or "doh"; "" when
        // faulty. Always one of these literals: a long list's results carry
        // no copy.
        std::string_view transport;
        // Over a connection: the TCP connect and the TLS handshake of its
        // first opening, in milliseconds, and how often it was opened again.
        std::optional<double> connectMs;
        std::optional<double> handshakeMs;
        int reopened = 0;
        // What the line says beyond the status: a faulty entry's fault, a
        // certificate's, an HTTP status, a refused connection.
        std::string reason;
        // What the list's source knows about the server; nothing when it
        // knows nothing.
        SharedDetails details;
    };
    // Whether a reply arrived, so that the entry has a time.
    static bool HasTime(EntryStatus status) {
        return status != EntryStatus::NoAnswer && status != EntryStatus::Faulty &&
               status != EntryStatus::TlsFailed;
    }
    virtual void entryTested(const EntryResult& result) { (void)result; }
    // By a DNS query, before the entries: whether something answered a query
    // to an address where no server can be, so that this network answers
    // DNS itself whatever server is asked.
    struct Interception {
        bool intercepted = false;
        std::string warning;  // the transcript's warning, naming the answer
    };
    virtual void interceptionChecked(const Interception& result) { (void)result; }
    // By a DNS query, after a run that proposed two servers: whether DNS2
    // would fail together with DNS1, and the fastest server that shares
    // nothing with DNS1.
    struct PairCheck {
        bool shared = false;
        std::vector<std::string>
            reasons;              // "same-network", "same-operator", "same-prefix", "shared-cache"
        std::string alternative;  // empty when there is none
        std::uint32_t alternativeMs = 0;
        std::string note;  // the transcript's hint; empty when nothing is shared
    };
    virtual void pairChecked(const PairCheck& result) { (void)result; }
    // After a run of more than one round that proposed two servers: how
    // sure the ranking of DNS1 over DNS2 is.
    virtual void confidenceStated(const Confidence& confidence) { (void)confidence; }
    // At the end of a run: the best and the second server with their times
    // in the panels' sense; an empty server when there is none.
    virtual void proposalMade(const std::string& best, std::uint32_t bestMs,
                              const std::string& second, std::uint32_t secondMs) {
        (void)best, (void)bestMs, (void)second, (void)secondMs;
    }
};

}  // namespace nameserver
