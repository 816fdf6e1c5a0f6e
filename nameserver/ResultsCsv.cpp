/*
 * Turns a run's entry results into CSV text, one row per result in the order given. ResultsCsv
 * sets the column order in its header literal and appends each row in that same order, leaving the
 * five list-source columns to AppendDetails. A column after the first writes its comma before its
 * value, so an unknown value leaves an empty field and the later ones keep their place. StatusName
 * also supplies the status words of the JSON results.
 */
#include "ResultsCsv.h"

#include <cstdio>

#include "Formats.h"

namespace nameserver {
namespace {

// A number with `decimals` decimals at most, without trailing zeros:
// "12.5", "0.043".
std::string Decimal(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    // The decimal point stops this loop, so decimals must be at least 1: without a point, "10"
    // would shrink to "1". With 3 decimals 12.5 is printed as "12.500" and cut to "12.5"; 0 goes
    // from "0.000" to "0." and loses its point below.
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

std::string Milliseconds(double ms) {
    return Decimal(ms, 3);
}

// The details' columns: operator, as_number, country, dnssec, reliability.
void AppendDetails(std::string& csv, const ServerDetails* details) {
    // Five commas stand for five empty columns, the same number the code below writes; a column
    // added there needs one more here.
    if (!details) {
        csv += ",,,,,";
        return;
    }
    csv += ',';
    // Details are read as printable UTF-8; a caller's other text still
    // brings no control character into the file.
    csv += CsvField(NoFormula(PrintableUtf8(details->operatorName, details->operatorName.size())));
    csv += ',';
    if (details->asNumber)
        csv += std::to_string(*details->asNumber);
    csv += ',';
    csv += CsvField(NoFormula(PrintableUtf8(details->country, details->country.size())));
    csv += ',';
    // Unset stays empty, so that unknown is not mistaken for "false".
    if (details->dnssec)
        csv += *details->dnssec ? "true" : "false";
    csv += ',';
    if (details->reliability)
        csv += Decimal(*details->reliability, 4);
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
        // Faulty leaves the switch for the return below, which also gives a value outside the
        // enumeration a word.
        case TestRunView::EntryStatus::Faulty:
            break;
    }
    return "faulty";
}

std::string ResultsCsv(const std::vector<TestRunView::EntryResult>& results) {
    using Status = TestRunView::EntryStatus;
    std::string csv =
        "entry,status,ms,min_ms,max_ms,lost,rounds,transport,connect_ms,handshake_ms,reopened,"
        "uncached_ms,operator,as_number,country,dnssec,reliability,dnssec_verdict,dnssec_ede\r\n";
    for (const TestRunView::EntryResult& row : results) {
        // Quoting comes last, so that the quotes enclose the text as finally written, with any "'"
        // put before a formula.
        csv += CsvField(NoFormula(TerminalText(row.entry)));
        csv += ',';
        csv += StatusName(row.status);
        const bool timed = TestRunView::HasTime(row.status);
        // A zero in a row without a time would read as a measured 0 ms, so only the commas are
        // written.
        for (const std::uint32_t ms : {row.ms, row.minMs, row.maxMs}) {
            csv += ',';
            if (timed)
                csv += std::to_string(ms);
        }
        const bool sent = row.status != Status::Faulty;
        for (const int count : {int{row.lost}, int{row.rounds}}) {
            csv += ',';
            if (sent)
                csv += std::to_string(count);
        }
        csv += ',';
        csv += TestRunView::TransportName(row.transport);
        for (const auto& ms : {row.connectMs(), row.handshakeMs()}) {
            csv += ',';
            if (ms)
                csv += Milliseconds(*ms);
        }
        csv += ',';
        if (sent)
            csv += std::to_string(row.reopened);
        csv += ',';
        if (row.uncachedMs)
            csv += std::to_string(*row.uncachedMs);
        AppendDetails(csv, row.details().get());
        // Measured, beside the list's claim in the details' dnssec.
        csv += ',';
        csv += DnssecVerdictName(row.dnssec);
        csv += ',';
        if (const auto ede = row.dnssecEdeCode())
            csv += std::to_string(*ede);
        csv += "\r\n";
    }
    return csv;
}

}  // namespace nameserver
