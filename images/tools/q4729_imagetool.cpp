// Build-time helper that makes the program's pictures that are not plain
// copies of theme icons:
//
//   q4729_imagetool tint <in.png> <out.png>   red variant of an RGBA icon
//   q4729_imagetool logo <out.png>            the tool bar / about box logo
//   q4729_imagetool icon <size> <out.png>     the program's square desktop icon
//
// Only libpng is used, so it runs without a display.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // width * height * 4

    uint8_t *At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool ReadPng(const char *path, Image &image)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path))
    {
        std::fprintf(stderr, "q4729_imagetool: cannot read %s: %s\n", path, png.message);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
    {
        std::fprintf(stderr, "q4729_imagetool: cannot decode %s: %s\n", path, png.message);
        png_image_free(&png);
        return false;
    }
    return true;
}

bool WritePng(const char *path, const Image &image)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, path, 0, image.rgba.data(), 0, nullptr))
    {
        std::fprintf(stderr, "q4729_imagetool: cannot write %s: %s\n", path, png.message);
        return false;
    }
    return true;
}

// Keeps the shading of the icon and turns its colour to red.
void Tint(Image &image)
{
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    {
        const double grey =
            0.30 * image.rgba[i] + 0.59 * image.rgba[i + 1] + 0.11 * image.rgba[i + 2];
        image.rgba[i] = static_cast<uint8_t>(std::min(255.0, 90.0 + grey * 0.75));
        image.rgba[i + 1] = static_cast<uint8_t>(grey * 0.25);
        image.rgba[i + 2] = static_cast<uint8_t>(grey * 0.25);
    }
}

// 5 x 7 glyphs of the logo's letters, one row per string, '#' = ink.
const char *const GLYPH_V[7] = {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."};
const char *const GLYPH_E[7] = {"#####", "#....", "#....", "####.", "#....", "#....", "#####"};
const char *const GLYPH_L[7] = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"};
const char *const GLYPH_K[7] = {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"};

struct Colour
{
    double r, g, b, a;
};

// Drawing surface with 4 x 4 supersampling, reduced to the final size at
// the end so that edges come out smooth.
class Canvas
{
public:
    static const int SS = 4;

    Canvas(int width, int height)
        : m_width(width * SS), m_height(height * SS),
          m_pixels(static_cast<size_t>(m_width) * m_height, Colour{0, 0, 0, 0})
    {
    }

    // Source-over blend of a colour on one subpixel.
    void Blend(int x, int y, const Colour &c)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        Colour &d = m_pixels[static_cast<size_t>(y) * m_width + x];
        const double a = c.a + d.a * (1 - c.a);
        if (a <= 0)
            return;
        d.r = (c.r * c.a + d.r * d.a * (1 - c.a)) / a;
        d.g = (c.g * c.a + d.g * d.a * (1 - c.a)) / a;
        d.b = (c.b * c.a + d.b * d.a * (1 - c.a)) / a;
        d.a = a;
    }

    // Rounded rectangle in final-pixel units, with a vertical gradient.
    void RoundedRect(double x0, double y0, double x1, double y1, double radius, const Colour &top,
                     const Colour &bottom)
    {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
            {
                const double px = (x + 0.5) / SS, py = (y + 0.5) / SS;
                if (px < x0 || px > x1 || py < y0 || py > y1)
                    continue;
                const double cx = std::clamp(px, x0 + radius, x1 - radius);
                const double cy = std::clamp(py, y0 + radius, y1 - radius);
                if ((px - cx) * (px - cx) + (py - cy) * (py - cy) > radius * radius)
                    continue;
                const double t = (py - y0) / (y1 - y0);
                Blend(x, y, Colour{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                                   top.b + (bottom.b - top.b) * t, 1.0});
            }
    }

    // Filled block in final-pixel units.
    void Block(double x0, double y0, double x1, double y1, const Colour &c)
    {
        for (int y = static_cast<int>(y0 * SS); y < static_cast<int>(y1 * SS); ++y)
            for (int x = static_cast<int>(x0 * SS); x < static_cast<int>(x1 * SS); ++x)
                Blend(x, y, c);
    }

    void Glyph(const char *const rows[7], double x, double y, double cell, const Colour &c)
    {
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (rows[row][col] == '#')
                    Block(x + col * cell, y + row * cell, x + (col + 1) * cell, y + (row + 1) * cell,
                          c);
    }

    // A round-nibbed stroke through the points of a curve.
    void Stroke(const std::vector<std::pair<double, double>> &points, double width, const Colour &c)
    {
        const double r = width / 2;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
            {
                const double px = (x + 0.5) / SS, py = (y + 0.5) / SS;
                for (size_t i = 1; i < points.size(); ++i)
                {
                    const double ax = points[i - 1].first, ay = points[i - 1].second;
                    const double bx = points[i].first, by = points[i].second;
                    const double dx = bx - ax, dy = by - ay;
                    const double len2 = dx * dx + dy * dy;
                    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
                    t = std::clamp(t, 0.0, 1.0);
                    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
                    if (ex * ex + ey * ey <= r * r)
                    {
                        Blend(x, y, c);
                        break;
                    }
                }
            }
    }

    Image Reduce() const
    {
        Image image;
        image.width = m_width / SS;
        image.height = m_height / SS;
        image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                double r = 0, g = 0, b = 0, a = 0;
                for (int sy = 0; sy < SS; ++sy)
                    for (int sx = 0; sx < SS; ++sx)
                    {
                        const Colour &p =
                            m_pixels[static_cast<size_t>(y * SS + sy) * m_width + x * SS + sx];
                        r += p.r * p.a;
                        g += p.g * p.a;
                        b += p.b * p.a;
                        a += p.a;
                    }
                uint8_t *out = image.At(x, y);
                out[0] = a > 0 ? static_cast<uint8_t>(std::lround(r / a)) : 0;
                out[1] = a > 0 ? static_cast<uint8_t>(std::lround(g / a)) : 0;
                out[2] = a > 0 ? static_cast<uint8_t>(std::lround(b / a)) : 0;
                out[3] = static_cast<uint8_t>(std::lround(255 * a / (SS * SS)));
            }
        return image;
    }

private:
    int m_width;
    int m_height;
    std::vector<Colour> m_pixels;
};

// "VELK" in white on a dark blue plate, with an amplifier's shaped pulse
// drawn underneath.
Image Logo()
{
    const int width = 132, height = 48;
    Canvas canvas(width, height);
    canvas.RoundedRect(0.5, 0.5, width - 0.5, height - 0.5, 8, Colour{30, 60, 140, 1},
                       Colour{8, 20, 70, 1});

    const double cell = 4.0;
    const double glyphWidth = 5 * cell, gap = 6.0;
    const double textWidth = 4 * glyphWidth + 3 * gap;
    const double x0 = (width - textWidth) / 2, y0 = 5;
    const char *const *const glyphs[4] = {GLYPH_V, GLYPH_E, GLYPH_L, GLYPH_K};
    for (int i = 0; i < 4; ++i)
    {
        const double x = x0 + i * (glyphWidth + gap);
        canvas.Glyph(glyphs[i], x + 1.2, y0 + 1.2, cell, Colour{0, 0, 0, 0.45});
        canvas.Glyph(glyphs[i], x, y0, cell, Colour{255, 255, 255, 1});
    }

    // A semi-Gaussian pulse (t * e^-t) from left to right under the text.
    std::vector<std::pair<double, double>> pulse;
    const double baseY = 44.0, amplitude = 9.0, left = 10.0, right = width - 10.0;
    for (int i = 0; i <= 120; ++i)
    {
        const double x = left + (right - left) * i / 120.0;
        const double t = (x - left - 30.0) / 9.0;
        const double shape = t > 0 ? t * std::exp(1.0 - t) : 0.0;
        pulse.emplace_back(x, baseY - amplitude * shape);
    }
    canvas.Stroke(pulse, 1.8, Colour{255, 170, 40, 1});
    return canvas.Reduce();
}

// The desktop icon: the logo's plate, square, with the shaped pulse crossing
// a discriminator threshold. Drawn on a 48-unit grid scaled to the size, so
// that every size of the icon theme is drawn, not resampled.
Image Icon(int size)
{
    Canvas canvas(size, size);
    const double u = size / 48.0;
    canvas.RoundedRect(2 * u, 2 * u, 46 * u, 46 * u, 8 * u, Colour{30, 60, 140, 1},
                       Colour{8, 20, 70, 1});
    // Threshold: a thin white line a little above the middle.
    canvas.Stroke({{8 * u, 22 * u}, {40 * u, 22 * u}}, std::max(1.0, 1.4 * u),
                  Colour{255, 255, 255, 0.65});
    // Baseline and pulse (t * e^-t), as under the logo's letters.
    std::vector<std::pair<double, double>> pulse;
    const double baseY = 37.0, amplitude = 26.0, left = 7.0, right = 41.0;
    for (int i = 0; i <= 80; ++i)
    {
        const double x = left + (right - left) * i / 80.0;
        const double t = (x - left - 5.0) / 6.0;
        const double shape = t > 0 ? t * std::exp(1.0 - t) : 0.0;
        pulse.emplace_back(x * u, (baseY - amplitude * shape) * u);
    }
    canvas.Stroke(pulse, std::max(1.3, 3.4 * u), Colour{255, 170, 40, 1});
    return canvas.Reduce();
}

int Usage()
{
    std::fprintf(stderr, "usage: q4729_imagetool tint <in.png> <out.png>\n"
                         "       q4729_imagetool logo <out.png>\n"
                         "       q4729_imagetool icon <size> <out.png>\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "tint" && argc == 4)
    {
        Image image;
        if (!ReadPng(argv[2], image))
            return 1;
        Tint(image);
        return WritePng(argv[3], image) ? 0 : 1;
    }
    if (command == "logo" && argc == 3)
        return WritePng(argv[2], Logo()) ? 0 : 1;
    if (command == "icon" && argc == 4)
    {
        const int size = std::atoi(argv[2]);
        if (size < 16 || size > 512)
            return Usage();
        return WritePng(argv[3], Icon(size)) ? 0 : 1;
    }
    return Usage();
}
