// q4729ctl's pieces without a module: channel lists, addresses, its reading of
// the window's settings store, text for a terminal, files read and replaced.
#include "CtlSupport.h"
#include "q4729core/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using q4729ctl::ParseChannelList;

TEST(ChannelList, TakesChannelsAndRangesInTheOrderGiven)
{
    const struct {
        const char *text;
        std::vector<int> channels;
    } cases[] = {
        {"0-3,7,12-15", {0, 1, 2, 3, 7, 12, 13, 14, 15}},
        {"5", {5}},
        {"15,0", {15, 0}},
        {"0-15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"4-4", {4}},
    };
    for (const auto &c : cases) {
        std::vector<int> channels;
        std::string error;
        EXPECT_TRUE(ParseChannelList(c.text, channels, error)) << c.text << ": " << error;
        EXPECT_EQ(channels, c.channels) << c.text;
    }
}

TEST(ChannelList, RefusesWhatIsNoList)
{
    for (const char *text : {"", "16", "3-1", "1,,2", "1,", ",1", "a", "-1", "1-", "0-16",
                             "2,1-3", " 1", "1 ", "0x1"}) {
        std::vector<int> channels;
        std::string error;
        EXPECT_FALSE(ParseChannelList(text, channels, error)) << "'" << text << "'";
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SettingsStore, ReadsWhatTheWindowReads)
{
    // The store file in a home of the test's own, read through the window's
    // settings record: quoting, escapes and environment variables as the
    // toolkit's store takes them, the last of two equal keys, numbers beyond
    // an int as out of range.
    char folder[] = "/tmp/q4729ctl-home-XXXXXX";
    const std::string home = mkdtemp(folder);
    const char *oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    const struct {
        const char *what;
        std::string text;
        std::string device;
        int board;
        bool hasAddress;
        int address;
        int muxOut;
    } cases[] = {
        {"the window's keys",
         "[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=/dev/ttyUSB0\n"
         "[APPLICATION_SETTINGSBOARD]\nFIRST_VISIBLE_CHANNEL=0\nDEFAULT_MODULE_ADDRESS=7\n"
         "DEFAULT_MUX_OUT=4\nBOARD_TYPE=q4729a\n[APPLICATION_SETTINGSAPPLICATION]\n"
         "IS_LOGGER_ENABLED=1\n",
         "/dev/ttyUSB0", 0, true, 7, 4},
        {"names in other groups, an unknown board",
         "[APPLICATION_SETTINGSAPPLICATION]\nDEVICE_ID=/dev/x\nDEFAULT_MODULE_ADDRESS=3\n"
         "[APPLICATION_SETTINGSBOARD]\nBOARD_TYPE=Q4729Z\n",
         "", 1, false, 0, 0},
        {"quoted blanks and escapes",
         "[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID = \"  /dev/my port\\\\x\"\n",
         "  /dev/my port\\x", 1, false, 0, 0},
        {"an environment variable", "[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=$HOME/rack4\n",
         home + "/rack4", 1, false, 0, 0},
        {"the last of equal keys",
         "[APPLICATION_SETTINGSBOARD]\nDEFAULT_MODULE_ADDRESS=3\nDEFAULT_MODULE_ADDRESS=5\n", "", 1,
         true, 5, 0},
        {"a number beyond an int", "[APPLICATION_SETTINGSBOARD]\nDEFAULT_MODULE_ADDRESS=99999999999\n",
         "", 1, true, INT_MAX, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(home + "/.Q4729Demo", std::ios::binary | std::ios::trunc) << c.text;
        const q4729ctl::StoredSettings s = q4729ctl::LoadStoredSettings();
        EXPECT_EQ(s.deviceId, c.device);
        EXPECT_EQ(s.boardType, c.board);
        EXPECT_EQ(s.hasAddress, c.hasAddress);
        if (c.hasAddress) {
            EXPECT_EQ(s.moduleAddress, c.address);
            EXPECT_EQ(s.addressFile, home + "/.Q4729Demo");
        }
        EXPECT_EQ(s.muxOut, c.muxOut);
        EXPECT_TRUE(s.notes.empty());
    }
    setenv("HOME", savedHome.c_str(), 1);
    std::system(("rm -rf '" + home + "'").c_str());
}

TEST(Board, TakesTheVariantsLetterOrName)
{
    const struct {
        const char *text;
        bool ok;
        int board;
    } cases[] = {{"A", true, q4729core::BOARD_A},      {"b", true, q4729core::BOARD_B},
                 {"Q4729A", true, q4729core::BOARD_A}, {"q4729b", true, q4729core::BOARD_B},
                 {"C", false, 0}, {"", false, 0}, {" A", false, 0}, {"Q4729", false, 0}};
    for (const auto &c : cases) {
        int board = -1;
        EXPECT_EQ(q4729ctl::ParseBoard(c.text, board), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(board, c.ok ? c.board : -1) << c.text;
    }
}

TEST(Address, TakesDecimalAddressesOnly)
{
    const struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},   {"16", true, 16}, {"07", true, 7},  {"17", false, 0},
                 {"0x3", false, 0}, {"text", false, 0}, {"", false, 0}, {"-1", false, 0},
                 {" 3", false, 0}, {"3 ", false, 0},  {"100", false, 0}};
    for (const auto &c : cases) {
        int address = -1;
        EXPECT_EQ(q4729ctl::ParseAddress(c.text, address), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(address, c.value) << c.text;
        }
    }
}

TEST(Address, ListTakesDistinctAddressesInOrder)
{
    const struct {
        const char *text;
        std::vector<int> addresses; // empty: refused
        const char *error;
    } cases[] = {
        {"3", {3}, ""},
        {"0,3,5", {0, 3, 5}, ""},
        {"16,07,0", {16, 7, 0}, ""},
        {"", {}, "'' is no module address 0-16"},
        {"0,,5", {}, "'' is no module address 0-16"},
        {"0,3,", {}, "'' is no module address 0-16"},
        {",3", {}, "'' is no module address 0-16"},
        {"0, 3", {}, "' 3' is no module address 0-16"},
        {"0,17", {}, "'17' is no module address 0-16"},
        {"0-3", {}, "'0-3' is no module address 0-16"},
        {"3,5,03", {}, "module 3 is named twice"},
    };
    for (const auto &c : cases) {
        std::vector<int> addresses;
        std::string error;
        const bool ok = q4729ctl::ParseAddressList(c.text, addresses, error);
        EXPECT_EQ(ok, !c.addresses.empty()) << "'" << c.text << "'";
        if (ok) {
            EXPECT_EQ(addresses, c.addresses) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(OneLine, EscapesEveryControlCharacterAndKeepsText)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("n\0l", 3), "n\\0l"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7F"},
        {"\xc2\x9b" "31m", "\\x9B31m"}, // C1 CSI in UTF-8
        {"caf\xc3\xa9 \xc2\xb5s", "caf\xc3\xa9 \xc2\xb5s"}, // letters beyond ASCII stay
    };
    for (const auto &c : cases)
        EXPECT_EQ(q4729ctl::OneLine(c.in), c.out) << c.out;
}

namespace {

struct TempFolder {
    std::string path;
    TempFolder()
    {
        char name[] = "/tmp/q4729ctl-support-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string Write(const std::string &name, const std::string &text) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string Contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FileReplacement, ReplacesTheFileWholeKeepingItsModeAndLink)
{
    TempFolder dir;
    const std::string file = dir.Write("beam.setup", "old setup\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(symlink("beam.setup", (dir.path + "/current").c_str()), 0);
    q4729ctl::FileReplacement writer;
    std::string why;
    ASSERT_TRUE(writer.Begin(dir.path + "/current", why)) << why;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"beam.setup", "current"})); // nothing yet
    ASSERT_TRUE(writer.Commit("new setup\n", why)) << why;
    EXPECT_EQ(Contents(file), "new setup\n");
    struct stat status;
    ASSERT_EQ(lstat((dir.path + "/current").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"beam.setup", "current"}));
}

TEST(FileReplacement, RefusesWhatIsNoRegularFileAndLeavesTheOldFileOnAFailedWrite)
{
    TempFolder dir;
    for (const std::string &name : {std::string(""), std::string("/dev/null"), dir.path,
                                    dir.path + "/no-such-folder/x.setup"}) {
        q4729ctl::FileReplacement writer;
        std::string why;
        EXPECT_FALSE(writer.Begin(name, why)) << "'" << name << "'";
        EXPECT_FALSE(why.empty()) << name;
    }

    // A write that fails (the file size limit, as a full disk would):
    // the old file keeps its bytes and no temporary file stays.
    const std::string file = dir.Write("beam.setup", "old setup\n");
    q4729ctl::FileReplacement writer;
    std::string why;
    ASSERT_TRUE(writer.Begin(file, why)) << why;
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit tiny = old;
    tiny.rlim_cur = 4;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    const bool written = writer.Commit("a setup longer than four bytes\n", why);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Contents(file), "old setup\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"beam.setup"});
}
