#include "CtlSupport.h"

#include "q4729core/CommandFile.h"
#include "q4729core/Parameters.h"

#include <cctype>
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

// The toolkit's reading of a long: the whole text a decimal number.
bool ReadLong(const std::string &text, int &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -2147483647L || v > 2147483647L)
        return false;
    value = static_cast<int>(v);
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

void ReadSettingsText(const std::string &text, StoredSettings &settings)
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
            else if (key == "DEFAULT_MODULE_ADDRESS")
                settings.hasAddress =
                    ReadLong(value, settings.moduleAddress) || settings.hasAddress;
            else if (key == "DEFAULT_MUX_OUT")
                ReadLong(value, settings.muxOut);
        }
    }
}

StoredSettings LoadStoredSettings()
{
    StoredSettings settings;
    for (const std::string &path : SettingsFiles()) {
        std::string bytes;
        if (q4729core::ReadCommandBytes(path, bytes))
            ReadSettingsText(bytes, settings);
    }
    return settings;
}

} // namespace q4729ctl
