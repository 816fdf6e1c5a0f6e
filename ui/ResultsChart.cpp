#include "ResultsChart.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QHorizontalStackedBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QSet>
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

// A label the axis shows whole: a long entry (a DoH URL) is shortened in
// its middle to `longest` characters, keeping its start and its end.
QString BarLabel(const ChartBar& bar, int longest) {
    QString entry = ShownText(bar.entry);
    if (entry.size() > longest)
        entry = entry.left(longest / 2) + QChar(0x2026) + entry.right(longest - longest / 2 - 1);
    return QStringLiteral("%1 (%2 ms)").arg(entry).arg(bar.ms);
}

}  // namespace

QStringList BarLabels(const std::vector<ChartBar>& bars) {
    constexpr int kLongest = 30;
    QStringList labels;
    QSet<QString> taken;
    for (const ChartBar& bar : bars) {
        // Two entries that shorten alike keep more of their text until
        // they differ; entries that show alike (bytes the code page maps to
        // one character) get invisible marks apart.
        QString label = BarLabel(bar, kLongest);
        for (int longest = kLongest + 8; taken.contains(label) && longest <= 256; longest += 8)
            label = BarLabel(bar, longest);
        while (taken.contains(label))
            label += QChar(0x200B);
        taken.insert(label);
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
