// The built program itself: started from another folder (directly and
// through a link, as installed), it makes its own folder the working
// directory, where images/ is, and keeps running with its window open.
#include "GuiTestHarness.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string ReadLink(const std::string &path)
{
    char buffer[4096];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

// Starts `program` with `startDir` as its working directory and returns the
// working directory it settled on, or "" if it ended early. The program is
// ended afterwards.
std::string WorkingDirectoryChosenBy(const std::string &program, const std::string &startDir,
                                     bool *stillRunning)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (chdir(startDir.c_str()) != 0)
            _exit(126);
        // Keep its own assert boxes and toolkit noise out of the test output.
        freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return std::string();

    const std::string cwdLink = "/proc/" + std::to_string(pid) + "/cwd";
    std::string cwd;
    wxStopWatch watch;
    // The directory changes in OnInit, before the window is built; give the
    // window a moment to come up as well before checking the program lives.
    while (watch.Time() < 5000)
    {
        cwd = ReadLink(cwdLink);
        if (cwd != startDir && !cwd.empty())
            break;
        wxMilliSleep(20);
    }
    wxMilliSleep(700);
    int status = 0;
    *stillRunning = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    return cwd;
}

class StartupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_program = std::string(q4729test::ProgramDir().utf8_str()) + "/Q4729Demo";
        ASSERT_TRUE(wxFileExists(wxString::FromUTF8(m_program.c_str())));
        const wxString dir = wxFileName::CreateTempFileName(q4729test::TestHome() + wxT("/start"));
        wxRemoveFile(dir);
        ASSERT_TRUE(wxMkdir(dir));
        m_startDir = std::string(dir.utf8_str());
    }

    void TearDown() override
    {
        wxFileName::Rmdir(wxString::FromUTF8(m_startDir.c_str()), wxPATH_RMDIR_RECURSIVE);
    }

    std::string m_program;
    std::string m_startDir;
};

TEST_F(StartupTest, StartedFromAnotherFolderItWorksInItsOwnFolder)
{
    bool running = false;
    const std::string cwd = WorkingDirectoryChosenBy(m_program, m_startDir, &running);
    EXPECT_EQ(cwd, std::string(q4729test::ProgramDir().utf8_str()));
    EXPECT_TRUE(running);
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(cwd.c_str()) + wxT("/images/velk.png")));
}

TEST_F(StartupTest, StartedThroughALinkItWorksInTheFolderOfTheProgramFile)
{
    // As installed: bin/Q4729Demo is a link to libexec/q4729demo/Q4729Demo.
    const std::string link = m_startDir + "/Q4729Demo";
    ASSERT_EQ(symlink(m_program.c_str(), link.c_str()), 0);
    bool running = false;
    const std::string cwd = WorkingDirectoryChosenBy(link, m_startDir, &running);
    EXPECT_EQ(cwd, std::string(q4729test::ProgramDir().utf8_str()));
    EXPECT_TRUE(running);
}

} // namespace
