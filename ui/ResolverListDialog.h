#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "ListUpdate.h"
#include "http/HttpFetcher.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// "Verschlüsselte Resolver laden…": the DNSCrypt project's signed list of
// encrypted resolvers (or another address or a file with its signature
// beside it) as a source of the server list. Only a valid signature changes
// anything; the dialog says what came of it.
class ResolverListDialog : public QDialog, public nameserver::UpdateDialog {
    Q_OBJECT

public:
    explicit ResolverListDialog(QWidget* parent = nullptr);

    QLineEdit* SourceEdit;  // a URL or a file; the project's list at first
    QPushButton* FileButton;
    QCheckBox* OverwriteBox;
    QLabel* StatusLabel;  // each stage as the update tells it
    QLabel* TotalsLabel;  // what was taken, once a list was
    QPushButton* LoadButton;
    QPushButton* CloseButton;

    // Lets tests answer the file dialog: the chosen file, or nothing.
    using FileAnswer = std::function<std::optional<QString>()>;
    void setFileAnswerForTesting(FileAnswer answer) { fileAnswer_ = std::move(answer); }
    void setCertificateAuthorityForTesting(const std::string& pemFile) {
        fetcher_.setCertificateAuthorityForTesting(pemFile);
    }
    // Whether the last load updated the list.
    bool updated() const { return updated_; }

    // nameserver::UpdateDialog
    nameserver::ListSource selectedSource() override { return nameserver::ListSource::Url; }
    bool overwriteChosen() override;
    std::string askForUrl() override { return {}; }
    void setProposedFileName(const std::string&) override {}
    std::optional<std::string> askForFileToRead() override { return std::nullopt; }
    void showStatus(const std::string& text) override;
    void updateTotals(const Totals& totals) override;

public slots:
    void LoadButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void chooseFile();

    net::HttpFetcher fetcher_;
    FileAnswer fileAnswer_;
    bool busy_ = false;
    bool updated_ = false;
};

}  // namespace ui
