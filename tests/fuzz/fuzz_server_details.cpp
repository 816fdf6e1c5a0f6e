// The servers' details are a download: any bytes read as the source's CSV
// give a table or nothing, never a crash, and every detail read is one the
// program can show: printable text of bounded length, a reliability between
// 0 and 1, a network number that is no 0. Text is valid UTF-8.

#include <cstdint>
#include <string>

#include "Formats.h"
#include "FuzzCheck.h"
#include "ServerDetails.h"

namespace {

// Valid UTF-8 without a control character: reading it as the details are
// read changes nothing.
bool Printable(const std::string& text, std::size_t limit) {
    if (text.size() > limit)
        return false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return nameserver::PrintableUtf8(text, limit) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // As it comes, and behind a header that names every column, so that the
    // records themselves are read.
    for (const std::string& csv :
         {text, "ip_address,as_number,as_org,country_code,dnssec,reliability\n" + text}) {
        const auto table = nameserver::ParseDetailsCsv(csv);
        if (!table)
            continue;
        FUZZ_CHECK(table->size() <= csv.size());
        // Every address that can stand in the first field is looked up.
        for (std::size_t start = 0; start < csv.size();) {
            const std::size_t end = std::min(csv.find_first_of(",\r\n", start), csv.size());
            if (const auto details = table->find(csv.substr(start, end - start))) {
                FUZZ_CHECK(Printable(details->operatorName, 200));
                FUZZ_CHECK(Printable(details->country, 8));
                FUZZ_CHECK(!details->asNumber || *details->asNumber != 0);
                FUZZ_CHECK(!details->reliability ||
                           (*details->reliability >= 0.0 && *details->reliability <= 1.0));
            }
            start = end + 1;
        }
    }
    return 0;
}
