// One folder of setup files that nothing leads out of: plain names only, a
// link refused whatever it points at, and so a file of more than one name,
// reads bounded as ReadSetupBytes bounds them, saves whole or not at all
// inside the folder.
#include "q4729core/SetupFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace q4729core;

namespace {

// A folder of setups beside a folder outside it, both removed at the end.
struct Folders {
    // Both working folders lie under top, so removing top clears everything, and hard links
    // between them work because they share one filesystem.
    std::string top, setups, outside;
    Folders()
    {
        // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/q4729core-folder-XXXXXX";
        top = mkdtemp(name);
        setups = top + "/setups";
        outside = top + "/outside";
        mkdir(setups.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
    }
    ~Folders() { std::system(("rm -rf '" + top + "'").c_str()); }
    static void Write(const std::string &path, const std::string &text)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test goes on to link, chmod or read it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened gives an empty string, just as an empty file does, so compare
    // against non-empty text to prove that a file exists.
    static std::string Contents(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Lists names without following links, so a dangling link still appears, and so does a
    // leftover file whose name starts with a dot. Directory order is unspecified, hence the sort
    // before tests compare whole lists.
    std::vector<std::string> Names(const std::string &folder) const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST(PlainFileName, TakesLettersDigitsDotsDashesAndUnderscoresOnly)
{
    struct Case {
        // A std::string carries its own length, so the case built with length 6 keeps its NUL
        // byte: b, e, a, m, NUL, x. As a C string it would end at "beam" and pass for a plain
        // name.
        std::string name;
        bool plain;
    };
    // The length limit is tested on both sides: exactly MAX_PLAIN_NAME_BYTES is accepted, one more
    // is refused. The literal with bytes c3 a9 is split in two because a hex escape would
    // otherwise take the following 'a' as another digit.
    const Case cases[] = {
        {"beam.setup", true},
        {"rack4-0_2024.setup", true},
        {"A", true},
        {std::string(MAX_PLAIN_NAME_BYTES, 'a'), true},
        {std::string(MAX_PLAIN_NAME_BYTES + 1, 'a'), false},
        {"", false},
        {".bashrc", false},
        {"..", false},
        {".", false},
        {"../beam.setup", false},
        {"sub/beam.setup", false},
        {"/etc/passwd", false},
        {"beam setup", false},
        {"beam\\setup", false},
        {"C:beam", false},
        {"beam*", false},
        {"beam\n.setup", false},
        {std::string("beam\0x", 6), false},
        {"b\xc3\xa9" "am", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << "'" << c.name << "'";
}

TEST(SetupFolder, ReadsARegularFileByItsPlainName)
{
    Folders dirs;
    Folders::Write(dirs.setups + "/beam.setup", "N0\nC5\n");
    SetupFolder folder;
    std::string why, bytes;
    ASSERT_TRUE(folder.Open(dirs.setups, why)) << why;
    ASSERT_TRUE(folder.Read("beam.setup", bytes, why)) << why;
    EXPECT_EQ(bytes, "N0\nC5\n");
}

TEST(SetupFolder, RefusesWhatWouldLeadOutOfItOrIsNoSetupFile)
{
    Folders dirs;
    const std::string secret = dirs.outside + "/secret";
    Folders::Write(secret, "root:x:0:0:secret\n");
    ASSERT_EQ(symlink(secret.c_str(), (dirs.setups + "/link-out").c_str()), 0);
    Folders::Write(dirs.setups + "/inside", "N0\n");
    // The relative target resolves from the link's own folder, so this link stays inside setups
    // and must still be refused.
    ASSERT_EQ(symlink("inside", (dirs.setups + "/link-in").c_str()), 0);
    // A second name of the outside file, and of a file of the folder.
    ASSERT_EQ(link(secret.c_str(), (dirs.setups + "/hard-out").c_str()), 0);
    Folders::Write(dirs.setups + "/twice", "N0\n");
    ASSERT_EQ(link((dirs.setups + "/twice").c_str(), (dirs.setups + "/twice-again").c_str()), 0);
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo((dirs.setups + "/fifo").c_str(), 0644), 0);
    mkdir((dirs.setups + "/sub").c_str(), 0755);
    // One byte over the limit, the smallest size that must be refused.
    Folders::Write(dirs.setups + "/big", std::string(MAX_SETUP_FILE_BYTES + 1, 'N'));
    SetupFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(dirs.setups, why)) << why;
    struct Case {
        const char *name;
        // Matched as a part of the reason, so the wording around it, such as the rest of the
        // system's error text, may vary.
        const char *why;
    };
    const Case cases[] = {
        {"link-out", "it is a link"},
        {"link-in", "it is a link"}, // a link is refused wherever it points
        {"hard-out", "it has 2 names (hard links)"},
        {"twice", "it has 2 names (hard links)"}, // wherever its other name is
        {"fifo", "it is a FIFO, not a regular file"},
        {"sub", "it is a folder, not a regular file"},
        {"big", "it holds more than 1 MiB"},
        {"missing", "No such file"},
        {"../outside/secret", "not a plain file name"},
        {"/etc/passwd", "not a plain file name"},
        {".hidden", "not a plain file name"},
    };
    for (const Case &c : cases) {
        // Fresh strings for each case, so a reason or bytes left by an earlier case cannot satisfy
        // the checks.
        std::string bytes, reason;
        EXPECT_FALSE(folder.Read(c.name, bytes, reason)) << c.name;
        EXPECT_NE(reason.find(c.why), std::string::npos) << c.name << ": " << reason;
        // A refusal must not quote what the file holds; "root:x" is how the outside file begins.
        EXPECT_EQ(reason.find("root:x"), std::string::npos) << c.name;
        // Only the oversized file may leave bytes behind, since its excess can come to light after
        // reading has begun.
        EXPECT_TRUE(bytes.empty() || std::string(c.name) == "big") << c.name;
    }
    // A path a program's own user names (q4729ctl, the window) is read
    // through its links: they are that user's choice.
    std::string bytes;
    // The same two-named file that folder.Read refused above is accepted here, so the check on the
    // number of names belongs to SetupFolder alone.
    EXPECT_TRUE(ReadSetupBytes(dirs.setups + "/twice", bytes, why)) << why;
    EXPECT_EQ(bytes, "N0\n");
}

TEST(SetupFolder, SavesWholeInsideTheFolderKeepingTheMode)
{
    Folders dirs;
    const std::string file = dirs.setups + "/beam.setup";
    Folders::Write(file, "old\n");
    // Set by chmod, which ignores the umask. Under the common umask 022 a newly made file would
    // get 0644, so 0640 after the save shows that the old mode was carried over.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    SetupFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(dirs.setups, why)) << why;
    ASSERT_TRUE(folder.Begin("beam.setup", why)) << why;
    ASSERT_TRUE(folder.Commit("new\n", why)) << why;
    EXPECT_EQ(Folders::Contents(file), "new\n");
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission bits: 0100640 & 07777 is 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The same object takes a second Begin and Commit after the first pair, this time for a name
    // that does not exist yet.
    ASSERT_TRUE(folder.Begin("fresh.setup", why)) << why;
    ASSERT_TRUE(folder.Commit("fresh\n", why)) << why;
    EXPECT_EQ(Folders::Contents(dirs.setups + "/fresh.setup"), "fresh\n");
    // No temporary file is left behind.
    EXPECT_EQ(dirs.Names(dirs.setups), (std::vector<std::string>{"beam.setup", "fresh.setup"}));
}

TEST(SetupFolder, NeverWritesThroughALinkOrOutsideTheFolder)
{
    Folders dirs;
    const std::string target = dirs.outside + "/passwd";
    Folders::Write(target, "root:x:0:0\n");
    ASSERT_EQ(symlink(target.c_str(), (dirs.setups + "/link-out").c_str()), 0);
    // The target does not exist, so opening this link for writing could create outside/new; the
    // listing of outside below would show it.
    ASSERT_EQ(symlink((dirs.outside + "/new").c_str(), (dirs.setups + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dirs.setups + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(link(target.c_str(), (dirs.setups + "/hard-out").c_str()), 0);
    SetupFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(dirs.setups, why)) << why;
    const char *names[] = {"link-out", "dangling", "fifo", "hard-out", "../outside/passwd",
                           "/tmp/canary", ".profile", ""};
    for (const char *name : names) {
        std::string reason;
        EXPECT_FALSE(folder.Begin(name, reason)) << name;
        EXPECT_FALSE(reason.empty()) << name;
        // A refused Begin must leave nothing to commit. One folder object serves all the names, so
        // state kept from a refused one would also show here.
        EXPECT_FALSE(folder.Commit("N0\n", reason)) << name;
    }
    // hard-out is the same file as target, so an in-place write through that name would change
    // this text even though no link is followed.
    EXPECT_EQ(Folders::Contents(target), "root:x:0:0\n");
    EXPECT_EQ(dirs.Names(dirs.outside), (std::vector<std::string>{"passwd"}));
    // The refused saves neither removed an entry nor left a temporary file.
    EXPECT_EQ(dirs.Names(dirs.setups),
              (std::vector<std::string>{"dangling", "fifo", "hard-out", "link-out"}));
}

TEST(SetupFolder, ALinkPutInPlaceAfterBeginIsReplacedNotFollowed)
{
    Folders dirs;
    const std::string target = dirs.outside + "/passwd";
    Folders::Write(target, "root:x:0:0\n");
    SetupFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(dirs.setups, why)) << why;
    ASSERT_TRUE(folder.Begin("beam.setup", why)) << why;
    // symlink fails if the name already exists, so success here also shows that Begin has not yet
    // created beam.setup.
    ASSERT_EQ(symlink(target.c_str(), (dirs.setups + "/beam.setup").c_str()), 0);
    ASSERT_TRUE(folder.Commit("N0\n", why)) << why;
    EXPECT_EQ(Folders::Contents(target), "root:x:0:0\n");
    struct stat status;
    // lstat looks at the entry itself. stat would follow a surviving link to passwd, a regular
    // file, and the check below would pass wrongly.
    ASSERT_EQ(lstat((dirs.setups + "/beam.setup").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(SetupFolder, OpenSaysWhyAFolderCannotBeUsed)
{
    Folders dirs;
    Folders::Write(dirs.top + "/file", "x");
    SetupFolder folder;
    std::string why;
    EXPECT_FALSE(folder.Open(dirs.top + "/missing", why));
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_FALSE(folder.Open(dirs.top + "/file", why));
    // The whole text is compared, so the reason must replace the one left in why by the failed
    // Open before it, not add to it.
    EXPECT_EQ(why, "it is not a folder");
    std::string bytes;
    // "file" is a plain name and exists in top, so the refusal comes from having no open folder
    // and not from the name.
    EXPECT_FALSE(folder.Read("file", bytes, why)); // nothing opened: nothing read
}
