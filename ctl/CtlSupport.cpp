/*
 * Turns q4729ctl's channel, board and address arguments into numbers and escapes text for its
 * messages. The list parsers keep the order given, refuse a number named twice and put the reason
 * in error; the parsers of a single value just return false and leave the wording to the caller. A
 * list parser clears its output first and fills it as it goes, so after a failure the output may
 * hold the items before the bad one and must not be used.
 */
#include "CtlSupport.h"

#include "q4729core/Parameters.h"
#include "q4729core/Text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace q4729ctl {

namespace {

bool ParseNumber(const std::string &text, int &value)
{
    // Three digits at most, so value cannot overflow. Leading zeros are accepted: "007" is 7.
    if (text.empty() || text.size() > 3)
        return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

bool ParseChannelList(const std::string &text, std::vector<int> &channels, std::string &error)
{
    channels.clear();
    bool seen[q4729core::CHANNEL_COUNT] = {};
    std::stringstream in(text);
    std::string item;
    if (text.empty()) {
        error = "empty channel list";
        return false;
    }
    while (std::getline(in, item, ',')) {
        const std::size_t dash = item.find('-');
        int first, last;
        // A single number is read into both ends, so "5" is handled as the range 5-5. In "3-" or
        // "-3" one side is empty, which ParseNumber refuses.
        const bool ok = dash == std::string::npos
                            ? ParseNumber(item, first) && ParseNumber(item, last)
                            : ParseNumber(item.substr(0, dash), first) &&
                                  ParseNumber(item.substr(dash + 1), last);
        // No test against 0 is needed, as a sign is not a digit. The upper bound also keeps
        // seen[ch] inside its array.
        if (!ok || first > last || last >= q4729core::CHANNEL_COUNT) {
            error = "'" + item + "' is no channel or range of channels 0-15";
            return false;
        }
        for (int ch = first; ch <= last; ++ch) {
            if (seen[ch]) {
                error = "channel " + std::to_string(ch) + " is named twice";
                return false;
            }
            seen[ch] = true;
            channels.push_back(ch);
        }
    }
    // getline gives no empty item after a final comma, so "1,2," would pass as two channels
    // without this test. An empty item in the middle, as in "1,,2", is refused in the loop.
    if (text.back() == ',') {
        error = "channel list ends in a comma";
        return false;
    }
    return true;
}

bool ParseBoard(const std::string &text, int &boardType)
{
    std::string upper;
    for (char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "A" || upper == "Q4729A")
        boardType = q4729core::BOARD_A;
    else if (upper == "B" || upper == "Q4729B")
        boardType = q4729core::BOARD_B;
    else
        return false;
    return true;
}

bool ParseAddress(const std::string &text, int &address)
{
    if (text.empty() || text.size() > 2)
        return false;
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > q4729core::MAX_MODULE_ADDRESS)
        return false;
    // Set only on success; a refused text leaves the caller's address alone.
    address = value;
    return true;
}

bool ParseAddressList(const std::string &text, std::vector<int> &addresses, std::string &error)
{
    addresses.clear();
    std::size_t at = 0;
    for (;;) {
        // min turns npos into the text's length, so the last item is cut like the others.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        int address = -1;
        if (!ParseAddress(item, address)) {
            error = "'" + item + "' is no module address 0-16";
            return false;
        }
        for (int seen : addresses)
            if (seen == address) {
                error = "module " + std::to_string(address) + " is named twice";
                return false;
            }
        addresses.push_back(address);
        if (comma == text.size())
            return true;
        // After a final comma this equals the length; the next item is then empty and refused, so
        // "0,3," fails without a test of its own.
        at = comma + 1;
    }
}

std::string OneLine(const std::string &utf8)
{
    // Control bytes escaped as the wire trace escapes them; everything else
    // (UTF-8 letters too) as it is.
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        // U+0080..U+009F, the C1 controls, come as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80)
            c = utf8[++i];
        else if (byte >= 0x20 && byte != 0x7F && c != '\\') {
            out.push_back(c);
            continue;
        }
        out += q4729core::EscapeBytes(&c, 1);
    }
    return out;
}

} // namespace q4729ctl
