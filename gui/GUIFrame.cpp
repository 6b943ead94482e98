/*
 * Builds the widget tree of the main window and ties its events to virtual handlers. The
 * constructor makes menus, tool bar and status bar first, then a splitter with two notebook pages
 * above and the log below; in each pane the children are made, put into sizers and laid out before
 * the pane goes into the splitter. Events are connected at the end, once the controls they hang on
 * exist, except for the splitter's idle event, and the destructor disconnects the same list. No
 * board is touched here: the handlers pass events on until a derived class overrides them.
 */
#include "GUIFrame.h"

#include <q4729core/Parameters.h>

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/imaglist.h>

namespace
{
// A tool bar picture from "images/". Whether it could be read is not
// checked: a missing file leaves its tool without a picture.
wxBitmap LoadToolBitmap(const wxString &path)
{
    // The path is relative, so it is looked up from the process's working directory, not from the
    // program's own folder. The picture type is worked out from the file's content, which for a
    // PNG needs the toolkit's image handler to be registered before the frame is built.
    return wxBitmap(path, wxBITMAP_TYPE_ANY);
}

// The face name is a wish: where it is not installed, the toolkit picks another font, guided by
// the sans-serif family given beside it. The false stands for "not underlined".
wxFont Font(int points, wxFontWeight weight, const wxString &face)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false, face);
}
} // namespace

// Everything made here with new is handed to an owner: windows to their parent, sizers to the
// window or sizer they are put in, menus to the menu bar and items to their menu. None of it needs
// a delete, and the members are plain pointers into that tree. While this constructor runs the
// derived part of the object does not exist yet, so a handler called now would be this class's
// own, not an override.
GUIFrame::GUIFrame(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                   const wxSize &size, long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("frame"))
{
    // Two default sizes mean no smallest and no largest size for the window.
    this->SetSizeHints(wxDefaultSize, wxDefaultSize);
    // Sizes here are those of a 96-DPI screen; where the system draws at
    // another resolution (Windows) they grow with it.
    if (size.IsFullySpecified())
        this->SetSize(FromDIP(size));

    // Menus. The text after the tab is the item's keyboard shortcut.
    m_menubar = new wxMenuBar(0);
    m_menuFile = new wxMenu();
    m_menuItemSaveSetup = new wxMenuItem(m_menuFile, idMenuSaveSetup, _("Save &setup..."),
                                         _("Reads every channel back and saves them as a setup file"),
                                         wxITEM_NORMAL);
    m_menuFile->Append(m_menuItemSaveSetup);
    // Greyed from the start, and only after Append, when the item has its native counterpart in
    // the menu. This class never enables it again; that is left to a derived class, through the
    // member.
    m_menuItemSaveSetup->Enable(false);
    // The shortcut is joined on after the label has been translated, so a translation can change
    // the wording and the underlined letter but not the key.
    m_menuItemCompareSetup = new wxMenuItem(
        m_menuFile, idMenuCompareSetup, wxString(_("&Compare with setup...")) + wxT('\t') + wxT("Ctrl+M"),
        _("Reads back the channels a setup file sets and marks every setting that differs from it"),
        wxITEM_NORMAL);
    m_menuFile->Append(m_menuItemCompareSetup);
    m_menuItemCompareSetup->Enable(false);
    m_menuFile->AppendSeparator();
    // The menu owns the item. A local pointer is enough because the entry's state is not changed
    // after this.
    wxMenuItem *menuItemQuit = new wxMenuItem(m_menuFile, idMenuQuit,
                                              wxString(_("&Quit")) + wxT('\t') + wxT("Alt+F4"),
                                              _("Quit the application"), wxITEM_NORMAL);
    m_menuFile->Append(menuItemQuit);
    m_menubar->Append(m_menuFile, _("&File"));

    m_menuTools = new wxMenu();
    // A check item flips its own mark when it is chosen, before the handler runs. The connect tool
    // further down keeps a separate mark under another id, so code that sets one has to set the
    // other to keep them alike, also when a connection attempt fails.
    m_menuItemConnect = new wxMenuItem(m_menuTools, idMenuConnect,
                                       wxString(_("&Connect")) + wxT('\t') + wxT("Ctrl+C"),
                                       _("Connect to device"), wxITEM_CHECK);
    m_menuTools->Append(m_menuItemConnect);
    // Ctrl+X and the Ctrl+C of the entry above are also the usual cut and copy keys. LogView
    // copies its selection on Ctrl+C, so a change to these shortcuts has to be weighed together
    // with its key handling.
    m_menuItemExport = new wxMenuItem(m_menuTools, idMenuExport,
                                      wxString(_("&Export ...")) + wxT('\t') + wxT("Ctrl+X"),
                                      _("Export channel 0 data to other channels"), wxITEM_NORMAL);
    m_menuTools->Append(m_menuItemExport);
    m_menuItemExport->Enable(false);
    m_menuItemDownload = new wxMenuItem(m_menuTools, idMenuDownload,
                                        wxString(_("&Download ...")) + wxT('\t') + wxT("Ctrl+D"),
                                        _("Downloads a whole command file to the board."),
                                        wxITEM_NORMAL);
    m_menuTools->Append(m_menuItemDownload);
    m_menuItemDownload->Enable(false);
    m_menuTools->AppendSeparator();
    wxMenuItem *menuItemSettings = new wxMenuItem(
        m_menuTools, idMenuSettings, wxString(_("&Settings...")) + wxT('\t') + wxT("Ctrl+S"),
        _("Setup application settings"), wxITEM_NORMAL);
    m_menuTools->Append(menuItemSettings);
    m_menubar->Append(m_menuTools, _("&Tools"));

    m_menuHelp = new wxMenu();
    wxMenuItem *menuItemAbout = new wxMenuItem(m_menuHelp, idMenuAbout,
                                               wxString(_("&About ...")) + wxT('\t') + wxT("F1"),
                                               _("Show info about this application"), wxITEM_NORMAL);
    m_menuHelp->Append(menuItemAbout);
    m_menubar->Append(m_menuHelp, _("&Help"));
    // From here the frame owns the bar and, through it, the three menus and their items.
    this->SetMenuBar(m_menubar);

    // Tool bar; short and long help are the same text.
    m_toolBar = this->CreateToolBar(wxTB_HORIZONTAL | wxTB_TEXT, idToolBar, wxT("toolbar"));
    // The picture size has to be known before the first tool is added, since the tools are laid
    // out for it.
    m_toolBar->SetToolBitmapSize(wxSize(32, 32));
    // With a null bitmap as the second picture the toolkit derives the greyed version from the
    // first.
    m_toolBar->AddTool(idToolQuit, _("Quit"), LoadToolBitmap(wxT("images/exit.png")),
                       wxNullBitmap, wxITEM_NORMAL, _("Quit the application"),
                       _("Quit the application"));
    m_toolBar->AddSeparator();
    // A toggle like the menu's connect entry: a click changes its pressed state before the handler
    // is called.
    m_toolBar->AddTool(idToolConnect, _("Connect"), LoadToolBitmap(wxT("images/cache.png")),
                       wxNullBitmap, wxITEM_CHECK, _("Connect to the device"),
                       _("Connect to the device"));
    m_toolBar->AddTool(idToolExport, _("Export"), LoadToolBitmap(wxT("images/agt_forward.png")),
                       wxNullBitmap, wxITEM_NORMAL, _("Export channel 0 data to other channels"),
                       _("Export channel 0 data to other channels"));
    m_toolBar->AddTool(idToolDownload, _("Download"), LoadToolBitmap(wxT("images/download.png")),
                       wxNullBitmap, wxITEM_NORMAL, _("Downloads a whole command file to the board."),
                       _("Downloads a whole command file to the board."));
    m_toolBar->AddSeparator();
    m_toolBar->AddTool(idToolSettings, _("Settings"),
                       LoadToolBitmap(wxT("images/advancedsettings.png")), wxNullBitmap,
                       wxITEM_NORMAL, _("Setup application settings"),
                       _("Setup application settings"));
    m_toolBar->AddSeparator();
    m_toolBar->AddTool(idToolAbout, _("About"), LoadToolBitmap(wxT("images/info.png")),
                       wxNullBitmap, wxITEM_NORMAL, _("Show info about this application"),
                       _("Show info about this application"));
    // Puts the added tools on the bar. It has to follow the last AddTool; a tool added later needs
    // another call before it shows.
    m_toolBar->Realize();

    // Five equal fields: program and version, connection, module address,
    // board variant, and what the last long operation came to (a
    // download's progress).
    m_statusBar = this->CreateStatusBar(5, wxST_SIZEGRIP, wxID_ANY, wxT("status_line"));

    // Left empty until the splitter is complete, and set on the frame only after that.
    wxBoxSizer *mainSizer = new wxBoxSizer(wxVERTICAL);

    // The splitter: all growth goes to the upper pane.
    m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D,
                                      wxT("splitter"));
    // A gravity of 1 works in both directions: a window made 100 pixels taller gives all 100 to
    // the upper pane, and one made 50 pixels lower takes the 50 from it, while the log keeps its
    // height as long as there is room.
    m_splitter->SetSashGravity(1.0);
    // The two macros silence the deprecation warning for the one call between them. Other code put
    // inside the pair would lose its warnings as well.
    wxGCC_WARNING_SUPPRESS(deprecated-declarations)
    m_splitter->SetSashSize(4); // the toolkit now takes the sash size from the theme
    wxGCC_WARNING_RESTORE(deprecated-declarations)
    m_splitter->SetMinimumPaneSize(1);
    // The null is the unused user data and the last argument the object the handler runs on: the
    // event comes from the splitter, the method belongs to the frame. Leaving out the last
    // argument would run the method on the splitter, which is not a GUIFrame.
    m_splitter->Connect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::OnSplitterIdle), nullptr, this);

    // Upper pane: notebook with the "Channels" and "Misc" pages.
    m_panelUpper = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL, wxT("panel"));
    wxBoxSizer *upperSizer = new wxBoxSizer(wxVERTICAL);

    m_notebookUpper = new wxNotebook(m_panelUpper, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                     wxT("notebook"));
    // Bold is meant for the tabs. Windows made inside a parent take over a font set on it, so each
    // page of this notebook sets its own normal font before its controls are created.
    m_notebookUpper->SetFont(Font(8, wxFONTWEIGHT_BOLD, wxT("Sans")));

    m_channelsPage = new wxScrolledWindow(m_notebookUpper, wxID_ANY, wxDefaultPosition,
                                          wxDefaultSize, wxHSCROLL | wxVSCROLL, wxT("panel"));
    // One scroll step is 5 pixels in both directions: content 200 pixels taller than the view
    // gives 40 steps. Without a rate the window would not scroll at all.
    m_channelsPage->SetScrollRate(5, 5);
    m_channelsPage->SetFont(Font(8, wxFONTWEIGHT_NORMAL, wxT("Tahoma")));
    // The sizer stays empty here. Rows added to it later need the page laid out again, both to be
    // placed and to bring the scroll range up to the new height.
    m_channelsSizer = new wxBoxSizer(wxVERTICAL);
    m_channelsPage->SetSizer(m_channelsSizer);
    m_channelsPage->Layout();
    m_channelsSizer->Fit(m_channelsPage);
    m_notebookUpper->AddPage(m_channelsPage, _("Channels"), true);

    m_miscPage = new wxScrolledWindow(m_notebookUpper, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxHSCROLL | wxVSCROLL, wxT("panel"));
    m_miscPage->SetScrollRate(5, 5);
    m_miscPage->SetFont(Font(8, wxFONTWEIGHT_NORMAL, wxT("Tahoma")));

    // Two columns; the rows follow from the six entries. (Fixing the row
    // count too would make the toolkit refuse the third row.)
    wxFlexGridSizer *miscSizer = new wxFlexGridSizer(0, 2, 0, 0);
    // No row or column is marked as growable, so the grid stays at its smallest size in a larger
    // window. The second column is as wide as its widest entry, and an entry with wxEXPAND fills
    // its cell, not the page.
    miscSizer->SetFlexibleDirection(wxBOTH);
    miscSizer->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    // One font for the three labels and the Send button, to set them off from the page's normal
    // weight.
    const wxFont labelFont = Font(8, wxFONTWEIGHT_BOLD, wxT("Tahoma"));

    m_staticTextModuleAddress = new wxStaticText(m_miscPage, wxID_ANY, _("Module address:  "),
                                                 wxDefaultPosition, wxDefaultSize, 0,
                                                 wxT("staticText"));
    // A width of -1 switches wrapping off, so the label keeps to one line.
    m_staticTextModuleAddress->Wrap(-1);
    m_staticTextModuleAddress->SetFont(labelFont);
    miscSizer->Add(m_staticTextModuleAddress, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxALL, 5);

    // Both ends of the range can be chosen, and the arrows stop there. FromDIP scales the 60 and
    // leaves the -1, which asks for the default height: at 144 DPI on Windows the field is 90
    // pixels wide.
    m_spinCtrlModuleAddress = new wxSpinCtrl(m_miscPage, idModuleAddress, wxEmptyString,
                                             wxDefaultPosition, FromDIP(wxSize(60, -1)),
                                             wxSP_ARROW_KEYS, 0, q4729core::MAX_MODULE_ADDRESS, 0,
                                             wxT("wxSpinCtrl"));
    m_spinCtrlModuleAddress->SetToolTip(_("The module address"));
    miscSizer->Add(m_spinCtrlModuleAddress, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_staticTextMuxOut = new wxStaticText(m_miscPage, wxID_ANY, _("Mux out:  "), wxDefaultPosition,
                                          wxDefaultSize, 0, wxT("staticText"));
    m_staticTextMuxOut->Wrap(-1);
    m_staticTextMuxOut->SetFont(labelFont);
    miscSizer->Add(m_staticTextMuxOut, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxALL, 5);

    // Unlike the address, this field wraps: one step up from the last channel leads to 0, and one
    // down from 0 to the last. Channels count from 0, hence the upper limit of CHANNEL_COUNT - 1.
    m_spinCtrlMuxOut = new wxSpinCtrl(m_miscPage, idMuxOut, wxEmptyString, wxDefaultPosition,
                                      FromDIP(wxSize(60, -1)), wxSP_ARROW_KEYS | wxSP_WRAP, 0,
                                      q4729core::CHANNEL_COUNT - 1, 0, wxT("wxSpinCtrl"));
    m_spinCtrlMuxOut->SetToolTip(_("Set the channel id for the multiplexed output"));
    miscSizer->Add(m_spinCtrlMuxOut, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_staticTextDirectCommand = new wxStaticText(m_miscPage, wxID_ANY, _("Direct command:  "),
                                                 wxDefaultPosition, wxDefaultSize, 0,
                                                 wxT("staticText"));
    m_staticTextDirectCommand->Wrap(-1);
    m_staticTextDirectCommand->SetFont(labelFont);
    miscSizer->Add(m_staticTextDirectCommand, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxALL, 5);

    // The grid's sixth cell holds this row, so that field and button share one entry and the grid
    // keeps its two columns.
    wxBoxSizer *commandSizer = new wxBoxSizer(wxHORIZONTAL);
    // Without wxTE_PROCESS_ENTER the control would not send the enter event that
    // OnDirectCommandEnter is connected to.
    m_textCtrlDirectCommand = new wxTextCtrl(m_miscPage, idDirectCommand, wxEmptyString,
                                             wxDefaultPosition, wxDefaultSize,
                                             wxTE_PROCESS_ENTER | wxTE_NO_VSCROLL,
                                             wxDefaultValidator, wxT("text"));
    m_textCtrlDirectCommand->SetFont(Font(8, wxFONTWEIGHT_NORMAL, wxT("Tahoma")));
    m_textCtrlDirectCommand->SetToolTip(_("Type a command and press enter to send "));
    // Only a lower limit: with its proportion of 1 the field takes whatever width the button
    // leaves in the row.
    m_textCtrlDirectCommand->SetMinSize(FromDIP(wxSize(150, -1)));
    // wxEXPAND fills the row's height, which centres the field as well; the
    // toolkit refuses a vertical alignment flag beside it.
    commandSizer->Add(m_textCtrlDirectCommand, 1, wxEXPAND | wxALL, 5);

    m_buttonSend = new wxButton(m_miscPage, idSend, _("Send"), wxDefaultPosition, wxDefaultSize,
                                0, wxDefaultValidator, wxT("button"));
    m_buttonSend->SetFont(labelFont);
    m_buttonSend->SetToolTip(_("Sends the direct command to the board"));
    commandSizer->Add(m_buttonSend, 0, wxALL, 5);

    // The border of 5 has no effect without a side flag such as wxALL; the spacing comes from the
    // two entries inside.
    miscSizer->Add(commandSizer, 1, wxEXPAND, 5);

    // Set once the sizer is filled: Layout places the entries, and Fit then sizes the page to the
    // least they need.
    m_miscPage->SetSizer(miscSizer);
    m_miscPage->Layout();
    miscSizer->Fit(m_miscPage);
    m_notebookUpper->AddPage(m_miscPage, _("Misc"), false);

    upperSizer->Add(m_notebookUpper, 1, wxEXPAND | wxALL, 5);
    m_panelUpper->SetSizer(upperSizer);
    m_panelUpper->Layout();
    upperSizer->Fit(m_panelUpper);

    // Lower pane: the log.
    m_panelLower = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL | wxDOUBLE_BORDER, wxT("panel"));
    wxBoxSizer *lowerSizer = new wxBoxSizer(wxHORIZONTAL);

    m_notebookLower = new wxNotebook(m_panelLower, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                     wxT("notebook"));
    m_notebookLower->SetFont(Font(8, wxFONTWEIGHT_BOLD, wxT("Sans")));
    // AssignImageList makes the notebook the owner, which deletes the list with itself;
    // SetImageList would leave that to the caller. The local pointer stays valid for adding the
    // picture below.
    wxImageList *lowerImages = new wxImageList(16, 16, true, 1);
    m_notebookLower->AssignImageList(lowerImages);

    m_loggerPage = new wxPanel(m_notebookLower, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL, wxT("panel"));
    wxBoxSizer *loggerSizer = new wxBoxSizer(wxVERTICAL);

    // The log: read-only coloured lines, drawn only where they show, so a
    // night's worth costs no more per line than the first.
    m_richTextLog = new LogView(m_loggerPage, wxID_ANY);
    // LogView's own SetFont runs here and takes its line height anew as the character height plus
    // 2: 15 pixels of text give lines of 17. Its best size is four such lines high, so the font is
    // set before the Fit below asks for it.
    m_richTextLog->SetFont(Font(9, wxFONTWEIGHT_NORMAL, wxT("Sans")));
    loggerSizer->Add(m_richTextLog, 1, wxEXPAND | wxALL, 5);

    m_loggerPage->SetSizer(loggerSizer);
    m_loggerPage->Layout();
    loggerSizer->Fit(m_loggerPage);
    // The page is shown without being asked for, since it is the first and only one in this
    // notebook.
    m_notebookLower->AddPage(m_loggerPage, _("Logger"), false);

    // The tab's picture only when it could be read.
    wxBitmap loggerBitmap(wxT("images/easymoblog.png"), wxBITMAP_TYPE_ANY);
    // With no picture the list stays empty, and the tab must not refer to an entry 0 that does not
    // exist.
    if (loggerBitmap.IsOk())
    {
        // Scaling is an operation of wxImage, so the bitmap goes there and back. The 16 by 16
        // result has to match the size the list was made with.
        wxImage loggerImage = loggerBitmap.ConvertToImage();
        lowerImages->Add(wxBitmap(loggerImage.Scale(16, 16)));
        // Page 0 is the log and picture 0 the one just added; a page put in front of it would
        // shift the first number.
        m_notebookLower->SetPageImage(0, 0);
    }

    lowerSizer->Add(m_notebookLower, 1, wxEXPAND | wxALL, 5);
    m_panelLower->SetSizer(lowerSizer);
    m_panelLower->Layout();
    lowerSizer->Fit(m_panelLower);

    // A positive position counts from the top, so the upper pane starts out 300 pixels high and
    // the log gets the rest. The number is not scaled with FromDIP. The smallest pane size of 1
    // set above keeps the user from closing a pane by dragging the sash to the edge.
    m_splitter->SplitHorizontally(m_panelUpper, m_panelLower, 300);
    mainSizer->Add(m_splitter, 1, wxEXPAND, 5);

    this->SetSizer(mainSizer);
    this->Layout();

    // Events, in slot order.
    this->Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIFrame::OnClose));
    // Idle events go to each window by itself and do not climb to the parent: this one covers the
    // frame alone, which is why the splitter has a connection of its own.
    this->Connect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::OnIdle));
    // Handlers connected this way run before the toolkit's own. The frame fits its contents to a
    // new size in that later step, so an override that does not call Skip stops the layout.
    this->Connect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnSize));
    this->Connect(idMenuQuit, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnQuit));
    this->Connect(idMenuConnect, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnConnect));
    this->Connect(idMenuExport, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnExport));
    this->Connect(idMenuDownload, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnDownload));
    // The two setup commands exist in the menu only and so have no tool handler among those below.
    this->Connect(idMenuSaveSetup, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnSaveSetup));
    this->Connect(idMenuCompareSetup, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnCompareSetup));
    this->Connect(idMenuSettings, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnSettings));
    this->Connect(idMenuAbout, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnAbout));
    // A tool sends the same event type as a menu entry. The separate ids alone lead a click to the
    // "Tool" handler instead of the menu's.
    this->Connect(idToolQuit, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnQuitTool));
    this->Connect(idToolConnect, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnConnectTool));
    this->Connect(idToolExport, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnExportTool));
    this->Connect(idToolDownload, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnDownloadTool));
    this->Connect(idToolSettings, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnSettingsTool));
    this->Connect(idToolAbout, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(GUIFrame::OnAboutTool));
    // The spin controls report changes made by the user; a value set from code with SetValue does
    // not call the handler.
    m_spinCtrlModuleAddress->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                                     wxSpinEventHandler(GUIFrame::OnModuleAddressChange), nullptr,
                                     this);
    m_spinCtrlMuxOut->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                              wxSpinEventHandler(GUIFrame::OnMuxOutChange), nullptr, this);
    // Unlike the spin controls, a text field also sends this event when code calls SetValue;
    // ChangeValue sets the text without it.
    m_textCtrlDirectCommand->Connect(wxEVT_COMMAND_TEXT_UPDATED,
                                     wxCommandEventHandler(GUIFrame::OnDirectCommandText), nullptr,
                                     this);
    m_textCtrlDirectCommand->Connect(wxEVT_COMMAND_TEXT_ENTER,
                                     wxCommandEventHandler(GUIFrame::OnDirectCommandEnter), nullptr,
                                     this);
    m_buttonSend->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIFrame::OnSend),
                          nullptr, this);
}

// Takes back each connection with the same id, event type, handler and sink it was made with,
// since Disconnect finds an entry only when these match. A connection added to the constructor
// needs its counterpart here. The child windows still exist at this point and are destroyed later
// by the base class, so the member pointers can be used.
GUIFrame::~GUIFrame()
{
    // The derived part is already gone, so an event arriving now would reach this class's handlers
    // and not the overrides.
    this->Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIFrame::OnClose));
    this->Disconnect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::OnIdle));
    this->Disconnect(wxEVT_SIZE, wxSizeEventHandler(GUIFrame::OnSize));
    this->Disconnect(idMenuQuit, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnQuit));
    this->Disconnect(idMenuConnect, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnConnect));
    this->Disconnect(idMenuExport, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnExport));
    this->Disconnect(idMenuDownload, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnDownload));
    this->Disconnect(idMenuSaveSetup, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnSaveSetup));
    this->Disconnect(idMenuCompareSetup, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnCompareSetup));
    this->Disconnect(idMenuSettings, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnSettings));
    this->Disconnect(idMenuAbout, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnAbout));
    this->Disconnect(idToolQuit, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnQuitTool));
    this->Disconnect(idToolConnect, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnConnectTool));
    this->Disconnect(idToolExport, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnExportTool));
    this->Disconnect(idToolDownload, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnDownloadTool));
    this->Disconnect(idToolSettings, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnSettingsTool));
    this->Disconnect(idToolAbout, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(GUIFrame::OnAboutTool));
    // These were connected on the controls with the frame as sink, so they are undone on the
    // controls as well.
    m_spinCtrlModuleAddress->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                                        wxSpinEventHandler(GUIFrame::OnModuleAddressChange),
                                        nullptr, this);
    m_spinCtrlMuxOut->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                                 wxSpinEventHandler(GUIFrame::OnMuxOutChange), nullptr, this);
    m_textCtrlDirectCommand->Disconnect(wxEVT_COMMAND_TEXT_UPDATED,
                                        wxCommandEventHandler(GUIFrame::OnDirectCommandText),
                                        nullptr, this);
    m_textCtrlDirectCommand->Disconnect(wxEVT_COMMAND_TEXT_ENTER,
                                        wxCommandEventHandler(GUIFrame::OnDirectCommandEnter),
                                        nullptr, this);
    m_buttonSend->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIFrame::OnSend),
                             nullptr, this);
    // (Nothing to undo when the handler has disconnected itself.)
    m_splitter->Disconnect(wxEVT_IDLE, wxIdleEventHandler(GUIFrame::OnSplitterIdle), nullptr,
                           this);
}
