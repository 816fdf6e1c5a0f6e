#include "ScriptedUserManager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace testing_support {

PrivateSessionBus::PrivateSessionBus() {
    const std::string socket = dir_.file("bus");
    address_ = "unix:path=" + socket;
    const std::string listen = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session",    "--nofork",
                          "--nopidfile", listen.c_str(), nullptr};
    if (::posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                       environ) != 0) {
        daemon_ = -1;
        fault_ = "dbus-daemon cannot be started";
        return;
    }
    for (int wait = 0; wait < 500 && !std::filesystem::exists(socket); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(socket))
        fault_ = "dbus-daemon made no socket";
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
}

class ScriptedUserManager::Object : public QDBusVirtualObject {
public:
    explicit Object(ScriptedUserManager& manager) : manager_(manager) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.systemd1.Manager"))
            return false;
        const QString method = message.member();
        manager_.calls << method;
        const auto answer = [&](const QDBusMessage& reply) {
            connection.send(reply);
            return true;
        };
        if (method == manager_.refuse)
            return answer(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("Access denied")));
        const QDBusObjectPath job(QStringLiteral("/org/freedesktop/systemd1/job/1"));
        if (method == QStringLiteral("GetUnitFileState")) {
            if (!manager_.installed)
                return answer(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"),
                    QStringLiteral("No such file or directory")));
            return answer(
                message.createReply(QString(manager_.masked    ? QStringLiteral("masked")
                                            : manager_.enabled ? QStringLiteral("enabled")
                                                               : QStringLiteral("disabled"))));
        }
        if (method == QStringLiteral("EnableUnitFiles")) {
            manager_.enabled = true;
            return answer(message.createReply(QVariant(true)));
        }
        if (method == QStringLiteral("DisableUnitFiles")) {
            manager_.enabled = false;
            return answer(message.createReply());
        }
        if (method == QStringLiteral("Reload"))
            return answer(message.createReply());
        if (method == QStringLiteral("StartUnit") || method == QStringLiteral("StopUnit")) {
            manager_.active = method == QStringLiteral("StartUnit");
            return answer(message.createReply(QVariant::fromValue(job)));
        }
        return answer(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), method));
    }

private:
    ScriptedUserManager& manager_;
};

ScriptedUserManager::ScriptedUserManager(const std::string& address)
    : name_(QStringLiteral("scripted-user-manager")),
      connection_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)),
      object_(std::make_unique<Object>(*this)) {
    connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), object_.get());
    connection_.registerService(QStringLiteral("org.freedesktop.systemd1"));
}

ScriptedUserManager::~ScriptedUserManager() {
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
    QDBusConnection::disconnectFromBus(name_);
}

}  // namespace testing_support
