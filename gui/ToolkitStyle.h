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

#endif // TOOLKITSTYLE_H
