#ifndef SESSIONLOG_H
#define SESSIONLOG_H

#include <cstdio>
#include <ctime>
#include <string>

// Every line of the log, time-stamped, in a file an operator can find after
// the night: $XDG_STATE_HOME/Q4729Demo/YYYY-MM-DD.log (without
// XDG_STATE_HOME, ~/.local/state/Q4729Demo/; on Windows
// %LOCALAPPDATA%\Q4729Demo\), one file per day, appended
// to, each line written through at once so that nothing is lost when the
// program ends unexpectedly. Needs no windows.
//
//   2026-12-14 03:00:01.123 message Communication device opened: /dev/ttyUSB0
//   2026-12-14 03:00:01.402 answer  N5
class SessionLog
{
public:
    SessionLog();
    ~SessionLog();
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;

    // The folder of the files.
    static std::string Folder();

    // Writes one line of the given kind (0 message, 1 answer), UTF-8, its
    // control characters escaped (q4729core::OneLine).
    // Returns false when it could not be written; the first such failure
    // also fills FailureText() once (for the caller to show once).
    bool Write(const std::string &line, int kind);

    // Set by the first failed write, then empty again after it was taken.
    std::string TakeFailure();

    // The file written to now (empty before the first line).
    const std::string &Path() const { return m_path; }

private:
    bool OpenFor(const std::tm &day);

    std::FILE *m_file;
    std::string m_path;
    int m_day; // year * 1000 + day of the year of the open file, -1 none
    bool m_failed;
    std::string m_failure;
};

#endif // SESSIONLOG_H
