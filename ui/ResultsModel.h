#pragma once

#include <QAbstractTableModel>
#include <QSet>

#include "RunResults.h"

namespace ui {

// A run's entries as table rows: server (the whole entry as its tooltip), whether it is DNS1 or
// DNS2 (in bold), status, time (the median), lowest and highest time, the time for names no cache
// holds, the requests lost, the reason of a failure (also the row's tooltip), and how they were
// asked:
// the transport, and over a connection its TCP connect and TLS handshake; then what the list's
// source knows of the server: operator, network number (AS), country, DNSSEC and reliability.
// Qt::UserRole gives each cell's sort key, which puts answered servers before the others in every
// column that holds times.
class ResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The times come right after the status, so that a long reason does
    // not push them out of view.
    enum Column {
        Server,
        Proposal,  // "DNS1" or "DNS2"
        Status,
        Time,
        Min,
        Max,
        Uncached,
        Loss,
        Reason,  // why a server failed
        Transport,
        Connect,
        Handshake,
        Operator,
        Network,
        Country,
        Validation,  // DNSSEC as measured
        Dnssec,      // DNSSEC as the list claims
        Reliability,
        Claims,  // what a list of encrypted resolvers claims: no logs, no filter
        ColumnCount
    };
    static constexpr int SortRole = Qt::UserRole;

    explicit ResultsModel(QObject* parent = nullptr);

    void setResults(const RunResults& results);
    const RunResults& results() const { return results_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    RunResults results_;
    // The rows of DNS1 and DNS2: the first entry of each, as the ranking
    // takes the earlier of equal entries.
    int dns1Row_ = -1, dns2Row_ = -1;
    // The rows the confidence statement calls indistinguishable ("gleichauf").
    QSet<int> tied_;
};

// The status as the window names it.
QString StatusText(nameserver::TestRunView::EntryStatus status);

}  // namespace ui
