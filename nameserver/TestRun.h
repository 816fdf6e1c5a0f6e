#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "Dnssec.h"
#include "Measurement.h"
#include "TestRunView.h"

namespace nameserver {

// Tests every entry of "nameserver.txt" in `listFolder` (ending in "/", or
// "" for the current directory) with ICMP echoes or DNS queries, as the
// settings choose, as many per entry as the settings' rounds (one by
// default), reports through `view`,
// proposes DNS1 and DNS2, and writes "nameserver_checked.txt" into the same
// folder when the settings ask for it. File errors end the run with an
// exception, and so do missing rights for echoes (EchoRightsMissing); echo
// errors count as no answer.
void RunResponseTest(TestRunView& view, const net::RequestClientFactory& createEchoClient,
                     const std::string& settingsFile, const std::string& listFolder,
                     bool dnsOverTlsSettable = false);

// What a run works on, for callers that choose more than the folder.
struct RunSetup {
    std::string settingsFile;
    std::string listFile;                  // the server list
    std::string checkedFile;               // where the checked list goes
    std::optional<int> timeoutMs;          // else from the settings
    std::optional<bool> writeCheckedList;  // else from the settings
    std::optional<int> rounds;             // requests per entry, else from the settings
    std::optional<net::Method> method;     // else from the settings
    std::optional<std::string> queryName;  // else from the settings; the default if faulty
    // A PEM file of certificate authorities for DNS over TLS and HTTPS, else from the settings.
    std::optional<std::string> authorityFile;
    // The servers' details, else the details file beside the list.
    std::optional<std::string> detailsFile;
    // The (signed, bogus) name pairs of the DNSSEC probe, else from the settings.
    std::optional<std::vector<DnssecPair>> dnssecPairs;
    // Whether the system takes DNS over TLS servers (NetworkManager hands
    // DNS to systemd-resolved), so that an alternative DNS2 may be one.
    bool dnsOverTlsSettable = false;
};
void RunResponseTest(TestRunView& view, const net::RequestClientFactory& createEchoClient,
                     const RunSetup& setup);

// The system lets this program send no echoes, so every server would look
// silent: the run ends before testing, with the cause and the fix.
class EchoRightsMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mistake of the user's own setup (a certificate file that cannot serve):
// the run ends before any server is asked, with the cause in UTF-8 words
// that name the file.
class SetupFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The echo timeout when the settings store none.
inline constexpr int kDefaultTimeoutMs = 100;

// The progress position for line `k` of `total`: round((99 / total) * k) in
// extended precision, halves to even.
int ProgressPosition(std::size_t k, std::size_t total);

// Once at the program's start: a long list's run grows large arrays (the
// results, the output's text) while it frees others (the list's lines, the
// queue). glibc raises its threshold for mapping a block on its own after a
// large free, so that the growing arrays then come from the heap and leave
// holes there each time they grow; a fixed threshold keeps each large block
// mapped apart and gives it back whole when it is freed.
void KeepLargeBlocksApart();

}  // namespace nameserver
