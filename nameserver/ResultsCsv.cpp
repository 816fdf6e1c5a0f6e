#include "ResultsCsv.h"

#include <cstdio>

#include "Formats.h"

namespace nameserver {
namespace {

// A time with three decimals at most, without trailing zeros: "12.5", "0.043".
std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    std::string out = text;
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

}  // namespace

const char* StatusName(TestRunView::EntryStatus status) {
    switch (status) {
        case TestRunView::EntryStatus::Answered:
            return "answered";
        case TestRunView::EntryStatus::Unreliable:
            return "unreliable";
        case TestRunView::EntryStatus::NoAnswer:
            return "no-answer";
        case TestRunView::EntryStatus::Refused:
            return "refused";
        case TestRunView::EntryStatus::Failed:
            return "failed";
        case TestRunView::EntryStatus::Redirects:
            return "redirects";
        case TestRunView::EntryStatus::TlsFailed:
            return "tls-failed";
        case TestRunView::EntryStatus::Faulty:
            break;
    }
    return "faulty";
}

std::string ResultsCsv(const std::vector<TestRunView::EntryResult>& results) {
    using Status = TestRunView::EntryStatus;
    std::string csv =
        "entry,status,ms,min_ms,max_ms,lost,rounds,transport,connect_ms,handshake_ms,reopened\r\n";
    for (const TestRunView::EntryResult& row : results) {
        csv += CsvField(NoFormula(TerminalText(row.entry)));
        csv += ',';
        csv += StatusName(row.status);
        const bool timed = TestRunView::HasTime(row.status);
        for (const std::uint32_t ms : {row.ms, row.minMs, row.maxMs}) {
            csv += ',';
            if (timed)
                csv += std::to_string(ms);
        }
        const bool sent = row.status != Status::Faulty;
        for (const int count : {row.lost, row.rounds}) {
            csv += ',';
            if (sent)
                csv += std::to_string(count);
        }
        csv += ',';
        csv += row.transport;
        for (const auto& ms : {row.connectMs, row.handshakeMs}) {
            csv += ',';
            if (ms)
                csv += Milliseconds(*ms);
        }
        csv += ',';
        if (sent)
            csv += std::to_string(row.reopened);
        csv += "\r\n";
    }
    return csv;
}

}  // namespace nameserver
