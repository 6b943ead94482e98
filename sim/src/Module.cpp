// The module model: the command interpreter of one Q4729 board, with no I/O.
// Every received byte is echoed; a carriage return ends the command line,
// which is then carried out and answered.

#include "q4729sim/Simulator.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace q4729sim {

namespace {

// Longest command line the module keeps, carriage return not counted.
// Anything longer is thrown away and answered with "Error" at its CR.
constexpr std::size_t kMaxLine = 255;

constexpr const char *kError = "Error";
constexpr const char *kGarbage = "?#~@&%!* garbage *!%&@~#?";

// Every module's noise starts from this seed, so a run repeats.
constexpr std::uint64_t kNoiseSeed = 0x51472900C0FFEEull;

// The next number of a splitmix64 sequence: small, fast and the same on
// every platform.
std::uint64_t nextRandom(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value range as the board's command table has it.
struct Range {
    int min;
    int max;
};

bool isChannelLetter(char letter, Variant variant)
{
    switch (letter) {
    case 'N': case 'C': case 'W': case 'P': case 'g': case 'G':
    case 'S': case 'T': case 'I':
        return true;
    case 'O':
        return variant == Variant::A;
    case 'E':
        return variant == Variant::B;
    default:
        return false;
    }
}

Range rangeOf(char letter, Variant variant)
{
    switch (letter) {
    case 'M': case 'm': return {0, 16};
    case 'N': return {0, 15};
    case 'C': case 'W': case 'P': return {0, 255};
    case 'g': return {0, variant == Variant::A ? 191 : 127};
    case 'G': case 'S': case 'T': return {0, 3};
    case 'I': case 'O': case 'E': return {0, 1};
    case 'X': case 'x': return {1, 1};
    default: return {1, 0}; // empty: nothing is accepted
    }
}

// The field of a channel that a setting command writes; null for the others.
int *fieldOf(Channel &ch, char letter)
{
    switch (letter) {
    case 'C': return &ch.cfdThreshold;
    case 'W': return &ch.cfdWidth;
    case 'P': return &ch.poleZero;
    case 'g': return &ch.fineGain;
    case 'G': return &ch.coarseGain;
    case 'S': return &ch.shapingTime;
    case 'T': return &ch.gainOfTiming;
    case 'I': return &ch.inputNegative;
    case 'O': case 'E': return &ch.outputFlag;
    default: return nullptr;
    }
}

// Reads the decimal value of a command line ("C120" -> 120). Only digits
// may follow the letter; leading zeros are allowed. Fails on no digits,
// a sign, blanks or any other character, and on values beyond 9 digits.
bool parseValue(const std::string &line, int &value)
{
    if (line.size() < 2 || line.size() > 10)
        return false;
    long v = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = static_cast<int>(v);
    return true;
}

// Wraps a value into [0, span) so that an offset report stays a well-formed
// status line ("SH=%1d" keeps one digit).
int wrap(int value, int span)
{
    int r = value % span;
    return r < 0 ? r + span : r;
}

std::string formatStatus(Variant variant, int index, const Channel &c)
{
    char buf[160];
    if (variant == Variant::A) {
        std::snprintf(buf, sizeof buf,
                      "CH%2d CFth=%3d CFWdt=%3d P/Z=%3d FG=%3d SH=%1d CG=%1d CGT=%1d %cIn Out%c",
                      index, c.cfdThreshold, c.cfdWidth, c.poleZero, c.fineGain,
                      c.shapingTime, c.coarseGain, c.gainOfTiming,
                      c.inputNegative ? 'N' : 'P', c.outputFlag ? 'N' : 'P');
    } else {
        std::snprintf(buf, sizeof buf,
                      "CH%2d CFth=%3d CFWdt=%3d P/Z=%3d FG=%3d SH=%1d CG=%1d CGT=%1d %cIn STR%s",
                      index, c.cfdThreshold, c.cfdWidth, c.poleZero, c.fineGain,
                      c.shapingTime, c.coarseGain, c.gainOfTiming,
                      c.inputNegative ? 'N' : 'P', c.outputFlag ? "en" : "dis");
    }
    return buf;
}

void checkIndex(int index)
{
    if (index < 0 || index > 15)
        throw std::out_of_range("q4729sim: channel index outside 0..15");
}

} // namespace

Module::Module(Variant variant) : m_variant(variant), m_noiseState(kNoiseSeed) {}

Variant Module::variant() const { return m_variant; }

void Module::setVariant(Variant variant)
{
    m_variant = variant;
}

Channel Module::channel(int index) const
{
    checkIndex(index);
    return m_channels[index];
}

void Module::setChannel(int index, const Channel &channel)
{
    checkIndex(index);
    m_channels[index] = channel;
}

int Module::moduleAddress() const { return m_moduleAddress; }

int Module::selectedChannel() const { return m_selected; }

std::string Module::statusLine(int index) const
{
    checkIndex(index);
    return formatStatus(m_variant, index, m_channels[index]);
}

void Module::resetLine()
{
    m_line.clear();
    m_overlong = false;
}

void Module::powerCycle()
{
    for (Channel &c : m_channels)
        c = Channel();
    m_selected = 0;
    m_pendingMismatch = 0;
    resetLine();
}

std::string Module::receive(char byte, const Faults &faults)
{
    return reply(byte, faults).bytes();
}

Reply Module::reply(char byte, const Faults &faults)
{
    Reply r;
    if (faults.echoes())
        r.echo = byte;

    if (byte != '\r') {
        // A line feed right at the start of a line is what a terminal sends
        // after its CR: it is echoed and otherwise ignored.
        if (byte == '\n' && m_line.empty() && !m_overlong)
            return r;
        if (m_line.size() < kMaxLine)
            m_line += byte;
        else
            m_overlong = true;
        return r;
    }

    const std::string line = m_line;
    const bool overlong = m_overlong;
    resetLine();

    std::string text = overlong ? std::string(kError) : execute(line, faults);
    if (faults.silent)
        return r;
    if (faults.noise) {
        r.answer = noise(line + '\r');
        return r;
    }

    std::string answer;
    if (!faults.noLineFeed)
        answer += '\n';
    answer += text;
    answer += "\r\n";

    if (faults.nulBytes) {
        // A NUL first, then one after every seventh character.
        std::string scattered(1, '\0');
        for (std::size_t i = 0; i < answer.size(); ++i) {
            scattered += answer[i];
            if (i % 7 == 6)
                scattered += '\0';
        }
        answer.swap(scattered);
    }
    r.answer = std::move(answer);
    return r;
}

std::string Module::noise(const std::string &echo)
{
    // 20 to 200 bytes of 7-bit ASCII, printable and control bytes alike.
    const std::size_t length = 20 + nextRandom(m_noiseState) % 181;
    std::string bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        bytes += static_cast<char>(nextRandom(m_noiseState) % 128);
        // Where the echo would end here, the byte is changed: the echo
        // appears nowhere in the noise.
        if (bytes.size() >= echo.size() &&
            bytes.compare(bytes.size() - echo.size(), echo.size(), echo) == 0)
            bytes.back() = static_cast<char>((bytes.back() + 1) % 128);
    }
    return bytes;
}

std::string Module::execute(const std::string &line, const Faults &faults)
{
    m_pendingMismatch = 0;
    if (faults.errorAnswers || line.empty())
        return kError;

    const char letter = line[0];
    int value = 0;
    const Range range = rangeOf(letter, m_variant);
    if (!parseValue(line, value) || value < range.min || value > range.max)
        return kError;

    if (letter == 'M' || letter == 'm') {
        m_moduleAddress = value;
        char buf[32];
        std::snprintf(buf, sizeof buf, "Module=%d", value);
        return buf;
    }
    if (letter == 'X' || letter == 'x') {
        for (int i = 1; i < 16; ++i)
            m_channels[i] = m_channels[0];
        return "CH0 copied to CH1..CH15";
    }
    if (!isChannelLetter(letter, m_variant))
        return kError;

    if (letter == 'N') {
        if (value == faults.failChannelSelect)
            return kError;
        m_selected = value;
    } else {
        *fieldOf(m_channels[m_selected], letter) = value;
        m_pendingMismatch = faults.mismatchOffset != 0 ? letter : 0;
    }

    if (faults.statusLine)
        return *faults.statusLine;
    if (faults.garbage)
        return kGarbage;

    Channel shown = m_channels[m_selected];
    if (m_pendingMismatch) {
        int *field = fieldOf(shown, m_pendingMismatch);
        const Range r = rangeOf(static_cast<char>(m_pendingMismatch), m_variant);
        *field = wrap(*field + faults.mismatchOffset, r.max + 1);
        m_pendingMismatch = 0;
    }
    return formatStatus(m_variant, m_selected, shown);
}

} // namespace q4729sim
