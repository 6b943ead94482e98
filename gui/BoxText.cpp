#include "BoxText.h"

#include <vector>

namespace
{
// The most characters of `line` from `from` on that fit in `maxWidth` (at
// least one: a character wider than the box still goes on a line).
size_t FittingLength(const wxString &line, size_t from, int maxWidth,
                     const std::function<int(const wxString &)> &width)
{
    size_t low = 1, high = line.length() - from;
    while (low < high)
    {
        const size_t middle = (low + high + 1) / 2;
        if (width(line.substr(from, middle)) <= maxWidth)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// One line of the text as lines of the box.
void BreakLine(const wxString &line, int maxWidth,
               const std::function<int(const wxString &)> &width, size_t most,
               std::vector<wxString> &out)
{
    size_t from = 0;
    do
    {
        if (width(line.substr(from)) <= maxWidth)
        {
            out.push_back(line.substr(from));
            return;
        }
        size_t length = FittingLength(line, from, maxWidth, width);
        // After a blank where there is one in the latter half (the blank
        // stays at the line's end: the lines put together are the text).
        const size_t blank = line.substr(from, length + 1).find_last_of(wxT(' '));
        if (blank != wxString::npos && blank > length / 2)
            length = blank + 1;
        out.push_back(line.substr(from, length));
        from += length;
    } while (from < line.length() && out.size() < most);
}
} // namespace

wxString FitBoxText(const wxString &text, int maxWidth, int maxLines,
                    const std::function<int(const wxString &)> &width, const wxString &cutNote)
{
    // One more line than fits is enough to know that the text is cut.
    const size_t most = static_cast<size_t>(maxLines > 2 ? maxLines : 2) + 1;
    std::vector<wxString> lines;
    size_t from = 0;
    while (lines.size() < most)
    {
        const size_t end = text.find(wxT('\n'), from);
        BreakLine(text.substr(from, end == wxString::npos ? wxString::npos : end - from), maxWidth,
                  width, most, lines);
        if (end == wxString::npos)
            break;
        from = end + 1;
    }
    if (lines.size() >= most)
    {
        lines.resize(most - 2);
        lines.push_back(cutNote);
    }
    wxString fitted;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            fitted += wxT('\n');
        fitted += lines[i];
    }
    return fitted;
}
