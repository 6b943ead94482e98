#include "CtlSupport.h"

#include "q4729core/CommandFile.h"
#include "q4729core/Parameters.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace q4729ctl {

namespace {

bool ParseNumber(const std::string &text, int &value)
{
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
        const bool ok = dash == std::string::npos
                            ? ParseNumber(item, first) && ParseNumber(item, last)
                            : ParseNumber(item.substr(0, dash), first) &&
                                  ParseNumber(item.substr(dash + 1), last);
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
    if (text.back() == ',') {
        error = "channel list ends in a comma";
        return false;
    }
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
    address = value;
    return true;
}

std::string OneLine(const std::string &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        // U+0080..U+009F, the C1 controls, come as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80)
            code = static_cast<unsigned char>(utf8[++i]);
        else if (c >= 0x20 && c != 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        switch (code) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        case '\\': out += "\\\\"; break;
        default:
            out += "\\x";
            out.push_back(hex[code >> 4]);
            out.push_back(hex[code & 0x0F]);
        }
    }
    return out;
}

} // namespace q4729ctl
