#pragma once

#include <optional>
#include <string>

#include "FixedDialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;

namespace ui {

class UpDown;

// The settings dialog: the echo timeout, whether the checked list is written,
// how many requests each server gets, and how they ask: by ICMP echo or by
// DNS query for a name.
class TForm4 : public FixedDialog {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);

    // Loads the settings, shows the dialog and stores them on "Ok".
    void Run();

    // The D-Bus address the user's systemd manager is asked on; the
    // session bus when empty.
    void setUserBusForTesting(std::string address) { userBus_ = std::move(address); }
    // Whether the timer's state has been read since the dialog opened.
    bool timerKnown() const { return timerEnabled_.has_value() || !timerWhy_.isEmpty(); }

signals:
    // A switch of the daily run has come back: what holds now, in the
    // program's words, and whether it went as asked.
    void timerSwitched(const QString& outcome, bool done);

public:
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* Edit1;
    UpDown* UpDown1;
    QLabel* TimeoutUnit;
    QGroupBox* GroupBox2;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;  // [Verlauf] Speichern: runs are kept
    // The daily run in the background (the user's systemd timer); disabled,
    // with the reason as tooltip, where it cannot be switched.
    QCheckBox* CheckBox3;
    QGroupBox* GroupBox3;
    QLabel* Label2;
    QSpinBox* SpinEdit1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QLabel* Label3;
    QLineEdit* Edit2;
    QLabel* Label4;
    QLineEdit* Edit3;      // the certificate authorities' file, "" for the system's
    QPushButton* Button3;  // chooses that file
    QPushButton* Button2;
    QPushButton* Button1;
    QLabel* MessageLabel;  // why Ok did not close, wrapped over lines
    QStatusBar* StatusBar1;

public slots:
    void Edit1Change();
    void Button1Click();
    void Button2Click();

private:
    void loadSettings();
    // Whether the name field holds a name a query can ask for, or nothing
    // (the default name); says what is wrong otherwise.
    bool nameAcceptable();
    // Whether the certificate file can serve a DNS query, or is left empty.
    bool authorityFileAcceptable();
    void chooseAuthorityFile();
    bool storeAuthorityFile(const std::string& file, std::string& whyNot);
    bool storeHistoryChoice(const std::string& file, std::string& whyNot);
    void showMessage(const QString& text);
    // Without a stored count the rounds follow the method: automatic for a
    // DNS query, one echo; until the user sets them.
    void followMethodDefault();

    // Asks the timer's state off the window's thread; the check box waits.
    void askTimer();
    void switchTimer(bool on);
    std::string userBus_;
    std::optional<bool> timerEnabled_;  // as read; nothing before, or where it cannot be switched
    QString timerWhy_;
    int timerAsked_ = 0;  // which opening's answer is awaited

    bool roundsStored_ = false;
    bool roundsChosen_ = false;
};

}  // namespace ui
