// The yardstick for the window's own start-up, memory and idle cost: a plain
// wx frame with what the main window is made of at its simplest (a menu, a
// tool bar of six tools, a notebook and a rich-text log), nothing else.
// bench_window.py starts it and Q4729Demo side by side; under Wine,
// bench/win/bench_wine.py does, with the build for Windows, whose toolkit
// has no rich-text control: there the log is the system's multi-line text
// control.
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#if wxUSE_RICHTEXT
#include <wx/richtext/richtextctrl.h>
#else
#include <wx/textctrl.h>
#endif
#include <wx/sizer.h>
#include <wx/toolbar.h>

class ReferenceFrame : public wxFrame
{
public:
    ReferenceFrame() : wxFrame(nullptr, wxID_ANY, wxT("q4729 reference frame"), wxDefaultPosition,
                               wxSize(960, 700))
    {
        wxMenuBar *menus = new wxMenuBar;
        wxMenu *file = new wxMenu;
        file->Append(wxID_EXIT, wxT("&Quit\tCtrl+Q"));
        menus->Append(file, wxT("&File"));
        SetMenuBar(menus);

        wxToolBar *tools = CreateToolBar(wxTB_HORIZONTAL | wxTB_TEXT);
        const wxArtID art[] = {wxART_QUIT, wxART_EXECUTABLE_FILE, wxART_GO_FORWARD,
                               wxART_GO_DOWN, wxART_HELP_SETTINGS, wxART_INFORMATION};
        for (int i = 0; i < 6; ++i)
            tools->AddTool(wxID_HIGHEST + i, wxString::Format(wxT("Tool %d"), i),
                           wxArtProvider::GetBitmap(art[i], wxART_TOOLBAR, wxSize(32, 32)));
        tools->Realize();

        wxNotebook *notebook = new wxNotebook(this, wxID_ANY);
        wxPanel *page = new wxPanel(notebook);
#if wxUSE_RICHTEXT
        wxRichTextCtrl *log = new wxRichTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                                 wxDefaultSize, wxRE_READONLY);
#else
        wxTextCtrl *log = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                         wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
#endif
        wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(log, 1, wxEXPAND);
        page->SetSizer(sizer);
        notebook->AddPage(page, wxT("Logger"));
        log->WriteText(wxT("Application started\n"));
        CreateStatusBar(4);
    }
};

class ReferenceApp : public wxApp
{
public:
    bool OnInit() override
    {
        (new ReferenceFrame)->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(ReferenceApp);
