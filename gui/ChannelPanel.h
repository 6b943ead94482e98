#ifndef CHANNELPANEL_H
#define CHANNELPANEL_H

#include <q4729core/Parameters.h>

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

// Layout of one row of the channel editor: caption, seven spin controls, two
// choices, "Write" and "Read", each value control under a bold column label.
// Only builds the controls and connects eleven events to virtual handlers
// that Skip; behaviour lives in ChannelPanelImpl.
//
// Only one row of the window shows its column labels, so the labels are
// built when a row first needs them (CreateColumnLabels); until then the
// nine label members are null.
class ChannelPanel : public wxPanel
{
public:
    enum
    {
        idCFTh = 1018,
        idCFWdt = 1019,
        idPZ = 1020,
        idFG = 1021,
        idSH = 1022,
        idCG = 1023,
        idCGT = 1024,
        idWrite = 1025,
        idRead = 1026,
    };

    // `valueFieldHeight`: the spin controls' height when it is known (every
    // row's are alike, so a window of many rows measures one); -1: the
    // toolkit measures each.
    ChannelPanel(wxWindow *parent, wxWindowID id = wxID_ANY,
                 const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(819, -1),
                 long style = wxTAB_TRAVERSAL, int valueFieldHeight = -1);
    ~ChannelPanel() override;

protected:
    // Builds the nine column labels above their controls, shown; false
    // (and nothing done) if they exist already.
    bool CreateColumnLabels();
    // The two items (0, 1) of a two-state setting's choice on a variant, as
    // the parameter table names them.
    static wxArrayString ChoiceItems(int boardType, q4729core::Param param);

    wxStaticText *m_channelLabel;
    wxStaticText *m_cfthLabel;
    wxSpinCtrl *m_cfthSpin;
    wxStaticText *m_cfwdtLabel;
    wxSpinCtrl *m_cfwdtSpin;
    wxStaticText *m_pzLabel;
    wxSpinCtrl *m_pzSpin;
    wxStaticText *m_fgLabel;
    wxSpinCtrl *m_fgSpin;
    wxStaticText *m_shLabel;
    wxSpinCtrl *m_shSpin;
    wxStaticText *m_cgLabel;
    wxSpinCtrl *m_cgSpin;
    wxStaticText *m_cgtLabel;
    wxSpinCtrl *m_cgtSpin;
    wxStaticText *m_inLabel;
    wxChoice *m_inPolarityChoice;
    wxStaticText *m_outLabel;
    wxChoice *m_outputChoice;
    wxButton *m_writeButton;
    wxButton *m_readButton;

    virtual void OnCFThChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnCFWdtChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnPZChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnFGChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnSHChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnCGChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnCGTChanged(wxSpinEvent &event) { event.Skip(); }
    virtual void OnInPolarityChanged(wxCommandEvent &event) { event.Skip(); }
    virtual void OnOutputChanged(wxCommandEvent &event) { event.Skip(); }
    virtual void OnWrite(wxCommandEvent &event) { event.Skip(); }
    virtual void OnRead(wxCommandEvent &event) { event.Skip(); }
};

#endif // CHANNELPANEL_H
