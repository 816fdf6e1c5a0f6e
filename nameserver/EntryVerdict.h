#pragma once

// What an entry's replies add up to, and the transcript line that says so:
// the verdict of one entry, apart from the run that asks the servers and
// the race that ranks them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Rounds.h"
#include "TestRunView.h"
#include "base/Reply.h"

namespace nameserver {

// An echo's answer, or a DNS query's address for the name.
bool Answered(const net::ReplyStatus& reply);

// What an entry's requests add up to. An echo answers or not. A DNS server
// that gave an address for a name that cannot exist redirects, whatever its
// other replies; one that answered at least once is ranked like an echo,
// its other replies counting as lost; one that never answered is judged by
// its replies: refused, else failed.
struct EntryVerdict {
    TestRunView::EntryStatus status = TestRunView::EntryStatus::NoAnswer;
    RoundsSummary summary;
    int rcode = 0;       // of the first failed reply
    std::string reason;  // the first reason a reply gave; a TLS failure's first
    std::optional<std::uint32_t> uncachedMs;  // the checks' median
    std::optional<std::chrono::microseconds> connect, handshake;
    int reopened = 0;
};

EntryVerdict Judge(const std::vector<net::ReplyStatus>& replies);

// What a failed reply said: its RCODE, or that NOERROR came without an address.
std::string FailureText(int rcode);

// The transcript line of a tested entry. A reason changes the no-answer
// line only over a connection (refused, no TLS); a plain server's closed
// port keeps the no-answer line and tells its reason in the results.
// `addition` (the DNSSEC verdict) joins the line's sentence.
std::string EntryLine(const std::string& entry, const EntryVerdict& verdict,
                      const std::string& noAnswerSuffix, bool overConnection,
                      const std::string& addition = {});

}  // namespace nameserver
