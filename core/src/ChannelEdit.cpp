/*
 * Remembers which settings of a channel were edited and turns those marks, with the control
 * values, into the list of writes, in the order of Param. Mark raises the modified flag along with
 * the setting's mark; SetModified(false) drops both, while SetModified(true) marks nothing, so
 * Plan can be empty although the edit counts as modified. The last two functions word the reports
 * of a write that failed or read back differently.
 */
#include "q4729core/ChannelEdit.h"

#include <string>

namespace q4729core {

ChannelEdit::ChannelEdit() : m_modified(false) { m_marked.fill(false); }

void ChannelEdit::Mark(Param param)
{
    m_marked[param] = true;
    m_modified = true;
}

void ChannelEdit::SetModified(bool modified)
{
    m_modified = modified;
    if (!modified)
        m_marked.fill(false);
}

int StepValue(Param param, int controlValue)
{
    // Only 1 switches a flag on: a control value of 2 gives 0. Other settings keep their low 8
    // bits.
    if (param == PARAM_INPUT_POLARITY || param == PARAM_OUTPUT)
        return controlValue == 1 ? 1 : 0;
    return static_cast<uint8_t>(controlValue);
}

std::vector<WriteStep> ChannelEdit::Plan(int boardType, const ChannelValues &values) const
{
    std::vector<WriteStep> plan;
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const Param param = static_cast<Param>(i);
        if (!m_marked[i])
            continue;
        // What this setting means depends on the variant, and ParamTable answers for an unknown
        // type with the second variant's table, so the step is left out.
        if (param == PARAM_OUTPUT && !IsKnownBoard(boardType))
            continue;
        plan.push_back(WriteStep{param, StepValue(param, values[i])});
    }
    return plan;
}

std::string FailedText(int boardType, Param param, int value, Translate translate)
{
    return Tr(translate, Info(boardType, param).failedText) + std::to_string(value);
}

std::string MismatchText(int boardType, Param param, int value, int readBack,
                         Translate translate)
{
    return Tr(translate, Info(boardType, param).mismatchText) + Tr(translate, "written: ") +
           std::to_string(value) + Tr(translate, " read: ") + std::to_string(readBack);
}

} // namespace q4729core
