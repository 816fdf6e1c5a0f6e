#pragma once

// A private session bus (a real dbus-daemon in a temporary folder) and, on
// it, a systemd user manager that answers as the test scripts it: the calls
// that enable, start, stop and disable a timer, each one recorded. Its
// messages are answered on the thread that made it, while that thread's
// event loop runs.

#include <sys/types.h>

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "TempDir.h"

namespace testing_support {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // "" when the daemon runs; else why not.
    const std::string& fault() const { return fault_; }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    pid_t daemon_ = -1;
    std::string address_, fault_;
};

class ScriptedUserManager {
public:
    // Takes the manager's name on the bus at `address`.
    explicit ScriptedUserManager(const std::string& address);
    ~ScriptedUserManager();

    bool installed = true;  // the timer's unit file is there
    bool masked = false;
    bool enabled = false;
    bool active = false;
    // A method that answers with an error instead ("StartUnit").
    QString refuse;
    // The manager's methods called so far, in order.
    QStringList calls;

private:
    class Object;
    QString name_;
    QDBusConnection connection_;
    std::unique_ptr<Object> object_;
};

}  // namespace testing_support
