/*
 * Makes the device's decisions on plain data, without sending anything to the module. ReadConfig
 * turns the property texts into a ModuleConfig and ends with ReadReference; a fault comes back as
 * false and a sentence for the user. LessonOf works out what an answer reveals, and Knowledge
 * keeps the last reported value of each setting and channel with a flag that says whether it still
 * holds. Judge compares that knowledge with a setup's plan and gives no comparison while a setting
 * it needs is unknown.
 */
#include "Rules.h"

#include "q4729/answer_check.h"
#include "q4729/protocol.h"
#include "q4729core/CommandFile.h"
#include "q4729core/Names.h"
#include "q4729core/SetupFile.h"
#include "q4729core/SharedLine.h"
#include "q4729core/Text.h"

#include <algorithm>

using namespace q4729core;

namespace q4729ds {

namespace {

const char DEVICE_FORMS[] = "a serial device's path (/dev/ttyUSB0) or tcp://HOST:PORT";
const char TCP_FORM[] = "a network name is tcp://HOST:PORT, the host a name of letters, digits, "
                        "'.', '-' and '_' or a dotted address (127.0.0.1), the port 1 to 65535";
const char PERIOD_FORM[] =
    "the seconds between two read-backs of the module, 1 to 86400 (0: none)";

// The one value of a property; false with the fault when it has several.
// A file database gives an empty value ("") as "NULL".
bool OneValue(const char *name, const PropertyValues &values, std::string &value,
              std::string &fault)
{
    // Cleared first, so a property that is not set and one that is empty both give true with an
    // empty value. The caller tells them apart by whether the list of values is empty.
    value.clear();
    if (values.size() > 1) {
        fault = std::string("The property ") + name + " holds " + std::to_string(values.size()) +
                " values: give it one";
        return false;
    }
    if (!values.empty() && values.front() != "NULL")
        value = values.front();
    return true;
}

// "60", "2.5": seconds to the millisecond, at most MAX_REFRESH_PERIOD; 0
// or at least a second. False for anything else (a sign, an exponent,
// blanks, more than three decimals).
bool ParsePeriod(const std::string &text, std::chrono::milliseconds &period)
{
    // Without a point, find gives npos and substr then takes the whole text, so "60" needs no case
    // of its own.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? std::string() : text.substr(point + 1);
    // Also true for an empty text, which is why empty parts are tested separately below.
    const auto digits = [](const std::string &t) {
        return t.find_first_not_of("0123456789") == std::string::npos;
    };
    // Six digits at most keep the conversion and the multiplication far from overflow. "2." fails
    // for its empty decimals and ".5" for its empty whole part.
    if (whole.empty() || whole.size() > 6 || !digits(whole) || part.size() > 3 || !digits(part) ||
        (point != std::string::npos && part.empty()))
        return false;
    long long ms = std::stoll(whole) * 1000;
    // Padding on the right turns the decimals into milliseconds: "2.5" gives 2000 + 500 = 2500,
    // and "2.05" gives "050", so 2050.
    std::string fraction = part;
    fraction.resize(3, '0');
    ms += std::stoll(fraction);
    // "0" and "0.000" pass as no read-back, while "0.5" gives 500 and is refused. The period is
    // written after this test, so a refused text leaves it as it was.
    if (ms != 0 && (ms < 1000 || ms > MAX_REFRESH_PERIOD.count()))
        return false;
    period = std::chrono::milliseconds(ms);
    return true;
}

} // namespace

// Makes text from outside fit a one-line message. The limit counts bytes, and the three dots come
// on top of it.
std::string Shown(const std::string &text, std::size_t most)
{
    if (text.size() <= most)
        return OneLine(text);
    // text[cut] is the first byte left out. If it continues a character, that character has begun
    // before the cut and is dropped whole: with a limit of 4 and a two-byte character in bytes 3
    // and 4, the cut moves back to 3.
    std::size_t cut = most;
    // Not inside a UTF-8 character: back to its first byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return OneLine(text.substr(0, cut)) + "...";
}

// Stops at the first fault. On false the config may already hold some of the values and must not
// be used; on true a property that was not set has kept the default of ModuleConfig. Device is the
// one property that must be set.
bool ReadConfig(const Properties &properties, ModuleConfig &config, std::string &fault)
{
    config = ModuleConfig();
    fault.clear();
    const std::string folderForm =
        "the absolute path of the folder that holds the device's setup files";
    // The entries refer to the caller's lists and copy just the single value found, so whether a
    // property was set at all can still be asked later.
    struct Given {
        const char *name;
        const PropertyValues &values;
        std::string form; // what it takes, for a message
        std::string value;
    } given[] = {
        {"Device", properties.device, DEVICE_FORMS, std::string()},
        {"Board", properties.board, "A or B", std::string()},
        {"Address", properties.address, "a module address " + AddressRangeText(), std::string()},
        {"SetupDirectory", properties.setupDirectory, folderForm, std::string()},
        {"RefreshPeriod", properties.refreshPeriod, PERIOD_FORM, std::string()},
    };
    for (Given &property : given) {
        if (!OneValue(property.name, property.values, property.value, fault))
            return false;
        // A property that is set but empty is a fault, whereas one that is not set means the
        // default.
        if (!property.values.empty() && property.value.empty()) {
            fault = std::string("The property ") + property.name + " is empty: give it " +
                    property.form;
            return false;
        }
    }
    // These indexes follow the order of the entries above; an entry inserted or moved there has to
    // be matched here.
    const std::string &device = given[0].value, &board = given[1].value,
                      &address = given[2].value, &folder = given[3].value,
                      &period = given[4].value;

    // With empty values already refused in the loop, passing this test means that the name has at
    // least one character, and device[0] may be read below.
    if (properties.device.empty()) {
        fault = std::string("The property Device is not set: give it ") + DEVICE_FORMS;
        return false;
    }
    if (device.size() > MAX_DEVICE_NAME_BYTES) {
        fault = "The property Device is " + std::to_string(device.size()) + " bytes long ('" +
                Shown(device, 40) + "'): a device name holds at most " +
                std::to_string(MAX_DEVICE_NAME_BYTES);
        return false;
    }
    // A relative name would be looked for in whatever folder the server was
    // started in.
    if ((device[0] != '/' && device.compare(0, 6, "tcp://") != 0) ||
        device.find('\0') != std::string::npos) {
        // A NUL within the name is refused as well, because code that takes the name as a C string
        // would stop at it and open another one.
        fault = "The property Device is '" + Shown(device) + "': give it " + DEVICE_FORMS;
        return false;
    }
    // A tcp:// name the library would not take fails every operation alike:
    // said now, in the words of the property.
    std::string host;
    // Host and port are wanted just for the check. The config keeps the name as it was given.
    int port = 0;
    if (device[0] != '/' && !TcpNameParts(device, host, port)) {
        fault = "The property Device is '" + Shown(device) + "': " + TCP_FORM;
        return false;
    }
    config.device = device;

    // ParseBoard and ParseAddress write straight into the config, and are skipped for a property
    // that is not set, so that its default stays.
    if (!board.empty() && !ParseBoard(board, config.boardType)) {
        fault = "The property Board is '" + Shown(board) + "': A or B";
        return false;
    }
    if (!address.empty() && !ParseAddress(address, config.address)) {
        fault = "The property Address is '" + Shown(address) + "': a module address " +
                AddressRangeText();
        return false;
    }
    // Looks at the form of the path alone; whether the folder exists is not asked here.
    if (!folder.empty()) {
        if (folder[0] != '/' || folder.find('\0') != std::string::npos) {
            fault = "The property SetupDirectory is '" + Shown(folder) + "': " + folderForm;
            return false;
        }
        config.setupDirectory = folder;
    }
    if (!period.empty() && !ParsePeriod(period, config.refreshPeriod)) {
        fault = "The property RefreshPeriod is '" + Shown(period) + "': " + PERIOD_FORM;
        return false;
    }
    // Has to come last: a reference given as a file name is accepted only if config.setupDirectory
    // is already filled in. It does not go through OneValue, since several values are the lines of
    // one setup.
    return ReadReference(properties.referenceSetup, config, fault);
}

// Tells apart three cases: not set, the text of a setup, or the name of a file. Several values or
// a line break make it text; a single line is taken as a file name, even if it reads like a
// command.
bool ReadReference(const PropertyValues &values, ModuleConfig &config, std::string &fault)
{
    const std::string referenceForm =
        "the plain name of a setup file in SetupDirectory (" + PlainFileNameText() +
        "), or the setup's lines";
    if (values.empty())
        return true;
    std::string text;
    // Joins the values with line feeds, so {"a", "b"} becomes "a\nb". The size is tested at each
    // step, which stops an oversized property before all of it has been copied together.
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i > 0 ? "\n" : "") + values[i];
        if (text.size() > MAX_SETUP_FILE_BYTES) {
            fault = "The property ReferenceSetup holds more than " + SetupFileLimitText() +
                    ": a setup holds at most that";
            return false;
        }
    }
    if (values.size() == 1 && (text.empty() || text == "NULL")) {
        fault = "The property ReferenceSetup is empty: give it " + referenceForm;
        return false;
    }
    if (values.size() > 1 || text.find_first_of("\r\n") != std::string::npos) {
        config.referenceKind = ModuleConfig::Reference::TEXT;
        config.reference = text;
        return true;
    }
    // One line: the name of a file, never a path.
    if (!IsPlainFileName(text)) {
        fault = "The property ReferenceSetup is '" + Shown(text) + "': give it " + referenceForm;
        return false;
    }
    // A plain name means nothing without the folder, so this is refused now and not when the file
    // is first opened.
    if (config.setupDirectory.empty()) {
        fault = "The property ReferenceSetup names the setup file '" + Shown(text) +
                "', but SetupDirectory, the folder of the device's setup files, is not set";
        return false;
    }
    config.referenceKind = ModuleConfig::Reference::FILE;
    config.reference = text;
    return true;
}

// Prepares what a client typed for Send. On false, line is left as it was and why says which
// character was found first.
bool TypedLine(const std::string &text, std::u32string &line, std::string &why)
{
    // The length 3 is needed: without it the string would end before the NUL, and a NUL in the
    // text would go unnoticed.
    const std::size_t at = text.find_first_of(std::string("\r\n\0", 3));
    if (at != std::string::npos) {
        const char c = text[at];
        why = std::string("the line holds ") +
              (c == '\r' ? "a carriage return" : c == '\n' ? "a line feed" : "a NUL") +
              ": Send takes one command line; nothing was sent";
        return false;
    }
    // Leading blanks are dropped after decoding, so the parser sees the command's first letter at
    // the start.
    line = TrimLeft(DecodeText(text));
    return true;
}

// Decides what the device may conclude about the module's settings after one exchange. The line is
// parsed for what was asked, the answer is checked against the text sent, and the kind of the
// lesson follows from both.
Lesson LessonOf(int boardType, const std::u32string &line, const std::string &sent,
                const std::string &answer)
{
    // A Lesson as constructed stands for the unclear outcome and is what returns when nothing
    // below sets a kind. It is distinct from NOTHING, which is set for a refusal.
    Lesson lesson;
    Command command;
    const bool known = ParseCommand(boardType, line, command);
    const bool channelCommand =
        known && (command.kind == Command::CHANNEL || command.kind == Command::SETTING);
    // The protocol's one reading of an answer: from the echo of the line on,
    // a status line of the channel asked for with every value in range.
    const q4729::checked_answer checked = q4729::check_answer(
        answer, sent, boardType, channelCommand,
        known && command.kind == Command::CHANNEL ? command.value : -1);
    // Tested before known, so a refusal counts even for a line that this device cannot parse.
    if (checked.verdict == q4729::answer_verdict::refused) {
        lesson.kind = Lesson::NOTHING;
        return lesson;
    }
    if (checked.verdict != q4729::answer_verdict::good || !known)
        return lesson; // no answer to this line, or a line the device cannot read
    switch (command.kind) {
    case Command::MODULE:
        lesson.kind = Lesson::MODULE;
        break;
    case Command::EXPORT:
        // An export that comes back with nothing but its echo keeps the unclear kind. The substr
        // drops whatever arrived before the echo.
        if (!q4729::answer_body(answer.substr(checked.start), sent).empty())
            lesson.kind = Lesson::EXPORT;
        break;
    case Command::CHANNEL:
    case Command::SETTING:
        lesson.kind = Lesson::CHANNEL;
        lesson.status = checked.status;
        break;
    }
    return lesson;
}

bool Knowledge::Values::AllKnown() const
{
    return std::all_of(known.begin(), known.end(), [](bool k) { return k; });
}

// Stores one channel's full status and marks all its settings known. A channel out of range is
// ignored. The time is kept per setting, not per channel, so it tells when any channel of that
// setting was last reported.
void Knowledge::Take(int channel, const Q4729_channel_status &status, Clock::time_point when)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return;
    for (int p = 0; p < PARAM_COUNT; ++p) {
        Values &values = m_values[p];
        values.value[channel] = StatusValue(status, static_cast<Param>(p));
        values.known[channel] = true;
        values.time = when;
    }
}

// Mirrors what an export does in the module: all channels take over channel 0's values. The flags
// are copied too, so if channel 0 is unknown, the others become unknown as well, even those known
// before.
void Knowledge::Export()
{
    for (Values &values : m_values) {
        values.value.fill(values.value[0]);
        values.known.fill(values.known[0]);
    }
}

// Clears just the flags. The old values stay in place, so a value may be used only after its flag
// has been checked.
void Knowledge::ForgetChannel(int channel)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return;
    for (Values &values : m_values)
        values.known[channel] = false;
}

// The times are left alone, so Latest still gives the moment of the last report afterwards.
void Knowledge::ForgetAll()
{
    for (Values &values : m_values)
        values.known.fill(false);
}

bool Knowledge::AllKnown() const
{
    return std::all_of(m_values.begin(), m_values.end(),
                       [](const Values &values) { return values.AllKnown(); });
}

// Gives one state for each channel asked for, in the same order and with duplicates kept. An
// unknown setting, or a channel out of range, leaves its fields at their initial zero, which looks
// like a real value: check the flags first, as Judge does.
std::vector<ChannelState> Knowledge::Held(const std::vector<int> &channels) const
{
    std::vector<ChannelState> states;
    for (int channel : channels) {
        Q4729_channel_status status = Q4729_channel_status();
        status.channel = channel;
        if (channel >= 0 && channel < CHANNEL_COUNT)
            for (int p = 0; p < PARAM_COUNT; ++p)
                if (m_values[p].known[channel])
                    SetStatusValue(status, static_cast<Param>(p), m_values[p].value[channel]);
        states.push_back(ChannelState{channel, status});
    }
    return states;
}

// Gives the clock's epoch if no status has been taken yet.
Knowledge::Clock::time_point Knowledge::Latest() const
{
    Clock::time_point latest;
    for (const Values &values : m_values)
        latest = std::max(latest, values.time);
    return latest;
}

// Looks for a line that would address another module. Lines that do not parse or are of another
// kind are passed over. A negative address stands for a device without one, and a line that
// selects a module is then refused too.
bool CheckSetupModule(const SetupSource &source, int boardType, int address, std::string &why)
{
    for (const CommandLine &line : source.lines) {
        Command command;
        if (!ParseCommand(boardType, line.text, command) || command.kind != Command::MODULE ||
            command.value == address)
            continue;
        why = source.At(line.index) + ": '" + OneLine(QuotedLine(line.text)) + "': " +
              (address >= 0 ? "another module than this device's (address " +
                                  std::to_string(address) + ")"
                            : std::string("this device has no Address to hold it against")) +
              "; nothing was sent";
        return false;
    }
    return true;
}

// An unknown setting counts as not at its default, so true needs all settings of all channels to
// be known.
bool AtPowerOnDefaults(const Knowledge &knowledge)
{
    for (int p = 0; p < PARAM_COUNT; ++p) {
        const Knowledge::Values &values = knowledge.Setting(static_cast<Param>(p));
        for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
            if (!values.known[ch] || values.value[ch] != POWER_ON_VALUE)
                return false;
    }
    return true;
}

// Compares the whole plan or nothing: one unknown setting on a touched channel gives back an empty
// Verdict, even if earlier jobs had already shown differences.
Verdict Judge(int boardType, const VerifyPlan &plan, const Knowledge &knowledge, std::size_t most)
{
    Verdict verdict;
    std::vector<std::string> lines;
    for (const VerifyJob &job : plan.jobs) {
        const std::vector<int> channels = TouchedChannels(job.target);
        for (int channel : channels)
            for (int p = 0; p < PARAM_COUNT; ++p)
                if (!knowledge.Setting(static_cast<Param>(p)).known[channel])
                    return Verdict();
        // The loop above has shown that all settings of these channels are known, so no zero from
        // Held can pass for a reported value.
        for (const Difference &difference :
             CompareWithTarget(boardType, job.target, knowledge.Held(channels)))
            lines.push_back(DifferenceText(boardType, difference, job.address));
    }
    verdict.compared = true;
    // Counted before the cut, so count can be larger than the number of lines kept.
    verdict.count = lines.size();
    verdict.differences = Bounded(lines, most);
    // Looks at all channels and not just those the plan touches. Without a difference it stays
    // false, even if the setup itself asks for the defaults.
    verdict.powerOnDefaults = verdict.count > 0 && AtPowerOnDefaults(knowledge);
    verdict.time = knowledge.Latest();
    return verdict;
}

// Cuts a list to most lines, the last of which tells how many were left out. With 12 lines and
// most = 5, four stay, 12 - 4 = 8 are left out, and "... and 8 more" becomes the fifth.
std::vector<std::string> Bounded(std::vector<std::string> lines, std::size_t most)
{
    // 0 means no limit. It has to return here, because most - 1 below would wrap around to a huge
    // number.
    if (most == 0 || lines.size() <= most)
        return lines;
    const std::size_t more = lines.size() - (most - 1);
    lines.resize(most - 1);
    lines.push_back("... and " + std::to_string(more) + " more");
    return lines;
}

} // namespace q4729ds
