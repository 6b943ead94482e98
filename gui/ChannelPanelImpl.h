#ifndef CHANNELPANELIMPL_H
#define CHANNELPANELIMPL_H

#include "ChannelPanel.h"

#include <Q4729SDK.h>
#include <q4729core/ChannelEdit.h>

#include <wx/colour.h>

#include <array>

class ChannelRowHost;

// One working row of the channel editor: tracks the operator's changes,
// writes exactly the changed parameters with read-back verification, and
// reads its channel back. The changes and the write plan are a channel edit
// of the control core; the exchanges run through the host's module session.
class ChannelPanelImpl : public ChannelPanel
{
public:
    // `valueFieldHeight`: ValueFieldHeight() of a row built before, or -1
    // for a row that measures its own.
    ChannelPanelImpl(wxWindow *parent, ChannelRowHost *host, int valueFieldHeight = -1);

    virtual void SetChannel(int channel);
    void SetConnected(bool connected);
    void SetModified(bool modified);
    void ShowColumnLabels(bool show);
    void SetBoardType(int boardType);
    // Shows the module's values; the row counts as read from then on.
    void ShowStatus(const Q4729_channel_status &status, bool force);
    bool ReadFromBoard(bool force, bool reselect);

    // A setting whose module value differs from the setup the window
    // compared the module with: the field is outlined (DIFFERENCE_MARK) and
    // its tool tip tells the setup's value. The mark goes when the field is
    // edited, when the row is read back holding the setup's value, when the
    // row's variant changes, or with ClearDifferenceMarks (a new compare).
    void MarkDifference(q4729core::Param param, int setupValue, int moduleValue,
                        const wxString &setupName);
    void ClearDifferenceMarks();
    bool HasDifferenceMark(q4729core::Param param) const { return m_marks[param].on; }
    // The value field of a setting (a spin control or a choice).
    wxWindow *Field(q4729core::Param param) const;
    // The outline's colour: reads on light and dark themes alike.
    static const wxColour DIFFERENCE_MARK;

    // A row whose values the module did not report since they may have
    // changed (a read-back that ended before it, a lost link): its value
    // fields show disabled until the row is read again (ShowStatus).
    void SetUnread(bool unread);
    bool IsUnread() const { return m_unread; }

    // Gives the keyboard focus to the row's first control that takes it
    // (its last, for `last`), as Tab or Shift+Tab coming into the row does.
    void FocusFromKeyboard(bool last);

    int GetChannel() const { return m_channel; }
    // The height the toolkit gives the row's spin controls.
    int ValueFieldHeight() const { return m_cfthSpin->GetSize().y; }
    bool IsModified() const { return m_edit.IsModified(); }

protected:
    void OnCFThChanged(wxSpinEvent &event) override;
    void OnCFWdtChanged(wxSpinEvent &event) override;
    void OnPZChanged(wxSpinEvent &event) override;
    void OnFGChanged(wxSpinEvent &event) override;
    void OnSHChanged(wxSpinEvent &event) override;
    void OnCGChanged(wxSpinEvent &event) override;
    void OnCGTChanged(wxSpinEvent &event) override;
    void OnInPolarityChanged(wxCommandEvent &event) override;
    void OnOutputChanged(wxCommandEvent &event) override;
    void OnWrite(wxCommandEvent &event) override;
    void OnRead(wxCommandEvent &event) override;

    // Writes the changed parameters in the module's order with read-back
    // checks. False when a command failed: the write stopped there (a
    // read-back that differs is reported and the write goes on).
    bool WriteToBoard();
    // Return in one of the row's own value fields: writes this row, with
    // that field's value counted as changed. Never another row's write.
    void OnFieldEnter(wxCommandEvent &event);
    // What a failed write's box and log line add after the message.
    virtual wxString FailedWriteNote() const { return wxString(); }

    void UpdateButtons();
    void KeepWholeRowWidth();
    // Size requests of the row's controls end at the row.
    void KeepRelayoutInRow();
    // The output column's label reads the term of the variant last set
    // (when the row has its labels).
    void NameOutputColumn();
    void MarkModified(q4729core::Param param);
    // The seven value fields, in row order.
    std::array<wxSpinCtrl *, q4729core::PARAM_INPUT_POLARITY> Spins() const;
    // Every control's value in row order (choices: the selected item).
    q4729core::ChannelValues ControlValues() const;

    int m_channel;
    ChannelRowHost *m_host;
    q4729core::ChannelEdit m_edit;
    bool m_connected;
    int m_boardType;
    void ClearDifferenceMark(q4729core::Param param);
    void ShowDifferenceTip(q4729core::Param param, int moduleValue);
    // A setting's value as the row shows it: a number, or its choice item.
    wxString ValueText(q4729core::Param param, int value) const;
    void OnPaintMarks(wxPaintEvent &event);
    // The rectangle the outline of a field takes, in the row's pixels.
    wxRect MarkRect(q4729core::Param param) const;

    int m_namedBoardType; // last known variant set; -1: none (the layout's label)
    bool m_unread;        // the value fields show old values: disabled
    struct DifferenceMark {
        bool on = false;
        int setupValue = 0;
        wxString setupName;
        wxString toolTip; // the field's own tool tip, back when the mark goes
    };
    std::array<DifferenceMark, q4729core::PARAM_COUNT> m_marks;
    bool m_paintsMarks; // the row's paint handler is bound (once a mark was set)
};

#endif // CHANNELPANELIMPL_H
