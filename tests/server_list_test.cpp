// Loading the server list whole, the dotted-address rule and the progress positions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "IoError.h"
#include "ServerList.h"
#include "TempDir.h"
#include "TestRun.h"

using testing_support::TempDir;
using Lines = std::vector<std::string>;

namespace {

// One file content and the lines it must yield. The name also becomes the test's suffix, so it has
// to be unique and made of letters, digits and underscores, or GoogleTest refuses the suite.
struct LoadCase {
    const char* name;
    std::string bytes;
    Lines lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadLinesTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadLinesTest, SplitsAtEveryKindOfLineEnd) {
    TempDir dir;
    dir.write("list.txt", GetParam().bytes);
    EXPECT_EQ(nameserver::LoadLines(dir.file("list.txt")), GetParam().lines);
}

// In Mixed, CR LF ends "a", the next LF ends an empty line, one CR ends "b", the second CR ends
// another empty line, and "c" counts without an end. The NUL cases pass an explicit length,
// because a string built from the bare literal would stop at the NUL. A NUL right after a line end
// adds no empty line.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadLinesTest,
    ::testing::Values(LoadCase{"Empty", "", {}}, LoadCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      LoadCase{"Lf", "a\nb\n", {"a", "b"}},
                      LoadCase{"LoneCr", "a\rb\r", {"a", "b"}},
                      LoadCase{"Mixed", "a\r\n\nb\r\rc", {"a", "", "b", "", "c"}},
                      LoadCase{"LastLineWithoutEnd", "a\nb", {"a", "b"}},
                      LoadCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                      LoadCase{"NulEndsText", std::string("a\nb\0c\nd", 7), {"a", "b"}},
                      LoadCase{"NulAtLineStart", std::string("a\n\0b", 4), {"a"}},
                      LoadCase{"BlanksKept", " a \t\n", {" a \t"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadLinesFailureTest, MissingOrFolderCannotBeOpened) {
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0755);
    // Linux lets a folder be opened for reading and fails only the read, so both names are tried:
    // each must give the same error and message.
    for (const auto& name : {dir.file("missing.txt"), dir.file("folder")}) {
        try {
            nameserver::LoadLines(name);
            FAIL() << name;
        } catch (const stage::FileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
        }
    }
}

TEST(SaveLinesTest, WritesCrLfAndReplacesAtomically) {
    TempDir dir;
    dir.write("out.txt", "old contents\r\n");
    nameserver::SaveLines(dir.file("out.txt"), {"1.1.1.1", "", "x"});
    // An empty entry becomes a bare CR LF, and the last line gets its end too.
    EXPECT_EQ(dir.read("out.txt"), "1.1.1.1\r\n\r\nx\r\n");
    // A temporary file left beside the target would mean the replacement was not finished.
    EXPECT_FALSE(dir.exists("out.txt.tmp"));
    // The list is empty, yet the missing folder must still raise an error.
    EXPECT_THROW(nameserver::SaveLines(dir.file("no/dir/out.txt"), {}), stage::FileError);
}

// A part need only read as an integer, so 300, -1 and $A pass. Blanks pass before a part's digits
// but not between digits and dot, as "1 .2.3.4" shows in the next test. A single 0 is no leading
// zero.
TEST(DottedAddressTest, AcceptsFourIntegersWithoutRangeCheck) {
    for (const char* entry : {"8.8.8.8", "300.1.1.1", "-1.2.3.4", "$A.1.1.1", "1. 2.3.4",
                              "1.2.3.4\t", "0.0.0.0", "1.2.3. 4", "+1.2.3.4", "10.0.0.100"}) {
        EXPECT_TRUE(nameserver::IsDottedAddress(entry)) << entry;
    }
}

TEST(DottedAddressTest, RejectsFaultyForms) {
    // "1..2.3", "1.2.3." and ".1.2.3" have the right three dots but an empty part, so counting
    // dots is not enough.
    for (const char* entry : {"1.2.3", "1.2.3.4.5", "1..2.3", "1.2.3.", "1 .2.3.4", "a.b.c.d",
                              "dns.example.org", "1.2.3.4 x", "", ".1.2.3", "::1"}) {
        EXPECT_FALSE(nameserver::IsDottedAddress(entry)) << entry;
    }
}

// A leading zero makes the resolver read a part as octal (010 is 8) or hex
// (0x7f): the server echoed would not be the one shown and proposed.
TEST(DottedAddressTest, RejectsPartsWithALeadingZero) {
    // The zero is looked for behind a blank and a sign as well, as " 02" and "-01" show, and "00"
    // is refused although its value is plain 0.
    for (const char* entry :
         {"010.010.010.010", "8.8.8.08", "0x7f.0.0.1", "1.2.3.00", "1. 02.3.4", "-01.2.3.4"}) {
        EXPECT_FALSE(nameserver::IsDottedAddress(entry)) << entry;
    }
}

TEST(IPv6AddressTest, TextualAddressesAndNearMisses) {
    const std::pair<const char*, bool> cases[] = {
        {"2001:0db8:0000:0000:0000:0000:0000:0001", true},
        {"2001:db8::1", true},
        {"2001:DB8::A", true},
        {"::1", true},
        {"::", true},
        {"fe80::1:2", true},
        {"::ffff:1.2.3.4", true},
        {"64:ff9b::192.0.2.33", true},
        {"[2001:db8::1]", false},
        {"2001:db8::1%lo", false},
        {"2001:db8::/32", false},
        {"2001:db8:::1", false},
        {"12345::", false},
        {"::g", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1.2.3.4", false},
        {"", false},
    };
    for (const auto& [entry, ipv6] : cases) {
        EXPECT_EQ(nameserver::IsIPv6Address(entry), ipv6) << entry;
        // Whatever is no IPv6 address follows the dotted rule as before.
        EXPECT_EQ(nameserver::IsTestableAddress(entry), ipv6 || nameserver::IsDottedAddress(entry))
            << entry;
    }
}

TEST(CommentTest, EmptyAndCommentLines) {
    EXPECT_TRUE(nameserver::IsCommentOrEmpty(""));
    EXPECT_TRUE(nameserver::IsCommentOrEmpty(";1.1.1.1"));
    EXPECT_TRUE(nameserver::IsCommentOrEmpty("# list"));
    // The mark counts only at the start; behind an address it does not turn the line into a
    // comment.
    EXPECT_FALSE(nameserver::IsCommentOrEmpty("1.1.1.1 # x"));
}

// The scale ends at 99, not 100. Both 21 of 42 and 1 of 2 come to 49.5 on paper but give 49 and
// 50, so the rounding inside the calculation matters: a formula that is merely equal in algebra
// can break the first case.
TEST(ProgressPositionTest, ExtendedPrecisionWithHalvesToEven) {
    EXPECT_EQ(nameserver::ProgressPosition(21, 42), 49);  // double precision would give 50
    EXPECT_EQ(nameserver::ProgressPosition(42, 42), 99);
    EXPECT_EQ(nameserver::ProgressPosition(1, 1), 99);
    EXPECT_EQ(nameserver::ProgressPosition(1, 2), 50);  // 49.5 to the even 50
    EXPECT_EQ(nameserver::ProgressPosition(1, 6), 16);  // 16.5 to the even 16
    EXPECT_EQ(nameserver::ProgressPosition(65535, 65535), 99);
    EXPECT_EQ(nameserver::ProgressPosition(100000, 100000), 99);
}

}  // namespace
