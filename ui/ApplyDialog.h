#pragma once

#include <QDialog>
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
// refusal is shown in the dialog; nothing has changed then.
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
    QLabel* ChangeLabel;
    QLabel* MessageLabel;
    QPlainTextEdit* ManualLines;
    QDialogButtonBox* Buttons;

    bool done() const { return done_; }

    void accept() override;

private:
    void refresh();
    std::vector<std::string> chosenServers() const;

    Mode mode_;
    std::vector<std::string> servers_;
    std::string alternative_;
    systemdns::NetworkManager manager_;
    systemdns::DnsApply apply_;
    std::vector<systemdns::ActiveConnection> connections_;
    std::optional<systemdns::DnsApply::Preview> preview_;
    bool done_ = false;
};

}  // namespace ui
