// The modules on one line: which of them hears, echoes and answers a byte.

#include "q4729sim/Simulator.h"

#include <algorithm>
#include <stdexcept>

namespace q4729sim {

namespace {

// The module address an "M" line selects ("M3", "m03"), or -1 for any
// other line (an address out of range is no selection: it is answered
// "Error" by the module selected until then).
int selectedBy(const std::string &line)
{
    if (line.size() < 2 || line.size() > 4 || (line[0] != 'M' && line[0] != 'm'))
        return -1;
    int value = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        value = value * 10 + (line[i] - '0');
    }
    return value <= 16 ? value : -1;
}

// Longer lines are no "M" line; the pending copy need not grow beyond this.
constexpr std::size_t kPendingMax = 8;

} // namespace

Line::Line(Variant variant, std::vector<ModuleOnLine> modules)
{
    if (modules.empty()) {
        m_modules.emplace_back(variant);
        return;
    }
    for (const ModuleOnLine &m : modules) {
        if (m.address < 0 || m.address > 16)
            throw std::out_of_range("q4729sim: module address outside 0..16");
        if (std::find(m_addresses.begin(), m_addresses.end(), m.address) != m_addresses.end())
            throw std::invalid_argument("q4729sim: two modules with one address");
        m_modules.emplace_back(m.variant);
        m_addresses.push_back(m.address);
    }
    m_selectedAddress = m_addresses.front();
}

Module *Line::module(int address)
{
    if (!shared())
        return &m_modules.front();
    for (std::size_t i = 0; i < m_addresses.size(); ++i)
        if (m_addresses[i] == address)
            return &m_modules[i];
    return nullptr;
}

const Module *Line::module(int address) const
{
    return const_cast<Line *>(this)->module(address);
}

Module *Line::selected() { return module(m_selectedAddress); }

const Module *Line::selected() const { return module(m_selectedAddress); }

void Line::setVariant(Variant variant)
{
    for (Module &m : m_modules)
        m.setVariant(variant);
}

void Line::resetLine()
{
    m_pending.clear();
    for (Module &m : m_modules)
        m.resetLine();
}

void Line::powerCycle()
{
    m_pending.clear();
    for (Module &m : m_modules)
        m.powerCycle();
}

std::string Line::receive(char byte, const Faults &faults)
{
    return reply(byte, faults).bytes();
}

Reply Line::reply(char byte, const Faults &faults)
{
    Module *current = selected();
    if (!shared())
        return current->reply(byte, faults);

    if (byte != '\r') {
        if (!(byte == '\n' && m_pending.empty()) && m_pending.size() < kPendingMax)
            m_pending += byte;
        else if (m_pending.size() >= kPendingMax)
            m_pending.assign(kPendingMax, '\0'); // too long for an "M" line
        return current != nullptr ? current->reply(byte, faults) : Reply();
    }

    const int address = selectedBy(m_pending);
    const std::string line = m_pending;
    m_pending.clear();
    if (address < 0 || module(address) == current)
        return current != nullptr ? current->reply(byte, faults) : Reply();

    // Another module is selected: the one selected until now echoes the CR
    // and forgets the line; the newly selected one carries it out and
    // answers (without a second echo).
    Reply out;
    if (current != nullptr) {
        current->resetLine();
        if (faults.echoes())
            out.echo = byte;
    }
    m_selectedAddress = address;
    Module *next = selected();
    if (next != nullptr) {
        Faults quiet = faults;
        quiet.noEcho = true;
        next->resetLine();
        for (char c : line)
            next->receive(c, quiet);
        out.answer = next->reply(byte, quiet).answer;
    }
    return out;
}

} // namespace q4729sim
