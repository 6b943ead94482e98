#ifndef CHANNELPANELIMPL_H
#define CHANNELPANELIMPL_H

#include "ChannelPanel.h"

#include <Q4729SDK.h>

class Q4729DemoFrame;

// One working row of the channel editor: tracks the operator's changes,
// writes exactly the changed parameters with read-back verification, and
// reads its channel back.
class ChannelPanelImpl : public ChannelPanel
{
public:
    ChannelPanelImpl(wxWindow *parent, Q4729DemoFrame *frame);

    virtual void SetChannel(int channel);
    void SetConnected(bool connected);
    void SetModified(bool modified);
    void ShowColumnLabels(bool show);
    void SetBoardType(int boardType);
    void ShowStatus(const Q4729_channel_status &status, bool force);
    bool ReadFromBoard(bool force, bool reselect);

    int GetChannel() const { return m_channel; }
    bool IsModified() const { return m_modified; }

protected:
    // Parameters in write order; index into m_paramModified.
    enum Param
    {
        PARAM_CFD_THRESHOLD,
        PARAM_CFD_WIDTH,
        PARAM_POLE_ZERO,
        PARAM_FINE_GAIN,
        PARAM_SHAPING_TIME,
        PARAM_COARSE_GAIN,
        PARAM_COARSE_GAIN_TIMING,
        PARAM_INPUT_POLARITY,
        PARAM_OUTPUT,
        PARAM_COUNT
    };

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

    void Log(const wxString &text, int kind);
    void ClearModifiedFlags();

    // Helpers of the write and read.
    void UpdateButtons();
    void KeepWholeRowWidth();
    void MarkModified(int param);
    // Logs the device's last answer as a module answer (empty when none).
    void LogDeviceAnswer();
    // Modal error box parented to this row; the caller logs the text.
    void ReportError(const wxString &message);
    // A command of the write failed: box, log line, the device's answer.
    void ReportFailedWrite(const wxString &message);
    // After one parameter command: reports and logs a failed command
    // (returns false: the write stops) or a read-back that differs from the
    // value sent (returns true: the write goes on).
    bool CheckWriteStep(int ok, const wxString &failedText, const wxString &mismatchText,
                        int value, int readBack);

    int m_channel;
    Q4729_device *m_device;
    bool m_paramModified[PARAM_COUNT];
    bool m_connected;
    bool m_modified;
    Q4729DemoFrame *m_frame;
    int m_boardType;
};

#endif // CHANNELPANELIMPL_H
