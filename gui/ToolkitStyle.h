#ifndef TOOLKITSTYLE_H
#define TOOLKITSTYLE_H

// Adjustments of the toolkit's look that the layouts rely on. Call once,
// before the first window is built; calling again does nothing.
//
// On GTK 3 the theme gives each of a spin control's two buttons some 35
// pixels, so the narrow spin controls of the channel rows and dialogs would
// lose their "+" button (and GTK complains about negative sizes on
// standard error). A compact style keeps both buttons and the text within
// the widths laid out.
void InstallToolkitStyle();

class wxWindow;

// Makes the toolkit take the font and colours just set on `window` at once,
// and forgets the size measured so far. GTK 3 takes a control's own style
// at its next frame, so a control made and given a font in a window that
// is already on screen measures itself in the theme's font until then (and
// a sizer keeps that size).
void TakeStyleAtOnce(wxWindow *window);

#endif // TOOLKITSTYLE_H
