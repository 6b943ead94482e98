// libFuzzer target for what the Tango server takes from its clients and its
// database, through the device's Tango-free rules (tango/Rules.cpp): the
// input is cut at 0xFE bytes into a typed line for Send, the module's answer
// to it, a setup text (ApplySetupText, VerifySetupText, or ReferenceSetup
// given as text) and the properties Device, Board, Address, SetupDirectory,
// RefreshPeriod and ReferenceSetup. Each piece goes where the server sends
// it, and what comes out is held to what the server promises: a property is
// taken only when it names a module, a period within its range and a
// reference file only by a plain name, and its fault is short;
// a typed line with a CR, LF or NUL is never sent; what the device learns
// from an answer keeps every known value within its setting's range; a
// setup is refused or planned, and the device's own setup text of what it
// knows always reads back as a setup of its module.
#include "Rules.h"

#include "q4729core/CommandFile.h"
#include "q4729core/Names.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupFile.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/SharedLine.h"
#include "q4729core/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace q4729core;

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

std::vector<std::string> Pieces(const std::string &bytes, std::size_t most)
{
    std::vector<std::string> pieces(1);
    for (char c : bytes) {
        if (c == '\xfe' && pieces.size() < most)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    pieces.resize(most);
    return pieces;
}

// Every known value within its setting's range.
void CheckKnowledge(const q4729ds::Knowledge &knowledge, int board)
{
    for (const ParamInfo &info : ParamTable(board)) {
        const q4729ds::Knowledge::Values &values = knowledge.Setting(info.param);
        for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
            if (values.known[ch])
                Check(values.value[ch] >= info.minValue && values.value[ch] <= info.maxValue);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<std::string> piece =
        Pieces(std::string(reinterpret_cast<const char *>(data), size), 9);
    const std::string &typed = piece[0], &answer = piece[1], &setupText = piece[2];

    // The properties: an empty piece is a property not set.
    q4729ds::Properties properties;
    const std::string *given[] = {&piece[3], &piece[4], &piece[5], &piece[6], &piece[7], &piece[8]};
    q4729ds::PropertyValues *values[] = {&properties.device,         &properties.board,
                                         &properties.address,        &properties.setupDirectory,
                                         &properties.refreshPeriod, &properties.referenceSetup};
    for (int i = 0; i < 6; ++i)
        if (!given[i]->empty())
            values[i]->push_back(*given[i]);
    q4729ds::ModuleConfig config;
    std::string fault;
    if (q4729ds::ReadConfig(properties, config, fault)) {
        Check(fault.empty());
        Check(!config.device.empty() && config.device.size() <= q4729ds::MAX_DEVICE_NAME_BYTES);
        std::string host;
        int port = 0;
        Check(config.device[0] == '/' || TcpNameParts(config.device, host, port));
        Check(IsKnownBoard(config.boardType));
        Check(config.address >= -1 && config.address <= MAX_MODULE_ADDRESS);
        Check(config.setupDirectory.empty() || config.setupDirectory[0] == '/');
        const long long period = config.refreshPeriod.count();
        Check(period == 0 || (period >= 1000 && period <= q4729ds::MAX_REFRESH_PERIOD.count()));
        switch (config.referenceKind) {
        case q4729ds::ModuleConfig::Reference::NONE:
            Check(properties.referenceSetup.empty());
            break;
        case q4729ds::ModuleConfig::Reference::FILE:
            Check(IsPlainFileName(config.reference) && !config.setupDirectory.empty());
            break;
        case q4729ds::ModuleConfig::Reference::TEXT:
            Check(config.reference.find_first_of("\r\n") != std::string::npos);
            Check(config.reference.size() <= MAX_SETUP_FILE_BYTES);
            break;
        }
    } else {
        // A short Status, whatever the property holds.
        Check(!fault.empty() && fault.size() < 1000);
        config = q4729ds::ModuleConfig();
        config.boardType = piece[4].size() % 2 == 0 ? BOARD_A : BOARD_B;
    }
    const int board = config.boardType;

    // A typed line and what its answer teaches.
    q4729ds::Knowledge knowledge;
    Q4729_channel_status status = Q4729_channel_status();
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
        knowledge.Take(ch, status, q4729ds::Knowledge::Clock::now());
    std::u32string line;
    std::string why, sent;
    if (!q4729ds::TypedLine(typed, line, why)) {
        Check(typed.find_first_of(std::string("\r\n\0", 3)) != std::string::npos);
        Check(!why.empty());
    } else if (EncodeCommandLine(line, sent) && !line.empty()) {
        Check(sent.find_first_of(std::string("\n\0", 2)) == std::string::npos);
        Check(sent.find('\r') == sent.size() - 1);
        for (const std::string &reply : {answer, sent + answer}) {
            const q4729ds::Lesson lesson = q4729ds::LessonOf(board, line, sent, reply);
            // Bytes before the echo are an earlier answer's and are passed
            // over; an answer with no echo of the line at all teaches nothing.
            if (reply.find(sent) == std::string::npos)
                Check(lesson.kind == q4729ds::Lesson::UNKNOWN);
            switch (lesson.kind) {
            case q4729ds::Lesson::CHANNEL:
                Check(lesson.status.channel >= 0 && lesson.status.channel < CHANNEL_COUNT);
                knowledge.Take(lesson.status.channel, lesson.status,
                               q4729ds::Knowledge::Clock::now());
                break;
            case q4729ds::Lesson::EXPORT:
                knowledge.Export();
                break;
            case q4729ds::Lesson::UNKNOWN:
                knowledge.ForgetAll();
                break;
            case q4729ds::Lesson::NOTHING:
            case q4729ds::Lesson::MODULE:
                break;
            }
            CheckKnowledge(knowledge, board);
        }
    }

    // A setup given as text.
    SetupSource source;
    std::string message;
    if (SetupFromText("setup text", setupText, source, message)) {
        if (CheckSetupBoard(source, board, message) &&
            q4729ds::CheckSetupModule(source, board, config.address, message)) {
            VerifyPlan plan;
            if (PlanVerify(source, board,
                           config.address >= 0 ? std::vector<int>{config.address}
                                               : std::vector<int>(),
                           plan, message)) {
                std::vector<std::string> lines;
                for (const VerifyJob &job : plan.jobs)
                    for (int channel : TouchedChannels(job.target)) {
                        Check(channel >= 0 && channel < CHANNEL_COUNT);
                        lines.push_back(std::to_string(channel));
                    }
                Check(q4729ds::Bounded(lines, 10).size() <= 10);
                // Held against what the device knows: every difference counted.
                const q4729ds::Verdict verdict = q4729ds::Judge(board, plan, knowledge, 5);
                if (verdict.compared) {
                    Check(verdict.differences.size() <= 5);
                    Check(verdict.count >= verdict.differences.size());
                    Check(verdict.count <= static_cast<std::size_t>(CHANNEL_COUNT * PARAM_COUNT));
                    Check(!verdict.powerOnDefaults || verdict.count > 0);
                }
            }
        }
        Check(message.size() < 4 * MAX_QUOTED_LINE + 1000);
    }

    // The device's own setup text of what it knows reads back as a setup of
    // its module.
    if (knowledge.AllKnown()) {
        SetupHeader header;
        header.boardType = board;
        header.moduleAddress = config.address;
        const std::string text = FormatSetup(header, knowledge.Held(AllChannels()));
        SetupSource own;
        Check(SetupFromText("Setup", text, own, message));
        Check(own.board == board);
        Check(q4729ds::CheckSetupModule(own, board, config.address, message));
        VerifyPlan plan;
        Check(PlanVerify(own, board, std::vector<int>(), plan, message));
        Check(plan.problems.empty());
    }
    return 0;
}
