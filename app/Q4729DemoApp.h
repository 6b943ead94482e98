#ifndef Q4729DEMOAPP_H
#define Q4729DEMOAPP_H

#include <wx/app.h>

// The application object: prepares image loading and the working directory,
// then creates the main window.
class Q4729DemoApp : public wxApp
{
public:
    bool OnInit() override;
};

wxDECLARE_APP(Q4729DemoApp);

#endif // Q4729DEMOAPP_H
