// What operators and configurations type: board variants, module addresses,
// lists of them and of channels; text made one line for a terminal or a log.
#include "q4729core/Names.h"
#include "q4729core/Parameters.h"
#include "q4729core/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace q4729core;

// Checks the parsers of typed text, and the escaping of text for display, against tables of exact
// cases. A parser returns whether it took the text and fills an output argument; the list parsers
// also give an error text. Accepted rows compare the output, while refused rows check the error
// or, for a board, that the output was left alone. Blanks are not trimmed by these parsers, so a
// stray one is a refusal.
TEST(ChannelList, TakesChannelsAndRangesInTheOrderGiven)
{
    // Ranges include both ends, and "4-4" is a range of one. The order typed is kept, so "15,0"
    // stays 15 then 0.
    const struct {
        const char *text;
        std::vector<int> channels;
    } cases[] = {
        {"0-3,7,12-15", {0, 1, 2, 3, 7, 12, 13, 14, 15}},
        {"5", {5}},
        {"15,0", {15, 0}},
        {"0-15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"4-4", {4}},
    };
    for (const auto &c : cases) {
        std::vector<int> channels;
        std::string error;
        EXPECT_TRUE(ParseChannelList(c.text, channels, error)) << c.text << ": " << error;
        EXPECT_EQ(channels, c.channels) << c.text;
    }
}

TEST(ChannelList, RefusesWhatIsNoList)
{
    // Among these, "2,1-3" is refused because the range names channel 2 again, "3-1" because it
    // runs backwards, and "0-16" because the last channel is 15.
    for (const char *text : {"", "16", "3-1", "1,,2", "1,", ",1", "a", "-1", "1-", "0-16",
                             "2,1-3", " 1", "1 ", "0x1"}) {
        std::vector<int> channels;
        std::string error;
        EXPECT_FALSE(ParseChannelList(text, channels, error)) << "'" << text << "'";
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Board, TakesTheVariantsLetterOrName)
{
    const struct {
        const char *text;
        bool ok;
        int board;
    } cases[] = {{"A", true, q4729core::BOARD_A},      {"b", true, q4729core::BOARD_B},
                 {"Q4729A", true, q4729core::BOARD_A}, {"q4729b", true, q4729core::BOARD_B},
                 {"C", false, 0}, {"", false, 0}, {" A", false, 0}, {"Q4729", false, 0}};
    for (const auto &c : cases) {
        // -1 is no variant, so it shows whether a refused text left the caller's value untouched.
        int board = -1;
        EXPECT_EQ(ParseBoard(c.text, board), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(board, c.ok ? c.board : -1) << c.text;
    }
}

TEST(Address, TakesDecimalAddressesOnly)
{
    // A leading zero does not mean octal: "07" is 7. Hexadecimal is refused.
    const struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},   {"16", true, 16}, {"07", true, 7},  {"17", false, 0},
                 {"0x3", false, 0}, {"text", false, 0}, {"", false, 0}, {"-1", false, 0},
                 {" 3", false, 0}, {"3 ", false, 0},  {"100", false, 0}};
    for (const auto &c : cases) {
        int address = -1;
        EXPECT_EQ(ParseAddress(c.text, address), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(address, c.value) << c.text;
        }
    }
}

TEST(Address, ListTakesDistinctAddressesInOrder)
{
    // An empty vector can stand for a refusal because no accepted list is empty. Duplicates are
    // found by value, so "03" clashes with 3 and the error names it as 3. Unlike channel lists,
    // address lists take no ranges.
    const struct {
        const char *text;
        std::vector<int> addresses; // empty: refused
        const char *error;
    } cases[] = {
        {"3", {3}, ""},
        {"0,3,5", {0, 3, 5}, ""},
        {"16,07,0", {16, 7, 0}, ""},
        {"", {}, "'' is no module address 0-16"},
        {"0,,5", {}, "'' is no module address 0-16"},
        {"0,3,", {}, "'' is no module address 0-16"},
        {",3", {}, "'' is no module address 0-16"},
        {"0, 3", {}, "' 3' is no module address 0-16"},
        {"0,17", {}, "'17' is no module address 0-16"},
        {"0-3", {}, "'0-3' is no module address 0-16"},
        {"3,5,03", {}, "module 3 is named twice"},
    };
    for (const auto &c : cases) {
        std::vector<int> addresses;
        std::string error;
        const bool ok = ParseAddressList(c.text, addresses, error);
        EXPECT_EQ(ok, !c.addresses.empty()) << "'" << c.text << "'";
        if (ok) {
            EXPECT_EQ(addresses, c.addresses) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(OneLine, EscapesEveryControlCharacterAndKeepsText)
{
    // Both columns are std::string so that a row can hold a NUL. The C1 literal is split after
    // \x9b because a hex escape would otherwise swallow the digits "31". That character is shown
    // by its code, 9B, not by its two UTF-8 bytes.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("n\0l", 3), "n\\0l"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7F"},
        {"\xc2\x9b" "31m", "\\x9B31m"}, // C1 CSI in UTF-8
        {"caf\xc3\xa9 \xc2\xb5s", "caf\xc3\xa9 \xc2\xb5s"}, // letters beyond ASCII stay
    };
    for (const auto &c : cases)
        EXPECT_EQ(OneLine(c.in), c.out) << c.out;
}
