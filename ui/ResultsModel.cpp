#include "ResultsModel.h"

#include <arpa/inet.h>

#include <algorithm>

#include <QFont>
#include <QLocale>

#include "AnsiText.h"
#include "Dnssec.h"

namespace ui {
namespace {

using Status = nameserver::TestRunView::EntryStatus;

// Answered first, then the unreliable ones, which have times but no rank,
// then the servers that replied without a usable answer.
int StatusRank(Status status) {
    // The ranks order the Status column and form the upper half of TimeKey, so changing one moves
    // rows in the time columns too. Faulty leaves the switch and gets 7, the last place.
    switch (status) {
        case Status::Answered:
            return 0;
        case Status::Unreliable:
            return 1;
        case Status::Redirects:
            return 2;
        case Status::Failed:
            return 3;
        case Status::Refused:
            return 4;
        case Status::TlsFailed:
            return 5;
        case Status::NoAnswer:
            return 6;
        case Status::Faulty:
            break;
    }
    return 7;
}

// "dot" -> "DoT", as people write the transports.
QString TransportText(std::string_view transport) {
    if (transport == "dot")
        return QStringLiteral("DoT");
    if (transport == "doh")
        return QStringLiteral("DoH");
    if (transport == "dnscrypt")
        return QStringLiteral("DNSCrypt");
    return QString::fromLatin1(transport.data(), static_cast<qsizetype>(transport.size()))
        .toUpper();
}

// Decimals in the window's German form ("11,5").
QVariant Milliseconds(const std::optional<double>& ms) {
    // 11.46 becomes "11,5". As text that would sort before "9,0", which is why these columns sort
    // by MillisecondsKey instead.
    return ms ? QVariant(QLocale(QLocale::German).toString(*ms, 'f', 1)) : QVariant();
}

// Known times first, the faster first.
double MillisecondsKey(const std::optional<double>& ms) {
    return ms.value_or(1e12);
}

// Addresses sort by their value, IPv4 before IPv6, and before every other
// entry (an encrypted one, a faulty one), which sorts by its text.
QString AddressKey(const std::string& entry) {
    std::uint8_t bytes[16];
    if (::inet_pton(AF_INET, entry.c_str(), bytes) == 1)
        return QStringLiteral("0") + QByteArray(reinterpret_cast<const char*>(bytes), 4).toHex();
    if (::inet_pton(AF_INET6, entry.c_str(), bytes) == 1)
        return QStringLiteral("1") + QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex();
    return QStringLiteral("2") + ShownText(entry);
}

// A details column's text; nothing where the source knows nothing.
QVariant DetailsText(const nameserver::ServerDetails* details, int column) {
    if (!details)
        return {};
    switch (column) {
        case ResultsModel::Operator:
            return details->operatorName.empty() ? QVariant()
                                                 : QString::fromStdString(details->operatorName);
        case ResultsModel::Network:
            return details->asNumber ? QVariant(QStringLiteral("AS%1").arg(*details->asNumber))
                                     : QVariant();
        case ResultsModel::Country:
            return details->country.empty() ? QVariant() : QString::fromStdString(details->country);
        case ResultsModel::Dnssec:
            return details->dnssec
                       ? QVariant(*details->dnssec ? QStringLiteral("ja") : QStringLiteral("nein"))
                       : QVariant();
        case ResultsModel::Reliability:
            return details->reliability ? QVariant(QStringLiteral("%1 %").arg(
                                              QLocale(QLocale::German)
                                                  .toString(*details->reliability * 100, 'f', 0)))
                                        : QVariant();
        case ResultsModel::Claims: {
            QStringList claims;
            if (details->noLogs)
                claims << (*details->noLogs ? QStringLiteral("keine Protokolle")
                                            : QStringLiteral("protokolliert"));
            if (details->noFilter)
                claims << (*details->noFilter ? QStringLiteral("kein Filter")
                                              : QStringLiteral("filtert"));
            return claims.isEmpty() ? QVariant() : QVariant(claims.join(QStringLiteral(", ")));
        }
        default:
            return {};
    }
}

// The measured DNSSEC verdict, and the list's claim where it says otherwise.
QVariant ValidationText(const nameserver::TestRunView::EntryResult& entry) {
    using nameserver::DnssecVerdict;
    QString text;
    // Unknown and NotProbed return at once, so neither the list's claim nor an error code is added
    // to them. Unknown still shows a word, because it differs from a probe that was never made.
    switch (entry.dnssec) {
        case DnssecVerdict::Validates:
            text = QString::fromUtf8("prüft");
            break;
        case DnssecVerdict::Permissive:
            text = QString::fromUtf8("lässt durch");
            break;
        case DnssecVerdict::None:
            text = QString::fromUtf8("prüft nicht");
            break;
        case DnssecVerdict::Unknown:
            return QStringLiteral("unbekannt");
        case DnssecVerdict::NotProbed:
            return {};
    }
    const auto& details = entry.details();
    // Only Validates counts as a yes, so a permissive server that the list calls validating reads
    // "lässt durch (Liste: ja)". Where list and measurement agree, or the list claims nothing, the
    // verdict stands alone.
    if (details && details->dnssec &&
        *details->dnssec != (entry.dnssec == DnssecVerdict::Validates))
        text +=
            *details->dnssec ? QStringLiteral(" (Liste: ja)") : QStringLiteral(" (Liste: nein)");
    // The resolver's Extended DNS Error in words; its code and own text
    // are in the tooltip.
    if (const auto ede = entry.dnssecEdeCode()) {
        // A code for which EdeMeaning has no text is shown by its number, in the form "EDE 999".
        const std::string meaning = nameserver::EdeMeaning(*ede);
        text += QStringLiteral(", ") + (meaning.empty() ? QStringLiteral("EDE %1").arg(*ede)
                                                        : QString::fromStdString(meaning));
    }
    return text;
}

// A time sorts within its status rank.
qlonglong TimeKey(Status status, std::uint32_t ms) {
    // The rank fills the bits above the 32 of the time, so rank decides first: an answered server
    // at 4000 ms has the key 4000, an unreliable one at 5 ms has 4294967301 and comes after it.
    // The cast must precede the shift, as an int is too narrow to be shifted by 32. Statuses
    // without a time use 0, so they tie within their rank.
    return (static_cast<qlonglong>(StatusRank(status)) << 32) |
           (nameserver::TestRunView::HasTime(status) ? ms : 0);
}

}  // namespace

QString StatusText(Status status) {
    // Every path ends in a text, Faulty through the last line, so the Status cell is never empty.
    switch (status) {
        case Status::Answered:
            return QStringLiteral("beantwortet");
        case Status::Unreliable:
            return QString::fromUtf8("unzuverlässig");
        case Status::NoAnswer:
            return QStringLiteral("keine Antwort");
        case Status::Refused:
            return QStringLiteral("verweigert");
        case Status::Failed:
            return QStringLiteral("Fehler");
        case Status::Redirects:
            return QStringLiteral("leitet um");
        case Status::TlsFailed:
            return QStringLiteral("TLS fehlgeschlagen");
        case Status::Faulty:
            break;
    }
    return QStringLiteral("fehlerhaft");
}

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultsModel::setResults(const RunResults& results) {
    // Everything data() reads, the marks included, must be in place before endResetModel, because
    // the proxy and the views ask again as soon as the reset ends.
    beginResetModel();
    results_ = results;
    dns1Row_ = dns2Row_ = -1;
    tied_.clear();
    // Without a confidence statement no row is tied, and the set stays empty from the clear above.
    if (results_.summary.confidence) {
        const auto& texts = results_.summary.confidence->indistinguishableTexts;
        for (int row = 0; row < static_cast<int>(results_.entries.size()); ++row) {
            const std::string& entry = results_.entries[static_cast<std::size_t>(row)].entry;
            // Compared by text, so each repeat of a tied entry is marked. DNS1 or DNS2 may land in
            // the set as well; data() lets the proposal win.
            if (std::find(texts.begin(), texts.end(), entry) != texts.end())
                tied_.insert(row);
        }
    }
    for (int row = 0; row < static_cast<int>(results_.entries.size()); ++row) {
        const std::string& entry = results_.entries[static_cast<std::size_t>(row)].entry;
        // The test for a negative row keeps the first match, and the test for empty keeps a
        // missing proposal from matching an entry without text. A later repeat of DNS1 falls
        // through to the DNS2 test and stays unmarked unless it equals DNS2.
        if (dns1Row_ < 0 && !results_.dns1().empty() && entry == results_.dns1())
            dns1Row_ = row;
        else if (dns2Row_ < 0 && !results_.dns2().empty() && entry == results_.dns2())
            dns2Row_ = row;
    }
    endResetModel();
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children: a table model must report no rows below a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(results_.entries.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    // Guards the unchecked access to the entries below. Columns need no such guard, since unknown
    // ones end in the default cases.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& entry = results_.entries[static_cast<std::size_t>(index.row())];
    const bool timed = nameserver::TestRunView::HasTime(entry.status);
    const bool sent = entry.status != Status::Faulty;
    // Row numbers here are the model's own, as the proxy maps its sorted rows back before asking.
    // A mark of -1 matches no row.
    const int proposal = index.row() == dns1Row_ ? 1 : index.row() == dns2Row_ ? 2 : 0;
    // One the confidence statement counts among those the times cannot tell
    // from DNS1 and DNS2.
    const bool tied = !proposal && tied_.contains(index.row());
    // The range follows the order of the Column enum, so a column inserted between Time and
    // Handshake is right-aligned as well.
    if (role == Qt::TextAlignmentRole && index.column() >= Time && index.column() <= Handshake)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::FontRole && proposal) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // The tooltips for single columns must come before the general one, which answers for any
    // column. A Validation cell without an error code falls through to the failure reason.
    if (role == Qt::ToolTipRole && index.column() == Validation && entry.dnssecEdeCode())
        return QString::fromStdString(
            nameserver::EdeDescription(entry.dnssecEdeCode(), entry.dnssecEdeText()));
    if (role == Qt::ToolTipRole && index.column() == Proposal && tied)
        return QString::fromUtf8("Nach den Zeiten nicht von DNS1 und DNS2 zu unterscheiden");
    // The table shortens long entries, so this is where the whole one can be read, with the reason
    // on a second line if there is one.
    if (role == Qt::ToolTipRole && index.column() == Server)
        return ShownText(entry.entry) +
               (entry.reason().empty() ? QString() : "\n" + ShownText(entry.reason()));
    if (role == Qt::ToolTipRole)
        return entry.reason().empty() ? QVariant() : QVariant(ShownText(entry.reason()));
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Server:
                return ShownText(entry.entry);
            case Proposal:
                return proposal ? QVariant(QStringLiteral("DNS%1").arg(proposal))
                       : tied   ? QVariant(QStringLiteral("gleichauf"))
                                : QVariant();
            case Status:
                return StatusText(entry.status);
            case Reason:
                return entry.reason().empty() ? QVariant() : QVariant(ShownText(entry.reason()));
            case Time:
                return timed ? QVariant(entry.ms) : QVariant();
            case Min:
                return timed ? QVariant(entry.minMs) : QVariant();
            case Max:
                return timed ? QVariant(entry.maxMs) : QVariant();
            case Uncached:
                return entry.uncachedMs ? QVariant(*entry.uncachedMs) : QVariant();
            case Loss:
                // The braces turn the counts into int, so that arg() writes them as numbers: "1
                // von 5".
                return sent
                           ? QStringLiteral("%1 von %2").arg(int{entry.lost}).arg(int{entry.rounds})
                           : QVariant();
            case Transport:
                return TransportText(nameserver::TestRunView::TransportName(entry.transport));
            case Connect:
                return Milliseconds(entry.connectMs());
            case Handshake:
                return Milliseconds(entry.handshakeMs());
            case Validation:
                return ValidationText(entry);
            default:
                // The details columns share this path; get() may yield null, which DetailsText
                // accepts.
                return DetailsText(entry.details().get(), index.column());
        }
    }
    // Within a column every row returns the same type of key, so that the proxy compares like with
    // like. A mixed column would not sort reliably.
    if (role == SortRole) {
        switch (index.column()) {
            case Server:
                return AddressKey(entry.entry);
            case Proposal:
                // DNS1, DNS2, those tied with them, then the others.
                return proposal ? proposal : tied ? 3 : 4;
            case Status:
                return StatusRank(entry.status);
            case Reason:
                // Reasons by their text, rows without one last.
                return entry.reason().empty() ? QStringLiteral("1")
                                              : QStringLiteral("0") + ShownText(entry.reason());
            case Time:
                return TimeKey(entry.status, entry.ms);
            case Min:
                return TimeKey(entry.status, entry.minMs);
            case Max:
                return TimeKey(entry.status, entry.maxMs);
            // The fallback starts at 2 to the power of 40, about 35 years in milliseconds, and
            // adds the status rank so that unmeasured rows stay grouped. The shift needs
            // qlonglong, as it exceeds a 32-bit int.
            case Uncached:
                // Measured times first; the others by their status.
                return entry.uncachedMs ? static_cast<qlonglong>(*entry.uncachedMs)
                                        : (qlonglong{1} << 40) + StatusRank(entry.status);
            // Losing 1 of 5 gives 0.2; without the cast the division would be done in integers and
            // give 0. The check for rounds prevents a division by zero, and 2.0 lies beyond a
            // total loss at 1.0.
            case Loss:
                // The share lost; a faulty entry sent nothing and comes last.
                return sent && entry.rounds > 0 ? static_cast<double>(entry.lost) / entry.rounds
                                                : 2.0;
            case Transport:
                return TransportText(nameserver::TestRunView::TransportName(entry.transport));
            case Connect:
                return MillisecondsKey(entry.connectMs());
            case Handshake:
                return MillisecondsKey(entry.handshakeMs());
            // The verdict's enum value is the key, so reordering DnssecVerdict reorders this
            // column, and 9 must stay above its other values.
            case Validation:
                // Validating first, unmeasured last.
                return entry.dnssec == nameserver::DnssecVerdict::NotProbed
                           ? 9
                           : static_cast<int>(entry.dnssec);
            // By value AS999 comes before AS15169, which the shown text would reverse. AS numbers
            // have 32 bits, so the fallback lies above them all.
            case Network:
                // Known numbers first, by their value.
                return entry.details() && entry.details()->asNumber
                           ? static_cast<qlonglong>(*entry.details()->asNumber)
                           : qlonglong{1} << 40;
            // The fallback of 2.0 is above the full share of 1.0.
            case Reliability:
                // The most reliable first in descending order; unknown last in ascending.
                return entry.details() && entry.details()->reliability
                           ? *entry.details()->reliability
                           : 2.0;
            default:
                // Texts by themselves, unknown ones last.
                return QStringLiteral("%1%2")
                    .arg(entry.details() ? 0 : 1)
                    .arg(DetailsText(entry.details().get(), index.column()).toString());
        }
    }
    // An invalid QVariant leaves other roles to the view's defaults.
    return {};
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case Server:
            return QStringLiteral("Server");
        case Proposal:
            return QStringLiteral("Vorschlag");
        case Status:
            return QStringLiteral("Status");
        case Reason:
            return QStringLiteral("Grund");
        case Time:
            return QStringLiteral("Zeit (ms)");
        case Min:
            return QStringLiteral("Min");
        case Max:
            return QStringLiteral("Max");
        case Uncached:
            return QStringLiteral("Ungecacht (ms)");
        case Loss:
            return QStringLiteral("Verlust");
        case Transport:
            return QStringLiteral("Protokoll");
        case Connect:
            return QStringLiteral("Verbindung (ms)");
        case Handshake:
            return QStringLiteral("Handshake (ms)");
        case Operator:
            return QStringLiteral("Betreiber");
        case Network:
            return QStringLiteral("Netz");
        case Country:
            return QStringLiteral("Land");
        case Validation:
            return QString::fromUtf8("DNSSEC geprüft");
        case Dnssec:
            return QStringLiteral("DNSSEC (Liste)");
        case Reliability:
            return QString::fromUtf8("Zuverlässigkeit");
        case Claims:
            return QStringLiteral("Angaben (Liste)");
        default:
            return {};
    }
}

}  // namespace ui
