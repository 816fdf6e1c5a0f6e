/*
 * Applies a set of DNS servers to a NetworkManager connection from the command line, or takes the
 * last such change back. Both directions share one path: a preview is computed, printed and
 * consented to, and that same preview is then handed to the apply or undo step, so what was shown
 * is what is asked for. The exit code is 0 once the change went through and 1 when NetworkManager
 * is absent, there is nothing to undo, consent is missing or a standard exception arrives.
 */
#include "ApplyCommand.h"

#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <memory>
#include <sstream>

#include "DnsApply.h"
#include "Formats.h"
#include "IoError.h"
#include "stage.h"

namespace cli {
namespace {

using nameserver::TerminalText;

void Describe(const systemdns::DnsApply::Preview& preview, std::ostream& out) {
    for (const std::string& line : systemdns::ChangeLines(preview))
        out << TerminalText(line) << '\n';
}

// The user's consent on a terminal; elsewhere none without --yes.
bool Consented(bool yes, std::ostream& out, std::ostream& err) {
    if (yes)
        return true;
    // Checked before asking, so a "j" piped into stdin does not count as consent; scripts have to
    // pass --yes.
    if (::isatty(STDIN_FILENO) != 1) {
        err << "lumidra: ohne --yes fragt apply nur an einem Terminal nach; nichts "
               "ge\u00e4ndert.\n";
        return false;
    }
    if (AnsweredYes("\u00dcbernehmen?", out))
        return true;
    err << "lumidra: nichts ge\u00e4ndert.\n";
    return false;
}

}  // namespace

// Compares the whole line exactly, without trimming or case folding: "ja" agrees, "JA" or "j "
// does not. At end of input the answer stays empty, which means no.
bool AnsweredYes(const std::string& question, std::ostream& out) {
    out << question << " [j/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "j" || answer == "J" || answer == "ja" || answer == "Ja" || answer == "y";
}

// Returns null when an application already exists, so the caller must not dereference the result,
// only hold it.
std::unique_ptr<QCoreApplication> ApplicationForDbus() {
    if (QCoreApplication::instance())
        return nullptr;
    // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
    // lives, which is beyond this call.
    static int argc = 1;
    static char name[] = "lumidra";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

int ApplyServers(const ApplyCommand& command, std::ostream& out, std::ostream& err) {
    // Declared ahead of the manager and outside the try, so it is destroyed after everything that
    // talks over D-Bus.
    const std::unique_ptr<QCoreApplication> application = ApplicationForDbus();
    try {
        systemdns::NetworkManager manager;
        if (!manager.available()) {
            err << "lumidra: NetworkManager l\u00e4uft nicht; nichts ge\u00e4ndert.\n";
            // An undo has no server list to offer for manual entry.
            if (!command.undo) {
                out << "Die Server lassen sich von Hand eintragen:\n";
                std::istringstream lines(systemdns::ManualDnsLines(command.servers));
                for (std::string line; std::getline(lines, line);)
                    out << TerminalText(line) << '\n';
                out << std::flush;
            }
            return 1;
        }
        systemdns::DnsApply apply(manager, stage::DataDir() + systemdns::kUndoFile);
        std::optional<systemdns::DnsApply::Preview> preview;
        if (command.undo) {
            preview = apply.previewUndo();
            if (!preview) {
                err << "lumidra: Es gibt keine \u00dcbernahme, die sich r\u00fcckg\u00e4ngig "
                       "machen lie\u00dfe.\n";
                return 1;
            }
        } else {
            preview = apply.preview(command.connection, command.servers, command.named);
        }
        Describe(*preview, out);
        if (!Consented(command.yes, out, err))
            return 1;
        std::vector<std::string> warnings;
        if (command.undo)
            apply.undo(*preview);
        else
            warnings = apply.apply(*preview);
        out << (command.undo ? "R\u00fcckg\u00e4ngig gemacht.\n" : "\u00dcbernommen.\n");
        for (const std::string& warning : warnings)
            out << "Warnung: " << TerminalText(warning) << '\n';
        out << std::flush;
        return 0;
    } catch (const systemdns::PartlyChanged& error) {
        // Kept apart from the general handler, whose message says nothing was changed; here the
        // user is pointed to the undo instead.
        err << "lumidra: " << TerminalText(error.what())
            << ". Die Verbindung ist m\u00f6glicherweise ge\u00e4ndert; \"lumidra apply --undo\" "
               "stellt den Stand davor wieder her.\n";
        return 1;
    } catch (const std::exception& error) {
        err << "lumidra: " << TerminalText(error.what()) << "; nichts ge\u00e4ndert.\n";
        return 1;
    }
}

}  // namespace cli
