// Writing the settings file: exact bytes for each kind of input, and failures
// that must leave the old file whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Capabilities.h"
#include "IoError.h"
#include "TempDir.h"
#include "stage.h"

using testing_support::TempDir;

namespace {

// One write and the exact file it must leave. Section, key and value go to WriteSetting as they
// stand, blanks included. The name also ends up in the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct WriteCase {
    const char* name;
    std::string before;  // "<none>" for no file
    std::string section, key, value;
    std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// WriteCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteSettingTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteSettingTest, GivesTheNormalForm) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("lumidra.ini");
    // An empty string still creates a file, one of no bytes, so a missing file needs a marker of
    // its own.
    if (c.before != "<none>")
        dir.write("lumidra.ini", c.before);
    EXPECT_TRUE(stage::WriteSetting(file, c.section, c.key, c.value));
    EXPECT_EQ(dir.read("lumidra.ini"), c.after);
    // No neighbour with a trailing - may stay behind once the write has succeeded.
    EXPECT_FALSE(dir.exists("lumidra.ini-"));
    // Lookup and comparison use the trimmed forms because those are what the file holds: " Timeout
    // " and " 250 " are written as Timeout=250.
    EXPECT_EQ(stage::ReadSetting(file, stage::TrimSpaces(c.section), stage::TrimSpaces(c.key)),
              stage::TrimSpaces(c.value));
}

// Some rows build on each other. AppendSectionWithoutEmptyLine ends with [DNSliste] directly below
// Timeout=250; NextWriteAddsTheEmptyLine starts from that result and, though it writes the same
// 250, must gain an empty line before the second header. In MessyInputNormalised the blanks at
// both ends of a line go, those inside A = 1 stay, and a bare LF becomes CR LF. Literals are split
// after \x1a because a hex escape takes in every hex digit that follows, so an a or b right behind
// it would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Files, WriteSettingTest,
    ::testing::Values(
        WriteCase{"NewFile", "<none>", "ICMP", "Timeout", "250", "[ICMP]\r\nTimeout=250\r\n"},
        WriteCase{"ReplaceKeepsOtherLines", "[ICMP]\r\nA=1\r\nTimeout=5\r\nB=2\r\n", "ICMP",
                  "Timeout", "7", "[ICMP]\r\nA=1\r\nTimeout=7\r\nB=2\r\n"},
        WriteCase{"AddToEndOfSection", "[ICMP]\r\nA=1\r\n\r\n[DNSliste]\r\nB=2\r\n", "ICMP",
                  "Timeout", "9", "[ICMP]\r\nA=1\r\nTimeout=9\r\n\r\n[DNSliste]\r\nB=2\r\n"},
        WriteCase{"AppendSectionWithoutEmptyLine", "[ICMP]\r\nTimeout=250\r\n", "DNSliste",
                  "Bereinigte_Liste", "1",
                  "[ICMP]\r\nTimeout=250\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n"},
        WriteCase{"NextWriteAddsTheEmptyLine",
                  "[ICMP]\r\nTimeout=250\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n", "ICMP",
                  "Timeout", "250",
                  "[ICMP]\r\nTimeout=250\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n"},
        WriteCase{"MessyInputNormalised",
                  "\r\n  [ICMP]  \r\n\r\n\r\n  A = 1  \r\n\r\n[B]\nx=1\n\n\n", "B", "x", "2",
                  "[ICMP]\r\nA = 1\r\n\r\n[B]\r\nx=2\r\n"},
        WriteCase{"EntriesAboveFirstHeaderStay", "top=1\r\n[ICMP]\r\nTimeout=1\r\n", "ICMP",
                  "Timeout", "2", "top=1\r\n[ICMP]\r\nTimeout=2\r\n"},
        WriteCase{"EntryForEmptySectionGoesAboveFirstHeader", "top=1\r\n[ICMP]\r\n", "", "new", "3",
                  "top=1\r\nnew=3\r\n[ICMP]\r\n"},
        WriteCase{"BlankBeforeEqualsIsAnotherKey", "[ICMP]\r\nTimeout =5\r\n", "ICMP", "Timeout",
                  "6", "[ICMP]\r\nTimeout =5\r\nTimeout=6\r\n"},
        WriteCase{"EveryDuplicateReplaced", "[S]\r\nk=1\r\nk=2\r\n", "S", "k", "3",
                  "[S]\r\nk=3\r\nk=3\r\n"},
        WriteCase{"SameKeyInOtherSectionUntouched", "[A]\r\nk=1\r\n\r\n[S]\r\n", "S", "k", "2",
                  "[A]\r\nk=1\r\n\r\n[S]\r\nk=2\r\n"},
        WriteCase{"LinesWithoutKeyCopied", "[S]\r\njunk\r\n=v\r\n", "S", "k", "1",
                  "[S]\r\njunk\r\n=v\r\nk=1\r\n"},
        WriteCase{"BlanksAroundArgumentsTrimmed", "<none>", " ICMP ", " Timeout ", " 250 ",
                  "[ICMP]\r\nTimeout=250\r\n"},
        WriteCase{"LoneCrDropped", "[S]\r\na=x\ry\r\n", "S", "k", "1", "[S]\r\na=xy\r\nk=1\r\n"},
        WriteCase{"CtrlZAtLineStartEndsCopy",
                  "[S]\r\na=1\r\n\x1a"
                  "b=2\r\n",
                  "S", "k", "1", "[S]\r\na=1\r\nk=1\r\n"},
        WriteCase{"LineStartingWithCtrlZAfterTrimmingKeepsABlank",
                  "[S]\r\n \x1a"
                  "a=1\r\nb=2\r\n",
                  "S", "k", "1",
                  "[S]\r\n \x1a"
                  "a=1\r\nb=2\r\nk=1\r\n"},
        WriteCase{"CtrlZInsideLineCopied", "[S]\r\na=1\x1a\r\n", "S", "k", "1",
                  "[S]\r\na=1\x1a\r\nk=1\r\n"},
        WriteCase{"ValueWithEqualsSigns", "<none>", "S", "k", "a=b", "[S]\r\nk=a=b\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 0 hides the old content, which a write has to carry over, so the call must report false
// rather than start from an empty file.
TEST(WriteSettingFailureTest, UnreadableFileGivesFalseAndChangesNothing) {
    TempDir dir;
    dir.write("lumidra.ini", "[S]\r\nk=1\r\n");
    ::chmod(dir.file("lumidra.ini").c_str(), 0);
    // Kept in a named variable because the rights come back when the object ends; a discarded
    // result would restore them before the write. Declared after dir, it is destroyed first.
    auto enforced = testing_support::WithFilePermissionsEnforced();
    EXPECT_FALSE(stage::WriteSetting(dir.file("lumidra.ini"), "S", "k", "2"));
    EXPECT_FALSE(dir.exists("lumidra.ini-"));
}

// Mode 0555 lets files be read but none be created, renamed or removed in the folder. Replacing a
// file and making a new one must both be refused, while the old bytes can still be compared with
// the guard in force.
TEST(WriteSettingFailureTest, ReadOnlyFolderGivesFalseAndChangesNothing) {
    TempDir dir;
    dir.write("lumidra.ini", "[S]\r\nk=1\r\n");
    ::chmod(dir.path().c_str(), 0555);
    auto enforced = testing_support::WithFilePermissionsEnforced();
    EXPECT_FALSE(stage::WriteSetting(dir.file("lumidra.ini"), "S", "k", "2"));
    EXPECT_FALSE(stage::WriteSetting(dir.file("new.ini"), "S", "k", "2"));
    EXPECT_EQ(dir.read("lumidra.ini"), "[S]\r\nk=1\r\n");
    EXPECT_FALSE(dir.exists("new.ini"));
}

TEST(WriteSettingFailureTest, FailedRenameLeavesTheOldFileWhole) {
    TempDir dir;
    dir.write("lumidra.ini", "[S]\r\nk=1\r\n");
    // An immutable file cannot be replaced, so the final rename fails.
    const int fd = ::open(dir.file("lumidra.ini").c_str(), O_RDONLY);
    int flags = 0;
    // The comma operator adds the flag between the two ioctl calls, so the flags read by the first
    // go back unchanged beside it. Without file system support or the privilege to set the flag,
    // one of the calls fails and the test is skipped.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    // Unlike a file that cannot be read or created, a failed rename is reported by an exception.
    EXPECT_THROW(stage::WriteSetting(dir.file("lumidra.ini"), "S", "k", "2"), stage::IoError);
    // EXPECT_THROW lets the test go on after a failure, so the flag is cleared either way. While
    // it is set, the file can be neither changed nor deleted.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(dir.read("lumidra.ini"), "[S]\r\nk=1\r\n");
    EXPECT_FALSE(dir.exists("lumidra.ini-"));
    // With the flag gone the same file takes a write again, so the failed attempt left nothing in
    // the way.
    EXPECT_TRUE(stage::WriteSetting(dir.file("lumidra.ini"), "S", "k", "3"));
    EXPECT_EQ(dir.read("lumidra.ini"), "[S]\r\nk=3\r\n");
}

TEST(WriteSettingFailureTest, KeepsTheFilesRights) {
    TempDir dir;
    dir.write("lumidra.ini", "[S]\r\nk=1\r\n");
    ::chmod(dir.file("lumidra.ini").c_str(), 0600);
    // ASSERT, because after a failed write the untouched file would still have mode 0600 and the
    // check below would prove nothing.
    ASSERT_TRUE(stage::WriteSetting(dir.file("lumidra.ini"), "S", "k", "2"));
    struct stat st {};
    ::stat(dir.file("lumidra.ini").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

// A file error keeps the window's words and gives the command line German
// ones from the same parts: action, path and reason.
TEST(FileErrors, TheWindowsWordsAndTheGermanOnesFromOneSource) {
    struct Case {
        stage::FileError error;
        const char* window;
        const char* german;
    };
    // The rows differ in which parts reach each text. "File access denied" and "I/O error 5" are
    // missing from the window's words but translated in the German ones, with the number kept; the
    // row built with true shows its reason in both. With no reason the German text ends without a
    // colon. Umlauts are single bytes, and the literal breaks after \xF6 because the two f that
    // follow are hex digits.
    const Case cases[] = {
        {stage::FileError::CannotOpen("nameserver.txt"), "Cannot open file nameserver.txt",
         "Datei nameserver.txt l\xE4sst sich nicht \xF6"
         "ffnen"},
        {stage::FileError::CannotCreate("a/b.txt", "File access denied"),
         "Cannot create file a/b.txt",
         "Datei a/b.txt l\xE4sst sich nicht anlegen: keine Berechtigung"},
        {stage::FileError(stage::FileError::Action::Create, "lumidra.ini", "Disk full", true),
         "Cannot create file lumidra.ini: Disk full",
         "Datei lumidra.ini l\xE4sst sich nicht anlegen: kein Platz mehr"},
        {stage::FileError::CannotOpen("x", "I/O error 5"), "Cannot open file x",
         "Datei x l\xE4sst sich nicht \xF6"
         "ffnen: Ein-/Ausgabefehler 5"},
    };
    for (const Case& c : cases) {
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.window);
        EXPECT_EQ(stage::GermanFileMessage(c.error), c.german);
    }
}

}  // namespace
