// q4729ctl's channel lists and its reading of the window's settings store.
#include "CtlSupport.h"

#include <gtest/gtest.h>

using q4729ctl::ParseChannelList;
using q4729ctl::ReadSettingsText;
using q4729ctl::StoredSettings;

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

TEST(SettingsStore, ReadsTheWindowsKeys)
{
    StoredSettings s;
    ReadSettingsText("[APPLICATION_SETTINGSCOMMUNICATION]\n"
                     "DEVICE_ID=/dev/ttyUSB0\n"
                     "[APPLICATION_SETTINGSBOARD]\n"
                     "FIRST_VISIBLE_CHANNEL=0\n"
                     "DEFAULT_MODULE_ADDRESS=7\n"
                     "DEFAULT_MUX_OUT=4\n"
                     "BOARD_TYPE=q4729a\n"
                     "[APPLICATION_SETTINGSAPPLICATION]\n"
                     "IS_LOGGER_ENABLED=1\n",
                     s);
    EXPECT_EQ(s.deviceId, "/dev/ttyUSB0");
    EXPECT_EQ(s.boardType, 0);
    EXPECT_TRUE(s.hasAddress);
    EXPECT_EQ(s.moduleAddress, 7);
    EXPECT_EQ(s.muxOut, 4);
}

TEST(SettingsStore, KeepsDefaultsForWhatIsAbsentOrElsewhere)
{
    StoredSettings s;
    // The same key names in another group, an unknown board name.
    ReadSettingsText("[APPLICATION_SETTINGSAPPLICATION]\nDEVICE_ID=/dev/x\n"
                     "DEFAULT_MODULE_ADDRESS=3\n[APPLICATION_SETTINGSBOARD]\nBOARD_TYPE=Q4729Z\n",
                     s);
    EXPECT_EQ(s.deviceId, "");
    EXPECT_EQ(s.boardType, 1);
    EXPECT_FALSE(s.hasAddress);
    EXPECT_EQ(s.muxOut, 0);
}

TEST(SettingsStore, UndoesTheStoresQuotingAndEscapes)
{
    StoredSettings s;
    ReadSettingsText(
        "[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID = \" /dev/my port\\\\x\"\n", s);
    EXPECT_EQ(s.deviceId, " /dev/my port\\x");
    ReadSettingsText("[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=tcp://127.0.0.1:5000\n", s);
    EXPECT_EQ(s.deviceId, "tcp://127.0.0.1:5000");
}
