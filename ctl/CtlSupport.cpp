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

std::string Trim(const std::string &text)
{
    std::size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(start, end - start);
}

// A value as wxFileConfig writes it: quoted when it has blanks at either
// end or starts with a quote; backslash escapes \n \r \t \\ \".
std::string UnescapeValue(const std::string &raw)
{
    std::string text = raw;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += next; break; // \\ and \" and anything else
        }
    }
    return out;
}

// The window's reading of a number: the whole text a decimal number, one
// beyond an int counted as INT_MAX or INT_MIN (out of range like any other,
// not its low 32 bits).
bool ReadLong(const std::string &text, int &value)
{
    std::size_t at = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (at == text.size())
        return false;
    long long v = 0;
    for (; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at])))
            return false;
        if (v <= INT_MAX)
            v = v * 10 + (text[at] - '0');
    }
    if (v > INT_MAX)
        v = static_cast<long long>(INT_MAX) + 1;
    if (text[0] == '-')
        v = -v;
    value = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
    return true;
}

bool EqualNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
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

void ReadSettingsText(const std::string &text, StoredSettings &settings, const std::string &file)
{
    std::stringstream in(text);
    std::string line, group;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            group = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = UnescapeValue(Trim(line.substr(equals + 1)));
        if (group == "APPLICATION_SETTINGSCOMMUNICATION" && key == "DEVICE_ID") {
            settings.deviceId = value;
        } else if (group == "APPLICATION_SETTINGSBOARD") {
            if (key == "BOARD_TYPE")
                settings.boardType = EqualNoCase(value, "Q4729A") ? 0 : 1;
            else if (key == "DEFAULT_MODULE_ADDRESS" && ReadLong(value, settings.moduleAddress)) {
                settings.hasAddress = true;
                settings.addressFile = file;
            }
            else if (key == "DEFAULT_MUX_OUT")
                ReadLong(value, settings.muxOut);
        }
    }
}

StoredSettings LoadStoredSettings()
{
    StoredSettings settings;
    for (const std::string &path : SettingsFiles()) {
        std::string bytes, why;
        if (ReadRegularFile(path, MAX_SETTINGS_SIZE, bytes, why))
            ReadSettingsText(bytes, settings, path);
        else if (!why.empty())
            settings.notes.push_back("the settings file " + path + " " + why + " and was not read");
    }
    return settings;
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
