// The settings record against a real store file in a temporary HOME. Needs
// no display: only wxBase.
#include "ApplicationSettings.h"
#include "ExecutablePath.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Checks how ApplicationSettings loads and saves by comparing its fields with the raw text of the
// store file. WriteStore puts text on disk for Load to read, and ReadStore fetches what Save
// wrote. The class finds the store through the HOME variable while the helpers build the path from
// g_home, so main points both at the same temporary folder before any test runs. The fixture
// deletes the store before each test, so tests don't depend on their order.
wxString g_home;

// Worked out from g_home and not by asking ApplicationSettings::StorePath(), so the tests have an
// independent path to compare with. An unqualified StorePath() in a test means this one.
wxString StorePath()
{
    return g_home + wxT("/.Q4729Demo");
}

// Writes the store file as it would be on disk.
void WriteStore(const wxString &contents)
{
    // Opening for writing truncates, so nothing of an earlier store remains. The destructor closes
    // the file on return, before the caller's Load opens it.
    wxFile file(StorePath(), wxFile::write);
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    ASSERT_TRUE(file.IsOpened());
    ASSERT_TRUE(file.Write(contents));
}

// Gives the text with every line ended by a plain "\n", whatever the line ends on disk. An empty
// result can mean an empty store or one that could not be opened.
wxString ReadStore()
{
    wxTextFile file(StorePath());
    if (!file.Open())
        return wxString();
    wxString text;
    for (wxString line = file.GetFirstLine(); !file.Eof(); line = file.GetNextLine())
        text += line + wxT("\n");
    return text;
}

class ApplicationSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // wxFileExists is false for a folder, so a test that puts one under this name has to
        // remove it itself.
        if (wxFileExists(StorePath()))
            wxRemoveFile(StorePath());
    }
};

TEST_F(ApplicationSettingsTest, ConstructionGivesBuiltInDefaultsWithoutTouchingTheStore)
{
    ApplicationSettings settings;
    // The built-in device name differs from the one a load of an empty store gives, which is the
    // empty string.
    EXPECT_EQ(settings.m_deviceId, wxT("COM1"));
    EXPECT_EQ(settings.m_firstVisibleChannel, 0);
    EXPECT_EQ(settings.m_lastVisibleChannel, 15);
    EXPECT_EQ(settings.m_defaultModuleAddress, 0);
    EXPECT_EQ(settings.m_defaultMuxOut, 0);
    EXPECT_TRUE(settings.m_isLoggerEnabled);
    EXPECT_TRUE(settings.m_isLoggerVisible);
    EXPECT_EQ(settings.m_boardType, 1);
    EXPECT_FALSE(wxFileExists(StorePath()));
}

TEST_F(ApplicationSettingsTest, LoadingAnEmptyStoreGivesTheLoadDefaultsAndWritesNothing)
{
    ApplicationSettings settings;
    // Set away from the load defaults, so that a Load that left a field alone would be noticed.
    settings.m_deviceId = wxT("something");
    settings.m_boardType = 0;
    settings.m_isLoggerEnabled = false;
    // A store that does not exist still counts as a successful load.
    EXPECT_TRUE(settings.Load());
    EXPECT_EQ(settings.m_deviceId, wxT("")); // not "COM1"
    EXPECT_EQ(settings.m_firstVisibleChannel, 0);
    EXPECT_EQ(settings.m_lastVisibleChannel, 15);
    EXPECT_EQ(settings.m_defaultModuleAddress, 0);
    EXPECT_EQ(settings.m_defaultMuxOut, 0);
    EXPECT_EQ(settings.m_boardType, 1);
    EXPECT_TRUE(settings.m_isLoggerEnabled);
    EXPECT_TRUE(settings.m_isLoggerVisible);
    EXPECT_FALSE(wxFileExists(StorePath())) << "a load must not write defaults back";
}

TEST_F(ApplicationSettingsTest, SaveWritesRunTogetherGroupsWithVariantByNameAndFlagsAsIntegers)
{
    ApplicationSettings settings;
    // The numbers all differ from one another, so two entries swapped in Save would show in the
    // text.
    settings.m_deviceId = wxT("/dev/ttyUSB0");
    settings.m_firstVisibleChannel = 2;
    settings.m_lastVisibleChannel = 9;
    settings.m_defaultModuleAddress = 16;
    settings.m_defaultMuxOut = 5;
    settings.m_isLoggerEnabled = false;
    settings.m_isLoggerVisible = true;
    settings.m_boardType = 0;
    EXPECT_TRUE(settings.Save());

    const wxString text = ReadStore();
    // Group header and entry are searched as one string, which also proves that the entry stands
    // directly under its group.
    EXPECT_NE(text.Find(wxT("[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=/dev/ttyUSB0\n")),
              wxNOT_FOUND)
        << text;
    EXPECT_NE(text.Find(wxT("[APPLICATION_SETTINGSBOARD]\n"
                            "FIRST_VISIBLE_CHANNEL=2\n"
                            "LAST_VISIBLE_CHANNEL=9\n"
                            "DEFAULT_MODULE_ADDRESS=16\n"
                            "DEFAULT_MUX_OUT=5\n"
                            "BOARD_TYPE=Q4729A\n")),
              wxNOT_FOUND)
        << text;
    EXPECT_NE(text.Find(wxT("[APPLICATION_SETTINGSAPPLICATION]\n"
                            "IS_LOGGER_ENABLED=0\n"
                            "IS_LOGGER_VISIBLE=1\n")),
              wxNOT_FOUND)
        << text;
    // A slash in a header would make the group a real subgroup. The names are joined without one:
    // APPLICATION_SETTINGS and BOARD give APPLICATION_SETTINGSBOARD.
    EXPECT_EQ(text.Find(wxT("[APPLICATION_SETTINGS/")), wxNOT_FOUND) << text;
}

TEST_F(ApplicationSettingsTest, BoardTypeNamesLoadIgnoringCaseAndAnythingElseIsQ4729B)
{
    const struct
    {
        const char *stored;
        int expected;
    } cases[] = {
        {"Q4729A", 0}, {"q4729a", 0}, {"q4729A", 0}, {"Q4729B", 1}, {"q4729b", 1},
        {"", 1},       {"Q4729", 1},  {"0", 1},      {"Q4729C", 1}, {"Q4729AB", 1},
    };
    for (const auto &c : cases)
    {
        WriteStore(wxString::Format(wxT("[APPLICATION_SETTINGSBOARD]\nBOARD_TYPE=%s\n"), c.stored));
        ApplicationSettings settings;
        // 7 is neither possible result, so Load has to assign the field even when the stored name
        // is unknown.
        settings.m_boardType = 7;
        settings.Load();
        EXPECT_EQ(settings.m_boardType, c.expected) << "stored \"" << c.stored << "\"";
    }
}

TEST_F(ApplicationSettingsTest, AnyVariantNumberOtherThanZeroIsSavedAsQ4729B)
{
    // Negative and large numbers take the same path as 1: only 0 stands for Q4729A.
    for (int boardType : {1, 7, -1, 2})
    {
        ApplicationSettings settings;
        settings.m_boardType = boardType;
        settings.Save();
        EXPECT_NE(ReadStore().Find(wxT("BOARD_TYPE=Q4729B\n")), wxNOT_FOUND) << boardType;
    }
}

TEST_F(ApplicationSettingsTest, OutOfRangeNumbersLoadUnchanged)
{
    WriteStore(wxT("[APPLICATION_SETTINGSBOARD]\n"
                   "FIRST_VISIBLE_CHANNEL=40\n"
                   "LAST_VISIBLE_CHANNEL=-3\n"
                   "DEFAULT_MODULE_ADDRESS=99\n"
                   "DEFAULT_MUX_OUT=1000\n"
                   "[APPLICATION_SETTINGSAPPLICATION]\n"
                   "IS_LOGGER_ENABLED=0\n"
                   "IS_LOGGER_VISIBLE=5\n"));
    // Load does no range check: a first channel of 40, above the last channel of -3, arrives as
    // stored. Code that uses these fields can't take them to be within 0 to 15.
    ApplicationSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_firstVisibleChannel, 40);
    EXPECT_EQ(settings.m_lastVisibleChannel, -3);
    EXPECT_EQ(settings.m_defaultModuleAddress, 99);
    EXPECT_EQ(settings.m_defaultMuxOut, 1000);
    EXPECT_FALSE(settings.m_isLoggerEnabled);
    EXPECT_TRUE(settings.m_isLoggerVisible); // any non-zero number is on
}

TEST_F(ApplicationSettingsTest, NumbersBeyondAnIntAreOutOfRangeNotTheirLowBits)
{
    // 4294967299 is 2^32 + 3: taken as 3 it would show rows 0 to 3.
    WriteStore(wxT("[APPLICATION_SETTINGSBOARD]\n"
                   "FIRST_VISIBLE_CHANNEL=-4294967296\n"
                   "LAST_VISIBLE_CHANNEL=4294967299\n"
                   "DEFAULT_MODULE_ADDRESS=2147483647\n"
                   "DEFAULT_MUX_OUT=-2147483648\n"));
    // Numbers too large for an int are clamped to the nearer limit. The low 32 bits of -4294967296
    // are 0, which would pass for a valid first channel; it becomes INT_MIN instead. The other two
    // entries are the limits themselves and must come through unchanged.
    ApplicationSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_firstVisibleChannel, INT_MIN);
    EXPECT_EQ(settings.m_lastVisibleChannel, INT_MAX);
    EXPECT_EQ(settings.m_defaultModuleAddress, INT_MAX);
    EXPECT_EQ(settings.m_defaultMuxOut, INT_MIN);
}

TEST_F(ApplicationSettingsTest, SaveToAFolderThatCannotBeWrittenSaysSo)
{
    ApplicationSettings settings;
    settings.m_deviceId = wxT("/dev/ttyUSB3");
    // This save succeeds with the same fields, so the failure below can only come from the folder.
    EXPECT_TRUE(settings.Save());
    const wxString home = g_home;
    // The path is worked out from HOME at each call and not remembered, which is why the change
    // takes effect on an existing object.
    setenv("HOME", "/nonexistent/q4729-home", 1);
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(ApplicationSettings::StorePath(), wxT("/nonexistent/q4729-home/.Q4729Demo"));
    // HOME must be put back before the next test, or the class and the helpers would use different
    // folders. The checks above are EXPECTs, so a failure there still reaches this line.
    setenv("HOME", home.utf8_str(), 1);
    EXPECT_EQ(ApplicationSettings::StorePath(), StorePath());
}

TEST_F(ApplicationSettingsTest, AStoreOfMegabytesIsNeitherReadNorWritten)
{
    // A settings entry at the top, then megabytes of anything.
    wxString contents = wxT("[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=/dev/ttyUSB9\n");
    // The filler is one comment line of 2097152 characters, so the entry above it would be
    // readable if the size did not stop the load.
    contents += wxString(wxT('#'), 2 * 1024 * 1024);
    WriteStore(contents);
    ApplicationSettings settings;
    settings.m_deviceId = wxT("before");
    settings.Load();
    EXPECT_TRUE(ApplicationSettings::IsStoreTooLarge());
    EXPECT_EQ(settings.m_deviceId, wxT("")); // the defaults of an empty store
    EXPECT_EQ(settings.m_boardType, 1);
    EXPECT_FALSE(settings.Save());
    // The text is plain ASCII, so its length in characters is also the file's size in bytes. An
    // unchanged size shows that Save left the file alone.
    EXPECT_EQ(wxFileName::GetSize(StorePath()), wxULongLong(contents.length()));
}

TEST_F(ApplicationSettingsTest, AStoreNameThatIsNoRegularFileIsNeitherReadNorWritten)
{
    // A FIFO would block the start until something writes into it; a folder
    // is no settings file. Each is left as it is.
    const struct {
        const char *what;
        // Plain function pointers are enough here because the lambdas capture nothing.
        bool (*make)(const std::string &path);
        bool (*stillThere)(const std::string &path);
    } cases[] = {
        {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; },
         [](const std::string &p) { return wxFileName::Exists(p, wxFILE_EXISTS_FIFO); }},
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; },
         [](const std::string &p) { return wxFileName::DirExists(p); }},
    };
    const std::string path = std::string(StorePath().utf8_str());
    for (const auto &c : cases) {
        // Both calls fail if the name is taken, so each round has to remove what it made before
        // the next begins.
        ASSERT_TRUE(c.make(path)) << c.what;
        ApplicationSettings settings;
        settings.m_deviceId = wxT("before");
        settings.Load(); // returns at once
        EXPECT_TRUE(ApplicationSettings::IsStoreNoFile()) << c.what;
        EXPECT_EQ(settings.m_deviceId, wxT("")) << c.what;
        EXPECT_FALSE(settings.Save()) << c.what;
        // Looks for the same kind of object and not just the name, so a Save that replaced the
        // FIFO or folder with a regular file would fail here.
        EXPECT_TRUE(c.stillThere(path)) << c.what;
        ::remove(path.c_str());
    }
    // The name is now free, and a missing store is not reported as one of the wrong kind. No Load
    // came in between, so the answer follows the disk and not the last load.
    EXPECT_FALSE(ApplicationSettings::IsStoreNoFile());
}

TEST_F(ApplicationSettingsTest, EntriesUnderAProperSubgroupAreNotTheSettings)
{
    // Only the run-together group names count.
    WriteStore(wxT("[APPLICATION_SETTINGS/BOARD]\nBOARD_TYPE=Q4729A\nFIRST_VISIBLE_CHANNEL=3\n"));
    // Had the subgroup been read, the fields would be 0 and 3; the defaults 1 and 0 show it was
    // passed over.
    ApplicationSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_boardType, 1);
    EXPECT_EQ(settings.m_firstVisibleChannel, 0);
}

TEST_F(ApplicationSettingsTest, RoundTripThroughTheStoreGivesEqualFields)
{
    ApplicationSettings saved;
    // Blanks after the equals sign are skipped on reading, so leading blanks survive only if the
    // writer protects them.
    saved.m_deviceId = wxT("  /dev/ttyS1 with blanks");
    // Each field from here on differs from its load default, so an entry lost on the way can't
    // pass for a correct one.
    saved.m_firstVisibleChannel = 4;
    saved.m_lastVisibleChannel = 7;
    saved.m_defaultModuleAddress = 12;
    saved.m_defaultMuxOut = 15;
    saved.m_isLoggerEnabled = false;
    saved.m_isLoggerVisible = false;
    saved.m_boardType = 0;
    saved.Save();

    ApplicationSettings loaded;
    loaded.Load();
    EXPECT_EQ(loaded.m_deviceId, saved.m_deviceId);
    EXPECT_EQ(loaded.m_firstVisibleChannel, 4);
    EXPECT_EQ(loaded.m_lastVisibleChannel, 7);
    EXPECT_EQ(loaded.m_defaultModuleAddress, 12);
    EXPECT_EQ(loaded.m_defaultMuxOut, 15);
    EXPECT_FALSE(loaded.m_isLoggerEnabled);
    EXPECT_FALSE(loaded.m_isLoggerVisible);
    EXPECT_EQ(loaded.m_boardType, 0);

    // Saving what was loaded leaves the file as it was: what one build
    // writes, the next reads and writes back the same.
    const wxString first = ReadStore();
    loaded.Save();
    EXPECT_EQ(ReadStore(), first);
}

TEST_F(ApplicationSettingsTest, StoreWrittenByAnEarlierBuildIsRead)
{
    // A file as an earlier build of the program wrote it, unknown entries
    // and comments included.
    WriteStore(wxT("# kept by Q4729Demo\n"
                   "[APPLICATION_SETTINGSCOMMUNICATION]\n"
                   "DEVICE_ID=/dev/ttyS3\n"
                   "[APPLICATION_SETTINGSBOARD]\n"
                   "FIRST_VISIBLE_CHANNEL=1\n"
                   "LAST_VISIBLE_CHANNEL=14\n"
                   "DEFAULT_MODULE_ADDRESS=3\n"
                   "DEFAULT_MUX_OUT=2\n"
                   "BOARD_TYPE=Q4729A\n"
                   "SOMETHING_ELSE=1\n"
                   "[APPLICATION_SETTINGSAPPLICATION]\n"
                   "IS_LOGGER_ENABLED=1\n"
                   "IS_LOGGER_VISIBLE=0\n"));
    // The entry names are spelled out in the text above, not produced by Save. Renaming one in
    // both Save and Load would pass the round trip but fail here.
    ApplicationSettings settings;
    settings.Load();
    EXPECT_EQ(settings.m_deviceId, wxT("/dev/ttyS3"));
    EXPECT_EQ(settings.m_firstVisibleChannel, 1);
    EXPECT_EQ(settings.m_lastVisibleChannel, 14);
    EXPECT_EQ(settings.m_defaultModuleAddress, 3);
    EXPECT_EQ(settings.m_defaultMuxOut, 2);
    EXPECT_EQ(settings.m_boardType, 0);
    EXPECT_TRUE(settings.m_isLoggerEnabled);
    EXPECT_FALSE(settings.m_isLoggerVisible);

    // Saving keeps entries it does not know.
    settings.Save();
    EXPECT_NE(ReadStore().Find(wxT("SOMETHING_ELSE=1")), wxNOT_FOUND);
}

TEST_F(ApplicationSettingsTest, DeviceNameWithEnvironmentReferenceIsExpandedOnLoad)
{
    setenv("Q4729_TEST_PORT", "ttyS7", 1);
    ApplicationSettings saved;
    // Save stores the reference as written and the expansion happens on reading, so for such a
    // name the loaded field differs from the saved one.
    saved.m_deviceId = wxT("/dev/$Q4729_TEST_PORT");
    saved.Save();
    ApplicationSettings loaded;
    loaded.Load();
    EXPECT_EQ(loaded.m_deviceId, wxT("/dev/ttyS7"));
}

TEST(ExecutablePathTest, IsTheRunningProgramAndStaysTheSame)
{
    char buffer[4096];
    // readlink does not terminate the string, so one byte is held back for the zero added below.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    ASSERT_GT(length, 0);
    buffer[length] = '\0';
    EXPECT_EQ(GetExecutablePath(), wxString::FromUTF8(buffer));
    EXPECT_EQ(GetExecutablePath(), GetExecutablePath());
    EXPECT_TRUE(wxFileName(GetExecutablePath()).IsAbsolute());
}
} // namespace

int main(int argc, char **argv)
{
    // Takes the test framework's own options out of argc and argv before the toolkit sees them.
    testing::InitGoogleTest(&argc, argv);
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char homeTemplate[] = "/tmp/q4729-settings-test-XXXXXX";
    if (mkdtemp(homeTemplate) == nullptr)
        return 1;
    // Set before the toolkit starts and any settings object exists, so that the user's own store
    // is never touched.
    setenv("HOME", homeTemplate, 1);
    g_home = wxString::FromUTF8(homeTemplate);

    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 1;
    const int result = RUN_ALL_TESTS();
    // Done while the initializer is still in scope, since it shuts the toolkit down when main
    // returns. The result is kept first so that the clean-up can't change the exit code.
    wxFileName::Rmdir(g_home, wxPATH_RMDIR_RECURSIVE);
    return result;
}
