// Command lines as text and as bytes on the line: the encoding the module
// counts in (one byte per character, ISO 8859-1), the answer time-out rule,
// trimming, and the escaped form of raw bytes for a wire trace.
//
// Text handed to the sinks and returned for display is UTF-8; a line is held
// as code points (std::u32string) until it is encoded for the module.
#ifndef Q4729CORE_TEXT_H
#define Q4729CORE_TEXT_H

#include "q4729/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace q4729core {

// A command line holds at most this many characters (bytes on the line)
// before its carriage return.
const std::size_t MAX_COMMAND_LINE = q4729::max_command_line;
// Longest piece of a refused line quoted in its report.
const std::size_t MAX_QUOTED_LINE = 1024;
// A channel command's answer time-out (the module address and the export
// answer late: q4729::module_timeout_ms).
const int32_t CHANNEL_TIMEOUT_MS = q4729::channel_timeout_ms;

// The time-out of a typed or downloaded line by its first letter: M, X, m,
// x wait q4729::module_timeout_ms, everything else (the empty line too)
// CHANNEL_TIMEOUT_MS.
inline int32_t AnswerTimeout(const std::u32string &line)
{
    return q4729::line_timeout_ms(line.empty() ? U'\0' : line[0]);
}

// The bytes of a command of the variant's table ("M3\r" for CMD_MODULE, 3),
// framed as the library frames it; empty for a value the table refuses.
std::string CommandBytes(int boardType, int index, int value);

// The bytes that go out for a command line: one byte per character, then a
// carriage return. Fails (bytes empty) for a line over MAX_COMMAND_LINE
// characters or with a character beyond U+00FF.
bool EncodeCommandLine(const std::u32string &line, std::string &bytes);

// Text of a file or an argument: a byte-order mark (UTF-8, UTF-16 LE/BE)
// decides, else UTF-8 when the bytes are valid UTF-8, else ISO 8859-1.
// Returns false only for text behind a byte-order mark that does not decode.
bool DecodeText(const std::string &bytes, std::u32string &text);
inline std::u32string DecodeText(const std::string &bytes)
{
    std::u32string text;
    DecodeText(bytes, text);
    return text;
}

std::string ToUtf8(const std::u32string &text);
// Every byte as the character of that code (ISO 8859-1), in UTF-8: how the
// module's answers are shown.
std::string Latin1ToUtf8(const std::string &bytes);

// Whitespace as the toolkit's Trim takes it: blank, tab, CR, LF, FF, VT.
std::u32string TrimLeft(const std::u32string &text);
std::u32string TrimBoth(const std::u32string &text);

// A refused line as its report quotes it: cut to MAX_QUOTED_LINE
// characters, "..." after a cut.
std::string QuotedLine(const std::u32string &line);

// Raw bytes for a trace line: printable ASCII as it is, backslash doubled,
// \r \n \0 \t and \xHH for every other byte.
std::string EscapeBytes(const char *bytes, std::size_t count);

// UTF-8 text for one line of a terminal, a log or a status: control
// characters (C0, DEL, C1) escaped as EscapeBytes escapes them, a backslash
// doubled, every other character (letters beyond ASCII too) as it is.
std::string OneLine(const std::string &utf8);

} // namespace q4729core

#endif
