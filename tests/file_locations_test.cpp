// Where the settings file and the lists live, for each way the program can be
// installed and started, on real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Capabilities.h"
#include "IoError.h"
#include "TempDir.h"
#include "TextFile.h"
#include "stage.h"

using namespace testing_support;

namespace {

// Each test gets its own fixture object, with one folder standing for where the program lies and
// another for the user's home. Only the program's path is formed here; no test puts a program
// there.
class FileLocationsTest : public ::testing::Test {
protected:
    TempDir program_;
    TempDir home_;
    // Built from home_, so it must stay declared after it. The two empty strings are the unset XDG
    // configuration and data folders.
    stage::UserFolders folders_{home_.path(), "", ""};

    std::string programFile() const { return program_.file("lumidra"); }
};

TEST_F(FileLocationsTest, WritableProgramFolderKeepsEverythingBesideTheProgram) {
    const auto at = stage::ResolveFileLocations(programFile(), folders_);
    EXPECT_TRUE(at.portable);
    EXPECT_EQ(at.settingsFile, program_.file("lumidra.ini"));
    // The data folder carries its trailing slash, so a file name can be appended as it is.
    EXPECT_EQ(at.dataDir, program_.path() + "/");
    // A settings file already kept there goes on being used.
    program_.write("lumidra.ini", "[ICMP]\r\nTimeout=300\r\n");
    // Resolves afresh, because the folder now holds a settings file and that must not change the
    // choice.
    EXPECT_EQ(stage::ReadSetting(stage::ResolveFileLocations(programFile(), folders_).settingsFile,
                                 "ICMP", "Timeout"),
              "300");
}

TEST_F(FileLocationsTest, InstalledProgramUsesTheUsersFolders) {
    struct Case {
        const char* what;
        // Empty stands for a path that could not be found out; the loop turns it into nullopt.
        std::string programPath;
        bool readOnlyProgramFolder;
        stage::UserFolders folders;
        std::string settingsFile;
        std::string dataDir;
    };
    const std::string home = home_.path();
    // The XDG row gives one folder without a trailing slash and one with it: "/srv/data/" must
    // become "/srv/data/lumidra/", with no doubled slash.
    const Case cases[] = {
        // Root may write to /usr/bin, but an installed program never does.
        {"under /usr", "/usr/bin/lumidra", false, folders_, home + "/.config/lumidra/lumidra.ini",
         home + "/.local/share/lumidra/"},
        {"under /opt", "/opt/lumidra/lumidra", false, folders_,
         home + "/.config/lumidra/lumidra.ini", home + "/.local/share/lumidra/"},
        {"read-only folder", programFile(), true, folders_, home + "/.config/lumidra/lumidra.ini",
         home + "/.local/share/lumidra/"},
        {"read-only folder with XDG folders",
         programFile(),
         true,
         {home, "/srv/cfg", "/srv/data/"},
         "/srv/cfg/lumidra/lumidra.ini",
         "/srv/data/lumidra/"},
        {"relative XDG folders count as unset",
         programFile(),
         true,
         {home, "cfg", "data"},
         home + "/.config/lumidra/lumidra.ini",
         home + "/.local/share/lumidra/"},
        {"unknown program path", "", false, folders_, home + "/.config/lumidra/lumidra.ini",
         home + "/.local/share/lumidra/"},
    };
    for (const auto& c : cases) {
        ::chmod(program_.path().c_str(), c.readOnlyProgramFolder ? 0555 : 0755);
        // Root passes mode checks, so 0555 alone would not stop it from writing. The result is
        // kept in a variable to last until this round ends, past the call being tested.
        auto enforced = WithFilePermissionsEnforced();
        const auto at = stage::ResolveFileLocations(
            c.programPath.empty() ? std::nullopt : std::optional(c.programPath), c.folders);
        EXPECT_FALSE(at.portable) << c.what;
        EXPECT_EQ(at.settingsFile, c.settingsFile) << c.what;
        EXPECT_EQ(at.dataDir, c.dataDir) << c.what;
    }
    ::chmod(program_.path().c_str(), 0755);
}

TEST_F(FileLocationsTest, AProgramFolderOthersMayWriteToIsNoHomeForOurFiles) {
    const std::string home = home_.path();
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool portable;
    };
    // Only the first row may be portable. The sticky bit keeps users from deleting each other's
    // files but not from adding new ones, so 01777 is refused like 0777.
    const Case cases[] = {
        {"own and private", 0755, ::geteuid(), true},
        {"group may write", 0775, ::geteuid(), false},
        {"anyone may write", 0777, ::geteuid(), false},
        {"sticky, anyone may write", 01777, ::geteuid(), false},
        {"another user's", 0755, ::geteuid() + 4242, false},
    };
    for (const auto& c : cases) {
        // The group argument -1 leaves the group as it is. Giving the folder to another user takes
        // privilege, which the last row depends on.
        ASSERT_EQ(::chown(program_.path().c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
        ::chmod(program_.path().c_str(), c.mode);
        const auto at = stage::ResolveFileLocations(programFile(), folders_);
        EXPECT_EQ(at.portable, c.portable) << c.what;
        if (!c.portable)
            EXPECT_EQ(at.dataDir, home + "/.local/share/lumidra/") << c.what;
    }
    ::chown(program_.path().c_str(), ::geteuid(), static_cast<gid_t>(-1));
    ::chmod(program_.path().c_str(), 0755);
}

TEST_F(FileLocationsTest, AFileIsNeverCreatedThroughAPlantedLink) {
    program_.write("victim.txt", "keep\r\n");
    // The link sits at the settings file's name plus "-". A writer that followed it would truncate
    // victim.txt.
    ASSERT_EQ(::symlink(program_.file("victim.txt").c_str(), program_.file("lumidra.ini-").c_str()),
              0);
    // The settings writer's temporary file is such a file.
    stage::WriteSetting(program_.file("lumidra.ini"), "ICMP", "Timeout", "250");
    EXPECT_EQ(program_.read("victim.txt"), "keep\r\n");
    // The same name opened directly: creating must fail with an error instead of writing through
    // the link.
    EXPECT_THROW(
        stage::TextFileWriter(program_.file("lumidra.ini-"), stage::TextFileWriter::Mode::Create),
        stage::IoError);
    EXPECT_EQ(program_.read("victim.txt"), "keep\r\n");
}

TEST_F(FileLocationsTest, FirstSettingsWriteCreatesPrivateFolders) {
    const auto at = stage::ResolveFileLocations("/usr/bin/lumidra", folders_);
    // Neither .config nor its lumidra folder exists yet, so this write has to make both. The
    // checks below need the file, hence ASSERT.
    ASSERT_TRUE(stage::WriteSetting(at.settingsFile, "ICMP", "Timeout", "250"));
    EXPECT_EQ(ReadFile(at.settingsFile), "[ICMP]\r\nTimeout=250\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((home_.path() + "/.config/lumidra").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: 0700 lets in the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileLocationsTest, UnwritableHomeGivesAClearErrorAndLeavesNothing) {
    ::chmod(home_.path().c_str(), 0555);
    // Comes after the chmod above; from here on the read-only home refuses new folders even when
    // the test is started by root.
    auto enforced = WithFilePermissionsEnforced();
    const auto at = stage::ResolveFileLocations("/usr/bin/lumidra", folders_);
    std::string whyNot;
    EXPECT_FALSE(stage::WriteSetting(at.settingsFile, "ICMP", "Timeout", "250", &whyNot));
    EXPECT_EQ(whyNot, "File access denied");  // the folder it would go in could not be made
    // Mode 0555 still allows lookups, so this can tell that no half-made folder stayed behind.
    EXPECT_FALSE(home_.exists(".config"));
    ::chmod(home_.path().c_str(), 0755);
}

}  // namespace
