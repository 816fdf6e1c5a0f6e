#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dnssec.h"
#include "Measurement.h"
#include "RoundsRace.h"
#include "ServerDetails.h"
#include "entry/ServerEntry.h"

namespace nameserver {

// A time that may be missing, in four bytes: the largest value stands for
// none, which no time reaches (a larger one is kept just below it).
class CompactTime {
public:
    constexpr CompactTime() = default;
    constexpr CompactTime(std::nullopt_t) {}
    constexpr CompactTime(std::uint32_t value) : value_(value < kNone ? value : kNone - 1) {}
    constexpr CompactTime(const std::optional<std::uint32_t>& value)
        : CompactTime(value ? CompactTime(*value) : CompactTime()) {}

    constexpr bool has_value() const { return value_ != kNone; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr std::uint32_t operator*() const { return value_; }
    constexpr std::uint32_t value_or(std::uint32_t fallback) const {
        return has_value() ? value_ : fallback;
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t value_ = kNone;
};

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
    // What the run does once the first round is counted, in the program's
    // words (Windows-1252): "Durchgang 3: 5 Server", "Warte auf späte
    // Antworten …", "Prüfe DNSSEC …", "Prüfe DNS1 und DNS2 …"; "" at the start.
    virtual void phaseChanged(const std::string& phase) { (void)phase; }
    // The same results as data, for faces other than the window. Each entry
    // (neither comment nor empty line) once, in list order, as its line is shown.
    enum class EntryStatus : std::uint8_t {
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
    // How an entry was asked; None for a faulty one. The numbers are kept
    // in the history, so a new transport comes last.
    enum class Transport : std::uint8_t { Udp, Dot, Doh, Tcp, Icmp, None, DnsCrypt };
    // "icmp", "udp", "dot", "doh", "tcp", "dnscrypt"; "" for None.
    static std::string_view TransportName(Transport transport);
    static constexpr Transport TransportOf(net::Transport transport) {
        switch (transport) {
            case net::Transport::Udp:
                return Transport::Udp;
            case net::Transport::Dot:
                return Transport::Dot;
            case net::Transport::Doh:
                return Transport::Doh;
            case net::Transport::Tcp:
                return Transport::Tcp;
            case net::Transport::DnsCrypt:
                return Transport::DnsCrypt;
        }
        return Transport::None;
    }

    // A long list keeps one result per entry for as long as the window
    // shows the run, so a result is kept small: what few entries have sits
    // behind one pointer, and the numbers are as wide as they need to be.
    class EntryResult {
    public:
        EntryResult();
        EntryResult(const EntryResult& other);
        EntryResult& operator=(const EntryResult& other);
        EntryResult(EntryResult&&) noexcept;
        EntryResult& operator=(EntryResult&&) noexcept;
        ~EntryResult();

        // What the line says beyond the status: a faulty entry's fault, a
        // certificate's, an HTTP status, a refused connection.
        const std::string& reason() const;
        void setReason(std::string reason);
        // What the list's source knows about the server; nothing when it
        // knows nothing.
        const SharedDetails& details() const;
        void setDetails(SharedDetails details);
        // The Extended DNS Error of the DNSSEC probe's bogus name, if any.
        std::optional<std::uint16_t> dnssecEdeCode() const;
        const std::string& dnssecEdeText() const;
        void setDnssecEde(std::optional<std::uint16_t> code, std::string text);

        std::string entry;
        // The median of the answered times; for a server that replied
        // without an answer (refused, failed), of its replies' times.
        std::uint32_t ms = 0;
        std::uint32_t minMs = 0;
        std::uint32_t maxMs = 0;
        // By a DNS query: the median time of the checks, names that no cache
        // holds; nothing when no check was answered.
        CompactTime uncachedMs;
        // Over a connection: the TCP connect and the TLS handshake of its
        // first opening, in microseconds, and how often it was opened again.
        CompactTime connectUs;
        CompactTime handshakeUs;
        std::optional<double> connectMs() const { return Milliseconds(connectUs); }
        std::optional<double> handshakeMs() const { return Milliseconds(handshakeUs); }
        std::uint16_t reopened = 0;
        std::uint8_t lost = 0;    // requests without an answer
        std::uint8_t rounds = 0;  // requests sent (at most kMaxRounds); 0 for a faulty entry
        EntryStatus status = EntryStatus::Faulty;
        Transport transport = Transport::None;
        // By a DNS query: whether the resolver validates DNSSEC, measured.
        DnssecVerdict dnssec = DnssecVerdict::NotProbed;

    private:
        static std::optional<double> Milliseconds(CompactTime us) {
            return us ? std::optional(*us / 1000.0) : std::nullopt;
        }
        struct Notes;
        Notes& notes();                 // made on the first note
        std::unique_ptr<Notes> notes_;  // nothing while every note is empty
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
        // When one of the two validates DNSSEC and the other does not: the
        // transcript's hint ("dnssec-differs" among the reasons).
        std::string dnssecNote;
    };
    virtual void pairChecked(const PairCheck& result) { (void)result; }
    // After a run of more than one round that proposed two servers: how
    // sure the ranking of DNS1 over DNS2 is.
    virtual void confidenceStated(const Confidence& confidence) { (void)confidence; }
    // After a run that proposed `dns1`: what the earlier runs on this
    // network say of it, as the transcript's line after the confidence
    // statement; "" when the face keeps no history or knows too few runs.
    virtual std::string acrossRuns(const std::string& dns1) {
        (void)dns1;
        return {};
    }
    // At the end of a run: the best and the second server with their times
    // in the panels' sense; an empty server when there is none.
    virtual void proposalMade(const std::string& best, std::uint32_t bestMs,
                              const std::string& second, std::uint32_t secondMs) {
        (void)best, (void)bestMs, (void)second, (void)secondMs;
    }
};

}  // namespace nameserver
