// q4729ctl's own pieces without a module: its reading of the window's
// settings store.
#include "CtlSupport.h"
#include "q4729core/Parameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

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
            EXPECT_EQ(s.store, home + "/.Q4729Demo");
        }
        EXPECT_EQ(s.muxOut, c.muxOut);
        EXPECT_TRUE(s.notes.empty());
    }
    setenv("HOME", savedHome.c_str(), 1);
    std::system(("rm -rf '" + home + "'").c_str());
}
