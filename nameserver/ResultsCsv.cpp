#include "ResultsCsv.h"

#include "Formats.h"

namespace nameserver {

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
        case TestRunView::EntryStatus::Faulty:
            break;
    }
    return "faulty";
}

std::string ResultsCsv(const std::vector<TestRunView::EntryResult>& results) {
    using Status = TestRunView::EntryStatus;
    std::string csv = "entry,status,ms,min_ms,max_ms,lost,rounds\r\n";
    for (const TestRunView::EntryResult& row : results) {
        csv += CsvField(TerminalText(row.entry));
        csv += ',';
        csv += StatusName(row.status);
        const bool timed = TestRunView::HasTime(row.status);
        for (const std::uint32_t ms : {row.ms, row.minMs, row.maxMs}) {
            csv += ',';
            if (timed)
                csv += std::to_string(ms);
        }
        for (const int count : {row.lost, row.rounds}) {
            csv += ',';
            if (row.status != Status::Faulty)
                csv += std::to_string(count);
        }
        csv += "\r\n";
    }
    return csv;
}

}  // namespace nameserver
