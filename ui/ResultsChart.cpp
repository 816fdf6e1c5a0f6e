#include "ResultsChart.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QHash>
#include <QHorizontalStackedBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

#include "AnsiText.h"

namespace ui {

std::vector<ChartBar> FastestBars(const RunResults& results, int count) {
    // Each entry once, with its best time: the axis takes each label once,
    // so an entry listed twice would shift every bar below it off its label.
    std::vector<ChartBar> bars;
    std::map<std::string, std::size_t> barOf;
    for (const auto& entry : results.entries) {
        if (entry.status != nameserver::TestRunView::EntryStatus::Answered)
            continue;
        const auto [it, fresh] = barOf.emplace(entry.entry, bars.size());
        if (fresh)
            bars.push_back({entry.entry, entry.ms, entry.minMs, entry.maxMs});
        else if (entry.ms < bars[it->second].ms)
            bars[it->second] = {entry.entry, entry.ms, entry.minMs, entry.maxMs};
    }
    std::stable_sort(bars.begin(), bars.end(),
                     [](const ChartBar& a, const ChartBar& b) { return a.ms < b.ms; });
    for (ChartBar& bar : bars) {
        if (!results.dns1().empty() && bar.entry == results.dns1())
            bar.mark = ChartBar::Mark::Dns1;
        else if (!results.dns2().empty() && bar.entry == results.dns2())
            bar.mark = ChartBar::Mark::Dns2;
    }
    if (bars.size() > static_cast<std::size_t>(count))
        bars.resize(static_cast<std::size_t>(count));
    return bars;
}

namespace {

// A line from the lowest to the highest time across each bar that has more
// than one; on the category axis a bar's row is its index, the first at the
// bottom.
void AddSpreads(QChart& chart, const std::vector<ChartBar>& bars, QAbstractAxis& serverAxis,
                QValueAxis& timeAxis) {
    QPen pen(QColor(0x21, 0x21, 0x21));
    pen.setWidthF(2);
    bool named = false;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const ChartBar& bar = bars[bars.size() - 1 - i];
        if (bar.maxMs <= bar.minMs)
            continue;
        auto* spread = new QLineSeries;
        spread->setName(kSpreadName);
        spread->setPen(pen);
        const double row = static_cast<double>(i);
        spread->append(bar.minMs, row);
        spread->append(bar.maxMs, row);
        chart.addSeries(spread);
        spread->attachAxis(&timeAxis);
        spread->attachAxis(&serverAxis);
        // The legend names the spread once.
        for (QLegendMarker* marker : chart.legend()->markers(spread))
            marker->setVisible(!named);
        named = true;
    }
}

// The most characters of an entry a bar's label shows: with its time,
// the label fits the axis beside the narrowest chart, so that the axis
// never cuts it off (it would cut the time first).
constexpr int kLabelBudget = 18;

// `entry` in at most kLabelBudget characters: whole, or shortened in its
// middle, keeping its start and its end.
QString Shortened(const QString& entry) {
    if (entry.size() <= kLabelBudget)
        return entry;
    const int head = kLabelBudget / 2;
    return entry.left(head) + QChar(0x2026) + entry.right(kLabelBudget - head - 1);
}

// The part of `entry` around `at` (where it differs from another entry) in
// the same budget, cut off on both sides.
QString Around(const QString& entry, qsizetype at) {
    const qsizetype inner = kLabelBudget - 2;
    const qsizetype from =
        std::clamp<qsizetype>(at - inner / 2, 0, std::max<qsizetype>(entry.size() - inner, 0));
    return (from > 0 ? QString(QChar(0x2026)) : QString()) + entry.mid(from, inner) +
           (from + inner < entry.size() ? QString(QChar(0x2026)) : QString());
}

QString WithTime(const QString& shown, std::uint32_t ms) {
    return QStringLiteral("%1 (%2 ms)").arg(shown).arg(ms);
}

}  // namespace

QStringList BarLabels(const std::vector<ChartBar>& bars) {
    QStringList labels;
    QHash<QString, QString> entryOf;  // each label taken, by the entry it names
    for (const ChartBar& bar : bars) {
        // Entries that shorten alike (stamps of one operator differ in
        // their middle) show where they differ instead; entries that show
        // alike even so get invisible marks apart, as the axis drops a
        // category it has already.
        const QString entry = ShownText(bar.entry);
        QString label = WithTime(Shortened(entry), bar.ms);
        if (const auto other = entryOf.constFind(label); other != entryOf.constEnd()) {
            qsizetype at = 0;
            while (at < entry.size() && at < other->size() && entry[at] == (*other)[at])
                ++at;
            label = WithTime(Around(entry, at), bar.ms);
        }
        while (entryOf.contains(label))
            label += QChar(0x200B);
        entryOf.insert(label, entry);
        labels << label;
    }
    return labels;
}

double RoundTickStep(double longest) {
    // Two to five steps of 1, 2 or 5 times a power of ten.
    const double rough = std::max(longest, 1.0) / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough)
            return factor * power;
    }
    return 10 * power;
}

void FillResultsChart(QChart& chart, const std::vector<ChartBar>& bars) {
    // The chart deletes the series it removes, but hands removed axes back.
    chart.removeAllSeries();
    for (QAbstractAxis* axis : chart.axes()) {
        chart.removeAxis(axis);
        delete axis;
    }

    auto* dns1 = new QBarSet(kDns1SetName);
    auto* dns2 = new QBarSet(kDns2SetName);
    auto* others = new QBarSet(kOtherSetName);
    dns1->setColor(QColor(0x2e, 0x7d, 0x32));
    dns2->setColor(QColor(0x15, 0x65, 0xc0));
    others->setColor(QColor(0x9e, 0x9e, 0x9e));

    // A horizontal chart draws its first category at the bottom: the slowest
    // goes first, so that the fastest is on top.
    const QStringList labels = BarLabels(bars);
    QStringList categories;
    std::uint32_t longest = 0;
    for (auto bar = bars.rbegin(); bar != bars.rend(); ++bar) {
        categories << labels[static_cast<qsizetype>(bars.rend() - bar - 1)];
        *dns1 << (bar->mark == ChartBar::Mark::Dns1 ? bar->ms : 0);
        *dns2 << (bar->mark == ChartBar::Mark::Dns2 ? bar->ms : 0);
        *others << (bar->mark == ChartBar::Mark::None ? bar->ms : 0);
        longest = std::max({longest, bar->ms, bar->maxMs});
    }

    auto* series = new QHorizontalStackedBarSeries;
    series->append(dns1);
    series->append(dns2);
    series->append(others);
    chart.addSeries(series);

    auto* serverAxis = new QBarCategoryAxis;
    serverAxis->append(categories);
    chart.addAxis(serverAxis, Qt::AlignLeft);
    series->attachAxis(serverAxis);

    auto* timeAxis = new QValueAxis;
    timeAxis->setTitleText(QStringLiteral("Zeit (ms)"));
    timeAxis->setLabelFormat(QStringLiteral("%d"));
    // Round ticks (0, 50, 100, …) up to the first one past the longest time.
    const double step = RoundTickStep(std::max<std::uint32_t>(longest, 1) * 1.05);
    timeAxis->setTickType(QValueAxis::TicksDynamic);
    timeAxis->setTickAnchor(0);
    timeAxis->setTickInterval(step);
    timeAxis->setRange(0, std::ceil(std::max<std::uint32_t>(longest, 1) * 1.05 / step) * step);
    chart.addAxis(timeAxis, Qt::AlignBottom);
    series->attachAxis(timeAxis);

    AddSpreads(chart, bars, *serverAxis, *timeAxis);

    chart.legend()->setAlignment(Qt::AlignBottom);
    if (bars.empty())
        chart.setTitle(QStringLiteral("Kein Server hat zuverlässig geantwortet."));
    else if (bars.size() == 1)
        chart.setTitle(QStringLiteral("Der schnellste Server"));
    else
        chart.setTitle(QStringLiteral("Die %1 schnellsten Server").arg(bars.size()));
}

}  // namespace ui
