#pragma once

#include <functional>
#include <optional>

#include "FixedDialog.h"
#include "ListUpdate.h"
#include "http/HttpFetcher.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace ui {

class TForm3;

// The list update dialog: fetches the server list from the web list, a file
// or a typed URL, and merges it into the list or replaces it.
class TForm2 : public FixedDialog, public nameserver::UpdateDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    void setUrlPrompt(TForm3* urlPrompt) { Form3_ = urlPrompt; }
    // Lets tests fetch the web list from a server of their own.
    void setWebListUrlForTesting(std::string url) { webListUrl_ = std::move(url); }
    // Lets tests answer the file dialog: given the proposed file name, the
    // chosen one or nothing for a cancel.
    using FileDialogAnswer = std::function<std::optional<QString>(const QString& proposed)>;
    void setFileDialogAnswerForTesting(FileDialogAnswer answer) {
        fileDialogAnswer_ = std::move(answer);
    }

    // nameserver::UpdateDialog
    nameserver::ListSource selectedSource() override;
    bool overwriteChosen() override;
    std::string askForUrl() override;
    void setProposedFileName(const std::string& fileName) override;
    std::optional<std::string> askForFileToRead() override;
    void showStatus(const std::string& text) override;

    QGroupBox* GroupBox1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QCheckBox* CheckBox1;
    QPushButton* Button2;
    QPushButton* Button1;
    QStatusBar* StatusBar1;
    QFileDialog* OpenDialog1;

public slots:
    void Button2Click();
    void Button1Click();

protected:
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TForm3* Form3_ = nullptr;
    net::HttpFetcher IdHTTP1;
    std::string webListUrl_ = nameserver::kDefaultListUrl;
    FileDialogAnswer fileDialogAnswer_;
    bool busy_ = false;
};

}  // namespace ui
