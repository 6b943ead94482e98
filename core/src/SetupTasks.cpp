/*
 * Carries out setup work on modules that are told apart by address: loading a setup, verifying it,
 * reading channels for a new one and applying its lines. Bytes from a file, standard input or
 * memory are decoded into a SetupSource; PlanVerify turns that into jobs without any exchange,
 * RunVerify reads the touched channels and compares them, and ApplySetup sends the lines. The runs
 * share a ModuleSelection, which remembers the address that last answered, so a module is selected
 * only when it changes. A run ends at its first failure or stop request and describes it in a
 * TaskFailure, while the plan and the loading give a message.
 */
#include "q4729core/SetupTasks.h"

#include "q4729core/Names.h"
#include "q4729core/Text.h"

#include <algorithm>
#include <numeric>

namespace q4729core {

namespace {

// The modules a run works through: -1 for the one that answers without an
// address sent.
std::vector<int> RunModules(const std::vector<int> &addresses)
{
    return addresses.empty() ? std::vector<int>{-1} : addresses;
}

// The module that gets the lines before the first M line; -1 has the same meaning as in
// RunModules.
int FirstModule(const std::vector<int> &addresses)
{
    return addresses.empty() ? -1 : addresses.front();
}

// The address a line selects; -1 for any other line.
int ModuleLineAddress(int boardType, const CommandLine &line)
{
    Command command;
    // A line that does not parse counts as no M line, so it stays with the module of the lines
    // before it.
    if (ParseCommand(boardType, line.text, command) && command.kind == Command::MODULE)
        return command.value;
    return -1;
}

// The common end of both ways to load a setup. `name` goes into sentences and `where` before a
// line number; they differ only for standard input. The source is reset first, so after a failed
// decode it has its names but no lines of an earlier setup.
bool TakeBytes(const std::string &name, const std::string &where, const std::string &bytes,
               SetupSource &source, std::string &message)
{
    source = SetupSource();
    source.name = name;
    source.where = where;
    std::u32string text;
    if (!DecodeText(bytes, text)) {
        message = "cannot read " + name + ": its text does not decode";
        return false;
    }
    source.board = SetupBoardOf(text);
    source.lines = ParseCommandText(text);
    return true;
}

} // namespace

std::string SetupSource::At(std::size_t index) const
{
    // Indexes count from 0 and shown lines from 1: index 2 of "a.txt" is "a.txt:3".
    return where + ":" + std::to_string(index + 1);
}

bool ReadSetup(const std::string &path, SetupSource &source, std::string &message)
{
    const bool input = path == "-";
    // The one-line form is for messages only; the file is opened by `path` as given.
    const std::string name = input ? std::string("standard input") : OneLine(path);
    std::string bytes, why;
    if (!(input ? ReadSetupInput(bytes, why) : ReadSetupBytes(path, bytes, why))) {
        message = "cannot read " + name + ": " + OneLine(why);
        return false;
    }
    return TakeBytes(name, input ? std::string("<stdin>") : name, bytes, source, message);
}

// Text already in memory is held to the same limit as a file, and refused in the same words.
bool SetupFromText(const std::string &name, const std::string &bytes, SetupSource &source,
                   std::string &message)
{
    if (bytes.size() > MAX_SETUP_FILE_BYTES) {
        message = "cannot read " + OneLine(name) + ": it holds more than " + SetupFileLimitText() +
                  ", far more than any setup file";
        return false;
    }
    return TakeBytes(OneLine(name), OneLine(name), bytes, source, message);
}

bool CheckSetupBoard(const SetupSource &source, int boardType, std::string &message)
{
    // A negative board means that the setup names none, and such a setup fits any module.
    if (source.board < 0 || source.board == boardType)
        return true;
    message = source.name + " is a setup of a " + BoardName(source.board) + ", the module is a " +
              BoardName(boardType);
    return false;
}

std::string StoppedText() { return "stopped on request"; }

std::string LineNotSentText()
{
    return "not sent: a command line holds at most " + std::to_string(MAX_COMMAND_LINE) +
           " characters, each one byte";
}

// Starts with a space because it continues a reason. `index` is the line where the run ended,
// counted from 0 as in SetupSource::At.
std::string AppliedUpToText(const SetupSource &source, std::size_t index,
                            const std::u32string &line)
{
    return " at " + source.At(index) + " '" + OneLine(QuotedLine(line)) + "'; " + source.name +
           " applied only up to that line";
}

std::string ModuleReplyText(ModuleReply reply, int address)
{
    // ANSWERED, like any value without a case, ends at the return below the switch.
    switch (reply) {
    case ModuleReply::ANSWERED:
        break;
    case ModuleReply::SILENT:
        return "no answer to the module address " + std::to_string(address);
    case ModuleReply::REFUSED:
        return "the module refused the module address " + std::to_string(address);
    }
    return "the module address " + std::to_string(address) + " was answered";
}

// Sends nothing when `address` is already selected: after 3 has answered, asking for 3 again costs
// no exchange, while 5 does. A negative address needs no selection and leaves the remembered one
// alone.
bool ModuleSelection::Select(ModuleSession &session, int address, ModuleWait wait, std::string &why,
                             bool *unanswered)
{
    // Cleared before any return, so the caller may read it whatever the result.
    if (unanswered)
        *unanswered = false;
    if (address < 0 || address == m_selected)
        return true;
    return SelectAgain(session, address, wait, why, unanswered);
}

// Sends the selection even if the address is the remembered one. There are two kinds of failure: a
// fault of the exchange, and an exchange that worked but brought silence or a refusal. Only the
// second sets `unanswered`, and its reason already holds the address.
bool ModuleSelection::SelectAgain(ModuleSession &session, int address, ModuleWait wait,
                                  std::string &why, bool *unanswered)
{
    if (unanswered)
        *unanswered = false;
    if (address < 0)
        return true;
    // Whatever happens now, no module of the line is known to be selected.
    m_selected = NOBODY;
    ModuleReply reply = ModuleReply::SILENT;
    if (!SelectModule(session, address, reply, wait)) {
        why = FaultText(session.LastFault());
        return false;
    }
    if (reply != ModuleReply::ANSWERED) {
        why = ModuleReplyText(reply, address);
        if (unanswered)
            *unanswered = true;
        return false;
    }
    // Remembered only after the module answered; after either failure it stays NOBODY, so the next
    // Select sends again.
    m_selected = address;
    return true;
}

// ---------------------------------------------------------------- verify --

bool PlanVerify(const SetupSource &source, int boardType, const std::vector<int> &addresses,
                VerifyPlan &plan, std::string &message)
{
    // Starting from an empty plan keeps jobs and problems of an earlier call out.
    plan = VerifyPlan();
    const std::vector<ModuleLines> blocks = SplitByModule(boardType, source.lines);
    const bool hasModuleLines = std::any_of(blocks.begin(), blocks.end(),
                                            [](const ModuleLines &b) { return b.address >= 0; });
    if (!hasModuleLines) {
        // Without M lines every module gets the same target, so it is computed once and copied.
        // With addresses 1 and 2 there are two jobs, but each problem is listed once.
        const SetupTarget target = ComputeTarget(boardType, source.lines);
        plan.problems = target.problems;
        for (int address : RunModules(addresses))
            plan.jobs.push_back(VerifyJob{address, target});
    } else {
        // One part per module, in the order the modules first come; the
        // lines before the first M line are the first listed module's, as
        // apply sends them there.
        std::vector<ModuleLines> modules;
        for (const ModuleLines &block : blocks) {
            const int address = block.address >= 0 ? block.address : FirstModule(addresses);
            // A module may come up in several blocks, and its target follows from all its lines
            // together. Blocks for 1, 2 and 1 give two parts, the first with the lines of both
            // blocks for 1.
            auto same = std::find_if(modules.begin(), modules.end(),
                                     [&](const ModuleLines &m) { return m.address == address; });
            if (same == modules.end()) {
                modules.push_back(ModuleLines{address, block.lines});
                continue;
            }
            same->lines.insert(same->lines.end(), block.lines.begin(), block.lines.end());
            // File order must hold within a part, because a setting goes to the channel of the N
            // line before it.
            std::stable_sort(same->lines.begin(), same->lines.end(),
                             [](const CommandLine &a, const CommandLine &b) { return a.index < b.index; });
        }
        for (const ModuleLines &module : modules) {
            plan.jobs.push_back(VerifyJob{module.address, ComputeTarget(boardType, module.lines)});
            const std::vector<LineProblem> &problems = plan.jobs.back().target.problems;
            plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
        }
        // The problems were gathered module by module; sorting by index puts them back in file
        // order. The sort is stable, so problems of the same line keep their order.
        std::stable_sort(plan.problems.begin(), plan.problems.end(),
                         [](const LineProblem &a, const LineProblem &b) { return a.index < b.index; });
    }

    bool touched = false;
    for (const VerifyJob &job : plan.jobs) {
        // One such setting in any job fails the whole plan, since its channel cannot be worked out
        // from the file.
        if (job.target.unknownChannel) {
            message = source.At(job.target.unknownChannelLine) +
                      ": a setting before any N line: the channel it goes to is not known";
            return false;
        }
        touched = touched || !TouchedChannels(job.target).empty();
    }
    // Problems alone do not fail the plan. Even with no channel touched it is returned when it has
    // some, so that the caller can show them.
    if (!touched && plan.problems.empty()) {
        message = source.name + " leaves no channel setting known: nothing to verify";
        return false;
    }
    return true;
}

namespace {

// Selects the next module of a run, telling where it failed.
bool EnterModule(ModuleSession &session, ModuleSelection &selection, int address, bool several,
                 ModuleWait wait, TaskFailure &failure)
{
    // Tells silence or a refusal from a fault. In the first case the reason already names the
    // module, which `namesModule` passes on so that a message need not name it twice.
    bool unanswered = false;
    if (selection.Select(session, address, wait, failure.why, &unanswered))
        return true;
    // The address is given only in a run over several modules; with one there is nothing to tell
    // apart.
    failure.module = several ? address : -1;
    failure.namesModule = unanswered;
    return false;
}

// An exchange with a module that failed, as the session saw it, or a stop
// request that ended the run, at `channel` (-1: none).
bool ExchangeFailed(ModuleSession &session, int address, bool several, bool stopped, int channel,
                    TaskFailure &failure)
{
    // After a stop request no exchange has failed, so the session's last fault is not asked for.
    // The result is always false, which lets callers return this call directly.
    failure.why = stopped ? StoppedText() : FaultText(session.LastFault());
    failure.module = several ? address : -1;
    failure.namesModule = false;
    failure.stopped = stopped;
    failure.channel = channel;
    return false;
}

// The channel of `channels` a read that got `read` of them ended at; -1
// when it got them all.
int ChannelAt(const std::vector<int> &channels, std::size_t read)
{
    // With channels 4, 7 and 9 and one of them read, the read ended at channel 7.
    return read < channels.size() ? channels[read] : -1;
}

// Reads a module's channels, selected first, telling where it ended.
bool ReadModule(ModuleSession &session, ModuleSelection &selection, int address, bool several,
                const std::vector<int> &channels, int muxOut, ModuleWait wait,
                std::vector<ChannelState> &states, TaskFailure &failure, const Progress &progress,
                const StopRequest &stop)
{
    // Asked before the selection, so a stop between two modules sends nothing to the next one.
    // `stop` may be empty, hence the test before the call.
    if (stop && stop())
        return ExchangeFailed(session, address, several, true, ChannelAt(channels, 0), failure);
    if (!EnterModule(session, selection, address, several, wait, failure))
        return false;
    bool stopped = false;
    if (!ReadChannels(session, channels, states, progress, stop, &stopped)) {
        // A read that was stopped leaves the multiplexed output where it
        // found it, as a whole one does.
        if (stopped && muxOut >= 0 && !states.empty())
            session.SelectChannel(muxOut);
        // `states` holds the channels read so far, so its size is the position of the one where
        // the read ended.
        return ExchangeFailed(session, address, several, stopped,
                              ChannelAt(channels, states.size()), failure);
    }
    // Reading moves the multiplexed output, so a wanted channel is selected again afterwards. A
    // negative `muxOut` skips this, as does an empty list, which read nothing.
    if (muxOut >= 0 && !channels.empty() && !session.SelectChannel(muxOut))
        return ExchangeFailed(session, address, several, false, muxOut, failure);
    return true;
}

} // namespace

bool RunVerify(ModuleSession &session, ModuleSelection &selection, int boardType,
               const VerifyPlan &plan, int muxOut, ModuleWait wait,
               std::vector<ModuleDifferences> &results, TaskFailure &failure,
               const Progress &progress, const StopRequest &stop)
{
    // After a failure the results hold the modules finished before it, and the module that failed
    // is not among them.
    results.clear();
    ModuleSession::Scope scope(session);
    // Counts all jobs, also those skipped below for touching no channel.
    const bool several = plan.jobs.size() > 1;
    for (const VerifyJob &job : plan.jobs) {
        const std::vector<int> channels = TouchedChannels(job.target);
        // Such a module is not even selected, and it gets no entry in the results.
        if (channels.empty())
            continue;
        std::vector<ChannelState> states;
        if (!ReadModule(session, selection, job.address, several, channels, muxOut, wait, states,
                        failure, progress, stop))
            return false;
        results.push_back(
            ModuleDifferences{job.address, CompareWithTarget(boardType, job.target, states), states});
    }
    return true;
}

// ------------------------------------------------------------ read, save --

std::vector<int> AllChannels()
{
    std::vector<int> channels(CHANNEL_COUNT);
    // Channels count from 0, so the last one is CHANNEL_COUNT - 1.
    std::iota(channels.begin(), channels.end(), 0);
    return channels;
}

bool ReadModules(ModuleSession &session, ModuleSelection &selection,
                 const std::vector<int> &addresses, const std::vector<int> &channels, int muxOut,
                 ModuleWait wait, std::vector<ModuleChannels> &modules, TaskFailure &failure,
                 const Progress &progress, const StopRequest &stop)
{
    // The list receives whole modules only: one whose read ends early is dropped, and those before
    // it stay.
    modules.clear();
    ModuleSession::Scope scope(session);
    const bool several = addresses.size() > 1;
    // An empty address list still gives one round, with address -1 and no selection sent.
    for (int address : RunModules(addresses)) {
        ModuleChannels module{address, {}};
        if (!ReadModule(session, selection, address, several, channels, muxOut, wait,
                        module.channels, failure, progress, stop))
            return false;
        modules.push_back(module);
    }
    return true;
}

std::string SetupText(const SetupHeader &header, const std::vector<ModuleChannels> &modules)
{
    // A single module is formatted from its channels alone, without its address. Any other number
    // goes to the form that takes the addresses too.
    if (modules.size() == 1)
        return FormatSetup(header, modules.front().channels);
    return FormatSetup(header, modules);
}

// `path` serves only the message; the text goes to the target that `file` accepted in Begin.
bool CommitSetup(FileReplacement &file, const std::string &path, const std::string &text,
                 std::string &message)
{
    std::string why;
    if (file.Commit(text, why))
        return true;
    // The last words rest on FileReplacement::Commit, which touches the target only in its final
    // move.
    message = "cannot write " + OneLine(path) + ": " + OneLine(why) + "; the old file is as it was";
    return false;
}

std::string CannotSaveText(const std::string &path, const std::string &why)
{
    return "cannot save to '" + OneLine(path) + "': " + OneLine(why);
}

// ----------------------------------------------------------------- apply --

namespace {

// Sends one setup and gathers its outcome. The outcome and the named module build up during Run,
// so an object serves one run only. Session, selection and source are held by reference and must
// outlive it; progress and stop are copies.
class Applier
{
public:
    Applier(ModuleSession &session, ModuleSelection &selection, const SetupSource &source,
            ModuleWait wait, const Progress &progress, const StopRequest &stop)
        : m_session(session), m_selection(selection), m_source(source), m_wait(wait),
          m_progress(progress), m_stop(stop)
    {
    }

    ApplyOutcome Run(const std::vector<int> &addresses)
    {
        const int board = m_session.BoardType();
        const std::vector<ModuleLines> blocks = SplitByModule(board, m_source.lines);
        const bool hasModuleLines = std::any_of(
            blocks.begin(), blocks.end(), [](const ModuleLines &b) { return b.address >= 0; });
        // Either way the run ends at the first stop, and the outcome keeps the issues collected up
        // to there.
        if (hasModuleLines)
            AsItStands(blocks, addresses);
        else
            ToEachModule(addresses);
        return m_outcome;
    }

private:
    // No M line: the whole file to each module in turn.
    void ToEachModule(const std::vector<int> &addresses)
    {
        const bool several = addresses.size() > 1;
        for (int address : RunModules(addresses)) {
            // Set before anything that can stop the run, because Stop copies it into the failure.
            m_named = several ? address : -1;
            // A file without lines has no first line to name, yet its modules are still selected
            // one after the other.
            if (StopAsked(m_source.lines.empty() ? nullptr : &m_source.lines.front()))
                return;
            if (!EnterModule(address))
                return;
            if (!Part(0, m_source.lines.size()))
                return;
        }
    }

    // M lines: sent in file order, each answered by its module.
    void AsItStands(const std::vector<ModuleLines> &blocks, const std::vector<int> &addresses)
    {
        const int board = m_session.BoardType();
        // Counts different modules, not blocks. Lines before the first M line count for the first
        // listed module: with address 1 listed and a file that then selects 2 and 1, there are
        // two.
        std::vector<int> touched;
        for (const ModuleLines &block : blocks) {
            const int address = block.address >= 0 ? block.address : FirstModule(addresses);
            if (std::find(touched.begin(), touched.end(), address) == touched.end())
                touched.push_back(address);
        }
        const bool several = touched.size() > 1;
        const std::vector<CommandLine> &lines = m_source.lines;
        // Lines before the first M line need their module selected here. A file that starts with
        // an M line does that itself.
        if (blocks.front().address < 0) {
            m_named = several ? FirstModule(addresses) : -1;
            if (StopAsked(&lines.front()) || !EnterModule(FirstModule(addresses)))
                return;
        }
        std::size_t from = 0;
        while (from < lines.size()) {
            std::size_t to = from + 1;
            while (to < lines.size() && ModuleLineAddress(board, lines[to]) < 0)
                ++to;
            std::size_t rest = from;
            const int address = ModuleLineAddress(board, lines[from]);
            if (address >= 0) {
                m_named = several ? address : -1;
                if (StopAsked(&lines[from]) || !ModuleLine(lines[from], address))
                    return;
                rest = from + 1;
            }
            if (!Part(rest, to))
                return;
            from = to;
        }
    }

    // Whether a stop request ends the run before `next` (null: before a
    // module of a file without lines), the first line not sent.
    bool StopAsked(const CommandLine *next)
    {
        if (!m_stop || !m_stop())
            return false;
        // The line is named as the first one not sent, so the request has to be asked for before
        // that line goes out.
        if (next != nullptr)
            StopAt(*next, StoppedText());
        else
            Stop(StoppedText());
        // Stop records that the run ended; this flag marks it as asked for rather than failed.
        m_outcome.failure.stopped = true;
        return true;
    }

    // The next module of the run, selected when it is not the one.
    bool EnterModule(int address)
    {
        bool unanswered = false;
        // Selecting belongs to no line of the file, so a failure here goes to Stop and not to
        // StopAt. The reason names the address only when the module was silent or refused.
        if (m_selection.Select(m_session, address, m_wait, m_outcome.failure.why, &unanswered))
            return true;
        Stop(m_outcome.failure.why, !unanswered);
        return false;
    }

    // A file's M line, sent as it stands; a module must answer it.
    bool ModuleLine(const CommandLine &line, int address)
    {
        const ModuleSession::LineExchange exchange =
            m_session.SendLine(line.text, std::to_string(line.index));
        if (exchange.result != ModuleSession::LINE_SENT) {
            // After a failed exchange nobody knows whether the module took the selection, so the
            // remembered one no longer counts.
            m_selection.Forget();
            StopAt(line, FaultText(m_session.LastFault()));
            return false;
        }
        const ModuleReply reply = ReplyToModuleLine(exchange.answer, exchange.sent);
        if (reply != ModuleReply::ANSWERED) {
            m_selection.Forget();
            // The reply text holds the address, hence false for `named`.
            StopAt(line, ModuleReplyText(reply, address), false);
            return false;
        }
        // The file's own line did the selecting, so the selection only takes note of the address.
        m_selection.Take(address);
        return true;
    }

    // Lines [from, to) through the verified download; false when it stopped.
    bool Part(std::size_t from, std::size_t to)
    {
        // An M line with no lines after it leaves an empty range, which is no failure.
        if (from >= to)
            return true;
        const std::vector<CommandLine> part(m_source.lines.begin() + from,
                                            m_source.lines.begin() + to);
        Progress progress;
        if (m_progress) {
            const Progress shown = m_progress;
            const std::size_t total = m_source.lines.size();
            // The download counts within its part, but the user is shown the whole file: with
            // `from` 4 and 10 lines, 2 done in the part are shown as 6 of 10.
            progress = [shown, from, total](std::size_t done, std::size_t) { shown(from + done, total); };
        }
        ApplyRun run;
        run.progress = progress;
        // Both flags make the download end early, as GONE, when the link is lost or the module
        // falls silent, instead of trying the remaining lines.
        run.endAtLostLink = true;
        run.endAtSilence = true;
        run.stop = m_stop;
        ApplyReport report = m_session.ApplyLines(part, run);
        std::vector<LineIssue> &issues = report.issues;
        // The download knows no addresses, so each issue gets the module here; it is -1 when the
        // run has only one.
        for (LineIssue &issue : issues)
            issue.module = m_named;
        if (report.end == ApplyReport::End::STOPPED) {
            Keep(issues);
            // `next` counts within the part, but the line found there carries its index in the
            // file, which is what StopAt stores.
            StopAt(part[report.next], StoppedText());
            m_outcome.failure.stopped = true;
            return false;
        }
        if (report.end == ApplyReport::End::GONE) {
            // At GONE the last issue is the line that got no answer, so the list must not be empty
            // here. It is taken out and reported as the place of the stop, so that it does not
            // show up twice.
            const LineIssue last = issues.back();
            issues.pop_back();
            Keep(issues);
            const std::string why = m_session.LastFault().fault == Fault::LINK_LOST
                                        ? "the link to the module is lost"
                                        : "the module does not answer";
            StopAt(CommandLine{last.index, last.line}, why);
            return false;
        }
        Keep(issues);
        return true;
    }

    void Keep(const std::vector<LineIssue> &issues)
    {
        // Appended, so issues of earlier parts and modules stay, in the order of sending.
        m_outcome.issues.insert(m_outcome.issues.end(), issues.begin(), issues.end());
    }

    // `named`: the reason does not name the module, the messages must.
    void Stop(const std::string &why, bool named = true)
    {
        m_outcome.stopped = true;
        m_outcome.failure.why = why;
        m_outcome.failure.module = m_named;
        m_outcome.failure.namesModule = !named;
    }

    // Stop gives the reason and the module; this adds the line, and `atLine` tells that the index
    // and text are valid.
    void StopAt(const CommandLine &line, const std::string &why, bool named = true)
    {
        Stop(why, named);
        m_outcome.atLine = true;
        m_outcome.stopIndex = line.index;
        m_outcome.stopLine = line.text;
    }

    ModuleSession &m_session;
    ModuleSelection &m_selection;
    const SetupSource &m_source;
    ModuleWait m_wait;
    Progress m_progress;
    StopRequest m_stop;
    ApplyOutcome m_outcome;
    int m_named = -1; // the module messages name now; -1: none
};

} // namespace

ApplyOutcome ApplySetup(ModuleSession &session, ModuleSelection &selection,
                        const SetupSource &source, const std::vector<int> &addresses,
                        ModuleWait wait, const Progress &progress, const StopRequest &stop)
{
    // Created before the Applier and ended after it, so the scope covers every exchange of the
    // run. The setup's board is not compared here; that is the task of CheckSetupBoard, before
    // this call.
    ModuleSession::Scope scope(session);
    return Applier(session, selection, source, wait, progress, stop).Run(addresses);
}

} // namespace q4729core
