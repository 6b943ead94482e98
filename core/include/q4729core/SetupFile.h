// Setup and command files on the disk, as every face reads and writes them:
// read only when they are what a setup can be (a regular file of a bounded
// size, looked at before anything is read), and written whole or not at all.
#ifndef Q4729CORE_SETUPFILE_H
#define Q4729CORE_SETUPFILE_H

#include <cstddef>
#include <memory>
#include <string>

namespace q4729core {

// The most a setup or command file holds here. A setup of seventeen modules
// on one line is about 20 kB.
const std::size_t MAX_SETUP_FILE_BYTES = std::size_t(1) << 20;
// "1 MiB", for messages.
std::string SetupFileLimitText();

// Reads a whole file. Only a regular file is read: a folder, a FIFO, a
// device or a socket is refused before it is opened (and the open itself
// never waits for a writer), and so is one of more than
// MAX_SETUP_FILE_BYTES. False with the reason in the core's words ("it is
// a FIFO, not a regular file", the system's reason for a failed open or
// read).
bool ReadSetupBytes(const std::string &path, std::string &bytes, std::string &why);

// All of standard input, with the same size limit; false (with the reason)
// when it is closed, a folder, or a read fails.
bool ReadSetupInput(std::string &bytes, std::string &why);

// A file written whole or not at all: the text goes to a temporary file in
// the same folder, is flushed to the disk and then renamed over the old
// file, which keeps its mode; a link keeps pointing at the file it names
// (also a link whose file is not there yet). Until Commit succeeds the old
// file is as it was; a writer that is dropped removes its temporary file.
class FileReplacement
{
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Refuses a name that is empty or is something other than a regular
    // file (a folder, a device, a FIFO), a file that may not be written
    // (write-protected, or another user's that this one may not write), and
    // a folder that cannot be written into; `why` says which. Nothing is
    // created yet.
    bool Begin(const std::string &path, std::string &why);
    bool Commit(const std::string &text, std::string &why);

private:
    void Discard();
    std::string Folder() const;
    std::string m_target;    // the file replaced (a link's target, where the name is a link)
    std::string m_temporary; // empty when none is held
    int m_fd = -1;
    int m_mode = 0;
};

// A plain file name, as a program reached from outside (a control system's
// device) takes it for a file in its one folder: 1 to MAX_PLAIN_NAME_BYTES
// letters (ASCII), digits, '.', '-' and '_', not beginning with '.'; so no
// folder, no parent, no hidden file, nothing the shell or a log reads
// otherwise.
const std::size_t MAX_PLAIN_NAME_BYTES = 128;
bool IsPlainFileName(const std::string &name);
// "letters, digits, '.', '-' and '_', at most 128, not beginning with '.'",
// for messages.
std::string PlainFileNameText();

// One folder of setup files that nothing leads out of: its files are named
// by plain names alone, and a name in it that is a link (or, on Windows, a
// reparse point) is refused, whatever it points at, and so is a file of more
// than one name (a hard link: its other name may be outside the folder), so
// that neither a read nor a save ever reaches a file outside it. (A program
// that reads the files its own user names, q4729ctl or the window, reads
// them with ReadSetupBytes: their links are that user's choice.) The folder itself is found by
// its path as it is (links in the path are the administrator's choice),
// once, at Open; later renames of the path do not move it.
class SetupFolder
{
public:
    SetupFolder();
    ~SetupFolder();
    SetupFolder(const SetupFolder &) = delete;
    SetupFolder &operator=(const SetupFolder &) = delete;

    // False, with the reason, when `path` is no folder this user can open.
    bool Open(const std::string &path, std::string &why);

    // Reads a file of the folder as ReadSetupBytes reads a path (a regular
    // file of at most MAX_SETUP_FILE_BYTES, looked at before it is opened);
    // a name that is not plain, is a link or is one of several names of its
    // file is refused before anything is read.
    bool Read(const std::string &name, std::string &bytes, std::string &why) const;

    // A file of the folder written whole or not at all, as FileReplacement
    // writes one: Begin refuses what FileReplacement::Begin refuses and a
    // name that is not plain, is a link or is one of several names; Commit writes a temporary file
    // in the folder (a name no plain name can be) and renames it over the
    // file, which keeps its mode (a new file: 0666 less the umask).
    bool Begin(const std::string &name, std::string &why);
    bool Commit(const std::string &text, std::string &why);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace q4729core

#endif
