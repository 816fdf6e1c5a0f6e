#include "CommandLineMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>

#include "ApplyCommand.h"
#include "ApplyPlan.h"
#include "CommandLine.h"
#include "Formats.h"
#include "HistoryCommand.h"
#include "IoError.h"
#include "ListUpdate.h"
#include "Measurement.h"
#include "Method.h"
#include "NetworkIdentity.h"
#include "NetworkManager.h"
#include "ResolverUpdate.h"
#include "ResultsCsv.h"
#include "ResultsJson.h"
#include "Rounds.h"
#include "RunKeeper.h"
#include "ServerList.h"
#include "TestRun.h"
#include "http/HttpFetcher.h"
#include "stage.h"

namespace cli {
namespace {

using nameserver::TerminalText;
using nameserver::Utf8FromWindows1252;

volatile std::sig_atomic_t interrupted = 0;

// Ctrl+C ends a run at once: the handler only notes it, the run sees it at
// its next look for answers, at least every few milliseconds.
class InterruptWatch {
public:
    InterruptWatch() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { interrupted = 1; };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptWatch() { ::sigaction(SIGINT, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// Whether both descriptors write to one terminal.
bool SameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &first) == 0 &&
           ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// Thrown through the run when Ctrl+C came; deliberately no std::exception,
// which the run takes for a failed echo.
struct Interrupted {};

// The run's view without a window: the output box's lines on standard output
// in the text format, rows collected for the others, a progress line on a
// terminal's standard error.
class HeadlessView : public nameserver::TestRunView {
public:
    // `progressLine` when standard error is a terminal; `sharedTerminal`
    // when standard output goes to the same one.
    HeadlessView(OutputFormat format, std::ostream& out, std::ostream& err, bool progressLine,
                 bool sharedTerminal)
        : format_(format),
          out_(out),
          err_(err),
          progressLine_(progressLine),
          clearProgressFirst_(progressLine && sharedTerminal) {}

    void clearOutput() override {}
    void appendOutputLine(const std::string& text) override {
        checkInterrupt();
        if (format_ != OutputFormat::Text)
            return;
        // The progress line shares the terminal: clear it, or the line
        // would run on from it; it comes back with the next step.
        if (clearProgressFirst_ && shownProgress_ >= 0) {
            err_ << "\r\033[K" << std::flush;
            shownProgress_ = -1;
        }
        out_ << TerminalText(text) << '\n';
    }
    void setPanelText(int, const std::string&) override {}
    void repaintStatusBar() override {}
    void setProgress(int position) override { progress_ = position; }
    void showProgress() override {}
    void hideProgress() override {
        if (progressLine_ && shownProgress_ >= 0)
            err_ << "\r\033[K" << std::flush;
    }
    void repaintProgress() override {
        checkInterrupt();
        if (progressLine_ && (progress_ != shownProgress_ || phase_ != shownPhase_)) {
            shownProgress_ = progress_;
            shownPhase_ = phase_;
            err_ << "\rTeste DNS-Server: " << progress_ << " %"
                 << (phase_.empty() ? "" : " \u2013 " + TerminalText(phase_)) << "\033[K"
                 << std::flush;
        }
    }
    void phaseChanged(const std::string& phase) override {
        phase_ = phase;
        repaintProgress();
    }
    void keepResponsive() override { checkInterrupt(); }

    void timeoutChosen(int ms) override { timeoutMs_ = ms; }
    void roundsChosen(int rounds) override { rounds_ = rounds; }
    void measurementChosen(const net::Measurement& measurement) override {
        measurement_ = measurement;
    }
    void entriesAhead(std::size_t count) override { rows_.reserve(count); }
    void entryTested(const EntryResult& result) override { rows_.push_back(result); }
    void interceptionChecked(const Interception& result) override { interception_ = result; }
    void pairChecked(const PairCheck& result) override { pair_ = result; }
    void confidenceStated(const nameserver::Confidence& confidence) override {
        confidence_ = confidence;
    }
    void proposalMade(const std::string& best, std::uint32_t bestMs, const std::string& second,
                      std::uint32_t secondMs) override {
        best_ = best;
        bestMs_ = bestMs;
        second_ = second;
        secondMs_ = secondMs;
    }

    bool hasProposal() const { return !best_.empty(); }
    bool intercepted() const { return interception_.intercepted; }
    // DNS1 and, if there is one, DNS2.
    std::vector<std::string> proposal() const {
        std::vector<std::string> servers = {best_};
        if (!second_.empty() && second_ != best_)
            servers.push_back(second_);
        return servers;
    }

    void writeResults() const {
        if (format_ == OutputFormat::Csv)
            writeCsv();
        else if (format_ == OutputFormat::Json)
            writeJson();
        out_ << std::flush;
    }

private:
    static void checkInterrupt() {
        if (interrupted)
            throw Interrupted{};
    }

    void writeCsv() const { out_ << nameserver::ResultsCsv(rows_); }

    void writeJson() const { out_ << nameserver::ResultsJson(summary(), rows_); }

public:
    // The history, when the run is kept in one.
    void keepIn(history::RunKeeper* keeper) { keeper_ = keeper; }
    std::string acrossRuns(const std::string& dns1) override {
        if (!keeper_)
            return {};
        across_ = keeper_->acrossRuns(measurement_.method == net::Method::Dns ? "dns" : "icmp",
                                      dns1, std::time(nullptr));
        return across_ ? across_->line : std::string();
    }
    const std::vector<EntryResult>& rows() const { return rows_; }

    nameserver::RunSummary summary() const {
        nameserver::RunSummary summary;
        summary.timeoutMs = timeoutMs_;
        summary.rounds = rounds_;
        summary.measurement = measurement_;
        summary.intercepted = interception_.intercepted;
        summary.pair = pair_;
        summary.confidence = confidence_;
        summary.best = best_;
        summary.bestMs = bestMs_;
        summary.second = second_;
        summary.secondMs = secondMs_;
        if (keeper_) {
            summary.network = keeper_->network();
            summary.history = across_;
        } else if (network_) {
            summary.network = network_;
        }
        return summary;
    }
    void ranOn(nameserver::NetworkName network) { network_ = std::move(network); }

private:
    history::RunKeeper* keeper_ = nullptr;
    std::optional<nameserver::NetworkName> network_;
    std::optional<nameserver::AcrossRuns> across_;

    OutputFormat format_;
    std::ostream& out_;
    std::ostream& err_;
    bool progressLine_;
    bool clearProgressFirst_;
    int progress_ = 0;
    int shownProgress_ = -1;
    std::string phase_, shownPhase_;  // what the run does after its first round
    int timeoutMs_ = 0;
    std::vector<EntryResult> rows_;
    int rounds_ = 1;
    net::Measurement measurement_;
    Interception interception_;
    std::optional<PairCheck> pair_;
    std::optional<nameserver::Confidence> confidence_;
    std::string best_, second_;
    std::uint32_t bestMs_ = 0, secondMs_ = 0;
};

// Why the file `path` cannot be written into its folder (the folder is
// missing, is no folder, or takes no file); "" when it can.
std::string FolderFault(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return path + " ist ein Ordner";
    if (::stat(folder.c_str(), &status) != 0)
        return "Ordner " + folder + " f\u00fcr " + path + " gibt es nicht";
    if (!S_ISDIR(status.st_mode))
        return folder + " f\u00fcr " + path + " ist kein Ordner";
    if (::access(folder.c_str(), W_OK) != 0)
        return "In den Ordner " + folder + " kann nicht geschrieben werden";
    return {};
}

// Why the file `path` cannot be read, in German words that name it; ""
// when it can.
std::string ReadableFileFault(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "Datei " + path + " nicht gefunden";
    if (S_ISDIR(status.st_mode))
        return path + " ist ein Ordner";
    if (::access(path.c_str(), R_OK) != 0)
        return path + " l\u00e4sst sich nicht lesen (keine Berechtigung)";
    return {};
}

// The network the run is kept under: the one named, else the one found.
nameserver::NetworkName RunNetwork(const TestCommand& command) {
    if (command.network)
        return {*command.network, "name:" + *command.network, {}};
    const systemdns::NetworkIdentity found = systemdns::CurrentNetwork();
    return {found.name, found.id, found.ssid};
}

int Test(const TestCommand& command, const net::RequestClientFactory& createEchoClient,
         std::ostream& shownOut, std::ostream& err) {
    // A run for the history alone writes nothing: its lines go nowhere.
    std::ostream discarded(nullptr);
    std::ostream& out = command.historyOnly ? discarded : shownOut;
    nameserver::RunSetup setup;
    setup.settingsFile = stage::SettingsFileName();
    setup.listFile = command.listFile.value_or(stage::DataDir() + nameserver::kServerListFile);
    setup.checkedFile =
        command.checkedFile.value_or(stage::DataDir() + nameserver::kCheckedListFile);
    setup.timeoutMs = command.timeoutMs;
    setup.rounds = command.rounds;
    setup.method = command.method;
    setup.queryName = command.queryName;
    setup.dnssecPairs = command.dnssecPairs;
    setup.authorityFile = command.authorityFile;
    // The system is asked over D-Bus: which network this is, and (only a
    // DNS run checks the pair) whether a DNS over TLS server can be set.
    const std::unique_ptr<QCoreApplication> application = ApplicationForDbus();
    if (command.method.value_or(nameserver::StoredMeasurement(setup.settingsFile).method) ==
        net::Method::Dns)
        setup.dnsOverTlsSettable = systemdns::TakesDnsOverTls();
    if (command.checkedFile)
        setup.writeCheckedList = true;
    if (command.historyOnly)
        setup.writeCheckedList = false;
    // The checked list's folder is the user's own setup: told before the run.
    if (command.checkedFile) {
        if (const std::string fault = FolderFault(*command.checkedFile); !fault.empty()) {
            err << "lumidra: " << fault << "\n";
            return kExitFileError;
        }
    }
    // A proposal from echoes says nothing of DNS: refused before anything is sent.
    if (command.apply &&
        command.method.value_or(nameserver::StoredMeasurement(setup.settingsFile).method) !=
            net::Method::Dns) {
        err << "lumidra: --apply setzt nur den Vorschlag eines Laufs mit DNS-Anfragen; "
               "bitte --method dns angeben\n";
        return kExitUsage;
    }
    // A list named on the command line is the user's own: a wrong path is
    // named as such, not taken for a list still to be fetched.
    if (command.listFile) {
        if (const std::string fault = ReadableFileFault(*command.listFile); !fault.empty()) {
            err << "lumidra: " << fault << "\n";
            return kExitFileError;
        }
    }
    if (!nameserver::FileExists(setup.listFile)) {
        err << "lumidra: Keine Serverliste vorhanden (" << setup.listFile
            << "). Bitte erst updaten.\n";
        return kExitFileError;
    }

    const history::HistorySettings kept = history::ReadHistorySettings(setup.settingsFile);
    if (command.historyOnly && !kept.keep) {
        err << "lumidra: Der Verlauf ist ausgeschaltet ([Verlauf] Speichern=0); nichts "
               "gemessen.\n";
        return kExitProposal;
    }
    HeadlessView view(command.format, out, err,
                      !command.historyOnly && ::isatty(STDERR_FILENO) == 1,
                      SameTerminal(STDOUT_FILENO, STDERR_FILENO));
    const nameserver::NetworkName network = RunNetwork(command);
    view.ranOn(network);
    // The history is not the run's result: a fault there is told and the
    // run goes on as it would without one.
    std::optional<history::RunKeeper> keeper;
    if (command.keepHistory && kept.keep) {
        keeper.emplace(stage::DataDir() + history::kHistoryFile, network, kept.keptRuns,
                       [&err](const std::string& message) {
                           err << "lumidra: " << nameserver::TerminalText(message) << "\n";
                       });
        view.keepIn(&*keeper);
    }
    const std::int64_t started = std::time(nullptr);
    const auto startedSteady = std::chrono::steady_clock::now();
    InterruptWatch watch;
    try {
        nameserver::RunResponseTest(view, createEchoClient, setup);
    } catch (const Interrupted&) {
        view.hideProgress();
        out << std::flush;
        err << "lumidra: abgebrochen\n";
        return kExitInterrupted;
    }
    if (keeper) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - startedSteady);
        keeper->keep(view.summary(), view.rows(), started, took.count(), setup.listFile);
        // Kept nowhere else, a run the history could not take is lost.
        if (command.historyOnly && !keeper->usable())
            return kExitFileError;
    }
    view.writeResults();
    if (!view.hasProposal())
        return kExitNoProposal;
    if (command.apply) {
        if (view.intercepted()) {
            err << "lumidra: " << nameserver::TerminalText(systemdns::kInterceptedRefusal)
                << " Nichts ge\u00e4ndert.\n";
            return kExitNoProposal;
        }
        ApplyCommand apply;
        apply.servers = view.proposal();
        apply.yes = true;
        apply.named = false;
        // The results stay alone on standard output.
        if (ApplyServers(apply, err, err) != 0)
            return kExitNoProposal;
    }
    return kExitProposal;
}

// The update dialog's answers, given on the command line; its status line
// goes to standard error.
class CommandLineUpdate : public nameserver::UpdateDialog {
public:
    CommandLineUpdate(const UpdateCommand& command, std::ostream& err)
        : command_(command), err_(err) {}

    nameserver::ListSource selectedSource() override {
        switch (command_.source) {
            case UpdateCommand::Source::Url:
                return nameserver::ListSource::Url;
            case UpdateCommand::Source::File:
                return nameserver::ListSource::File;
            case UpdateCommand::Source::Web:
            case UpdateCommand::Source::Resolvers:
                break;
        }
        return nameserver::ListSource::WebList;
    }
    bool overwriteChosen() override { return command_.overwrite; }
    std::string askForUrl() override { return command_.where; }
    void setProposedFileName(const std::string&) override {}
    std::optional<std::string> askForFileToRead() override { return command_.where; }
    void showStatus(const std::string& text) override {
        const std::string shown = stage::TrimSpaces(text);
        err_ << TerminalText(shown) << '\n';
    }
    void updateTotals(const Totals& totals) override {
        err_ << TerminalText(nameserver::TotalsLine(totals)) << '\n';
    }

private:
    const UpdateCommand& command_;
    std::ostream& err_;
};

int Update(const UpdateCommand& command, std::ostream& err) {
    const bool resolvers = command.source == UpdateCommand::Source::Resolvers;
    const bool fromFile =
        command.source == UpdateCommand::Source::File ||
        (resolvers && !command.where.empty() && !nameserver::IsWebAddress(command.where));
    if (fromFile) {
        if (const std::string fault = ReadableFileFault(command.where); !fault.empty()) {
            err << "lumidra: " << fault << "; die Liste bleibt, wie sie ist.\n";
            return kExitFileError;
        }
    }
    CommandLineUpdate dialog(command, err);
    net::HttpFetcher fetcher;
    if (resolvers)
        return nameserver::UpdateResolverList(dialog, fetcher, command.where,
                                              stage::SettingsFileName())
                   ? kExitProposal
                   : kExitNoProposal;
    return nameserver::UpdateServerList(dialog, fetcher) ? kExitProposal : kExitNoProposal;
}

}  // namespace

namespace {

int RunCommand(const std::vector<std::string>& arguments,
               const net::RequestClientFactory& createEchoClient, std::ostream& out,
               std::ostream& err) {
    Command command;
    try {
        command = ParseCommandLine(arguments);
    } catch (const UsageError& error) {
        err << "lumidra: " << error.message << "\n"
            << "Mehr mit: lumidra --help\n";
        return kExitUsage;
    }
    try {
        switch (command.kind) {
            case Command::Kind::Help:
                out << HelpText();
                return 0;
            case Command::Kind::Version:
                out << "lumidra " << history::kProgramVersion << '\n';
                return 0;
            case Command::Kind::Test:
                return Test(command.test, createEchoClient, out, err);
            case Command::Kind::Update:
                return Update(command.update, err);
            case Command::Kind::Apply:
                return ApplyServers(command.apply, out, err);
            case Command::Kind::History:
                return ShowHistory(command.history, out, err);
            case Command::Kind::Window:
                break;
        }
    } catch (const stage::FileError& error) {
        err << "lumidra: " << Utf8FromWindows1252(stage::GermanFileMessage(error)) << '\n';
        return kExitFileError;
    } catch (const stage::IoError& error) {
        err << "lumidra: " << Utf8FromWindows1252(stage::GermanReason(error.what())) << '\n';
        return kExitFileError;
    } catch (const nameserver::SetupFault& error) {
        err << "lumidra: " << error.what() << "\n";
        return kExitFileError;
    } catch (const nameserver::EchoRightsMissing& error) {
        err << "lumidra: " << error.what() << ".\n";
        return kExitNoEchoRights;
    }
    return kExitUsage;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments,
                   const net::RequestClientFactory& createEchoClient, std::ostream& out,
                   std::ostream& err) {
    const int status = RunCommand(arguments, createEchoClient, out, err);
    // Results that never reached their file or pipe (a full disk, a closed
    // reader) are a failure, not a run that went well.
    out.flush();
    if (!out) {
        err << "lumidra: Die Ausgabe konnte nicht geschrieben werden.\n";
        return kExitFileError;
    }
    return status;
}

}  // namespace cli
