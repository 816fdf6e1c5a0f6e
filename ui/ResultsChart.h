#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "RunResults.h"

class QChart;

namespace ui {

// How many of the fastest servers the chart shows.
inline constexpr int kChartedServers = 20;

// One bar: a ranked server with its time, and whether it is the proposal's
// DNS1 or DNS2.
struct ChartBar {
    std::string entry;
    std::uint32_t ms = 0;
    // The lowest and the highest answered time: the spread drawn over the
    // bar, so that servers whose times overlap can be seen to.
    std::uint32_t minMs = 0;
    std::uint32_t maxMs = 0;
    enum class Mark { None, Dns1, Dns2 } mark = Mark::None;
};

// The fastest ranked servers, fastest first, ties in list order.
std::vector<ChartBar> FastestBars(const RunResults& results, int count = kChartedServers);

// Fills `chart` with horizontal bars for `bars`, the first at the top. DNS1,
// DNS2 and the others are bar sets of their own, in colours of their own,
// stacked so that each server has one bar; each category names the server
// and its time. A line over each bar shows its spread, lowest to highest.
void FillResultsChart(QChart& chart, const std::vector<ChartBar>& bars);

// The axis's label of each bar, in the bars' order: the entry with its time,
// a long entry shortened in its middle so that the time is never cut off.
// Every label differs from the others, for the axis takes each text once and
// would shift the bars below a repeated one off their labels.
QStringList BarLabels(const std::vector<ChartBar>& bars);

// The time axis's step for times up to `longest` ms: a round 1, 2 or 5
// times a power of ten (138 ms: 50).
double RoundTickStep(double longest);

// The names of the bar sets, as the legend shows them.
inline const QString kDns1SetName = QStringLiteral("DNS1");
inline const QString kDns2SetName = QStringLiteral("DNS2");
inline const QString kOtherSetName = QStringLiteral("weitere");
inline const QString kSpreadName = QStringLiteral("Streuung");

}  // namespace ui
