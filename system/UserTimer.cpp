#include "UserTimer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <atomic>
#include <cstdlib>

#include <sys/stat.h>

namespace systemdns {
namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
constexpr int kReadTimeoutMs = 4000;
// Enabling writes links and reloads the manager: a moment, not a prompt.
constexpr int kChangeTimeoutMs = 20000;

// The user's session bus as a systemd user manager offers it: the address
// the session names, else the manager's own socket. Never libdbus's
// "autolaunch", which would start a bus of its own only to find no manager
// on it, and could still be doing so when the program ends.
std::string SessionBusAddress() {
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named)
        return named;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat status {};
        if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

// One connection per call: the window asks from threads of its own.
class UserBus {
public:
    explicit UserBus(const std::string& address)
        : name_(QStringLiteral("lumidra-user-timer-%1").arg(++Serial())),
          connection_(QDBusConnection::connectToBus(
              QString::fromStdString(address.empty() ? SessionBusAddress() : address), name_)) {}
    ~UserBus() { QDBusConnection::disconnectFromBus(name_); }

    // Without starting it: the session bus would start a systemd that has
    // no system manager to run under, only for it to fail.
    bool managerRuns() const {
        if (!connection_.isConnected() || !connection_.interface())
            return false;
        const auto owned = connection_.interface()->isServiceRegistered(kService);
        return owned.isValid() && owned.value();
    }

    QDBusMessage call(const char* method, const QVariantList& arguments, int timeoutMs) const {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kManager, QString::fromLatin1(method));
        message.setArguments(arguments);
        message.setAutoStartService(false);
        return connection_.call(message, QDBus::Block, timeoutMs);
    }

private:
    static std::atomic<int>& Serial() {
        static std::atomic<int> serial{0};
        return serial;
    }
    QString name_;
    QDBusConnection connection_;
};

bool Missing(const QDBusError& error) {
    return error.name() == QStringLiteral("org.freedesktop.systemd1.NoSuchUnit") ||
           error.name() == QStringLiteral("org.freedesktop.DBus.Error.FileNotFound") ||
           error.message().contains(QStringLiteral("No such file"));
}

std::string Why(const QDBusError& error, int timeoutMs) {
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
        error.type() == QDBusError::TimedOut)
        return "Der systemd-Benutzerdienst antwortet nicht (keine Antwort nach " +
               std::to_string(timeoutMs / 1000) + " s)";
    if (error.type() == QDBusError::AccessDenied)
        return "Der systemd-Benutzerdienst hat die \xC4nderung nicht erlaubt";
    // systemd's own words are UTF-8; the program's are Windows-1252.
    return "Der systemd-Benutzerdienst lehnt ab: " +
           std::string(error.message().toLatin1().constData());
}

TimerState Read(const UserBus& bus) {
    TimerState state;
    if (!bus.managerRuns()) {
        state.why =
            "Kein systemd-Benutzerdienst erreichbar (ohne ihn misst Lumidra nicht im "
            "Hintergrund)";
        return state;
    }
    const QDBusMessage reply =
        bus.call("GetUnitFileState", {QString::fromLatin1(kHistoryTimer)}, kReadTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        state.why = Missing(error) ? std::string("Der Zeitgeber ") + kHistoryTimer +
                                         " ist nicht installiert (er kommt mit dem Paket)"
                                   : Why(error, kReadTimeoutMs);
        return state;
    }
    const QString found = reply.arguments().value(0).toString();
    if (found.startsWith(QStringLiteral("masked"))) {
        state.why = std::string("Der Zeitgeber ") + kHistoryTimer +
                    " ist gesperrt (systemctl --user unmask " + kHistoryTimer + ")";
        return state;
    }
    state.switchable = true;
    state.enabled = found.startsWith(QStringLiteral("enabled"));
    return state;
}

}  // namespace

TimerState ReadTimer(const std::string& busAddress) {
    const UserBus bus(busAddress);
    return Read(bus);
}

TimerState SwitchTimer(bool on, const std::string& busAddress) {
    const UserBus bus(busAddress);
    const QStringList units = {QString::fromLatin1(kHistoryTimer)};
    const QString unit = units.front();
    const QString mode = QStringLiteral("replace");
    // As "systemctl --user enable --now" and "disable --now" do it.
    const auto steps =
        on ? std::vector<std::pair<const char*, QVariantList>>{{"EnableUnitFiles",
                                                                {units, false, false}},
                                                               {"Reload", {}},
                                                               {"StartUnit", {unit, mode}}}
           : std::vector<std::pair<const char*, QVariantList>>{
                 {"StopUnit", {unit, mode}}, {"DisableUnitFiles", {units, false}}, {"Reload", {}}};
    for (const auto& [method, arguments] : steps) {
        const QDBusMessage reply = bus.call(method, arguments, kChangeTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            continue;
        // Refused or unanswered half way: what holds now is read back, not assumed.
        const std::string why = Why(QDBusError(reply), kChangeTimeoutMs);
        const TimerState now = Read(bus);
        throw UserTimerError(why + (now.switchable ? (now.enabled ? "; der Zeitgeber ist an"
                                                                  : "; der Zeitgeber ist aus")
                                                   : std::string("; ") + now.why));
    }
    return Read(bus);
}

}  // namespace systemdns
