#pragma once

#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "ResultsJson.h"
#include "TestRunView.h"

namespace ui {

// What one finished run found, kept for the results window and the apply
// commands.
struct RunResults {
    std::vector<nameserver::TestRunView::EntryResult> entries;  // in list order
    // What the run warns of beside the entries: a network that intercepts
    // DNS, a DNS2 that shares DNS1's fate.
    std::vector<std::string> notices;
    // What the run reported beside the entries: the proposal (empty when
    // there is none), the method, the interception, the pair check and the
    // confidence.
    nameserver::RunSummary summary;
    // When the run started (local time), to name it where its results are shown.
    QDateTime started;

    // "Laufs von 14:32", for "Ergebnisse des Laufs von 14:32"; a run of
    // another day (one opened from the history) with its date: "Laufs vom
    // 03.01.2027, 14:32".
    QString runName() const {
        const QString time = started.time().toString(QStringLiteral("HH:mm"));
        if (started.date() == QDate::currentDate())
            return QStringLiteral("Laufs von %1").arg(time);
        return QStringLiteral("Laufs vom %1, %2")
            .arg(started.date().toString(QStringLiteral("dd.MM.yyyy")), time);
    }

    const std::string& dns1() const { return summary.best; }
    const std::string& dns2() const { return summary.second; }
    // How sure the ranking of DNS1 over DNS2 is; empty after one round.
    std::string confidence() const {
        return summary.confidence ? summary.confidence->statement : std::string();
    }
    // The fastest server that shares nothing with DNS1, when DNS2 does.
    std::string alternative() const {
        return summary.pair && summary.pair->shared ? summary.pair->alternative : std::string();
    }
    // Only a proposal the run tested as DNS, on a network that did not
    // answer for the servers itself, may be set.
    bool askedDns() const { return summary.measurement.method == net::Method::Dns; }
};

}  // namespace ui
