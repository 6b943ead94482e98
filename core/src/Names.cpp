/*
 * Reads board names, module addresses and lists of addresses or channels from text, and words the
 * reason when a list is refused. The number readers go through ParseNumber, whose digit limit is
 * taken from the largest allowed value. ParseBoard and ParseAddress leave their output alone on
 * failure; the list readers clear theirs first and may leave the items read before the bad one, so
 * use a list only after true.
 */
#include "q4729core/Names.h"

#include "q4729core/Parameters.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace q4729core {

namespace {

std::string Upper(const std::string &text)
{
    std::string upper;
    // toupper is undefined for negative values other than EOF, which a plain char beyond ASCII may
    // be; hence the unsigned char.
    for (char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Decimal digits only, at most `digits` of them.
bool ParseNumber(const std::string &text, std::size_t digits, int &value)
{
    // The length is limited, not just the value: with one digit allowed, "07" is refused although
    // it means 7.
    if (text.empty() || text.size() > digits)
        return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string RangeText(int last) { return "0-" + std::to_string(last); }

} // namespace

bool ParseBoardName(const std::string &text, int &boardType)
{
    const std::string upper = Upper(text);
    for (int board : {BOARD_A, BOARD_B})
        if (upper == BoardName(board)) {
            boardType = board;
            return true;
        }
    return false;
}

bool ParseBoard(const std::string &text, int &boardType)
{
    if (ParseBoardName(text, boardType))
        return true;
    // The variant's letter alone: the last one of its name.
    for (int board : {BOARD_A, BOARD_B})
        if (text.size() == 1 && Upper(text)[0] == std::string(BoardName(board)).back()) {
            boardType = board;
            return true;
        }
    return false;
}

std::string ChannelRangeText() { return RangeText(CHANNEL_COUNT - 1); }
std::string AddressRangeText() { return RangeText(MAX_MODULE_ADDRESS); }

bool ParseAddress(const std::string &text, int &address)
{
    int value = 0;
    // The digit limit alone still lets through numbers above the maximum with as many digits, so
    // the value is compared as well.
    if (!ParseNumber(text, std::to_string(MAX_MODULE_ADDRESS).size(), value) ||
        value > MAX_MODULE_ADDRESS)
        return false;
    address = value;
    return true;
}

bool ParseAddressList(const std::string &text, std::vector<int> &addresses, std::string &error)
{
    addresses.clear();
    std::size_t at = 0;
    for (;;) {
        // After the last item find gives npos, which min turns into the text's length: "3,5" is
        // cut at 1 and then at 3. An empty text or a comma at the end leaves an empty item, which
        // ParseAddress refuses.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        int address = -1;
        if (!ParseAddress(item, address)) {
            error = "'" + item + "' is no module address " + AddressRangeText();
            return false;
        }
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
            error = "module " + std::to_string(address) + " is named twice";
            return false;
        }
        addresses.push_back(address);
        if (comma == text.size())
            return true;
        at = comma + 1;
    }
}

bool ParseChannelList(const std::string &text, std::vector<int> &channels, std::string &error)
{
    channels.clear();
    std::vector<bool> seen(CHANNEL_COUNT, false);
    // getline would yield no item from an empty text, and the function would end in true with no
    // channel.
    if (text.empty()) {
        error = "empty channel list";
        return false;
    }
    const std::size_t digits = std::to_string(CHANNEL_COUNT - 1).size();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const std::size_t dash = item.find('-');
        int first = 0, last = 0;
        // A single channel is read into both first and last and so becomes a range of one. "4-2",
        // "-3" and "2-3-4" are refused; in the last, the text after the first dash is no number.
        const bool ok = dash == std::string::npos
                            ? ParseNumber(item, digits, first) && ParseNumber(item, digits, last)
                            : ParseNumber(item.substr(0, dash), digits, first) &&
                                  ParseNumber(item.substr(dash + 1), digits, last);
        if (!ok || first > last || last >= CHANNEL_COUNT) {
            error = "'" + item + "' is no channel or range of channels " + ChannelRangeText();
            return false;
        }
        for (int ch = first; ch <= last; ++ch) {
            // Overlaps count as duplicates too: "1-3,2" stops at channel 2.
            if (seen[ch]) {
                error = "channel " + std::to_string(ch) + " is named twice";
                return false;
            }
            seen[ch] = true;
            channels.push_back(ch);
        }
    }
    // getline gives no empty item after a final comma, so "1,2," passes the loop and has to be
    // caught here; "1,,2" already fails inside it.
    if (text.back() == ',') {
        error = "channel list ends in a comma";
        return false;
    }
    return true;
}

} // namespace q4729core
