/*
 * Converts between bytes and UTF-32 text and prepares text for one-line messages. DecodeText picks
 * the encoding from a byte order mark, otherwise tries strict UTF-8 and falls back to Latin-1. In
 * the other direction EncodeCommandLine gives one byte per character for the module, while ToUtf8
 * and Latin1ToUtf8 serve output. EscapeBytes spells out control bytes, and OneLine applies it to
 * the parts of UTF-8 text that could break or disturb a line. The functions keep no state between
 * calls.
 */
#include "q4729core/Text.h"

namespace q4729core {

namespace {

bool IsToolkitSpace(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\f' || c == U'\v';
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool DecodeUtf8(const std::string &bytes, std::size_t from, std::u32string &text)
{
    text.clear();
    std::size_t i = from;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        int more;
        char32_t code;
        if (c < 0x80) {
            text.push_back(c);
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            // Leads C0 and C1 are left out above because they could only start an overlong form.
            more = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + more is the index of the last byte of the sequence, so a sequence cut off by the end
        // of the input is refused before it is read.
        if (i + more >= bytes.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xc0) != 0x80)
                return false;
            // E2 82 AC: the lead gives 2, then 0x82, then 0x20AC, the euro sign.
            code = (code << 6) | (t & 0x3f);
        }
        // The lead byte alone does not settle these: E0 and F0 can start overlong forms, ED can
        // lead to a surrogate, and F4 can pass U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10ffff ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        text.push_back(code);
        i += more + 1;
    }
    return true;
}

bool DecodeUtf16(const std::string &bytes, std::size_t from, bool bigEndian, std::u32string &text)
{
    text.clear();
    // The callers have matched a two-byte mark, so from is never past the end. An odd remainder
    // means half a unit.
    if ((bytes.size() - from) % 2 != 0)
        return false;
    auto unit = [&](std::size_t at) -> char32_t {
        const unsigned char a = static_cast<unsigned char>(bytes[at]);
        const unsigned char b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = from; i < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xd800 && u <= 0xdbff) {
            // The low surrogate takes bytes i + 2 and i + 3, so both must exist before unit reads
            // them.
            if (i + 3 >= bytes.size())
                return false;
            const char32_t low = unit(i + 2);
            if (low < 0xdc00 || low > 0xdfff)
                return false;
            // D83D DE00: 0x10000 + 0xF400 + 0x200 = 0x1F600.
            text.push_back(0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
            i += 2;
        } else if (u >= 0xdc00 && u <= 0xdfff) {
            return false;
        } else {
            text.push_back(u);
        }
    }
    return true;
}

bool StartsWith(const std::string &bytes, const char *prefix, std::size_t length)
{
    return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

} // namespace

std::string CommandBytes(int boardType, int index, int value)
{
    const board_command *table = q4729::command_table(boardType);
    char line[Q4729_COMMAND_TEXT_SIZE];
    std::size_t length = 0;
    // The null and range tests stand before table[index] is formed. An unknown board, a bad index
    // and a value that cannot be formatted all give the same empty string.
    if (!table || index < 0 || index >= Q4729_COMMAND_COUNT ||
        !q4729::format_command(table[index], value, line, sizeof line, &length))
        return std::string();
    return std::string(line, length);
}

bool EncodeCommandLine(const std::u32string &line, std::string &bytes)
{
    bytes.clear();
    if (line.size() > MAX_COMMAND_LINE)
        return false;
    for (char32_t c : line) {
        if (c > 0xff) {
            // Characters before the bad one are already in bytes; clearing them keeps a failed
            // call from leaving half a command.
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    bytes.push_back('\r');
    return true;
}

bool DecodeText(const std::string &bytes, std::u32string &text)
{
    // A mark is binding: if the rest does not decode, the result is false, with no fallback. Text
    // without a mark is always accepted, at worst as Latin-1.
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3))
        return DecodeUtf8(bytes, 3, text);
    if (StartsWith(bytes, "\xFF\xFE", 2))
        return DecodeUtf16(bytes, 2, false, text);
    if (StartsWith(bytes, "\xFE\xFF", 2))
        return DecodeUtf16(bytes, 2, true, text);
    if (DecodeUtf8(bytes, 0, text))
        return true;
    text.clear();
    // Latin-1 bytes equal their code points. The cast keeps 0xE9 at U+00E9 where char is signed,
    // instead of extending the sign.
    for (char c : bytes)
        text.push_back(static_cast<unsigned char>(c));
    return true;
}

std::string ToUtf8(const std::u32string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9: 0xC0 | 3 gives C3, then 0x80 | 0x29 gives A9.
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

std::string Latin1ToUtf8(const std::string &bytes)
{
    std::u32string text;
    text.reserve(bytes.size());
    for (char c : bytes)
        text.push_back(static_cast<unsigned char>(c));
    return ToUtf8(text);
}

std::u32string TrimLeft(const std::u32string &text)
{
    std::size_t start = 0;
    while (start < text.size() && IsToolkitSpace(text[start]))
        ++start;
    return text.substr(start);
}

std::u32string TrimBoth(const std::u32string &text)
{
    std::u32string out = TrimLeft(text);
    while (!out.empty() && IsToolkitSpace(out.back()))
        out.pop_back();
    return out;
}

std::string QuotedLine(const std::u32string &line)
{
    // The limit counts characters, and the cut is made before encoding, so no UTF-8 sequence is
    // split.
    if (line.size() <= MAX_QUOTED_LINE)
        return ToUtf8(line);
    return ToUtf8(line.substr(0, MAX_QUOTED_LINE)) + "...";
}

std::string EscapeBytes(const char *bytes, std::size_t count)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        // Doubled so that output stays unambiguous: a carriage return shows as \r, while a
        // backslash followed by r shows as \\r.
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(static_cast<char>(c));
            } else {
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0f]);
            }
        }
    }
    return out;
}

std::string OneLine(const std::string &utf8)
{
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
        // For a C1 control c is now its second byte and the C2 lead is dropped, so U+0085 shows as
        // \x85. From U+00A0 on, both bytes pass through unchanged.
        out += EscapeBytes(&c, 1);
    }
    return out;
}

} // namespace q4729core
