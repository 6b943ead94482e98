#ifndef BOXTEXT_H
#define BOXTEXT_H

// A message box's text fitted to the screen: a line wider than the box may
// be is broken (after its last blank that fits, else between characters;
// the broken lines put together are the line again), and a text of more
// lines than fit is cut, its last line saying so. Needs no windows: the
// width of a piece of text comes from the caller.

#include <wx/string.h>

#include <functional>

// `width` gives the width of a line of text in the units of `maxWidth`;
// `maxLines` is at least 2. `cutNote` ends a text that was cut.
wxString FitBoxText(const wxString &text, int maxWidth, int maxLines,
                    const std::function<int(const wxString &)> &width, const wxString &cutNote);

#endif // BOXTEXT_H
