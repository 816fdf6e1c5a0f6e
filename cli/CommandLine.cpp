#include "CommandLine.h"

#include <algorithm>

#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "Measurement.h"
#include "Rounds.h"
#include "base/IpAddress.h"
#include "dns/DnsMessage.h"
#include "entry/ServerEntry.h"

namespace cli {
namespace {

// Both bounds are allowed values: 10 and 60000 pass, 9 and 60001 are refused. HelpText spells the
// same numbers out in its text, so a change here needs one there too.
constexpr int kMinTimeoutMs = 10;
constexpr int kMaxTimeoutMs = 60000;
using nameserver::kAutoRounds;
using nameserver::kMaxRounds;
using nameserver::kMinRounds;

// Walks the arguments; an option's value may follow it or come after "=".
class Arguments {
public:
    // Keeps a reference and copies nothing: the vector must outlive this object. ParseCommandLine
    // meets that by using it only within its own call.
    explicit Arguments(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    bool done() const { return next_ >= arguments_.size(); }
    // Whether an argument follows that is no option.
    bool nextIsValue() const {
        return !done() && !(arguments_[next_].size() > 1 && arguments_[next_].rfind("-", 0) == 0);
    }
    std::string take() { return arguments_[next_++]; }
    // The value written after "=", else the next argument. "--option=" with
    // nothing after it has no value: the next argument is not taken for one,
    // nor is a next argument that is an option itself ("--query --format"):
    // a value that begins with "--" is written after "=".
    std::string valueOf(const std::string& option, std::optional<std::string>& inline_) {
        if (inline_) {
            if (inline_->empty())
                throw UsageError{"Option " + option + " braucht einen Wert"};
            return *std::exchange(inline_, std::nullopt);
        }
        if (done() || (arguments_[next_].size() > 2 && arguments_[next_].rfind("--", 0) == 0))
            throw UsageError{"Option " + option + " braucht einen Wert"};
        return take();
    }

private:
    // Read in place; valueOf looks at the next element before it decides to consume it.
    const std::vector<std::string>& arguments_;
    // Index of the next unread argument. It moves only in take(), one step forward each time, and
    // equals the vector's size when everything is read.
    std::size_t next_ = 0;
};

// "--name=value" as the option and its value (perhaps empty); anything else
// as it is, without a value.
std::pair<std::string, std::optional<std::string>> SplitInlineValue(const std::string& argument) {
    const auto eq = argument.find('=');
    // Without the leading "--" the argument stays whole, so a list file called "a=b.txt" keeps its
    // name. The same goes for "-x=1", which the parsers then reject under its full text.
    if (argument.rfind("--", 0) != 0 || eq == std::string::npos)
        return {argument, std::nullopt};
    return {argument.substr(0, eq), argument.substr(eq + 1)};
}

// A whole decimal number from `minimum` to `maximum` for `option`.
int NumberOf(const std::string& option, const std::string& text, int minimum, int maximum) {
    int value = 0;
    // from_chars skips no blanks, takes no leading "+" and ignores the locale. It stops at the
    // first character that does not fit, so the comparison of `end` is what refuses "12ms". Too
    // many digits for an int, or an empty text, come back as an error code.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum) {
        throw UsageError{option + " verlangt eine Zahl von " + std::to_string(minimum) + " bis " +
                         std::to_string(maximum) + ", nicht \"" + text + "\""};
    }
    return value;
}

// A count, or "auto" ("automatisch", as the window says) for rounds that
// stop when the ranking is clear.
int RoundsOf(const std::string& option, const std::string& text) {
    // These words must be written in lower case, unlike the names MethodOf takes. They are tested
    // before the number because they yield a special value and not a count.
    if (text == "auto" || text == "automatisch")
        return kAutoRounds;
    // NumberOf's message would name just the range and hide that "auto" is possible, so its error
    // is caught and replaced by one that names both.
    try {
        return NumberOf(option, text, kMinRounds, kMaxRounds);
    } catch (const UsageError&) {
        throw UsageError{option + " verlangt auto oder eine Zahl von " +
                         std::to_string(kMinRounds) + " bis " + std::to_string(kMaxRounds) +
                         ", nicht \"" + text + "\""};
    }
}

// Compares exactly, so "JSON" is refused while "json" is taken. There is no fallback to Text: that
// default comes from the command structs when the option is absent.
OutputFormat FormatOf(const std::string& text) {
    if (text == "text")
        return OutputFormat::Text;
    if (text == "csv")
        return OutputFormat::Csv;
    if (text == "json")
        return OutputFormat::Json;
    throw UsageError{"--format kennt text, csv und json, nicht \"" + text + "\""};
}

// Any case, as the settings file takes it.
net::Method MethodOf(const std::string& text) {
    // Works on a copy so that the error below can quote the text as the user typed it.
    std::string folded = text;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded == "icmp")
        return net::Method::Icmp;
    if (folded == "dns")
        return net::Method::Dns;
    throw UsageError{"--method kennt icmp und dns, nicht \"" + text + "\""};
}

// Returns the text unchanged once it has passed the check. A name that cannot be asked for thus
// ends as a usage error here, before a test run starts.
std::string QueryNameOf(const std::string& text) {
    if (!net::dns::IsQueryableName(text))
        throw UsageError{"--query verlangt einen Namen wie example.org, nicht \"" + text + "\""};
    return text;
}

// Two kinds of "nothing" must stay apart. No result from the parser means the text is malformed
// and raises the error; an empty list is a valid answer that turns the probe off. An option that
// was not given leaves TestCommand's optional unset instead.
std::vector<nameserver::DnssecPair> DnssecPairsOf(const std::string& text) {
    const auto pairs = nameserver::ParseDnssecPairs(text);
    if (!pairs)
        throw UsageError{
            "--dnssec-names verlangt Paare wie sigok.example/sigfail.example, "
            "durch Kommas getrennt, oder aus, nicht \"" +
            text + "\""};
    return *pairs;
}

// A network's name as the user gives it: any text but an empty one.
std::string NetworkOf(const std::string& text) {
    // valueOf already refuses "--network=", but an empty argument after the option, as in
    // --network "", gets through it and is caught here.
    if (text.empty())
        throw UsageError{"--network verlangt einen Namen"};
    return text;
}

// A repeated option overwrites the earlier value, so the last one counts. Contradictions between
// options are judged only once all arguments are read, which makes "--yes --forget" as good as
// "--forget --yes".
void ParseHistory(Arguments& args, HistoryCommand& history) {
    // The format has a default, so its value cannot tell whether the user gave one. This flag lets
    // "--forget --format text" be refused although Text is the default anyway.
    bool formatGiven = false;
    while (!args.done()) {
        // `value` is a variable of its own for each argument and is passed to valueOf by
        // reference, which may empty it.
        auto [option, value] = SplitInlineValue(args.take());
        if (option == "--network") {
            history.network = NetworkOf(args.valueOf(option, value));
        } else if (option == "--server") {
            history.server = args.valueOf(option, value);
        } else if (option == "--days") {
            // The upper limit is 100 years of 365 days. With the minimum of 1, "--days 0" is an
            // error, not a way of saying "no limit"; leaving the option out does that.
            constexpr int kMaxDays = 36500;
            history.days = NumberOf(option, args.valueOf(option, value), 1, kMaxDays);
        } else if (option == "--format") {
            history.format = FormatOf(args.valueOf(option, value));
            formatGiven = true;
        } else if (option == "--forget" && !value) {
            // A switch takes no value: with "--forget=1" or even "--forget=" the optional is
            // engaged, the branch is passed over and the argument ends as unknown.
            history.forget = true;
        } else if (option == "--yes" && !value) {
            history.yes = true;
        } else {
            throw UsageError{"unbekannte Angabe " + option};
        }
    }
    // Deleting works on whole networks, so filters that would suggest a narrower choice are
    // refused and not silently ignored. Example: "--forget --days 30" could be misread as deleting
    // just the last 30 days.
    if (history.forget && (history.server || history.days || formatGiven))
        throw UsageError{"--forget steht nur mit --network und --yes"};
    // Only deletion asks a question, so "--yes" without it has nothing to answer and is reported
    // as a mistake.
    if (history.yes && !history.forget)
        throw UsageError{"--yes gilt nur mit --forget"};
}

void ParseTest(Arguments& args, TestCommand& test) {
    while (!args.done()) {
        auto [option, value] = SplitInlineValue(args.take());
        if (option == "--timeout")
            test.timeoutMs =
                NumberOf(option, args.valueOf(option, value), kMinTimeoutMs, kMaxTimeoutMs);
        else if (option == "--rounds")
            test.rounds = RoundsOf(option, args.valueOf(option, value));
        else if (option == "--method")
            test.method = MethodOf(args.valueOf(option, value));
        else if (option == "--query")
            test.queryName = QueryNameOf(args.valueOf(option, value));
        else if (option == "--dnssec-names")
            test.dnssecPairs = DnssecPairsOf(args.valueOf(option, value));
        else if (option == "--checked")
            test.checkedFile = args.valueOf(option, value);
        else if (option == "--ca-file")
            test.authorityFile = args.valueOf(option, value);
        else if (option == "--format")
            test.format = FormatOf(args.valueOf(option, value));
        else if (option == "--apply" && !value)
            test.apply = true;
        else if (option == "--no-history" && !value)
            test.keepHistory = false;
        else if (option == "--history-only" && !value)
            test.historyOnly = true;
        else if (option == "--network")
            test.network = NetworkOf(args.valueOf(option, value));
        else if (option.rfind("-", 0) == 0 && option != "-")
            throw UsageError{"unbekannte Option " + option};
        else if (test.listFile)
            throw UsageError{"nur eine Serverliste, nicht auch \"" + option + "\""};
        else
            test.listFile = option;
    }
    if (test.historyOnly && (!test.keepHistory || test.apply || test.checkedFile))
        throw UsageError{"--history-only steht nicht mit --no-history, --apply oder --checked"};
    // An echo says nothing of whether a host answers DNS questions.
    if (test.apply && test.method == net::Method::Icmp)
        throw UsageError{"--apply setzt nur den Vorschlag eines Laufs mit --method dns"};
}

// A server as apply takes it: an address or a DNS over TLS entry.
void CheckApplyServer(const std::string& server) {
    // Decided by form first, so that a faulty encrypted entry is reported with the reason its
    // parser gives and not merely as "no IP address".
    if (net::IsEncryptedEntryForm(server)) {
        std::string error;
        // The parsed entry is used for the check alone. ApplyCommand keeps the server as text, so
        // whoever sets it has to read it again.
        if (!net::ParseServerEntry(server, error))
            throw UsageError{server + ": " + error};
        return;
    }
    if (!net::IpAddress::Parse(server))
        throw UsageError{"\"" + server + "\" ist keine IP-Adresse"};
}

void ParseUpdate(Arguments& args, UpdateCommand& update) {
    bool sourceGiven = false;
    const auto source = [&](UpdateCommand::Source chosen, std::string where) {
        if (sourceGiven)
            throw UsageError{"nur eine Quelle: --web, --url, --file oder --resolvers"};
        sourceGiven = true;
        update.source = chosen;
        update.where = std::move(where);
    };
    while (!args.done()) {
        auto [option, value] = SplitInlineValue(args.take());
        if (option == "--web")
            source(UpdateCommand::Source::Web, {});
        else if (option == "--url")
            source(UpdateCommand::Source::Url, args.valueOf(option, value));
        else if (option == "--file")
            source(UpdateCommand::Source::File, args.valueOf(option, value));
        else if (option == "--resolvers")
            // The address or file may follow; without one, the project's list.
            source(UpdateCommand::Source::Resolvers,
                   value ? *value : (args.nextIsValue() ? args.take() : std::string()));
        else if (option == "--overwrite")
            update.overwrite = true;
        else
            throw UsageError{"unbekannte Angabe " + option};
    }
    if (!sourceGiven)
        throw UsageError{
            "update braucht eine Quelle: --web, --url URL, --file DATEI oder --resolvers"};
}

// Plain arguments are collected in the order given, and that order has a meaning: the first is
// DNS1, the second DNS2. Here even a lone "-" is an unknown option, unlike in ParseTest.
void ParseApply(Arguments& args, ApplyCommand& apply) {
    while (!args.done()) {
        auto [option, value] = SplitInlineValue(args.take());
        if (option == "--connection")
            apply.connection = args.valueOf(option, value);
        else if (option == "--yes" && !value)
            apply.yes = true;
        else if (option == "--undo" && !value)
            apply.undo = true;
        else if (option.rfind("-", 0) == 0)
            throw UsageError{"unbekannte Option " + option};
        else
            apply.servers.push_back(option);
    }
    // Undo restores stored settings, so a server or connection beside it would contradict it. The
    // optional is tested for being set, whatever name it holds.
    if (apply.undo && (!apply.servers.empty() || apply.connection))
        throw UsageError{"--undo steht ohne Server und ohne --connection"};
    // Counted after the loop, so three addresses give one message about the number and none about
    // a single address. With "--undo" the list is empty by the check above and needs no count.
    if (!apply.undo && (apply.servers.empty() || apply.servers.size() > 2))
        throw UsageError{"apply braucht einen oder zwei Server: DNS1 [DNS2]"};
    // Runs no iterations for "--undo". Otherwise the first server that fails the check raises the
    // error, so a Command is not returned with an unchecked address.
    for (const std::string& server : apply.servers)
        CheckApplyServer(server);
}

}  // namespace

// Only the part of the Command that matches `kind` is filled; the others keep their defaults.
// Errors leave as UsageError, which RunCommand turns into a message and the usage exit code.
Command ParseCommandLine(const std::vector<std::string>& arguments) {
    Command command;
    Arguments args(arguments);
    // No arguments at all is valid and leaves the default kind, Window. The return also guards the
    // code below, which needs a first element.
    if (args.done())
        return command;
    const std::string first = args.take();
    // "lumidra help" and "lumidra BEFEHL --help" show the help too.
    const bool asksHelp =
        std::find_if(arguments.begin() + 1, arguments.end(), [](const std::string& argument) {
            // Every later argument is compared, also one in the place of an option's value: "test
            // --network -h" shows the help, although valueOf alone would accept "-h" as a name.
            return argument == "--help" || argument == "-h";
        }) != arguments.end();
    // Comes before the command's own parser, so help appears even beside a faulty option: "test
    // --timeout abc --help" is no error. An unknown first word is left out on purpose of this
    // condition, so "foo --help" still reports the unknown command.
    if (asksHelp &&
        (first == "test" || first == "update" || first == "apply" || first == "history")) {
        command.kind = Command::Kind::Help;
        return command;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        command.kind = Command::Kind::Help;
    } else if (first == "--version") {
        command.kind = Command::Kind::Version;
    } else if (first == "test") {
        command.kind = Command::Kind::Test;
        ParseTest(args, command.test);
    } else if (first == "update") {
        command.kind = Command::Kind::Update;
        ParseUpdate(args, command.update);
    } else if (first == "apply") {
        command.kind = Command::Kind::Apply;
        ParseApply(args, command.apply);
    } else if (first == "history") {
        command.kind = Command::Kind::History;
        ParseHistory(args, command.history);
    } else {
        throw UsageError{"unbekannter Befehl \"" + first + "\""};
    }
    // The four command parsers read until nothing is left, so only these two kinds can have
    // arguments over. "--version --help" and "help test" end here as errors.
    if ((command.kind == Command::Kind::Help || command.kind == Command::Kind::Version) &&
        !args.done()) {
        throw UsageError{first + " steht allein"};
    }
    return command;
}

const char* HelpText() {
    return R"(Aufruf: lumidra [BEFEHL] [OPTIONEN]
Ohne Befehl öffnet Lumidra sein Fenster.

Befehle:
  test [LISTE]             testet die Server der Liste (Vorgabe: die Liste des
                           Fensters) wie "Suche DNS" und schlägt DNS1 und DNS2 vor
  update QUELLE            aktualisiert die Serverliste wie "Namserverliste Update"
  apply [--connection NAME|UUID] [--yes] DNS1 [DNS2]
                           setzt die Server für die Verbindung (Vorgabe: die
                           hauptsächliche) über NetworkManager und nennt, was
                           vorher galt und welcher Server zuerst gefragt wird;
                           fragt am Terminal erst nach, sonst nur mit --yes.
                           Nur die DNS-Einstellungen ändern sich. Mit einem
                           Server bleiben die des Netzes als Rückfall dahinter.
                           DNS über TLS nur, wo NetworkManager systemd-resolved
                           nutzt; DNS über HTTPS nie
  apply --undo [--yes]     stellt die DNS-Einstellungen vor der ersten
                           Übernahme wieder her, auch an einer Verbindung, die
                           gerade nicht aktiv ist
  history [--network NAME|ID] [--server EINTRAG] [--days N] [--format FORMAT]
                           zeigt die gespeicherten Läufe: ohne --server die
                           Netze mit ihrer Zahl an Läufen, dann die Läufe, der
                           neueste zuerst; mit --server die Zeiten dieses
                           Eintrags Lauf für Lauf; --days N nur die letzten N
                           Tage
  history --forget [--network NAME|ID] [--yes]
                           löscht die Läufe (eines Netzes); fragt am Terminal
                           erst nach, sonst nur mit --yes

Optionen für test:
  --method icmp|dns        fragt die Server mit einem ICMP-Echo (icmp) oder mit
                           einer DNS-Abfrage (dns) (Vorgabe: aus den
                           Einstellungen, sonst icmp). Ein Echo zeigt nur, dass
                           ein Rechner antwortet, nicht, dass er Namen auflöst:
                           erst die Abfrage erkennt Server, die verweigern,
                           scheitern oder nicht existierende Namen umleiten
  --query NAME             der abgefragte Name (Vorgabe: aus den Einstellungen,
                           sonst www.wikipedia.org)
  --dnssec-names GUT/FALSCH[,...]
                           Namenspaare, an denen eine DNS-Abfrage prüft, ob
                           ein Server DNSSEC prüft: ein gültig signierter Name
                           und einer mit falscher Signatur; aus lässt die
                           Prüfung weg (Vorgabe: aus den Einstellungen, sonst
                           sigok/sigfail.verteiltesysteme.net und
                           dnssec.works/fail01.dnssec.works)
  --timeout MS             Wartezeit je Anfrage in Millisekunden, 10 bis 60000
                           (Vorgabe: aus den Einstellungen)
  --rounds N|auto          N Anfragen je Server, 1 bis 10, mindestens 100 ms
                           auseinander. Ab 2 zählt der Median; wer mehr als
                           ein Fünftel ohne Antwort lässt, gilt als
                           unzuverlässig und wird nicht vorgeschlagen. Mit auto
                           (oder automatisch) fragt der erste Durchgang alle
                           Server, jeder weitere nur die, die noch DNS1 oder
                           DNS2 sein können, bis die beiden feststehen,
                           höchstens 10; wer im ersten
                           Durchgang schwieg, wird einmal nachgefragt (Vorgabe:
                           aus den Einstellungen, sonst auto für dns und 1 für
                           icmp)
  --checked DATEI          schreibt die antwortenden Server in DATEI
  --ca-file DATEI          vertraut für DNS über TLS und HTTPS auch den
                           Zertifizierungsstellen in DATEI (PEM), neben denen
                           des Systems (Vorgabe: [Messung] Zertifikate=)
  --format FORMAT          text (Vorgabe), csv oder json
  --network NAME           nennt das Netz des Laufs (ein VPN, ein Test);
                           Vorgabe: die hauptsächliche Verbindung von
                           NetworkManager, sonst die Standardroute
  --no-history             hält den Lauf nicht im Verlauf fest (Vorgabe: aus
                           den Einstellungen, [Verlauf] Speichern=1)
  --history-only           hält den Lauf nur im Verlauf fest: keine Ausgabe,
                           keine bereinigte Liste (so misst der Dienst
                           lumidra-verlauf täglich im Hintergrund)
  --apply                  setzt nach dem Lauf den Vorschlag wie apply (ohne
                           Rückfrage); nur nach einem Lauf mit DNS-Anfragen,
                           nie, wenn das Netz die Anfragen abfängt, und nie
                           eine Loopback-, Multicast- oder link-lokale Adresse

DNS1 ist der schnellste Server, DNS2 der schnellste mit einer anderen Adresse
(9.9.9.9 und ::ffff:9.9.9.9 sind ein Server). Nach mehr als einem Durchgang
sagt eine Zeile "Sicherheit:", wie sicher die Reihenfolge ist: DNS1 ist 4 ms
schneller als DNS2 (± 1 ms), oder beide liegen gleichauf (innerhalb von 2 ms);
dazu, wie viele weitere Server sich von ihnen nicht unterscheiden lassen.

Einträge der Liste: eine Adresse (UDP), DNS über TLS als ADRESSE#NAME,
ADRESSE:PORT#NAME oder [IPv6]:PORT#NAME (Port 853, das Zertifikat muss zu NAME
passen), DNS über HTTPS als https://HOST[:PORT]/PFAD, oder ein DNS-Stempel
sdns://… dieser beiden Arten oder von DNSCrypt (Version 2; der Abruf der
Zertifikate ist der Handshake). Mit --method icmp erhält jeder Eintrag ein
Echo an seine Adresse, mit dns eine Abfrage über sein eigenes Protokoll.

Quellen und Optionen für update:
  --web                    die öffentliche Liste von public-dns.info
  --url URL                eine Liste von einer Adresse
  --file DATEI             eine Liste aus einer Datei
  --resolvers [URL|DATEI]  die signierte Liste verschlüsselter Resolver des
                           DNSCrypt-Projekts (Vorgabe: ihre Adresse), nur mit
                           gültiger minisign-Signatur (URL oder DATEI mit
                           .minisig dahinter) vom Schlüssel aus [Liste]
                           Signaturschluessel= und nicht älter als die zuletzt
                           genommene; sonst bleibt alles, wie es war
  --overwrite              ersetzt die Liste, statt neue Einträge anzufügen

Weitere Optionen:
  --help                   zeigt diese Hilfe, auch hinter einem Befehl und als
                           lumidra help
  --version                zeigt die Version

Status je Server in csv und json: answered (beantwortet), unreliable (zu viele
Anfragen ohne Antwort), refused (verweigert die Auflösung), failed (Fehler wie
SERVFAIL, oder keine Adresse), redirects (gibt auch für einen Namen, den es
nicht gibt, eine Adresse), tls-failed (Zertifikat ungültig oder für einen
anderen Namen, kein TLS), no-answer, faulty (kein gültiger Eintrag). ms steht
bei jeder Antwort, auch bei refused, failed und redirects; über TLS und HTTPS
ist es die Zeit einer Abfrage auf der offenen Verbindung. Nur answered wird
vorgeschlagen. transport sagt, wie gefragt wurde (icmp, udp, dot, doh);
connect_ms und handshake_ms sind TCP-Verbindungsaufbau und TLS-Handshake der
ersten Verbindung, reopened zählt Verbindungen, die der Server zwischen den
Durchgängen geschlossen hatte; reason nennt den Grund eines Fehlers. lost
zählt die Anfragen ohne Antwort, bei jedem Status gleich: ohne Echo, bei einer
DNS-Abfrage ohne Adresse für den Namen (ein Server, der jede verweigert, hat
also 3 von 3 verloren); rounds zählt die gesendeten Anfragen. Im Dokument
nennt rounds die gewählten Durchgänge ("auto" oder die Zahl) und confidence
die Sicherheit (tied, within_ms, margin_ms, indistinguishable, rounds_used;
null nach einem Durchgang).

Ergebnisse stehen auf der Standardausgabe, Meldungen auf der Fehlerausgabe.
Rückgabewert: 0 mit Vorschlag (update: Liste aktualisiert), 1 ohne Vorschlag
(update: keine Liste erhalten), 2 falscher Aufruf, 3 Datei oder Ausgabe nicht
lesbar oder nicht schreibbar, 4 keine Rechte für ICMP-Echos (nichts getestet),
130 abgebrochen (Strg+C). apply: 0 übernommen, 1 abgelehnt oder gescheitert
(nichts geändert), 2 falscher Aufruf. history: 0 etwas gezeigt oder gelöscht,
1 nichts gespeichert, 2 falscher Aufruf, 3 Verlauf nicht lesbar.

Jeder vollständige Lauf (nicht ein abgebrochener) bleibt in verlauf.sqlite
neben der Serverliste, je Netz die neuesten 200 ([Verlauf] Aufbewahren=).
Gibt es im selben Netz mit derselben Methode mindestens drei frühere Läufe aus
den letzten 30 Tagen, sagt eine Zeile "Verlauf:", in wie vielen davon DNS1
unter den zwei schnellsten war und welche zwei Server über alle am schnellsten
waren; im Dokument steht das unter history (null bei weniger Läufen), das Netz
unter network.
)";
}

}  // namespace cli
