#pragma once

#include <QDialog>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DnsApply.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

namespace ui {

// "Vorschlag übernehmen…" and "Übernahme rückgängig machen": shows the
// connection it will change (a choice when several are active), the servers
// it has now and what it will have, each family apart, and acts on Ok.
// Without NetworkManager it shows the lines to write by hand instead. A
// refusal is shown in the dialog; nothing has changed then. NetworkManager
// is asked off the window's thread: the dialog says it is asking and stays
// responsive, and a hung daemon ends in a message within seconds.
class ApplyDialog : public QDialog {
    Q_OBJECT

public:
    enum class Mode { Apply, Undo };
    // `servers`: DNS1 first; `alternative`: an independent DNS2 to offer
    // instead of DNS2, or empty. `busAddress`: the system bus when empty.
    ApplyDialog(QWidget* parent, Mode mode, std::vector<std::string> servers,
                std::string alternative, const std::string& busAddress, std::string undoFile);
    ~ApplyDialog() override;

    QComboBox* ConnectionBox;
    QCheckBox* AlternativeBox;
    QLabel* RunLabel;  // which run's proposal, when the caller names it
    QLabel* ChangeLabel;
    QLabel* MessageLabel;
    QLabel* StatusLabel;  // while a change waits for NetworkManager's answer
    QPlainTextEdit* ManualLines;
    QDialogButtonBox* Buttons;

    // Names the run whose proposal it sets ("Laufs von 14:32").
    void setRunName(const QString& name);
    bool done() const { return done_; }
    // After a change done: what was done, for the main window's status line.
    const QString& doneLine() const { return doneLine_; }
    // Whether it waits for NetworkManager.
    bool busy() const { return busy_; }

    void accept() override;
    // Escape and the close button wait, as Cancel does, while a change is
    // under way: its outcome is always shown.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Backend;
    // Runs `work` on a thread of its own, then `then` on the window's
    // thread with what it raised, if anything.
    void inBackground(std::function<void(Backend&)> work,
                      std::function<void(std::exception_ptr)> then);
    void started(bool available, std::vector<systemdns::ActiveConnection> connections);
    void refresh();
    void showFailure(std::exception_ptr failure, const std::string& after = {});
    void updateButtons();
    std::vector<std::string> chosenServers() const;

    Mode mode_;
    std::vector<std::string> servers_;
    std::string alternative_;
    std::shared_ptr<Backend> backend_;
    std::vector<systemdns::ActiveConnection> connections_;
    std::optional<systemdns::DnsApply::Preview> preview_;
    bool busy_ = false;
    bool refreshAgain_ = false;
    bool acting_ = false;    // applying or undoing
    bool available_ = true;  // NetworkManager answers; else the lines by hand
    QString doneLine_;
    bool done_ = false;
};

}  // namespace ui
