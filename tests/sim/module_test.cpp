// The module model on its own: what it answers to each command line, in both
// board variants, and how the fault switches shape the answers.

#include "q4729sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using q4729sim::Channel;
using q4729sim::Faults;
using q4729sim::Module;
using q4729sim::Variant;

namespace {

// Feeds a whole command line (CR appended) and returns all bytes answered.
std::string send(Module &m, const std::string &line, const Faults &f = Faults())
{
    std::string out;
    // The module answers byte by byte, so the result holds the echo of each character followed by
    // whatever the closing CR sets off. A fault passed in applies to the whole line, its echo
    // included.
    for (char c : line + '\r')
        out += m.receive(c, f);
    return out;
}

// The status line of a channel whose settings are all zero.
std::string zeroLine(Variant v, int ch)
{
    char buf[100];
    // The widths are part of the protocol: two places for the channel and three for the 8-bit
    // settings, padded with spaces. Channel 5 gives "CH 5 CFth=  0", and tests below replace
    // digits by their position in this text.
    std::snprintf(buf, sizeof buf, "CH%2d CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn %s",
                  ch, v == Variant::A ? "OutP" : "STRdis");
    return buf;
}

// A refused line is still echoed in full; only the status text after the line feed is replaced.
std::string errorAnswer(const std::string &line) { return line + "\r\nError\r\n"; }

// Compares field by field, so a setting added to Channel must be added here too, or the tests for
// export, errors and power cycle would not notice a change in it.
bool sameChannel(const Channel &a, const Channel &b)
{
    return a.cfdThreshold == b.cfdThreshold && a.cfdWidth == b.cfdWidth &&
           a.poleZero == b.poleZero && a.fineGain == b.fineGain &&
           a.coarseGain == b.coarseGain && a.shapingTime == b.shapingTime &&
           a.gainOfTiming == b.gainOfTiming && a.inputNegative == b.inputNegative &&
           a.outputFlag == b.outputFlag;
}

// The text leaves out the echo and the line ends, which the test adds itself, so that a case shows
// only what depends on the command.
struct LineCase {
    Variant variant;
    std::string line;
    std::string answerText; // between the echo's LF and the closing CR LF
};

// Each case runs on a fresh module after "N5".
const std::vector<LineCase> kLineCases = {
    {Variant::B, "N7", zeroLine(Variant::B, 7)},
    {Variant::A, "N15", zeroLine(Variant::A, 15)},
    {Variant::B, "N16", "Error"},
    {Variant::B, "C120", "CH 5 CFth=120 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis"},
    {Variant::B, "C256", "Error"},
    {Variant::B, "W255", "CH 5 CFth=  0 CFWdt=255 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis"},
    {Variant::A, "P77", "CH 5 CFth=  0 CFWdt=  0 P/Z= 77 FG=  0 SH=0 CG=0 CGT=0 PIn OutP"},
    {Variant::A, "g191", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=191 SH=0 CG=0 CGT=0 PIn OutP"},
    {Variant::A, "g192", "Error"},
    {Variant::B, "g127", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=127 SH=0 CG=0 CGT=0 PIn STRdis"},
    {Variant::B, "g150", "Error"},
    {Variant::B, "G3", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=3 CGT=0 PIn STRdis"},
    {Variant::B, "G4", "Error"},
    {Variant::A, "S2", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=2 CG=0 CGT=0 PIn OutP"},
    {Variant::A, "T3", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=3 PIn OutP"},
    {Variant::A, "T4", "Error"},
    {Variant::B, "I1", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 NIn STRdis"},
    {Variant::B, "I2", "Error"},
    {Variant::A, "O1", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn OutN"},
    {Variant::A, "E1", "Error"},
    {Variant::B, "E1", "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRen"},
    {Variant::B, "O1", "Error"},
    {Variant::B, "C007", "CH 5 CFth=  7 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis"},
    {Variant::B, "M16", "Module=16"},
    {Variant::A, "m0", "Module=0"},
    {Variant::B, "M17", "Error"},
    {Variant::B, "X1", "CH0 copied to CH1..CH15"},
    {Variant::A, "x1", "CH0 copied to CH1..CH15"},
    {Variant::B, "X0", "Error"},
    {Variant::B, "X2", "Error"},
    // Malformed lines.
    {Variant::B, "", "Error"},
    {Variant::B, "C", "Error"},
    {Variant::B, "C-1", "Error"},
    {Variant::B, "C+1", "Error"},
    {Variant::B, "C 1", "Error"},
    {Variant::B, "C1 ", "Error"},
    {Variant::B, "C1x", "Error"},
    {Variant::B, "12", "Error"},
    {Variant::B, "C99999999999999999999", "Error"},
    // Only M and X are taken in lower case.
    {Variant::B, "n5", "Error"},
    {Variant::B, "c5", "Error"},
    {Variant::B, "Q1", "Error"},
};

} // namespace

TEST(Module, AnswersEachCommandLine)
{
    for (const LineCase &c : kLineCases) {
        SCOPED_TRACE("variant " + std::string(c.variant == Variant::A ? "A" : "B") + ", line '" +
                     c.line + "'");
        Module m(c.variant);
        // Checks the starting point as well: a fresh module has all settings at zero, and 5 is
        // selected. That is why the setting cases above expect "CH 5" with a single value changed.
        ASSERT_EQ(send(m, "N5"), "N5\r\n" + zeroLine(c.variant, 5) + "\r\n");
        EXPECT_EQ(send(m, c.line), c.line + "\r\n" + c.answerText + "\r\n");
    }
}

TEST(Module, EchoesEachByteAsItArrives)
{
    Module m(Variant::B);
    Faults f;
    EXPECT_EQ(m.receive('C', f), "C");
    EXPECT_EQ(m.receive('1', f), "1");
    // The CR's own echo and the line feed come first in the same return value, and the status line
    // follows them. There is no separate call to fetch the answer.
    const std::string atCr = m.receive('\r', f);
    ASSERT_FALSE(atCr.empty());
    EXPECT_EQ(atCr.substr(0, 2), "\r\n");
}

TEST(Module, ErrorChangesNothing)
{
    for (Variant v : {Variant::A, Variant::B}) {
        Module m(v);
        // Address, channel and threshold all get values other than their power-on zeros, so a
        // refused line that reset one of them would be seen.
        send(m, "M4");
        send(m, "N3");
        send(m, "C10");
        const Channel before = m.channel(3);
        // Every line here must be bad in both variants. That is why fine gain uses 200, above the
        // limit of 191 on A as well as 127 on B; a value such as 150 would be accepted by A.
        for (const char *bad : {"C300", "N16", "M17", "g200", "X2", "C-5", "Z1", "", "G"}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(send(m, bad), errorAnswer(bad));
            EXPECT_TRUE(sameChannel(m.channel(3), before));
            EXPECT_EQ(m.selectedChannel(), 3);
            EXPECT_EQ(m.moduleAddress(), 4);
        }
    }
}

TEST(Module, SettingsStayWithTheirChannel)
{
    Module m(Variant::A);
    send(m, "N2");
    send(m, "C11");
    send(m, "N9");
    send(m, "C99");
    EXPECT_EQ(m.channel(2).cfdThreshold, 11);
    EXPECT_EQ(m.channel(9).cfdThreshold, 99);
    // Channel 0 is selected at power-on but was never written to, so it shows that a setting does
    // not leak into the channel selected before.
    EXPECT_EQ(m.channel(0).cfdThreshold, 0);
    EXPECT_EQ(send(m, "N2"), "N2\r\nCH 2 CFth= 11 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn OutP\r\n");
}

TEST(Module, ExportCopiesChannelZeroToAllOthers)
{
    Module m(Variant::B);
    Channel zero;
    zero.cfdThreshold = 12;
    zero.cfdWidth = 34;
    zero.poleZero = 56;
    zero.fineGain = 78;
    zero.coarseGain = 1;
    zero.shapingTime = 2;
    zero.gainOfTiming = 3;
    zero.inputNegative = 1;
    zero.outputFlag = 1;
    m.setChannel(0, zero);
    // Gives a target channel a value of its own, so the export must overwrite it and not just fill
    // channels that are still at zero.
    Channel other;
    other.cfdThreshold = 200;
    m.setChannel(15, other);
    // Selection and address are moved off zero, because the export may copy settings only and must
    // leave both of these alone.
    send(m, "N6");
    send(m, "M9");

    EXPECT_EQ(send(m, "X1"), "X1\r\nCH0 copied to CH1..CH15\r\n");
    // Starts at 0 on purpose: the source channel must come out of the copy unchanged.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(sameChannel(m.channel(i), zero)) << "channel " << i;
    EXPECT_EQ(m.selectedChannel(), 6);
    EXPECT_EQ(m.moduleAddress(), 9);
}

TEST(Module, ModuleAddressTakesZeroToSixteen)
{
    Module m;
    EXPECT_EQ(send(m, "M16"), "M16\r\nModule=16\r\n");
    EXPECT_EQ(m.moduleAddress(), 16);
    EXPECT_EQ(send(m, "m3"), "m3\r\nModule=3\r\n");
    EXPECT_EQ(m.moduleAddress(), 3);
    // 17 is the first value past the range. The address must stay at 3, the last one accepted, and
    // not fall back to 0 or stop at 16.
    EXPECT_EQ(send(m, "M17"), errorAnswer("M17"));
    EXPECT_EQ(m.moduleAddress(), 3);
}

// The status lines must read back with the scan formats the library uses.
TEST(Module, StatusLinesScanWithTheLibraryFormats)
{
    struct Case {
        Variant variant;
        int index;
        Channel ch;
    };
    // Neighbouring fields get different values, such as 255, 254 and 253, so that two swapped
    // columns cannot pass. The fine gain of 191 is used for variant B too: its limit of 127
    // applies to the g command, not to setChannel.
    Channel high;
    high.cfdThreshold = 255;
    high.cfdWidth = 254;
    high.poleZero = 253;
    high.fineGain = 191;
    high.coarseGain = 3;
    high.shapingTime = 2;
    high.gainOfTiming = 1;
    high.inputNegative = 1;
    high.outputFlag = 1;
    // A one-digit value checks that the scan copes with the padding, here "FG=  9".
    Channel low;
    low.fineGain = 9;
    const Case cases[] = {
        {Variant::A, 15, high}, {Variant::A, 0, low}, {Variant::B, 15, high}, {Variant::B, 3, low}};
    for (const Case &c : cases) {
        Module m(c.variant);
        m.setChannel(c.index, c.ch);
        const std::string line = m.statusLine(c.index);
        SCOPED_TRACE(line);
        int ch, thr, wdt, pz, fg, sh, cg, cgt;
        // Each array has room for the scanned width and the terminator: one character for the
        // polarity, and up to three for "dis" or "en".
        char in[2] = {}, outText[4] = {};
        const int n = c.variant == Variant::A
                          ? std::sscanf(line.c_str(),
                                        "CH%2d CFth=%3d CFWdt=%3d P/Z=%3d FG=%3d SH=%1d CG=%1d "
                                        "CGT=%1d %1sIn Out%1s",
                                        &ch, &thr, &wdt, &pz, &fg, &sh, &cg, &cgt, in, outText)
                          : std::sscanf(line.c_str(),
                                        "CH%2d CFth=%3d CFWdt=%3d P/Z=%3d FG=%3d SH=%1d CG=%1d "
                                        "CGT=%1d %1sIn STR%3s",
                                        &ch, &thr, &wdt, &pz, &fg, &sh, &cg, &cgt, in, outText);
        // Must stop the test when it fails: sscanf leaves the variables after the first mismatch
        // unset, and the comparisons below would read them.
        ASSERT_EQ(n, 10);
        EXPECT_EQ(ch, c.index);
        EXPECT_EQ(thr, c.ch.cfdThreshold);
        EXPECT_EQ(wdt, c.ch.cfdWidth);
        EXPECT_EQ(pz, c.ch.poleZero);
        EXPECT_EQ(fg, c.ch.fineGain);
        EXPECT_EQ(sh, c.ch.shapingTime);
        EXPECT_EQ(cg, c.ch.coarseGain);
        EXPECT_EQ(cgt, c.ch.gainOfTiming);
        // The line carries 'N' for negative and 'P' for positive, so the letter must be 'N'
        // exactly when the setting is 1.
        EXPECT_EQ(in[0] == 'N', c.ch.inputNegative == 1);
        if (c.variant == Variant::A)
            EXPECT_EQ(outText[0] == 'N', c.ch.outputFlag == 1);
        else
            EXPECT_EQ(std::string(outText).rfind("en", 0) == 0, c.ch.outputFlag == 1);
    }
}

TEST(Module, OverlongLineIsThrownAwayAndAnsweredOnce)
{
    Module m(Variant::B);
    send(m, "N1");
    // 300 characters that would set the threshold if they were kept whole.
    const std::string longLine = "C1" + std::string(298, '0');
    std::string echoed;
    Faults f;
    for (char c : longLine)
        echoed += m.receive(c, f);
    EXPECT_EQ(echoed, longLine); // still echoed byte by byte
    // The excess is reported once, at the CR, and not for each character over the limit.
    EXPECT_EQ(m.receive('\r', f), "\r\nError\r\n");
    EXPECT_EQ(m.channel(1).cfdThreshold, 0);
    // The next line starts afresh.
    EXPECT_EQ(send(m, "C5"), "C5\r\nCH 1 CFth=  5 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n");

    // 255 characters is no overlong line: it is judged on its text.
    Module k(Variant::B);
    // One letter and 254 zeros. The digits spell 0, a valid address, yet the line is refused,
    // while the short "C007" above is accepted with its leading zeros.
    EXPECT_EQ(send(k, "M" + std::string(254, '0')), errorAnswer("M" + std::string(254, '0')));
}

TEST(Module, LineFeedAtLineStartIsIgnored)
{
    Module m(Variant::B);
    send(m, "N2");
    Faults f;
    // A host that ends its lines with CR LF sends this byte after each command. It must not become
    // the first character of the next line.
    EXPECT_EQ(m.receive('\n', f), "\n"); // echoed, nothing else
    EXPECT_EQ(send(m, "C3"), "C3\r\nCH 2 CFth=  3 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n");
    // Inside a line the same byte counts as an ordinary character, and "C\n4" is refused because
    // its value is not all digits.
    EXPECT_EQ(send(m, "C\n4"), errorAnswer("C\n4"));
}

TEST(Module, ResetLineForgetsAPartLine)
{
    Module m(Variant::B);
    Faults f;
    m.receive('Q', f);
    // Without the reset the 'Q' would still be waiting, and the next line would be read as "QN4"
    // and refused.
    m.resetLine();
    EXPECT_EQ(send(m, "N4"), "N4\r\n" + zeroLine(Variant::B, 4) + "\r\n");
}

TEST(Module, FaultsShapeTheAnswers)
{
    struct Case {
        const char *name;
        Faults faults;
        std::string line;
        std::string answer;
        int thresholdAfter; // channel 5's CFD threshold afterwards (was 50)
    };
    // What a healthy module answers to C120 on channel 5; the cases change the echo, the line feed
    // or the text around it.
    const std::string base = "CH 5 CFth=120 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis";
    Faults silent, errors, noEcho, noLf, garbage, both, mismatch, negMismatch, failSel;
    silent.silent = true;
    errors.errorAnswers = true;
    noEcho.noEcho = true;
    noLf.noLineFeed = true;
    garbage.garbage = true;
    both.noEcho = both.noLineFeed = true;
    // The offset is added to the value just written, but only in the answer: 120 + 3 is reported
    // as 123. With -121 the sum is -1, which wraps to 255. The stored threshold is 120 in both
    // cases.
    mismatch.mismatchOffset = 3;
    negMismatch.mismatchOffset = -121;
    failSel.failChannelSelect = 5;
    const std::vector<Case> cases = {
        {"none", Faults(), "C120", "C120\r\n" + base + "\r\n", 120},
        {"silent", silent, "C120", "", 120},
        {"error answers", errors, "C120", "C120\r\nError\r\n", 50},
        {"no echo", noEcho, "C120", "\n" + base + "\r\n", 120},
        {"no line feed", noLf, "C120", "C120\r" + base + "\r\n", 120},
        {"no echo, no line feed", both, "C120", base + "\r\n", 120},
        {"mismatch", mismatch, "C120",
         "C120\r\nCH 5 CFth=123 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n", 120},
        {"mismatch wraps", negMismatch, "C120",
         "C120\r\nCH 5 CFth=255 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n", 120},
        {"mismatch leaves N alone", mismatch, "N5",
         "N5\r\nCH 5 CFth= 50 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n", 50},
        {"fail channel select", failSel, "N5", "N5\r\nError\r\n", 50},
        {"error answers on M", errors, "M3", "M3\r\nError\r\n", 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Module m(Variant::B);
        // Set up without faults, so each case starts from a threshold of 50. An unchanged 50
        // afterwards means the command was refused or was no threshold command; 120 means it took
        // effect, even when nothing was answered.
        send(m, "N5");
        send(m, "C50");
        EXPECT_EQ(send(m, c.line, c.faults), c.answer);
        EXPECT_EQ(m.channel(5).cfdThreshold, c.thresholdAfter);
    }
}

TEST(Module, RefusedChannelSelectLeavesTheSelectionWhereItWas)
{
    struct Case {
        const char *name;
        Faults faults;
        bool answersError; // the refusal shows as "Error"
    };
    Faults plain, text, noise;
    plain.failChannelSelect = text.failChannelSelect = noise.failChannelSelect = 5;
    // A replacement status line must not hide the refusal: the answer is still "Error" and not
    // this text.
    text.statusLine = "no status";
    noise.noise = true;
    const std::vector<Case> cases = {
        {"refused", plain, true}, {"with a status line text", text, true}, {"in noise", noise, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Module m(Variant::B);
        send(m, "N2");
        const std::string answer = send(m, "N5", c.faults);
        // In noise the answer is random bytes, so there the refusal can be told only from the
        // module's state, checked next.
        if (c.answersError) {
            EXPECT_EQ(answer, errorAnswer("N5"));
        }
        EXPECT_EQ(m.selectedChannel(), 2);
        // The same fault is still on, yet the setting goes through: only selecting channel 5 is
        // refused, and the threshold lands on channel 2, which stayed selected.
        send(m, "C9", c.faults); // acts on channel 2
        EXPECT_EQ(m.channel(2).cfdThreshold, 9);
        EXPECT_EQ(m.channel(5).cfdThreshold, 0);
        send(m, "N4", c.faults); // other channels select as usual
        EXPECT_EQ(m.selectedChannel(), 4);
    }
}

TEST(Module, GarbageIsNoStatusLine)
{
    Faults f;
    f.garbage = true;
    Module m(Variant::A);
    const std::string answer = send(m, "C9", f);
    ASSERT_EQ(answer.substr(0, 4), "C9\r\n");
    // Four bytes of echo and line feed and two of line end. A shorter answer would make the
    // subtraction below wrap around, since sizes are unsigned.
    ASSERT_GE(answer.size(), 6u);
    EXPECT_EQ(answer.substr(answer.size() - 2), "\r\n");
    const std::string text = answer.substr(4, answer.size() - 6);
    int ch;
    // sscanf returns 1 only if it finds "CH" and a number, so any other result shows that the text
    // cannot pass for the start of a status line.
    EXPECT_NE(std::sscanf(text.c_str(), "CH%2d", &ch), 1);
    EXPECT_NE(text, "Error");
    // Only the answer is spoilt; the command itself was carried out, on channel 0 because nothing
    // else has been selected.
    EXPECT_EQ(m.channel(0).cfdThreshold, 9);
    // Module commands are not channel commands: they answer as usual.
    EXPECT_EQ(send(m, "M2", f), "M2\r\nModule=2\r\n");
}

TEST(Module, StatusLineTextStandsInForEveryChannelCommandsStatusLine)
{
    // Shaped like a status line but with values no module can have, and with a channel other than
    // the selected one. It must come out letter for letter, neither corrected nor checked.
    const std::string odd = "CH 3 CFth=300 CFWdt= -1 P/Z=256 FG=999 SH=9 CG=7 CGT=0 XIn STRange";
    struct Case {
        const char *name;
        std::string text;
        bool noEcho;
        std::string line;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"select", odd, false, "N7", "N7\r\n" + odd + "\r\n"},
        {"setting", odd, false, "C120", "C120\r\n" + odd + "\r\n"},
        {"empty text", "", false, "W9", "W9\r\n\r\n"},
        {"no echo", odd, true, "P1", "\n" + odd + "\r\n"},
        // Not channel commands, or refused: answered as always.
        {"module address", odd, false, "M3", "M3\r\nModule=3\r\n"},
        {"export", odd, false, "X1", "X1\r\nCH0 copied to CH1..CH15\r\n"},
        {"out of range", odd, false, "C300", errorAnswer("C300")},
        {"unknown letter", odd, false, "Q1", errorAnswer("Q1")},
    };
    // The accepted commands among the cases are valid in both variants, so the expected answers
    // hold for A and B alike.
    for (Variant v : {Variant::A, Variant::B}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(v == Variant::A ? "A, " : "B, ") + c.name);
            Faults f;
            f.statusLine = c.text;
            f.noEcho = c.noEcho;
            f.garbage = true; // the text wins
            // An offset that would change the reported value if the status line were still built
            // from the settings; the text must win over this as well.
            f.mismatchOffset = 5;
            Module m(v);
            send(m, "N5");
            EXPECT_EQ(send(m, c.line, f), c.answer);
        }
    }

    // The commands still take effect.
    Faults f;
    f.statusLine = odd;
    Module m(Variant::B);
    send(m, "N9", f);
    send(m, "C120", f);
    send(m, "E1", f);
    EXPECT_EQ(m.selectedChannel(), 9);
    EXPECT_EQ(m.channel(9).cfdThreshold, 120);
    EXPECT_EQ(m.channel(9).outputFlag, 1);
    // With the fault gone, the real status line comes back and shows what the earlier commands
    // stored.
    EXPECT_EQ(send(m, "N9"), "N9\r\nCH 9 CFth=120 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRen\r\n");
}

TEST(Module, NoiseAnswersEveryLineWithRandomBytesAndNothingElse)
{
    Faults f;
    f.noise = true;
    // A mix of accepted, refused, empty, unknown and overlong lines: noise must answer them all
    // alike, whatever the module makes of the command.
    const std::vector<std::string> lines = {"N5", "X1", "C120", "", "M3", "Q1", "C300",
                                            "C1" + std::string(300, '0')};
    // The twin gets the same lines in the same order, so its random sequence stays in step with
    // the first module's.
    Module m(Variant::B), twin(Variant::B);
    std::vector<std::string> answers;
    bool control = false, printable = false;
    for (const std::string &line : lines) {
        SCOPED_TRACE(line.substr(0, 8));
        for (char c : line)
            EXPECT_EQ(m.receive(c, f), ""); // no echo
        const q4729sim::Reply r = m.reply('\r', f);
        EXPECT_EQ(r.echo, "");
        EXPECT_GE(r.answer.size(), 20u);
        EXPECT_LE(r.answer.size(), 200u);
        // A host that searches for the echo of its own command must not find one by chance.
        EXPECT_EQ(r.answer.find(line + '\r'), std::string::npos);
        // Read as unsigned, so that a byte of 128 or more would fail the check and not pass as a
        // negative number. The conditional picks which of the two flags to set, to show that both
        // kinds of byte occur.
        for (unsigned char c : r.answer) {
            EXPECT_LT(c, 128);
            (c < 32 || c == 127 ? control : printable) = true;
        }
        answers.push_back(r.answer);
        EXPECT_EQ(send(twin, line, f), r.answer); // seeded: the same every run
    }
    EXPECT_TRUE(control);
    EXPECT_TRUE(printable);
    // Sorting puts equal answers side by side, and unique then moves the end only if there were
    // any. So no two lines may get the same noise.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(std::unique(answers.begin(), answers.end()), answers.end());

    // The commands took effect.
    EXPECT_EQ(m.selectedChannel(), 5);
    EXPECT_EQ(m.channel(5).cfdThreshold, 120);
    EXPECT_EQ(m.moduleAddress(), 3);

    // The echo of an empty line is a lone CR: no answer to one holds a CR,
    // where about one byte in 128 would be one if it were left to chance.
    Module empty(Variant::A);
    // At 20 bytes or more an answer, this looks at 2000 bytes at least. Pure chance would put some
    // fifteen CRs among them, so a missing rule would show.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(send(empty, "", f).find('\r'), std::string::npos) << i;

    // When both faults are on, silence wins and nothing at all is sent.
    Faults silentToo = f;
    silentToo.silent = true;
    EXPECT_EQ(send(m, "N2", silentToo), "");
}

TEST(Module, MismatchOnlyInTheAnswerToTheWrite)
{
    Faults f;
    f.mismatchOffset = 1;
    Module m(Variant::A);
    // The sum wraps within the range of the setting: 3 + 1 is past the top gain of 3 and is
    // reported as 0.
    EXPECT_EQ(send(m, "G3", f), "G3\r\nCH 0 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn OutP\r\n");
    // Now the gain shows its true 3, since only the setting being written is falsified: 1 + 1
    // wraps to 0 and appears as OutP.
    EXPECT_EQ(send(m, "O1", f), "O1\r\nCH 0 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=3 CGT=0 PIn OutP\r\n");
    // A channel select writes no setting, so it reports every value as stored. This is how a host
    // can find out that the earlier answers were wrong.
    EXPECT_EQ(send(m, "N0", f), "N0\r\nCH 0 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=3 CGT=0 PIn OutN\r\n");
    EXPECT_EQ(m.channel(0).coarseGain, 3);
    EXPECT_EQ(m.channel(0).outputFlag, 1);
}

TEST(Module, NulBytesAreScatteredThroughTheAnswer)
{
    Faults f;
    f.nulBytes = true;
    Module plain(Variant::B), nul(Variant::B);
    const std::string expected = send(plain, "P200");
    const std::string got = send(nul, "P200", f);
    // The count proves that the fault did something; the comparison below would also hold for an
    // answer with no NUL bytes in it.
    EXPECT_GE(std::count(got.begin(), got.end(), '\0'), 5);
    std::string stripped;
    for (char c : got)
        if (c != '\0')
            stripped += c;
    EXPECT_EQ(stripped, expected);
}

// The reply to a line's CR keeps the echo apart from the rest, so that a
// server can put a pause between them.
TEST(Module, ReplyToTheCarriageReturnKeepsTheEchoApart)
{
    struct Case {
        const char *name;
        Faults faults;
        std::string echo;
        std::string answer;
    };
    Faults noEcho, silent, noLf;
    noEcho.noEcho = true;
    silent.silent = true;
    noLf.noLineFeed = true;
    const std::string status = zeroLine(Variant::B, 4);
    const std::vector<Case> cases = {
        {"none", Faults(), "\r", "\n" + status + "\r\n"},
        {"no echo", noEcho, "", "\n" + status + "\r\n"},
        {"no line feed", noLf, "\r", status + "\r\n"},
        {"silent", silent, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Module m(Variant::B);
        // Before the CR a character can bring an echo but no answer.
        EXPECT_EQ(m.reply('N', c.faults).answer, "");
        m.reply('4', c.faults);
        const q4729sim::Reply r = m.reply('\r', c.faults);
        EXPECT_EQ(r.echo, c.echo);
        EXPECT_EQ(r.answer, c.answer);
        // Holds for the silent case too: the selection is made even though neither echo nor answer
        // comes back.
        EXPECT_EQ(m.selectedChannel(), 4);
    }
}

TEST(Module, PowerCycleRestoresThePowerOnStateButTheAddress)
{
    Module m(Variant::A);
    Channel set;
    set.cfdThreshold = 200;
    set.fineGain = 150;
    set.inputNegative = set.outputFlag = 1;
    // All sixteen channels are set, so a power cycle that reset only the selected one would be
    // caught.
    for (int i = 0; i < 16; ++i)
        m.setChannel(i, set);
    send(m, "M4");
    send(m, "N7");
    Faults f;
    m.receive('C', f); // half a line: "C9" ...
    m.receive('9', f);

    m.powerCycle();
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(sameChannel(m.channel(i), Channel())) << "channel " << i;
    EXPECT_EQ(m.selectedChannel(), 0);
    // The address is the one thing a power cycle keeps, so a host can go on talking to the module
    // without sending M again.
    EXPECT_EQ(m.moduleAddress(), 4);
    EXPECT_EQ(m.variant(), Variant::A);
    // ... is forgotten: "0" alone is no command (kept, it would be "C90").
    EXPECT_EQ(send(m, "0"), errorAnswer("0"));
    EXPECT_EQ(send(m, "N0"), "N0\r\n" + zeroLine(Variant::A, 0) + "\r\n");
}

TEST(Module, ChannelIndexOutsideTheModuleThrows)
{
    Module m;
    EXPECT_THROW(m.channel(16), std::out_of_range);
    EXPECT_THROW(m.setChannel(-1, Channel()), std::out_of_range);
    EXPECT_THROW(m.statusLine(16), std::out_of_range);
}

// --- several modules on one line ---------------------------------------------

namespace {

// The counterpart of the helper above for a shared line. The bytes returned may come from two
// modules when the text is an M command.
std::string send(q4729sim::Line &line, const std::string &text, const Faults &f = Faults())
{
    std::string out;
    for (char c : text + '\r')
        out += line.receive(c, f);
    return out;
}

// Module 3 is the only A among them, so the end of a status line, OutP or STRdis, tells which
// module answered. Module 0 is selected at the start.
q4729sim::Line threeModules()
{
    return q4729sim::Line(Variant::B, {{0, Variant::B}, {3, Variant::A}, {5, Variant::B}});
}

} // namespace

TEST(SharedLine, TheSelectedModuleAloneEchoesAndAnswers)
{
    // Each step: the line sent, and every byte the line answers.
    struct Step {
        const char *line;
        std::string answer;
    };
    // The steps build on each other and must keep their order. In the replaced text, "CH 0 CFth="
    // takes up positions 0 to 9, so positions 10 to 12 hold the threshold. The 7 set in the first
    // step must still be there once module 0 is selected again.
    const Step steps[] = {
        {"C7", "C7\r\n" + zeroLine(Variant::B, 0).replace(10, 3, "  7") + "\r\n"},
        {"M3", "M3\r\nModule=3\r\n"},              // echoed by 0, answered by 3
        {"N0", "N0\r\n" + zeroLine(Variant::A, 0) + "\r\n"}, // 3's own channel 0, an A
        {"M4", "M4\r"},                            // nobody has 4: 3 echoes, nobody answers
        {"N0", ""},                                // silence while 4 is selected
        {"M5", "\nModule=5\r\n"},                  // 5 answers, nobody echoed
        {"m0", "m0\r\nModule=0\r\n"},
        {"N0", "N0\r\n" + zeroLine(Variant::B, 0).replace(10, 3, "  7") + "\r\n"},
        {"M17", "M17\r\nError\r\n"},               // no address: the selected module refuses it
    };
    q4729sim::Line line = threeModules();
    for (const Step &step : steps)
        EXPECT_EQ(send(line, step.line), step.answer) << step.line;
    EXPECT_EQ(line.module(0)->channel(0).cfdThreshold, 7);
    // Module 3 was on the same line when "C7" was sent but was not selected, so it must not have
    // acted on it.
    EXPECT_EQ(line.module(3)->channel(0).cfdThreshold, 0);
    EXPECT_EQ(line.module(3)->moduleAddress(), 3);
    EXPECT_EQ(line.module(4), nullptr);
}

TEST(SharedLine, OnASwitchTheEchoIsTheOldModulesAndTheAnswerTheNewOnes)
{
    // Sends the text and then returns the reply to the CR with echo and answer apart. The joined
    // string of send() could not show which part came from which module.
    const auto cr = [](q4729sim::Line &line, const std::string &text) {
        for (char c : text)
            line.receive(c, Faults());
        return line.reply('\r', Faults());
    };
    q4729sim::Line line = threeModules();
    q4729sim::Reply r = cr(line, "M3");
    EXPECT_EQ(r.echo, "\r");
    // The line feed belongs to the new module's answer, not to the old one's echo, so it arrives
    // even when nobody echoed.
    EXPECT_EQ(r.answer, "\nModule=3\r\n");
    cr(line, "M4"); // nobody has 4
    r = cr(line, "M5");
    EXPECT_EQ(r.echo, ""); // nobody echoed
    EXPECT_EQ(r.answer, "\nModule=5\r\n");
}

TEST(SharedLine, NoiseComesFromTheSelectedModuleAlone)
{
    Faults f;
    f.noise = true;
    q4729sim::Line line = threeModules();
    // At least 20 bytes of noise come back although the line switches modules: the answer is
    // module 3's, and module 0 adds no CR to it.
    const std::string switched = send(line, "M3", f); // no CR echoed by module 0
    EXPECT_GE(switched.size(), 20u);
    EXPECT_EQ(switched.find("M3\r"), std::string::npos);
    EXPECT_GE(send(line, "C9", f).size(), 20u);
    EXPECT_EQ(line.module(3)->channel(0).cfdThreshold, 9);
    EXPECT_EQ(line.module(0)->channel(0).cfdThreshold, 0);
    send(line, "M4", f);
    EXPECT_EQ(send(line, "N1", f), ""); // nobody has 4
}

TEST(SharedLine, PowerCycleResetsEveryModuleAndKeepsTheSelection)
{
    q4729sim::Line line = threeModules();
    send(line, "N2");
    send(line, "C5");  // module 0, channel 2
    send(line, "M3");
    send(line, "N9");
    send(line, "W8");  // module 3, channel 9
    line.receive('M', Faults()); // half a line: "M5" ...

    line.powerCycle();
    // Compares addresses of objects: the same module must still be selected, not just one with
    // equal settings.
    EXPECT_EQ(line.selected(), line.module(3));
    for (int address : {0, 3, 5}) {
        EXPECT_EQ(line.module(address)->selectedChannel(), 0) << address;
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(sameChannel(line.module(address)->channel(i), Channel()))
                << address << "/" << i;
    }
    // ... is forgotten, and module 3 (an A) still answers.
    EXPECT_EQ(send(line, "5"), errorAnswer("5"));
    EXPECT_EQ(send(line, "N0"), "N0\r\n" + zeroLine(Variant::A, 0) + "\r\n");
}

TEST(SharedLine, ASwitchMidLineLeavesNoHalfLineBehind)
{
    // Module 0 echoed "M3" and then lost the line to 3; back on 0, its next
    // command must not be taken for the rest of "M3".
    q4729sim::Line line = threeModules();
    send(line, "M3");
    // Module 3 echoes "M0" and module 0 supplies the rest, and together they look like an ordinary
    // answer.
    EXPECT_EQ(send(line, "M0"), "M0\r\nModule=0\r\n");
    EXPECT_EQ(send(line, "N2"), "N2\r\n" + zeroLine(Variant::B, 2) + "\r\n");
}

TEST(SharedLine, OneModuleAnswersEveryAddress)
{
    // A line made without a list of modules holds a single one that takes on whatever address is
    // sent, so no M command leads to silence.
    q4729sim::Line line;
    EXPECT_EQ(send(line, "M9"), "M9\r\nModule=9\r\n");
    EXPECT_EQ(send(line, "N1"), "N1\r\n" + zeroLine(Variant::B, 1) + "\r\n");
    // The lookup follows the same rule: asking for address 12 gives the one module there is,
    // although its address is now 9.
    EXPECT_EQ(line.module(12), line.selected());
}

TEST(SharedLine, AddressesMustBeDistinctAndInRange)
{
    using Modules = std::vector<q4729sim::ModuleOnLine>;
    // Two modules at one address clash even when their variants differ. An address past 16 is
    // reported with another exception type, so a caller can tell the two mistakes apart.
    EXPECT_THROW(q4729sim::Line(Variant::B, Modules{{2, Variant::B}, {2, Variant::A}}),
                 std::invalid_argument);
    EXPECT_THROW(q4729sim::Line(Variant::B, Modules{{17, Variant::B}}), std::out_of_range);
}
