// Setup files on the disk: what is read (a regular file of bounded size,
// looked at before it is opened) and how it is replaced (whole or not at all).
#include "q4729core/SetupFile.h"
#include "q4729core/SetupTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace q4729core;

namespace {

// Each test gets a folder of its own, made when the object is built and removed with all it holds
// when the object goes out of scope. A failed ASSERT returns from the test and so cleans up too.
struct TempFolder {
    std::string path;
    TempFolder()
    {
        // mkdtemp writes the unique name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/q4729core-files-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string Write(const std::string &name, const std::string &text) const
    {
        const std::string file = path + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // bytes are in the file before the path is handed back.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        // The iterator lists names that begin with a dot as well, so a temporary file left behind
        // shows up whatever it is called. Its order is unspecified, hence the sort before a list
        // is compared.
        for (const auto &entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string Contents(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so a match with a text that is not empty
    // also proves that the file is there.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FileReplacement, ReplacesTheFileWholeKeepingItsModeAndLink)
{
    TempFolder dir;
    const std::string file = dir.Write("beam.setup", "old setup\n");
    // 0640 is not the 0644 that a usual umask of 022 gives a new file, nor the 0600 usual for
    // temporary files, so finding it again shows that the mode was carried over.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // The target is relative, so it counts from the folder the link is in, not from the directory
    // the test runs in.
    ASSERT_EQ(symlink("beam.setup", (dir.path + "/current").c_str()), 0);
    FileReplacement writer;
    std::string why;
    ASSERT_TRUE(writer.Begin(dir.path + "/current", why)) << why;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"beam.setup", "current"})); // nothing yet
    ASSERT_TRUE(writer.Commit("new setup\n", why)) << why;
    EXPECT_EQ(Contents(file), "new setup\n");
    struct stat status;
    // lstat looks at the link itself, where stat below follows it. A save that put the new file in
    // the link's own place would leave a regular file here and beam.setup with its old text.
    ASSERT_EQ(lstat((dir.path + "/current").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mask drops the file type and keeps the permissions together with the set-user, set-group
    // and sticky bits, so none of these may be gained in a save either.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"beam.setup", "current"}));
}

TEST(FileReplacement, RefusesWhatIsNoRegularFileAndLeavesTheOldFileOnAFailedWrite)
{
    TempFolder dir;
    // All four are refused at Begin, so a caller learns that a place cannot be saved to before it
    // has to hand over the text.
    for (const std::string &name : {std::string(""), std::string("/dev/null"), dir.path,
                                    dir.path + "/no-such-folder/x.setup"}) {
        FileReplacement writer;
        std::string why;
        EXPECT_FALSE(writer.Begin(name, why)) << "'" << name << "'";
        EXPECT_FALSE(why.empty()) << name;
    }

    // A write that fails (the file size limit, as a full disk would):
    // the old file keeps its bytes and no temporary file stays.
    const std::string file = dir.Write("beam.setup", "old setup\n");
    FileReplacement writer;
    std::string why;
    ASSERT_TRUE(writer.Begin(file, why)) << why;
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets a process without
    // privileges raise the soft one again afterwards.
    struct rlimit tiny = old;
    tiny.rlim_cur = 4;
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead. Of the 31 bytes four still fit, so the first
    // write may come back short and only the next one fail.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    const bool written = writer.Commit("a setup longer than four bytes\n", why);
    // The limit holds for the whole process and would cut off a test log written to a file as
    // well. That is why the result is kept in a variable and checked only after the limit and the
    // signal are restored.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Contents(file), "old setup\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"beam.setup"});
}

TEST(FileReplacement, KeepsALinkWhoseFileIsNotThereYetAndRefusesAWriteProtectedFile)
{
    TempFolder dir;
    // A link made for a setup that is saved for the first time.
    ASSERT_EQ(symlink("beam.setup", (dir.path + "/current").c_str()), 0);
    FileReplacement writer;
    std::string why;
    // A link to a missing file is no error here: the new file is made under the name the link
    // gives, and the link stays.
    ASSERT_TRUE(writer.Begin(dir.path + "/current", why)) << why;
    ASSERT_TRUE(writer.Commit("first setup\n", why)) << why;
    struct stat status;
    ASSERT_EQ(lstat((dir.path + "/current").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(Contents(dir.path + "/beam.setup"), "first setup\n");

    // A setup its owner made read-only stays as it is, whoever saves.
    const std::string kept = dir.Write("kept.setup", "kept\n");
    // Replacing a file by a rename needs write permission on the folder only, so the system would
    // not object to this mode. The refusal has to come from Begin looking at the file's own mode.
    ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
    FileReplacement other;
    EXPECT_FALSE(other.Begin(kept, why));
    EXPECT_EQ(why, "it is write-protected");
    EXPECT_EQ(Contents(kept), "kept\n");
}

namespace {

// Runs `read` off the test's thread, so that a read that waits (a FIFO
// without a writer) fails the test instead of holding it.
bool ReadsWithin(const std::function<bool(std::string &)> &read, std::string &why, bool &result)
{
    std::packaged_task<bool()> task([&] { return read(why); });
    // The future has to be taken before the task is moved into the thread.
    std::future<bool> done = task.get_future();
    // Joining would wait as long as a stuck read does, so the thread is detached. The future of a
    // packaged_task, unlike one from std::async, does not wait in its destructor.
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return false;
    // Two answers are kept apart: the return value says whether the read ended in time, `result`
    // what it returned.
    result = done.get();
    return true;
}

} // namespace

TEST(SetupFile, ReadsOnlyARegularFileOfASetupsSize)
{
    TempFolder dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.path + "/huge.setup";
    {
        std::ofstream(huge, std::ios::binary) << "N0\n";
        std::filesystem::resize_file(huge, 100u << 20); // 100 MB, sparse
    }
    // The bound is inclusive: a file of exactly MAX_SETUP_FILE_BYTES is read whole, and one byte
    // more is refused.
    const std::string limit = dir.Write("limit.setup", std::string(MAX_SETUP_FILE_BYTES, '#'));
    const std::string over = dir.Write("over.setup", std::string(MAX_SETUP_FILE_BYTES + 1, '#'));
    const struct {
        std::string path;
        bool ok;
        const char *why;
    } cases[] = {
        {fifo, false, "it is a FIFO, not a regular file"},
        {"/dev/zero", false, "it is a device, not a regular file"},
        {dir.path, false, "it is a folder, not a regular file"},
        {huge, false, "it holds more than 1 MiB, far more than any setup file"},
        {over, false, "it holds more than 1 MiB, far more than any setup file"},
        {dir.path + "/missing.setup", false, "No such file or directory"},
        {limit, true, ""},
    };
    for (const auto &c : cases) {
        std::string bytes, why;
        bool read = false;
        // An ASSERT, because `read` and `why` mean something only once the read has ended.
        ASSERT_TRUE(ReadsWithin([&](std::string &w) { return ReadSetupBytes(c.path, bytes, w); },
                                why, read))
            << c.path << " is still being read";
        EXPECT_EQ(read, c.ok) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        // A refused file leaves no part of itself in `bytes`, not even one that is a single byte
        // too long.
        EXPECT_EQ(bytes.size(), c.ok ? MAX_SETUP_FILE_BYTES : 0u) << c.path;
    }
}

TEST(SetupFile, FindsTheBoardHeaderHoweverTheFileIsEncoded)
{
    TempFolder dir;
    const std::string header = "# Q4729 module setup\n# Board: Q4729A\nN0\nC1\n";
    std::string utf16;
    // The header is plain ASCII, so a zero after each byte makes it UTF-16 with the low byte
    // first: 'N' becomes 4E 00. The mark FF FE in the table announces that order.
    for (char c : header) {
        utf16 += c;
        utf16 += '\0';
    }
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"plain", header},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + header},
        {"UTF-16 with its mark", "\xFF\xFE" + utf16},
        {"a blank line first", "\n  \r\n" + header},
        {"CR LF line ends", "# Q4729 module setup\r\n# Board: Q4729A\r\nN0\r\n"},
    };
    for (const auto &c : cases) {
        SetupSource source;
        std::string message;
        ASSERT_TRUE(ReadSetup(dir.Write("s.setup", c.bytes), source, message)) << c.what << message;
        // Board 0 is the Q4729A. It is checked against 1, the Q4729B, so the message has to name
        // both.
        EXPECT_EQ(source.board, 0) << c.what;
        EXPECT_FALSE(CheckSetupBoard(source, 1, message)) << c.what;
        EXPECT_EQ(message, dir.path + "/s.setup is a setup of a Q4729A, the module is a Q4729B")
            << c.what;
    }
}

TEST(SetupFile, TellsWhatCouldNotBeReadInOneLine)
{
    TempFolder dir;
    // ESC ] 0 ; up to BEL is the sequence that sets a terminal's title. The message has to show
    // both control characters as visible \x escapes, or printing it would act on the terminal.
    const std::string odd = dir.path + "/odd\x1b]0;name\x07";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    SetupSource source;
    std::string message;
    EXPECT_FALSE(ReadSetup(odd, source, message));
    EXPECT_EQ(message, "cannot read " + dir.path +
                           "/odd\\x1B]0;name\\x07: it is a folder, not a regular file");
    // The first argument stands where a path would in the message, and a text is held to the same
    // size bound as a file.
    EXPECT_FALSE(SetupFromText("a client's text", std::string(MAX_SETUP_FILE_BYTES + 1, 'N'),
                               source, message));
    EXPECT_EQ(message, "cannot read a client's text: it holds more than 1 MiB, far more than any "
                       "setup file");
}
