// The settings helpers: integer parsing, file names, trimming and reading.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Capabilities.h"
#include "IoError.h"
#include "TempDir.h"
#include "TextFile.h"
#include "stage.h"

using testing_support::TempDir;

namespace {

// A text, the number read from it, and where reading stopped. The number matters even after an
// error: "250 " still gives 250.
struct ParseCase {
    std::string text;
    std::int32_t value;
    // Counted from 1, with 0 for no error. A text that ends too early reports the place behind its
    // last character: 1 for "", 2 for "$", 3 for "0x".
    std::size_t errorPos;
};

// The quotes make leading and trailing blanks visible in failure messages.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseIntegerTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIntegerTest, GivesValueAndErrorPosition) {
    const auto& c = GetParam();
    const auto parsed = stage::ParseInteger(c.text);
    EXPECT_EQ(parsed.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(parsed.errorPos, c.errorPos) << '"' << c.text << '"';
}

// A stray character costs the sign: "-7" gives -7, but "-7x" gives 7 with error 3. Eight
// hexadecimal digits fill 32 bits, so $FFFFFFFF is -1 and a ninth digit is an error. 2147483648
// wraps to INT32_MIN and reports 11, one past its ten characters. Only blanks are skipped in
// front, not tabs, no sign may precede a hexadecimal number, and a NUL ends the text without an
// error.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseIntegerTest,
    ::testing::Values(
        // The documented examples.
        ParseCase{"250", 250, 0}, ParseCase{" 250", 250, 0}, ParseCase{"250 ", 250, 4},
        ParseCase{"+7", 7, 0}, ParseCase{"-7", -7, 0}, ParseCase{"$1F", 31, 0},
        ParseCase{"0x10", 16, 0}, ParseCase{"", 0, 1}, ParseCase{"1.000", 1, 2},
        ParseCase{"-$10", 0, 2}, ParseCase{"-7x", 7, 3},
        // Hexadecimal forms and their 32-bit limit.
        ParseCase{"x1f", 31, 0}, ParseCase{"XfF", 255, 0}, ParseCase{"0X10", 16, 0},
        ParseCase{"$FFFFFFFF", -1, 0}, ParseCase{"$7FFFFFFF", 2147483647, 0},
        ParseCase{"$123456789", 0x12345678, 11}, ParseCase{"$", 0, 2}, ParseCase{"0x", 0, 3},
        ParseCase{"$1G", 1, 3}, ParseCase{"+$1", 0, 2},
        // Decimal limits.
        ParseCase{"2147483647", 2147483647, 0}, ParseCase{"-2147483648", INT32_MIN, 0},
        ParseCase{"2147483648", INT32_MIN, 11}, ParseCase{"-2147483649", INT32_MAX, 12},
        ParseCase{"21474836470", 2147483647, 12}, ParseCase{"0", 0, 0}, ParseCase{"007", 7, 0},
        // Ends too early, blanks and stray characters.
        ParseCase{" ", 0, 2}, ParseCase{"-", 0, 2}, ParseCase{"+-1", 0, 2}, ParseCase{"\t1", 0, 1},
        ParseCase{"1 2", 1, 2}, ParseCase{std::string("12\0x", 4), 12, 0}));

// Only a dot in the file name itself starts an extension: the one in ".local" belongs to a folder,
// and a leading dot as in ".hidden" is part of the name. Of several extensions just the last is
// replaced.
TEST(SettingsFileNameTest, ReplacesOrAddsTheFileNamesOwnExtension) {
    EXPECT_EQ(stage::SettingsFileNameOf("/opt/x/lumidra"), "/opt/x/lumidra.ini");
    EXPECT_EQ(stage::SettingsFileNameOf("/opt/x/Lumidra.exe"), "/opt/x/Lumidra.ini");
    EXPECT_EQ(stage::SettingsFileNameOf("/home/u/.local/bin/lumidra"),
              "/home/u/.local/bin/lumidra.ini");
    EXPECT_EQ(stage::SettingsFileNameOf("/a.b/c.d.e"), "/a.b/c.d.ini");
    EXPECT_EQ(stage::SettingsFileNameOf("/x/.hidden"), "/x/.hidden.ini");
    EXPECT_EQ(stage::ProgramDirOf("/opt/x/lumidra"), "/opt/x/");
}

TEST(ProgramPathTest, IsTheRunningProgramUnlessOverridden) {
    const std::string path = stage::ProgramPath().value_or("");
    // The expected name is that of the test executable, so renaming its build target means
    // changing it here. With an empty path rfind gives npos, and adding 1 wraps to 0, so the
    // comparison fails cleanly instead of throwing.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "settings_tests");
    stage::SetProgramPathForTesting("/srv/tools/lumidra");
    EXPECT_EQ(stage::ProgramPath(), "/srv/tools/lumidra");
    // Gives later tests in this process the real path again.
    stage::SetProgramPathForTesting(std::nullopt);
}

TEST(TextHelpersTest, LastPosAndTrimming) {
    // Positions count from 1, so the second dot of "a.b.c" is at 4, and 0 means not found. A
    // search text longer than the other one also gives 0.
    EXPECT_EQ(stage::LastPos(".", "a.b.c"), 4u);
    EXPECT_EQ(stage::LastPos("ab", "abab"), 3u);
    EXPECT_EQ(stage::LastPos("x", "abc"), 0u);
    EXPECT_EQ(stage::LastPos("abcd", "abc"), 0u);
    // Only blanks go here: the tab behind "b" stays and protects what is before it. TrimControls
    // also removes tabs and other characters below the blank.
    EXPECT_EQ(stage::TrimSpaces("  a b\t "), "a b\t");
    // The literal is split because a hexadecimal escape takes in all hexadecimal digits that
    // follow; joined, the 8 would become part of \x01.
    EXPECT_EQ(stage::TrimControls(" \t\x01"
                                  "8.8.8.8 \t\r"),
              "8.8.8.8");
    EXPECT_EQ(stage::TrimControls("\x1f\x20"), "");
    // Adding 0x20 is not enough to fold the upper bytes: C4 becomes E4, but 8A becomes 9A, and D7
    // has to stay.
    EXPECT_EQ(stage::FoldCase("ABC.Def\xC4\x8A\xD7"),
              "abc.def\xE4\x9A\xD7");  // not the multiplication sign
}

TEST(SettingCodecsTest, IntAndBool) {
    EXPECT_EQ(stage::SettingToInt(""), 0);
    EXPECT_EQ(stage::SettingToInt("250x"), 250);
    // The lost sign of ParseInteger shows here too: the stray x makes this 250, not -250.
    EXPECT_EQ(stage::SettingToInt("-250x"), 250);
    EXPECT_EQ(stage::SettingToInt(" 250"), 250);
    EXPECT_EQ(stage::SettingToInt("$FA"), 250);
    for (const char* yes : {"1", "y", "Y"})
        EXPECT_TRUE(stage::SettingToBool(yes)) << yes;
    // The whole text must match, so "yes" is false despite its y, and so is "Y " because of the
    // blank.
    for (const char* no : {"", "0", "yes", "true", "Y ", "2"})
        EXPECT_FALSE(stage::SettingToBool(no)) << no;
    EXPECT_EQ(stage::BoolToSetting(true), "1");
    EXPECT_EQ(stage::BoolToSetting(false), "0");
}

// A file's bytes, the section and key asked for, and the value expected; "" stands for not found
// as well as for an empty value.
struct ReadCase {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    std::string value;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSettingTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettingTest, FindsTheValue) {
    const auto& c = GetParam();
    TempDir dir;
    dir.write("lumidra.ini", c.file);
    EXPECT_EQ(stage::ReadSetting(dir.file("lumidra.ini"), c.section, c.key), c.value);
}

// Lines are trimmed, but the parts around the equals sign are not, so "Timeout " is a different
// key and " 250" keeps its blank. A header loses its first and last character whatever the last
// one is, which makes "[ICMP" the section "ICM". Keys above the first header belong to section "".
// Only LF ends a line and a lone CR is dropped, so the CR-only file is one long header line
// without keys.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadSettingTest,
    ::testing::Values(
        ReadCase{"Plain", "[ICMP]\r\nTimeout=250\r\n", "ICMP", "Timeout", "250"},
        ReadCase{"SectionCaseMatters", "[ICMP]\r\nTimeout=250\r\n", "icmp", "Timeout", ""},
        ReadCase{"KeyInOtherSection", "[A]\nTimeout=1\n[ICMP]\nOther=2\n", "ICMP", "Timeout", ""},
        ReadCase{"AboveFirstHeader", "Timeout=5\n[ICMP]\n", "", "Timeout", "5"},
        ReadCase{"AboveFirstHeaderNotInNamed", "Timeout=5\n[ICMP]\n", "ICMP", "Timeout", ""},
        ReadCase{"BlanksAroundLine", "[ICMP]\n   Timeout=7   \n", "ICMP", "Timeout", "7"},
        ReadCase{"BlankBeforeEquals", "[ICMP]\nTimeout =7\n", "ICMP", "Timeout", ""},
        ReadCase{"BlankAfterEquals", "[ICMP]\nTimeout= 250\n", "ICMP", "Timeout", " 250"},
        ReadCase{"FirstOccurrence", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        ReadCase{"FurtherEquals", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ReadCase{"EmptyKey", "[S]\n=v\n", "S", "", "v"},
        ReadCase{"NoEqualsMatchesNothing", "[S]\nk\n", "S", "k", ""},
        ReadCase{"WindowSection", "[Window->Fueber]\nCoordX=12\n", "Window->Fueber", "CoordX",
                 "12"},
        ReadCase{"HeaderWithoutBracket", "[ICMP\nTimeout=3\n", "ICM", "Timeout", "3"},
        ReadCase{"LoneBracketIsEmptySection", "[\nk=4\n", "", "k", "4"},
        ReadCase{"LoneCrDroppedInsideLine", "[S]\nk=a\rb\n", "S", "k", "ab"},
        ReadCase{"CtrlZAtLineStartEndsFile",
                 "[S]\n\x1a"
                 "k=1\nk=2\n",
                 "S", "k", ""},
        ReadCase{"CtrlZInsideLineIsText", "[S]\nk=a\x1a\n", "S", "k", "a\x1a"},
        ReadCase{"LastLineWithoutEnd", "[S]\nk=9", "S", "k", "9"},
        ReadCase{"CrOnlyLineEndsJoinLines", "[S]\rk=1\r", "S", "k", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is the normal state before anything is stored and reads as empty; a file that
// exists but cannot be read raises an error, as the next test shows.
TEST(ReadSettingFailureTest, MissingFileReadsEmpty) {
    TempDir dir;
    EXPECT_EQ(stage::ReadSetting(dir.file("none.ini"), "ICMP", "Timeout"), "");
}

TEST(ReadSettingFailureTest, UnreadableFileRaisesAccessDenied) {
    TempDir dir;
    dir.write("lumidra.ini", "[ICMP]\nTimeout=1\n");
    ::chmod(dir.file("lumidra.ini").c_str(), 0);
    // Root can read a file whatever its mode says, so the permissions have to be enforced for this
    // check. The result is kept in a variable so that it lives until the read below is over.
    auto enforced = testing_support::WithFilePermissionsEnforced();
    try {
        stage::ReadSetting(dir.file("lumidra.ini"), "ICMP", "Timeout");
        FAIL() << "no error";
    } catch (const stage::IoError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
}

// Opening a folder for reading succeeds on Linux and only the read fails, so that later failure
// has to be reported as well.
TEST(ReadSettingFailureTest, FolderInsteadOfFileRaisesAccessDenied) {
    TempDir dir;
    ::mkdir(dir.file("lumidra.ini").c_str(), 0755);
    EXPECT_THROW(stage::ReadSetting(dir.file("lumidra.ini"), "ICMP", "Timeout"), stage::IoError);
}

TEST(IoErrorTest, MapsSystemErrorsOntoTheProgramsMessages) {
    TempDir dir;
    // The same ENOENT gives two messages, depending on whether the folder of the path exists, so
    // FromErrno needs the real path and not just the error number.
    EXPECT_STREQ(stage::IoError::FromErrno(ENOENT, dir.file("missing")).what(), "File not found");
    EXPECT_STREQ(stage::IoError::FromErrno(ENOENT, dir.file("no/such/dir/f")).what(),
                 "Invalid filename");
    EXPECT_STREQ(stage::IoError::FromErrno(EMFILE, "f").what(), "Too many open files");
    EXPECT_STREQ(stage::IoError::FromErrno(EACCES, "f").what(), "File access denied");
    EXPECT_STREQ(stage::IoError::FromErrno(ENOSPC, "f").what(), "Disk full");
    // An error without a message of its own shows its number; EBUSY is 16 on Linux.
    EXPECT_STREQ(stage::IoError::FromErrno(EBUSY, "f").what(), "I/O error 16");
    try {
        stage::TextFileReader reader(dir.file("missing.txt"));
        FAIL() << "opened a missing file";
    } catch (const stage::IoError& e) {
        // The code is checked beside the texts because callers can tell errors apart by it without
        // comparing messages.
        EXPECT_EQ(e.code(), 2);
    }
}

}  // namespace
