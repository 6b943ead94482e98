// The library's calls where no paced exchange with the module is needed:
// opening and closing, bad handles and arguments, refused commands.
#include "sdk_test_util.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace sdktest;
using q4729sim::Variant;

// Compares field by field, so padding bytes that still hold the fill pattern of garbageHandle do
// not count. It also demands a board_type of 0, which suits opens refused outright; a handle that
// was open and then closed keeps its board_type and would fail here.
void expectAllFieldsZero(const Q4729_device &d)
{
    EXPECT_EQ(nullptr, d.link);
    EXPECT_EQ(nullptr, d.command_table);
    EXPECT_EQ(nullptr, d.command_text);
    EXPECT_EQ(nullptr, d.answer);
    EXPECT_EQ(0, d.answer_length);
    EXPECT_EQ(nullptr, d.answer_text);
    EXPECT_EQ(0, d.board_type);
}

TEST(Version, NeedsNoHandle) { EXPECT_STREQ("Q4729SDK Rev. 1.1", Q4729_SW_rev()); }

TEST(Open, UnknownBoardTypeClearsEveryFieldAndAllocatesNothing)
{
    for (int32_t type : {2, -1, 100}) {
        Q4729_device d = garbageHandle();
        // /dev/null exists, so a missing path cannot be what fails this open.
        EXPECT_EQ(0, Q4729_open(&d, "/dev/null", type)) << type;
        expectAllFieldsZero(d);
    }
}

TEST(Open, NonexistentDeviceLeavesNoBuffers)
{
    // The pattern matters for the close at the end as well: a pointer field that the failed open
    // skipped would still hold 0xA5 bytes, and the close would take it for a live link or buffer.
    Q4729_device d = garbageHandle();
    EXPECT_EQ(0, Q4729_open(&d, "/nonexistent/ttyQ4729", Q4729B_BOARD));
    EXPECT_EQ(nullptr, d.link);
    EXPECT_EQ(nullptr, d.command_text);
    EXPECT_EQ(nullptr, d.answer);
    EXPECT_EQ(nullptr, d.answer_text);
    EXPECT_EQ(0, d.answer_length);
    // Closing such a handle is harmless.
    EXPECT_EQ(1, Q4729_close(&d));
}

TEST(Open, NullNameFails)
{
    Q4729_device d = garbageHandle();
    EXPECT_EQ(0, Q4729_open(&d, nullptr, Q4729A_BOARD));
    EXPECT_EQ(nullptr, d.answer);
}

TEST(Open, FillsTheHandleAndCloseEmptiesIt)
{
    auto server = startPty(Variant::A, false);
    ASSERT_TRUE(server);
    Q4729_device d = garbageHandle();
    ASSERT_EQ(1, Q4729_open(&d, server->deviceName().c_str(), Q4729A_BOARD));
    EXPECT_NE(nullptr, d.link);
    EXPECT_NE(nullptr, d.command_table);
    // Asserted rather than expected, because the next line reads through the pointer.
    ASSERT_NE(nullptr, d.command_text);
    EXPECT_STREQ("", d.command_text);
    EXPECT_NE(nullptr, d.answer);
    EXPECT_EQ(0, d.answer_length);
    EXPECT_STREQ("", Q4729_get_last_answer(&d));
    EXPECT_EQ(Q4729A_BOARD, d.board_type);
    EXPECT_EQ("M", std::string(d.command_table[CMD_MODULE].command));

    EXPECT_EQ(1, Q4729_close(&d));
    EXPECT_EQ(nullptr, d.link);
    EXPECT_EQ(nullptr, d.command_text);
    EXPECT_EQ(nullptr, d.answer);
    EXPECT_EQ(nullptr, d.answer_text);
    // Close releases the link and the buffers but leaves board_type as it was. The last answer
    // reads as empty text although answer_text is now null, so callers may still ask for it.
    EXPECT_EQ(Q4729A_BOARD, d.board_type);
    EXPECT_STREQ("", Q4729_get_last_answer(&d));
    // Closing twice, and opening again, both work.
    EXPECT_EQ(1, Q4729_close(&d));
    // The simulator plays variant A while the handle is opened as a B board, and the open
    // succeeds: it does not compare the board type with the module at the other end.
    ASSERT_EQ(1, Q4729_open(&d, server->deviceName().c_str(), Q4729B_BOARD));
    EXPECT_EQ(1, Q4729_close(&d));
}

TEST(Open, SecondOpenOfAHeldPortFails)
{
    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    // Both handles close themselves when the test ends, even if an assertion returns early.
    Handle first, second;
    ASSERT_EQ(1, Q4729_open(first.get(), server->deviceName().c_str(), Q4729B_BOARD));
    EXPECT_EQ(0, Q4729_open(second.get(), server->deviceName().c_str(), Q4729B_BOARD));
    EXPECT_EQ(nullptr, second->link);
    EXPECT_EQ(nullptr, second->answer);
    EXPECT_EQ(nullptr, second->answer_text);
    // The same through the link layer.
    board_link_params p = serialParams(server->deviceName());
    // raw is a plain struct without automatic closing, which is enough here because the open is
    // expected to fail and leave neither a link nor a command buffer.
    Q4729_device raw;
    std::memset(&raw, 0, sizeof raw);
    EXPECT_EQ(0, board_open(&raw, &p, nullptr));
    EXPECT_EQ(nullptr, raw.link);
    EXPECT_EQ(nullptr, raw.command_text);

    EXPECT_EQ(1, Q4729_close(first.get()));
    // Uses the handle whose open failed before, so this shows both that closing the first handle
    // frees the port and that a failed open leaves a handle fit for another try.
    EXPECT_EQ(1, Q4729_open(second.get(), server->deviceName().c_str(), Q4729B_BOARD));
}

// A link to the simulator's pty whose path is exactly 255 characters long:
// that name opens it. The same name with more after it names something else
// (nothing, here), and its first 255 characters must not open the module.
TEST(Open, DeviceNameLongerThan255CharactersIsRefusedNotCut)
{
    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    char templ[] = "/tmp/q4729-name-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    std::string path = std::string(templ) + "/";
    // Pads the last path component to reach the exact length. The template has 22 characters and
    // the slash makes 23, so 232 letters are added to give 255.
    path += std::string(255 - path.size(), 'n');
    ASSERT_EQ(255u, path.size());
    ASSERT_EQ(0, symlink(server->slaveName().c_str(), path.c_str()));

    // Cutting any of the three longer names to 255 characters would give the working path again,
    // so an open that truncates would succeed where 0 is expected. The lengths are 255, 256, 300
    // and 556, and the trace shows them.
    const struct {
        std::string name;
        int opens;
    } cases[] = {
        {path, 1},
        {path + "x", 0},
        {path + std::string(45, 'x'), 0},
        {path + "/" + std::string(300, 'x'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        Q4729_device d = garbageHandle();
        EXPECT_EQ(c.opens, Q4729_open(&d, c.name.c_str(), Q4729B_BOARD));
        if (c.opens) {
            EXPECT_EQ(1, Q4729_set_channel(&d, 4, nullptr)) << "not the module";
            // The simulator having received the command line proves that the name led to it.
            // Channel 4 goes out as the letter N, the number and a carriage return.
            EXPECT_EQ("N4\r", server->receivedText());
            EXPECT_EQ(1, Q4729_close(&d));
        } else {
            expectAllFieldsZero(d);
        }
    }
    // The link has to go first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(templ);
}

TEST(LinkLayer, UnknownLinkTypeFails)
{
    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    for (int32_t type : {2, -1}) {
        board_link_params p = serialParams(server->deviceName());
        // The other settings stay valid, so only the link type can be the cause of the failure.
        p.link_type = type;
        Q4729_device d = garbageHandle();
        const board_command table[1] = {{"Z", 0, 0}};
        EXPECT_EQ(0, board_open(&d, &p, table)) << type;
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(nullptr, d.command_text);
        // This compares addresses: board_open stores the caller's pointer, not a copy, and does so
        // even when it fails. A caller's table must therefore outlive the handle's use of it.
        EXPECT_EQ(table, d.command_table);
    }
    // Nothing held the port.
    Handle h;
    // A port that is still held refuses a second open, so success here shows that the failed
    // attempts kept nothing.
    EXPECT_EQ(1, Q4729_open(h.get(), server->deviceName().c_str(), Q4729B_BOARD));
}

// One deviation from the settings of serialParams, which work as they are: change edits a fresh
// copy, and opens tells whether board_open should accept the result.
struct SettingCase {
    const char *name;
    std::function<void(board_link_params &)> change;
    bool opens;
};

TEST(LinkLayer, SerialSettingsOutOfRangeFailAndLeaveThePortFree)
{
    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    // The base has data_bits and rts_cts at 1 and the rest at 0. Together the cases fix the
    // accepted values: baud_index 0 to 4 and parity 0 to 2 have their ends tested, while stop_bits
    // takes 0 or 2 but neither 1 nor 3, so a plain range check would be wrong for it.
    const std::vector<SettingCase> cases = {
        {"stop_bits 1", [](board_link_params &p) { p.stop_bits = 1; }, false},
        {"stop_bits 3", [](board_link_params &p) { p.stop_bits = 3; }, false},
        {"data_bits 2", [](board_link_params &p) { p.data_bits = 2; }, false},
        {"parity 3", [](board_link_params &p) { p.parity = 3; }, false},
        {"parity -1", [](board_link_params &p) { p.parity = -1; }, false},
        {"baud_index 5", [](board_link_params &p) { p.baud_index = 5; }, false},
        {"baud_index -1", [](board_link_params &p) { p.baud_index = -1; }, false},
        {"rts_cts 2", [](board_link_params &p) { p.rts_cts = 2; }, false},
        {"dtr_dsr 2", [](board_link_params &p) { p.dtr_dsr = 2; }, false},
        {"everything at its other end",
         [](board_link_params &p) {
             p.baud_index = 4;
             p.parity = 2;
             p.data_bits = 0;
             p.stop_bits = 2;
             p.rts_cts = 0;
             p.dtr_dsr = 1;
         },
         true},
        {"even parity", [](board_link_params &p) { p.parity = 1; }, true},
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(c.name);
        board_link_params p = serialParams(server->deviceName());
        c.change(p);
        Q4729_device d = garbageHandle();
        ASSERT_EQ(c.opens ? 1 : 0, board_open(&d, &p, nullptr));
        if (c.opens) {
            // Without this close the port would stay held and the open below would fail.
            EXPECT_EQ(1, board_close(&d));
        } else {
            EXPECT_EQ(nullptr, d.link);
            EXPECT_EQ(nullptr, d.command_text);
        }
        // The port is free again either way.
        Handle h;
        // The handle lives for one pass of the loop, so its destructor frees the port before the
        // next case opens it.
        EXPECT_EQ(1, Q4729_open(h.get(), server->deviceName().c_str(), Q4729B_BOARD));
    }
}

TEST(LinkLayer, CloseOfANeverOpenedHandleSucceedsTwice)
{
    // Zeroed, not filled with garbage: board_close acts on the fields it finds, so a handle must
    // be cleared or have been through an open before it is closed.
    Q4729_device d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(1, board_close(&d));
    EXPECT_EQ(1, board_close(&d));
    EXPECT_EQ(0, board_close(nullptr));
}

TEST(LinkLayer, ReceiveOfZeroBytesReturnsAtOnce)
{
    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    Handle h;
    ASSERT_EQ(1, Q4729_open(h.get(), server->deviceName().c_str(), Q4729B_BOARD));
    // The letters are markers that would show a stray write into the buffer.
    char buffer[4] = {'q', 'q', 'q', 'q'};
    // count works both ways: it carries the number of bytes wanted in and the number received out.
    uint16_t count = 0;
    const auto start = Clock::now();
    EXPECT_EQ(1, receive_buffer(h.get(), buffer, &count, 3000));
    EXPECT_LT(msSince(start), 100.0) << "a receive of nothing must not poll";
    EXPECT_EQ(0, count);
    EXPECT_EQ('q', buffer[0]);
    // A null buffer is fine when nothing is wanted.
    EXPECT_EQ(1, receive_buffer(h.get(), nullptr, &count, 40));
}

// Every call on a null handle and on a handle that never went through an
// open: a clear 0 (or an empty text), no crash.
TEST(BadHandles, EveryCallRefuses)
{
    Q4729_channel_status status;
    std::memset(&status, 0, sizeof status);
    Q4729_device zero;
    std::memset(&zero, 0, sizeof zero);
    // A valid board type leaves the missing link as the reason for refusal; an unknown type is
    // refused in a test of its own below.
    zero.board_type = Q4729B_BOARD;
    char buf[8] = {};
    uint16_t count = sizeof buf;
    board_link_params p = serialParams("/dev/null");

    // The cast gives both list elements the same type; a bare nullptr beside &zero would not let
    // the loop's list type be deduced.
    for (Q4729_device *d : {static_cast<Q4729_device *>(nullptr), &zero}) {
        SCOPED_TRACE(d ? "never opened" : "null");
        // receive_buffer writes to count, so each pass has to ask for the full buffer again.
        count = sizeof buf;
        EXPECT_EQ(0, send_buffer(d, "N5\r", 3));
        EXPECT_EQ(0, receive_buffer(d, buf, &count, 40));
        EXPECT_EQ(0, send_cmd(d, CMD_CHANNEL, 5));
        EXPECT_EQ(0, Q4729_set_module(d, 1));
        EXPECT_EQ(0, Q4729_export(d));
        EXPECT_EQ(0, Q4729_set_channel(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_discr_thr(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_cfd_out_width(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_pole_zero_adj(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_fine_gain(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_coarse_gain(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_shape(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_gain_of_timing(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_input_polarity(d, 1, &status));
        EXPECT_EQ(0, Q4729_set_output_polarity(d, 1, nullptr));
        EXPECT_EQ(0, Q4729_set_stretcher(d, 1, nullptr));
        EXPECT_EQ(0, Q4729A_send_cmd(d, CMD_CHANNEL, 1, nullptr));
        EXPECT_EQ(0, Q4729B_send_cmd(d, CMD_CHANNEL, 1, &status));
        EXPECT_STREQ("", Q4729_get_last_answer(d));
    }
    EXPECT_EQ(0, Q4729_open(nullptr, "/dev/null", 0));
    EXPECT_EQ(0, Q4729_close(nullptr));
    EXPECT_EQ(0, board_open(nullptr, &p, nullptr));
    // Even with null parameters board_open must clear the link and the command buffer, or the
    // caller would be left with garbage pointers after the failure.
    Q4729_device d = garbageHandle();
    EXPECT_EQ(0, board_open(&d, nullptr, nullptr));
    EXPECT_EQ(nullptr, d.link);
    EXPECT_EQ(nullptr, d.command_text);
}

TEST(Exports, TheTwoSendCommandNamesAreOneFunction)
{
    // Looked up by name, as a program that loads the library does; a
    // compiler may fold a direct comparison of two functions' addresses.
    void *a = dlsym(RTLD_DEFAULT, "Q4729A_send_cmd");
    void *b = dlsym(RTLD_DEFAULT, "Q4729B_send_cmd");
    // Without this check two failed look-ups would both give null and pass as equal.
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
}

TEST(LastAnswer, TextOfAnAnswerReceivedByTheCaller)
{
    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    Handle h;
    ASSERT_EQ(1, Q4729_open(h.get(), server->deviceName().c_str(), Q4729B_BOARD));
    // A caller that fills the buffer and the count itself.
    std::memcpy(h->answer, "ab\0cd\0", 6);
    // The count decides how much is read, not the first zero byte. Of these six bytes the two
    // zeros are dropped and the other four make the text.
    h->answer_length = 6;
    EXPECT_STREQ("abcd", Q4729_get_last_answer(h.get()));
    // Counts outside 0..2047 are cut to the buffer.
    std::memset(h->answer, 'z', Q4729_ANSWER_SIZE);
    h->answer_length = 100000;
    // One byte of the buffer size is kept for the terminator, so the longest text has 2047
    // characters.
    EXPECT_EQ(std::string(Q4729_ANSWER_SIZE - 1, 'z'), Q4729_get_last_answer(h.get()));
    h->answer_length = -5;
    EXPECT_STREQ("", Q4729_get_last_answer(h.get()));
}

// Commands the tables refuse: 0, nothing on the line, command_text and the
// last answer as they were.
struct Refusal {
    // variant picks the module a case runs on, because the two boards accept different commands
    // and ranges; call makes the one library call that has to return 0.
    const char *name;
    Variant variant;
    std::function<int(Q4729_device *, Q4729_channel_status *)> call;
};

TEST(Refusals, NothingIsSentAndNothingChanges)
{
    // Most values sit just past a limit: fine gain on B ends at 127, channel at 15, module at 16
    // and the threshold at 255. The export command takes only 1, so both 0 and 2 are refused, and
    // the command indexes run from 0 to 11. Output polarity on B and the stretcher on A are
    // refused as commands the board does not have, whatever the value.
    const std::vector<Refusal> cases = {
        {"B fine gain 191", Variant::B,
         [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_fine_gain(d, 191, s); }},
        {"B fine gain 128", Variant::B,
         [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_fine_gain(d, 128, s); }},
        {"A fine gain 192", Variant::A,
         [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_fine_gain(d, 192, s); }},
        {"module 17", Variant::A, [](Q4729_device *d, Q4729_channel_status *) { return Q4729_set_module(d, 17); }},
        {"send_cmd M17", Variant::B, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, CMD_MODULE, 17); }},
        {"send_cmd M-1", Variant::B, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, CMD_MODULE, -1); }},
        {"send_cmd X0", Variant::A, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, CMD_EXPORT, 0); }},
        {"send_cmd X2", Variant::B, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, CMD_EXPORT, 2); }},
        {"send_cmd index 12", Variant::A, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, 12, 0); }},
        {"send_cmd index -1", Variant::B, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, -1, 0); }},
        {"send_cmd C256", Variant::B, [](Q4729_device *d, Q4729_channel_status *) { return send_cmd(d, CMD_CFD_THRESHOLD, 256); }},
        {"channel 16", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_channel(d, 16, s); }},
        {"coarse gain 4", Variant::A, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_coarse_gain(d, 4, s); }},
        {"shape 4", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_shape(d, 4, s); }},
        {"gain of timing 4", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_gain_of_timing(d, 4, s); }},
        {"output polarity on B", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_output_polarity(d, 1, s); }},
        {"stretcher on A", Variant::A, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729_set_stretcher(d, 1, s); }},
        {"send_cmd X0 by index", Variant::A, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729A_send_cmd(d, CMD_EXPORT, 0, s); }},
        {"B_send_cmd X2", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729B_send_cmd(d, CMD_EXPORT, 2, s); }},
        {"A_send_cmd index 12", Variant::A, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729A_send_cmd(d, 12, 1, s); }},
        {"B_send_cmd index -1", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729B_send_cmd(d, -1, 1, s); }},
        {"B_send_cmd M17", Variant::B, [](Q4729_device *d, Q4729_channel_status *s) { return Q4729B_send_cmd(d, CMD_MODULE, 17, s); }},
    };
    for (Variant v : {Variant::A, Variant::B}) {
        // All cases of a variant share this module, so the received text checked after the loop
        // covers every one of them.
        PtyModule m(v, false);
        ASSERT_TRUE(m.server);
        // Something to keep: a command line and an answer as a caller may
        // have left them.
        std::strcpy(m.dev()->command_text, "N3\r");
        std::memcpy(m.dev()->answer, "kept", 4);
        m.dev()->answer_length = 4;
        for (const Refusal &c : cases) {
            if (c.variant != v)
                continue;
            SCOPED_TRACE(c.name);
            Q4729_channel_status status;
            // The fill is neither zero nor a likely answer, so the memcmp below catches a refused
            // call that clears the status as well as one that fills it in.
            std::memset(&status, 0x77, sizeof status);
            const Q4729_channel_status before = status;
            const auto start = Clock::now();
            EXPECT_EQ(0, c.call(m.dev(), &status));
            // The link pauses 50 ms after each byte it sends, so a call that sent even one byte
            // would miss this limit.
            EXPECT_LT(msSince(start), 40.0) << "a refusal must not wait";
            EXPECT_STREQ("N3\r", m.dev()->command_text);
            EXPECT_STREQ("kept", Q4729_get_last_answer(m.dev()));
            EXPECT_EQ(0, std::memcmp(&before, &status, sizeof status));
        }
        // Gives stray bytes time to cross the pty; without the wait, an empty text could just mean
        // that the simulator had not read them yet.
        usleep(20 * 1000);
        EXPECT_EQ("", m.server->receivedText());
    }
}

TEST(Refusals, AHandleWithAnUnknownBoardTypeSendsNothing)
{
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    // Changed after a successful open, so the link is live and the board type alone can make these
    // calls refuse.
    m.dev()->board_type = 2;
    Q4729_channel_status status;
    EXPECT_EQ(0, Q4729_set_channel(m.dev(), 1, &status));
    EXPECT_EQ(0, Q4729_set_module(m.dev(), 1));
    EXPECT_EQ(0, Q4729_export(m.dev()));
    // The stretcher and the output polarity each belong to one board only, so an unknown type must
    // not be treated as either of the two.
    EXPECT_EQ(0, Q4729_set_stretcher(m.dev(), 1, nullptr));
    EXPECT_EQ(0, Q4729_set_output_polarity(m.dev(), 1, nullptr));
    usleep(20 * 1000);
    EXPECT_EQ("", m.server->receivedText());
}

} // namespace
