// A box's text fitted to the screen (FitBoxText), with one unit of width
// per character.
#include "BoxText.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>

namespace
{
int Characters(const wxString &text) { return static_cast<int>(text.length()); }

wxString Fit(const wxString &text, int width, int lines)
{
    return FitBoxText(text, width, lines, Characters, wxT("[cut]"));
}

TEST(BoxText, LinesWiderThanTheBoxAreBrokenAndPutTogetherAreTheText)
{
    const struct
    {
        const wxChar *text;
        int width;
        const wxChar *fitted;
    } cases[] = {
        {wxT("short"), 10, wxT("short")},
        {wxT("exactly 10"), 10, wxT("exactly 10")},
        // No blank: between characters.
        {wxT("abcdefghijklmnopqrstuvwxy"), 10, wxT("abcdefghij\nklmnopqrst\nuvwxy")},
        // After the last blank that fits, when it is in the line's latter half.
        {wxT("Bad input line: [2] 'xx'"), 10, wxT("Bad input \nline: [2] \n'xx'")},
        {wxT("a bcdefghijklm"), 10, wxT("a bcdefghi\njklm")},
        // The text's own line breaks stay.
        {wxT("one\ntwo three four"), 10, wxT("one\ntwo three \nfour")},
        {wxT(""), 10, wxT("")},
    };
    for (const auto &c : cases)
    {
        const wxString fitted = Fit(c.text, c.width, 20);
        EXPECT_EQ(fitted, c.fitted) << c.text;
        wxString joined = fitted;
        joined.Replace(wxT("\n"), wxT(""));
        wxString original = c.text;
        original.Replace(wxT("\n"), wxT(""));
        EXPECT_EQ(joined, original);
    }
}

TEST(BoxText, ATextOfMoreLinesThanFitIsCutWithTheNoteLast)
{
    EXPECT_EQ(Fit(wxT("1\n2\n3"), 10, 3), wxT("1\n2\n3"));
    EXPECT_EQ(Fit(wxT("1\n2\n3\n4"), 10, 3), wxT("1\n2\n[cut]"));
    // 10 kB in one line: as many lines as fit, the last one the note.
    const wxString fitted = Fit(wxString(wxT('a'), 10000), 80, 30);
    wxArrayString lines = wxSplit(fitted, wxT('\n'), 0);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines.back(), wxT("[cut]"));
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], wxString(wxT('a'), 80));
}
} // namespace
