// One channel's pending changes, as a row of the channel editor tracks
// them: which settings the operator changed since the last write, and the
// ordered plan of commands a write sends.
#ifndef Q4729CORE_CHANNELEDIT_H
#define Q4729CORE_CHANNELEDIT_H

#include "q4729core/Parameters.h"

#include <array>
#include <vector>

namespace q4729core {

// One command of a write: the setting and the value it sends (a spin value
// cut to 8 bits, a flag as 0/1).
struct WriteStep {
    Param param;
    int value;
};

// Control values of a row, in row order (flags: 1 = item 1 selected).
typedef std::array<int, PARAM_COUNT> ChannelValues;

class ChannelEdit
{
public:
    ChannelEdit();

    // An operator change of one setting: marks it and the channel modified.
    // Changing a value and changing it back still counts.
    void Mark(Param param);
    // false clears every mark; true only sets the modified state.
    void SetModified(bool modified);
    bool IsModified() const { return m_modified; }
    bool IsMarked(Param param) const { return m_marked[param]; }

    // Whether a read may put the module's value into this setting's control:
    // always when forced, else only where nothing is pending.
    bool MayShow(Param param, bool force) const { return force || !m_marked[param]; }

    // The marked settings in row order with their values. The last setting
    // (output polarity / stretcher) only for a known board variant.
    std::vector<WriteStep> Plan(int boardType, const ChannelValues &values) const;

private:
    std::array<bool, PARAM_COUNT> m_marked;
    bool m_modified;
};

// A value as a write step sends it.
int StepValue(Param param, int controlValue);

// The report texts of a write step, as the rows show them.
// "<failedText><value>"
std::string FailedText(int boardType, Param param, int value, Translate translate = nullptr);
// "<mismatchText>written: <value> read: <readBack>"
std::string MismatchText(int boardType, Param param, int value, int readBack,
                         Translate translate = nullptr);

} // namespace q4729core

#endif
