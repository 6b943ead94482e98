// What the window, q4729ctl and the Tango server do with setups, written
// once: read a setup or command file, hold its board header and its module
// lines against the modules it goes to, plan and run a verify, read modules
// back for a save, apply a file over the modules of a line. A face keeps
// only what is its own: boxes and the log, exit statuses and streams, a
// control system's exceptions and state. Reasons come back in the core's
// own words, one line each, file names and lines shown safely (OneLine).
#ifndef Q4729CORE_SETUPTASKS_H
#define Q4729CORE_SETUPTASKS_H

#include "q4729core/CommandFile.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupFile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace q4729core {

// A setup or command file as a run takes it.
struct SetupSource {
    std::string name;  // as messages name it: the path (made one line) or "standard input"
    std::string where; // as "FILE:LINE" names it: the path (one line) or "<stdin>"
    std::vector<CommandLine> lines;
    int board = -1;    // the variant its setup header names; -1 when it has none
    // "FILE:LINE" of a line, counted from 1 as editors count.
    std::string At(std::size_t index) const;
};

// Reads a file (ReadSetupBytes' rules; "-" is standard input, read with the
// same limit). False with "cannot read NAME: WHY".
bool ReadSetup(const std::string &path, SetupSource &source, std::string &message);
// A setup given as text rather than as a file (`name` names it in messages).
bool SetupFromText(const std::string &name, const std::string &bytes, SetupSource &source,
                   std::string &message);

// A setup header that names another variant than the module's: false with
// "NAME is a setup of a Q4729A, the module is a Q4729B".
bool CheckSetupBoard(const SetupSource &source, int boardType, std::string &message);

// The words of the trouble every face tells alike.
// A line the module cannot take as written (LINE_BAD).
std::string LineNotSentText();
// " at FILE:LINE 'TEXT'; NAME applied only up to that line"
std::string AppliedUpToText(const SetupSource &source, std::size_t index,
                            const std::u32string &line);
// "no answer to the module address 3", "the module refused the module address 3"
std::string ModuleReplyText(ModuleReply reply, int address);

// Which module of a line was selected last: the last "M" a module answered.
// A run over several modules selects each only when it is not the one.
class ModuleSelection
{
public:
    // No module of the line is known to be selected.
    static const int NOBODY = -2;
    int Selected() const { return m_selected; }
    void Forget() { m_selected = NOBODY; }
    void Take(int address) { m_selected = address; }

    // Sends "M<address>" unless that module is the selected one (an address
    // below 0 stands for the module that answers without one: nothing is
    // sent). A module must answer it: on a shared line the module selected
    // before echoes the line even when no module has that address. False,
    // with the reason (FaultText of a failed exchange, or ModuleReplyText),
    // when no module was selected; `unanswered`, when given, tells the
    // second case, whose reason names the module itself.
    bool Select(ModuleSession &session, int address, ModuleWait wait, std::string &why,
                bool *unanswered = nullptr);
    // The same, sent whatever was selected before.
    bool SelectAgain(ModuleSession &session, int address, ModuleWait wait, std::string &why,
                     bool *unanswered = nullptr);

private:
    int m_selected = NOBODY;
};

// Why an operation over the modules of a line ended, and where.
struct TaskFailure {
    std::string why;          // in the core's words
    int module = -1;          // the module it happened at, where the run goes to several
    bool namesModule = false; // `why` names the module itself (its address not answered)
    bool stopped = false;     // a stop request ended it (StoppedText)
    int channel = -1;         // the channel whose exchange it failed at, or that a stop
                              // request came before; -1: none (a module not selected)
};
// "stopped on request"
std::string StoppedText();

// ---------------------------------------------------------------- verify --

// What verify compares with one module: its part of the file.
struct VerifyJob {
    int address; // -1: the module that answers without an address sent
    SetupTarget target;
};
struct VerifyPlan {
    std::vector<VerifyJob> jobs;
    std::vector<LineProblem> problems; // lines the module would refuse, in file order
};
// Splits the file by module exactly as apply sends it: a file without M
// lines is compared whole with each of `addresses` in turn (the module that
// answers without one when there are none); a file with M lines part by
// part, lines before its first M line with the first of `addresses`. False
// with the reason when the file leaves nothing to compare (no channel
// setting known) or a setting comes before any N line of its module.
bool PlanVerify(const SetupSource &source, int boardType, const std::vector<int> &addresses,
                VerifyPlan &plan, std::string &message);

struct ModuleDifferences {
    int address;
    std::vector<Difference> differences;
    std::vector<ChannelState> read; // the channels read, as the module reported them
};
// Runs a plan: per job its module selected (ModuleSelection), the channels
// its part touches read, the multiplexed output put back on `muxOut`
// (unless it is below 0), and compared. `results` holds each module done;
// false at a module that could not be selected or read, or at a stop
// request (asked as ReadModules asks it).
bool RunVerify(ModuleSession &session, ModuleSelection &selection, int boardType,
               const VerifyPlan &plan, int muxOut, ModuleWait wait,
               std::vector<ModuleDifferences> &results, TaskFailure &failure,
               const Progress &progress = Progress(), const StopRequest &stop = StopRequest());

// ------------------------------------------------------------ read, save --

// Reads `channels` of each module in turn (each selected first when it has
// an address), the multiplexed output put back on `muxOut` after each one
// (unless it is below 0). `modules` holds the modules read whole, also when
// it fails at a later one. A stop request is asked before each module and
// each channel; a module stopped in the middle has its multiplexed output
// put back too.
bool ReadModules(ModuleSession &session, ModuleSelection &selection,
                 const std::vector<int> &addresses, const std::vector<int> &channels, int muxOut,
                 ModuleWait wait, std::vector<ModuleChannels> &modules, TaskFailure &failure,
                 const Progress &progress = Progress(), const StopRequest &stop = StopRequest());
// The setup text of modules read back: one module's without an M line (its
// address, when it has one, in the header alone), several with theirs.
std::string SetupText(const SetupHeader &header, const std::vector<ModuleChannels> &modules);
// Every channel, in order.
std::vector<int> AllChannels();

// Writes the text through `file` (begun by the caller, so that a name that
// cannot be written is known before anything is read). False with
// "cannot write NAME: WHY; the old file is as it was".
bool CommitSetup(FileReplacement &file, const std::string &path, const std::string &text,
                 std::string &message);
// "cannot save to 'NAME': WHY", for a Begin that failed.
std::string CannotSaveText(const std::string &path, const std::string &why);

// ----------------------------------------------------------------- apply --

// A file sent over the modules of a line, every answer checked.
struct ApplyOutcome {
    std::vector<LineIssue> issues; // lines the module did not confirm (module: see LineIssue)
    bool stopped = false;          // the run ended early ...
    bool atLine = false;           // ... at this line (else before a module's first line;
                                   // for a stop request: the first line not sent)
    std::size_t stopIndex = 0;
    std::u32string stopLine;
    TaskFailure failure;           // why
};
// A file with M lines goes out as it stands, each M line answered by its
// module (lines before the first go to the first of `addresses`); a file
// without them goes to each of `addresses` in turn (each selected first),
// or once to the module that answers without one. Ends at a lost link, a
// silent module, a module address no module answers, or a stop request
// (asked before every line, M lines and module selections included).
// Issues and the stop name their module when the file goes to more than one.
ApplyOutcome ApplySetup(ModuleSession &session, ModuleSelection &selection,
                        const SetupSource &source, const std::vector<int> &addresses,
                        ModuleWait wait, const Progress &progress = Progress(),
                        const StopRequest &stop = StopRequest());

} // namespace q4729core

#endif
