#include "TestRun.h"

#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "Dnssec.h"
#include "Measurement.h"
#include "Method.h"
#include "ResponseRun.h"
#include "Rounds.h"
#include "RunChecks.h"
#include "RunEntries.h"
#include "ServerList.h"
#include "stage.h"

namespace nameserver {
namespace {

const std::string kNoListMessage = "Keine Serverliste vorhanden. Bitte erst updaten.";

// Files in messages go by their bare names, as the user knows them.
std::string ShownName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The details file that the list update keeps beside `listFile`.
std::string DetailsBeside(const std::string& listFile, const char* name = kDetailsFile) {
    return listFile.substr(0, listFile.rfind('/') + 1) + name;
}

}  // namespace

int ProgressPosition(std::size_t k, std::size_t total) {
    // x86-64 long double carries the 64-bit significand; nearbyint rounds
    // halves to even under the default rounding mode.
    const long double share = 99.0L / static_cast<long double>(total);
    const long double product = share * static_cast<long double>(k);
    return static_cast<int>(std::nearbyint(product));
}

void RunResponseTest(TestRunView& view, const net::RequestClientFactory& createEchoClient,
                     const std::string& settingsFile, const std::string& listFolder,
                     bool dnsOverTlsSettable) {
    RunSetup setup;
    setup.dnsOverTlsSettable = dnsOverTlsSettable;
    setup.settingsFile = settingsFile;
    setup.listFile = listFolder + kServerListFile;
    setup.checkedFile = listFolder + kCheckedListFile;
    RunResponseTest(view, createEchoClient, setup);
}

void RunResponseTest(TestRunView& view, const net::RequestClientFactory& createEchoClient,
                     const RunSetup& setup) {
    const std::string& listFile = setup.listFile;
    const std::string& settingsFile = setup.settingsFile;
    if (!FileExists(listFile)) {
        view.appendOutputLine(kNoListMessage);
        return;
    }
    net::Measurement measurement = StoredMeasurement(settingsFile);
    if (setup.method)
        measurement.method = *setup.method;
    if (setup.queryName)
        measurement.queryName = QueryNameFromSetting(*setup.queryName);
    if (setup.authorityFile)
        measurement.authorityFile = *setup.authorityFile;
    const bool dns = measurement.method == net::Method::Dns;
    // Only a DNS run asks whether its resolvers validate DNSSEC.
    const std::vector<DnssecPair> dnssecPairs =
        !dns ? std::vector<DnssecPair>{}
        : setup.dnssecPairs
            ? *setup.dnssecPairs
            : ParseDnssecPairs(stage::ReadSetting(settingsFile, "Messung", "DNSSEC_Namen"))
                  .value_or(DefaultDnssecPairs());
    // A mistake of the user's own setup is named before any server is
    // asked, never reported as dead servers.
    if (dns && !measurement.authorityFile.empty())
        CheckAuthorities(measurement.authorityFile,
                         // UTF-8, as SetupFault's words are.
                         setup.authorityFile
                             ? std::string()
                             : "Extras \xE2\x86\x92 Einstellungen \xE2\x86\x92 Messung "
                               "\xE2\x86\x92 Zertifikate (" +
                                   settingsFile + ")");
    view.clearOutput();
    view.appendOutputLine(
        dns ? "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: " + measurement.queryName + ")."
            : std::string("Teste DNS-Server auf Reaktionszeit."));

    std::vector<std::string> lines = LoadLines(listFile, ShownName(listFile));

    auto client = createEchoClient(measurement);
    view.measurementChosen(measurement);
    // Without a stored timeout, the one the settings dialog offers; a stored
    // one as it is, even 0.
    const std::string storedTimeout =
        setup.timeoutMs ? std::string() : stage::ReadSetting(settingsFile, "ICMP", "Timeout");
    const std::int32_t timeout = setup.timeoutMs         ? *setup.timeoutMs
                                 : storedTimeout.empty() ? kDefaultTimeoutMs
                                                         : stage::SettingToInt(storedTimeout);
    client->setReceiveTimeout(timeout);
    view.timeoutChosen(timeout);
    // A DNS run without a stored count races; an echo run asks once.
    const int rounds =
        setup.rounds
            ? (*setup.rounds == kAutoRounds ? kAutoRounds
                                            : std::clamp(*setup.rounds, kMinRounds, kMaxRounds))
            : RoundsFromSetting(stage::ReadSetting(settingsFile, "Messung", "Durchgaenge"),
                                dns ? kAutoRounds : kMinRounds);
    view.roundsChosen(rounds);
    const bool writeCheckedList = setup.writeCheckedList.value_or(
        stage::SettingToBool(stage::ReadSetting(settingsFile, "DNSliste", "Bereinigte_Liste")));

    DetailsTable details = LoadDetails(setup.detailsFile.value_or(DetailsBeside(listFile)));
    // What the list of encrypted resolvers said of its servers, by their entries.
    details.addAll(LoadDetails(DetailsBeside(listFile, kResolverDetailsFile)));

    std::vector<ListEntry> entries;
    entries.reserve(lines.size());
    for (const std::string& line : lines)
        entries.push_back(JudgeListLine(line));
    std::vector<std::string>().swap(lines);  // the entries hold what a run needs
    view.entriesAhead(static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(),
        [](const ListEntry& entry) { return entry.kind != ListEntry::Kind::Skipped; })));
    LookUpNames(entries, *client, view);
    if (!dns)
        CheckEchoRights(*client, entries, true);

    RunChoices choices;
    choices.measurement = std::move(measurement);
    choices.timeoutMs = timeout;
    choices.rounds = rounds;
    choices.dnssecPairs = dnssecPairs;
    choices.writeCheckedList = writeCheckedList;
    choices.checkedFile = setup.checkedFile;
    choices.checkedName = ShownName(setup.checkedFile);
    choices.dnsOverTlsSettable = setup.dnsOverTlsSettable;
    ResponseRun(view, std::move(client), std::move(entries), std::move(details), std::move(choices))
        .run();
}

void KeepLargeBlocksApart() {
    // glibc's own starting value, kept: only its growth is switched off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace nameserver
