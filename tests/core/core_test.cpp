// The control core on its own: the parameter table, channel edits, texts,
// command files, setups, due times, trace lines. Nothing here waits for a
// paced exchange.
#include "q4729core/ChannelEdit.h"
#include "q4729core/CommandFile.h"
#include "q4729core/DueTime.h"
#include "q4729core/Parameters.h"
#include "q4729core/Setup.h"
#include "q4729core/Text.h"
#include "q4729core/Trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace q4729core;

// Pins exact results of the core's functions, mostly by walking a table of inputs and expected
// outputs, with the input streamed into the failure message. Command text takes one path through
// the tests: ParseCommandText cuts it into indexed lines, SplitByModule groups these by module,
// ComputeTarget folds them into a state per channel, and CompareWithTarget holds that state
// against a module's status. Setups also go the other way, from FormatSetup back through the
// parser. Due times run on a ManualClock that the test moves. Each test builds its own objects, so
// they share no state and can run in any order.
TEST(ParamTable, RowOrderAndSetupOrder)
{
    // A row writes in its column order; a setup file goes by command index.
    std::string row, setup;
    for (const ParamInfo &info : ParamTable(BOARD_A))
        row += info.letter;
    for (Param p : SetupOrder())
        setup += Info(BOARD_B, p).letter;
    // The strings differ in two places. S stands before G in a row but after it in a setup, and
    // the last letter is the variant's own output command: O because the row was asked for board
    // A, E because the setup was asked for board B.
    EXPECT_EQ(row, "CWPgSGTIO");
    EXPECT_EQ(setup, "CWPgGSTIE");
    // Starting at -1 lets a first command index of 0 pass. The comparison is strict, so a setting
    // listed twice fails as well as one out of order.
    int last = -1;
    for (Param p : SetupOrder()) {
        EXPECT_GT(Info(BOARD_B, p).command, last);
        last = Info(BOARD_B, p).command;
    }
}

TEST(ParamTable, StatusFieldsRoundTrip)
{
    // One setting at a time goes to its maximum in a zeroed status, and all the others must still
    // read 0. Two settings mapped to one field, or a field too narrow for its maximum, would show
    // here.
    for (const ParamInfo &info : ParamTable(BOARD_B)) {
        Q4729_channel_status status = Q4729_channel_status();
        SetStatusValue(status, info.param, info.maxValue);
        EXPECT_EQ(StatusValue(status, info.param), info.maxValue) << info.label;
        for (const ParamInfo &other : ParamTable(BOARD_B)) {
            if (other.param != info.param) {
                EXPECT_EQ(StatusValue(status, other.param), 0) << info.label << " " << other.label;
            }
        }
    }
}

TEST(ChannelEdit, PlansTheMarkedSettingsInRowOrder)
{
    // The marks are set in the order output, coarse gain, threshold, but the plan comes back as
    // threshold, coarse gain, output: the row decides the order, not the sequence of edits.
    ChannelEdit edit;
    EXPECT_FALSE(edit.IsModified());
    edit.Mark(PARAM_OUTPUT);
    edit.Mark(PARAM_COARSE_GAIN);
    edit.Mark(PARAM_CFD_THRESHOLD);
    ChannelValues values = {300, 1, 2, 3, 2, 1, 0, 1, 1}; // a spin value cut to 8 bits
    const std::vector<WriteStep> plan = edit.Plan(BOARD_B, values);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].param, PARAM_CFD_THRESHOLD);
    // 300 is 0x12C, so the low byte that goes into the plan is 44.
    EXPECT_EQ(plan[0].value, 300 & 0xff);
    EXPECT_EQ(plan[1].param, PARAM_COARSE_GAIN);
    EXPECT_EQ(plan[1].value, 1);
    EXPECT_EQ(plan[2].param, PARAM_OUTPUT);
    EXPECT_EQ(plan[2].value, 1);
    // An unknown board variant writes no output setting.
    EXPECT_EQ(edit.Plan(7, values).size(), 2u);

    // A marked setting may be shown only when the second argument is true. Pole zero was never
    // marked, so it may be shown even with false.
    EXPECT_FALSE(edit.MayShow(PARAM_COARSE_GAIN, false));
    EXPECT_TRUE(edit.MayShow(PARAM_COARSE_GAIN, true));
    EXPECT_TRUE(edit.MayShow(PARAM_POLE_ZERO, false));
    // Clearing the modified state drops all marks together, so the same values now plan no write.
    edit.SetModified(false);
    EXPECT_FALSE(edit.IsMarked(PARAM_COARSE_GAIN));
    EXPECT_TRUE(edit.Plan(BOARD_B, values).empty());
}

TEST(ChannelEdit, ReportTextsAsTheRowsWordThem)
{
    EXPECT_EQ(MismatchText(BOARD_B, PARAM_CFD_THRESHOLD, 120, 118),
              "CFTh readout mismatch: written: 120 read: 118");
    // The label is used as it stands in mid-sentence: "Fine gain" keeps its capital, while the
    // output settings below are worded in lower case there.
    EXPECT_EQ(FailedText(BOARD_B, PARAM_FINE_GAIN, 99), "Error while writing Fine gain 99");
    // PARAM_OUTPUT is one setting with a name per variant, stretcher enable on board B and output
    // polarity on board A, which is why even a message needs the board type.
    EXPECT_EQ(FailedText(BOARD_B, PARAM_OUTPUT, 1), "Error while writing stretcher enable 1");
    EXPECT_EQ(FailedText(BOARD_A, PARAM_OUTPUT, 0), "Error while writing output polarity 0");
    EXPECT_EQ(MismatchText(BOARD_A, PARAM_OUTPUT, 1, 0),
              "Output polarity readout mismatch: written: 1 read: 0");
    // Every text passes through the window's translation lookup.
    Translate upper = [](const char *text) {
        std::string s = text;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes above 127 are where char is signed.
        for (char &c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // The whole sentence comes back in capitals, so the fixed words as well as the label must have
    // gone through the lookup.
    EXPECT_EQ(MismatchText(BOARD_B, PARAM_SHAPING_TIME, 2, 3, upper),
              "SHAPING TIME READOUT MISMATCH: WRITTEN: 2 READ: 3");
}

TEST(Text, EncodesOneBytePerCharacterUpTo255)
{
    // The same string is reused for every call, so each call must replace what the one before left
    // in it.
    std::string bytes;
    EXPECT_TRUE(EncodeCommandLine(U"C120", bytes));
    EXPECT_EQ(bytes, "C120\r");
    // U+00E9 goes out as the single byte E9, not as the two bytes UTF-8 would give it.
    EXPECT_TRUE(EncodeCommandLine(U"\u00e9", bytes));
    EXPECT_EQ(bytes, "\xe9\r");
    // The limit counts the characters without the carriage return: 255 fit and make 256 bytes, 256
    // are refused.
    EXPECT_TRUE(EncodeCommandLine(std::u32string(255, U'x'), bytes));
    EXPECT_EQ(bytes.size(), 256u);
    EXPECT_FALSE(EncodeCommandLine(std::u32string(256, U'x'), bytes));
    // U+0100 is the first character that has no single byte. The refusal must leave the output
    // empty rather than holding the "C" already encoded.
    EXPECT_FALSE(EncodeCommandLine(U"C\u0100", bytes));
    EXPECT_TRUE(bytes.empty());
    // An empty line is valid and sends the carriage return alone.
    EXPECT_TRUE(EncodeCommandLine(U"", bytes));
    EXPECT_EQ(bytes, "\r");
}

TEST(Text, TimeOutByFirstLetter)
{
    // Only the very first character counts, in either case. " M3" begins with a blank and gets the
    // short time, so a caller that wants the long one must trim first.
    const struct {
        const char32_t *line;
        int32_t timeout;
    } cases[] = {{U"M3", 3000}, {U"m3", 3000}, {U"X1", 3000}, {U"x1", 3000}, {U"N3", 40},
                 {U"", 40},     {U" M3", 40},  {U"g5", 40}};
    for (const auto &c : cases)
        EXPECT_EQ(AnswerTimeout(c.line), c.timeout) << ToUtf8(c.line);
}

TEST(Text, DecodesByByteOrderMarkThenUtf8ThenLatin1)
{
    EXPECT_EQ(DecodeText("C1\xc3\xa9"), U"C1\u00e9");      // UTF-8
    EXPECT_EQ(DecodeText("C1\xe9"), U"C1\u00e9");          // not UTF-8: Latin-1
    EXPECT_EQ(DecodeText("\xef\xbb\xbf" "N1"), U"N1");     // UTF-8 mark
    // The length is given because the text holds NULs. "\000" uses up the three digits an octal
    // escape may have, so the "1" after it is a character of its own: FF FE 4E 00 31 00.
    EXPECT_EQ(DecodeText(std::string("\xff\xfeN\0001\0", 6)), U"N1"); // UTF-16 LE
    EXPECT_EQ(DecodeText(std::string("\xfe\xff\0N\0001", 6)), U"N1"); // UTF-16 BE
    std::u32string text;
    // A byte order mark commits the text to its encoding. Bytes that break it are refused through
    // the bool form instead of falling back to Latin-1, as unmarked text does.
    EXPECT_FALSE(DecodeText("\xef\xbb\xbf\xff", text));    // a mark and no UTF-8
    EXPECT_FALSE(DecodeText("\xff\xfeN", text));           // odd length
    // ED A0 80 would be the surrogate U+D800, which UTF-8 forbids, so the three bytes are read as
    // three Latin-1 characters.
    EXPECT_EQ(DecodeText("\xed\xa0\x80"), U"\u00ed\u00a0\u0080"); // a surrogate is no UTF-8
}

TEST(Text, TrimsAndEscapes)
{
    EXPECT_EQ(TrimBoth(U" \t C1 \r\v\f"), U"C1");
    EXPECT_EQ(TrimLeft(U"  C1 "), U"C1 ");
    // The count of 9 includes the NUL, at which a C string would end. The backslash is doubled so
    // that a real one cannot be mistaken for the start of an escape.
    EXPECT_EQ(EscapeBytes("C1\r\n\0\x7f\xe9\\a", 9), "C1\\r\\n\\0\\x7F\\xE9\\\\a");
    // One character over the limit is enough for the cut, and the dots come on top of the
    // MAX_QUOTED_LINE characters kept.
    EXPECT_EQ(QuotedLine(std::u32string(MAX_QUOTED_LINE + 1, U'a')),
              std::string(MAX_QUOTED_LINE, 'a') + "...");
}

TEST(CommandFile, KeepsTheLinesToSendWithTheirIndexFromZero)
{
    // CR LF, a lone LF and a lone CR each end one line. Blank and comment lines are dropped but
    // still counted: the lines are 0 "# setup", 1 N3, 2 empty, 3 C120, 4 a tab, 5 "#C5", 6 W7, 7 a
    // note, 8 X1.
    const std::vector<CommandLine> lines =
        ParseCommandText(U"# setup\r\nN3\r\n\r\n  C120  \n\t\n#C5\rW7\r   # note\nX1");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].index, 1u);
    EXPECT_EQ(lines[0].text, U"N3");
    EXPECT_EQ(lines[1].index, 3u);
    EXPECT_EQ(lines[1].text, U"C120");
    EXPECT_EQ(lines[2].index, 6u);
    EXPECT_EQ(lines[2].text, U"W7");
    EXPECT_EQ(lines[3].index, 8u);
    EXPECT_EQ(lines[3].text, U"X1");
    // An over-long line is kept; it is refused when it is to be sent.
    EXPECT_EQ(ParseCommandText(std::u32string(300, U'C')).size(), 1u);
}

TEST(CommandFile, ReadsCommandsAsTheModuleDoes)
{
    // Limits and letters depend on the variant: g goes to 127 on board B and 191 on A, E exists
    // only on B and O only on A. Case matters for settings and N, since g and G are different
    // commands, but M and X are taken in either case. The long row of nines must be refused, not
    // wrapped into range.
    const struct {
        int board;
        const char32_t *line;
        bool ok;
        Command::Kind kind;
        int value;
    } cases[] = {
        {BOARD_B, U"C120", true, Command::SETTING, 120},
        {BOARD_B, U"C0120", true, Command::SETTING, 120},
        {BOARD_B, U"C256", false, Command::SETTING, 0},
        {BOARD_B, U"g127", true, Command::SETTING, 127},
        {BOARD_B, U"g128", false, Command::SETTING, 0},
        {BOARD_A, U"g191", true, Command::SETTING, 191},
        {BOARD_A, U"E1", false, Command::SETTING, 0},
        {BOARD_B, U"O1", false, Command::SETTING, 0},
        {BOARD_A, U"O1", true, Command::SETTING, 1},
        {BOARD_B, U"c1", false, Command::SETTING, 0},
        {BOARD_B, U"N15", true, Command::CHANNEL, 15},
        {BOARD_B, U"N16", false, Command::CHANNEL, 0},
        {BOARD_B, U"n1", false, Command::CHANNEL, 0},
        {BOARD_B, U"m16", true, Command::MODULE, 16},
        {BOARD_B, U"M17", false, Command::MODULE, 0},
        {BOARD_B, U"x1", true, Command::EXPORT, 1},
        {BOARD_B, U"X0", false, Command::EXPORT, 0},
        {BOARD_B, U"C", false, Command::SETTING, 0},
        {BOARD_B, U"C 1", false, Command::SETTING, 0},
        {BOARD_B, U"C+1", false, Command::SETTING, 0},
        {BOARD_B, U"C99999999999", false, Command::SETTING, 0},
    };
    for (const auto &c : cases) {
        Command command;
        const bool ok = ParseCommand(c.board, c.line, command);
        EXPECT_EQ(ok, c.ok) << ToUtf8(c.line);
        // Kind and value are compared only for accepted lines; in the refused rows these two
        // columns merely fill the struct.
        if (ok && c.ok) {
            EXPECT_EQ(command.kind, c.kind) << ToUtf8(c.line);
            EXPECT_EQ(command.value, c.value) << ToUtf8(c.line);
        }
    }
}

TEST(CommandFile, TargetFollowsChannelSelectsAndExport)
{
    // Counted from 0, the lines are N0, C9, N4, W3, X1, N2, C1, E1, M5, Q1. Each setting applies
    // to the channel selected last, so the order of the lines decides the result.
    const SetupTarget target = ComputeTarget(
        BOARD_B, ParseCommandText(U"N0\nC9\nN4\nW3\nX1\nN2\nC1\nE1\nM5\nQ1\n"));
    EXPECT_FALSE(target.unknownChannel);
    EXPECT_EQ(target.moduleAddress, 5);
    ASSERT_EQ(target.problems.size(), 1u); // Q1
    EXPECT_EQ(target.problems[0].index, 9u);
    // X1 made every channel channel 0: W3 on channel 4 is gone.
    EXPECT_EQ(target.channels[4].values[PARAM_CFD_THRESHOLD].value, 9);
    // Channel 0 never had a W line, so the export leaves the width unknown on every channel
    // instead of keeping the 3.
    EXPECT_FALSE(target.channels[4].values[PARAM_CFD_WIDTH].known);
    EXPECT_EQ(target.channels[2].values[PARAM_CFD_THRESHOLD].value, 1);
    // C1 comes after the export and replaces the exported 9 on channel 2 alone; the target keeps
    // the index of the line that set the value last.
    EXPECT_EQ(target.channels[2].values[PARAM_CFD_THRESHOLD].line, 6u);
    EXPECT_EQ(target.channels[2].values[PARAM_OUTPUT].value, 1);
    // Only channels 0, 4 and 2 are selected, but X1 writes to all sixteen.
    EXPECT_EQ(TouchedChannels(target).size(), 16u);

    // C9 comes before any N line, so no channel can be given the value, and its index 1 is
    // reported. N1 selects a channel but sets nothing, which does not count as touching it.
    const SetupTarget early = ComputeTarget(BOARD_B, ParseCommandText(U"# x\nC9\nN1\n"));
    EXPECT_TRUE(early.unknownChannel);
    EXPECT_EQ(early.unknownChannelLine, 1u);
    EXPECT_TRUE(TouchedChannels(early).empty());
}

TEST(Setup, WritesHeaderThenChannelsInCommandOrder)
{
    SetupHeader header;
    header.boardType = BOARD_A;
    header.moduleAddress = 3;
    header.writtenAt = "2026-01-02 03:04:05";
    header.program = "q4729ctl 1.1.0";
    Q4729_channel_status s = Q4729_channel_status();
    s.cfd_threshold = 120;
    s.cfd_width = 7;
    s.pole_zero = 33;
    s.fine_gain = 191;
    s.coarse_gain = 2;
    s.shaping_time = 1;
    s.coarse_gain_timing = 3;
    s.in_polarity_negative = 1;
    s.output_flag = 1;
    // N5 has to come first because the settings after it apply to the selected channel. G precedes
    // S here, unlike in a row, and board A writes its output setting as O.
    EXPECT_EQ(FormatSetup(header, {ChannelState{5, s}}),
              "# Q4729 module setup\n# Board: Q4729A\n# Module address: 3\n"
              "# Written: 2026-01-02 03:04:05\n# Program: q4729ctl 1.1.0\n"
              "N5\nC120\nW7\nP33\ng191\nG2\nS1\nT3\nI1\nO1\n");
}

TEST(Setup, HeaderNamesTheBoard)
{
    SetupHeader header;
    header.boardType = BOARD_A;
    // An empty channel list leaves just the header, which is enough to tell the board.
    EXPECT_EQ(SetupBoard(FormatSetup(header, std::vector<ChannelState>())), BOARD_A);
    header.boardType = BOARD_B;
    EXPECT_EQ(SetupBoard(FormatSetup(header, std::vector<ChannelState>())), BOARD_B);
    // The first command line ends the header, so a board line after N1 is not read. In the next
    // case blank lines, other comments and CR LF ends do not end it.
    EXPECT_EQ(SetupBoard("N1\n# Board: Q4729A\n"), -1); // not in the header
    EXPECT_EQ(SetupBoard("# notes\r\n\r\n# Board: Q4729A\r\nN1\n"), BOARD_A);
    EXPECT_EQ(SetupBoard(""), -1);
}

TEST(Setup, ComparesOnlyWhatTheFileSets)
{
    const SetupTarget target = ComputeTarget(BOARD_B, ParseCommandText(U"N3\nC120\nI1\n"));
    Q4729_channel_status held = Q4729_channel_status();
    held.cfd_threshold = 118;
    held.in_polarity_negative = 1;
    held.pole_zero = 99; // not in the file
    // The threshold differs and the input polarity agrees. The pole zero of 99 is not reported
    // because the file never sets it.
    const std::vector<Difference> d = CompareWithTarget(BOARD_B, target, {ChannelState{3, held}});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(DifferenceText(BOARD_B, d[0]), "channel 3: CFth file 120 module 118");
    EXPECT_EQ(d[0].line, 1u);
}

TEST(Setup, SeveralModulesEachUnderItsMLine)
{
    SetupHeader header;
    header.boardType = BOARD_B;
    header.moduleAddress = 7; // the list of modules names the addresses
    header.writtenAt = "2026-01-02 03:04:05";
    header.program = "q4729ctl 1.1.0";
    Q4729_channel_status s = Q4729_channel_status();
    s.cfd_threshold = 120;
    s.output_flag = 1;
    // Channel 0 is written from a zeroed status and still gets a line for every setting, so a 0 is
    // stated and not left out.
    const std::string block0 = "N0\nC0\nW0\nP0\ng0\nG0\nS0\nT0\nI0\nE0\n";
    const std::string block1 = "N1\nC120\nW0\nP0\ng0\nG0\nS0\nT0\nI0\nE1\n";
    const std::string text =
        FormatSetup(header, {ModuleChannels{0, {ChannelState{0, Q4729_channel_status()}}},
                             ModuleChannels{3, {ChannelState{1, s}}},
                             ModuleChannels{16, {}}});
    // Module 16 has no channels but keeps its M16 line and its place in the address list.
    EXPECT_EQ(text, "# Q4729 module setup\n# Board: Q4729B\n# Module address: 0, 3, 16\n"
                    "# Written: 2026-01-02 03:04:05\n# Program: q4729ctl 1.1.0\n"
                    "M0\n" + block0 + "M3\n" + block1 + "M16\n");
    EXPECT_EQ(SetupBoard(text), BOARD_B);
    // Read back, each module's block is what it was written from.
    std::vector<CommandLine> lines;
    ASSERT_TRUE(ParseCommandBytes(text, lines));
    const std::vector<ModuleLines> blocks = SplitByModule(BOARD_B, lines);
    ASSERT_EQ(blocks.size(), 3u);
    // The second block is module 3. Its own M line is part of the block, which is how the target
    // learns the address.
    const SetupTarget three = ComputeTarget(BOARD_B, blocks[1].lines);
    EXPECT_TRUE(three.problems.empty());
    EXPECT_EQ(three.moduleAddress, 3);
    EXPECT_EQ(TouchedChannels(three), std::vector<int>{1});
    EXPECT_EQ(three.channels[1].values[PARAM_CFD_THRESHOLD].value, 120);
}

TEST(Setup, SplitsACommandFileByModule)
{
    // Each case: the file, then per block "address:" and the texts of its lines.
    const struct {
        // Lines before the first valid M line go under address -1, and no such block appears when
        // the file starts with one. M03 and M3 are the same address, yet the line keeps the text
        // as typed.
        const char32_t *file;
        std::vector<std::string> blocks;
    } cases[] = {
        {U"", {}},
        {U"N1\nC5\n", {"-1:N1 C5"}},
        {U"N1\nM3\nN2\nm5\nC7\n", {"-1:N1", "3:M3 N2", "5:m5 C7"}},
        // A module named twice: its blocks merge in file order.
        {U"M3\nN1\nM5\nN2\nM03\nC9\n", {"3:M3 N1 M03 C9", "5:M5 N2"}},
        // Lines refused as M lines start nothing: they stay problem lines.
        {U"M3\nN1\nM17\nM\nM-1\nC1\n", {"3:M3 N1 M17 M M-1 C1"}},
        {U"M17\nN1\n", {"-1:M17 N1"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        for (const ModuleLines &block : SplitByModule(BOARD_B, ParseCommandText(c.file))) {
            std::string text = std::to_string(block.address) + ":";
            // The first line follows the colon directly and later ones get a space, giving "3:M3
            // N2".
            for (const CommandLine &line : block.lines)
                text += (text.back() == ':' ? "" : " ") + ToUtf8(line.text);
            got.push_back(text);
        }
        EXPECT_EQ(got, c.blocks) << ToUtf8(c.file);
    }
    // Lines keep their index in the file; an invalid M line is a problem of its block.
    const std::vector<ModuleLines> blocks =
        SplitByModule(BOARD_B, ParseCommandText(U"M3\nN1\nM17\nC1\n"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lines[2].index, 2u);
    // SplitByModule passes the refused M17 along in module 3's block, and it is ComputeTarget that
    // reports it, under its index in the whole file.
    const SetupTarget target = ComputeTarget(BOARD_B, blocks[0].lines);
    ASSERT_EQ(target.problems.size(), 1u);
    EXPECT_EQ(target.problems[0].index, 2u);
}

TEST(Setup, ADifferenceNamesItsModuleWhenGivenOne)
{
    const Difference d{5, PARAM_CFD_THRESHOLD, 120, 118, 4};
    EXPECT_EQ(DifferenceText(BOARD_B, d, 3), "module 3 channel 5: CFth file 120 module 118");
    // 0 is a real module address, so only -1 may mean that no module is named.
    EXPECT_EQ(DifferenceText(BOARD_B, d, 0), "module 0 channel 5: CFth file 120 module 118");
    EXPECT_EQ(DifferenceText(BOARD_B, d, -1), "channel 5: CFth file 120 module 118");
}

TEST(Setup, AModuleAddressIsAnsweredOnlyBeyondItsEcho)
{
    // The echo proves nothing about the addressed module, since the one selected before sends it
    // too. Only text beyond the echo counts, and "Error" there is a refusal.
    const struct {
        const char *answer;
        ModuleReply reply;
    } cases[] = {
        {"M3\r\nModule=3\r\n", ModuleReply::ANSWERED},
        {"\nModule=3\r\n", ModuleReply::ANSWERED}, // no echo
        {"M3\r", ModuleReply::SILENT},               // the module selected before echoed it
        {"M3\r\n", ModuleReply::SILENT},
        {"", ModuleReply::SILENT},
        {"M3\r\nError\r\n", ModuleReply::REFUSED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplyToModuleLine(c.answer, "M3\r"), c.reply) << EscapeBytes(c.answer, std::strlen(c.answer));
}

TEST(DueTime, GoesOutOnceWhenDueAndConnected)
{
    ManualClock clock(1000);
    DueTime due(clock);
    EXPECT_FALSE(due.Take(true));
    due.ArmAfter();
    clock.Advance(SEND_DELAY_MS - 1);
    EXPECT_FALSE(due.Take(true));
    // Arming again restarts the whole delay: after the next step nearly two delays have passed
    // since the first arming, and still nothing may go out.
    due.ArmAfter(); // a later change moves it on
    clock.Advance(SEND_DELAY_MS - 1);
    EXPECT_FALSE(due.Take(true));
    clock.Advance(1);
    EXPECT_FALSE(due.Take(false)); // no link: stays armed
    EXPECT_TRUE(due.IsArmed());
    clock.Advance(60000);
    // A successful Take disarms, so the second call at the same instant returns false and one
    // change goes out once.
    EXPECT_TRUE(due.Take(true));
    EXPECT_FALSE(due.Take(true));
    due.ArmNow();
    EXPECT_TRUE(due.Take(true));
}

// The clock counts whole milliseconds: the delay is surely over only once
// the millisecond it ends in is over, so nothing goes out a fraction early.
TEST(DueTime, PassesOnlyAfterTheWholeDelay)
{
    ManualClock clock(5000);
    DueTime due(clock);
    // -1 means not armed, which keeps it apart from 0, due now.
    EXPECT_EQ(due.MsUntilDue(), -1);
    due.ArmAfter();
    EXPECT_EQ(due.MsUntilDue(), SEND_DELAY_MS + 1);
    // The time left is SEND_DELAY_MS + 1 minus the time passed, so it runs 2, 1, 0 over the three
    // cases.
    const struct {
        int64_t after;
        bool due;
        int64_t left;
    } cases[] = {{SEND_DELAY_MS - 1, false, 2}, {SEND_DELAY_MS, false, 1}, {SEND_DELAY_MS + 1, true, 0}};
    for (const auto &c : cases) {
        // The clock is set from the start at 5000, not advanced step by step. IsDue only looks and
        // does not disarm as Take does, so one arming serves all cases.
        clock.Set(5000 + c.after);
        EXPECT_EQ(due.IsDue(), c.due) << c.after;
        EXPECT_EQ(due.MsUntilDue(), c.left) << c.after;
    }
    // Armed for now: passed at once, with no tick of the clock.
    due.ArmNow();
    EXPECT_TRUE(due.IsDue());
    EXPECT_EQ(due.MsUntilDue(), 0);
}

TEST(Trace, LineHoldsStampDirectionAndEscapedBytes)
{
    // The length 4 covers C, 1, CR and LF; escaping the last two keeps a trace record on one line.
    EXPECT_EQ(TraceLine(12345, '<', "C1\r\n", 4), "12345 < C1\\r\\n");
    const int64_t a = MonotonicMicros();
    // Two calls may fall within the same microsecond, so equal values must pass.
    EXPECT_GE(MonotonicMicros(), a);
}
