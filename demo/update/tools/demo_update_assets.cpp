// Makes the pictures of the demo's content update at build time:
//
//   demo_update_assets font GLYPHS OUT_DIR NAME SCALE
//       OUT_DIR/NAME.png and OUT_DIR/NAME.json: the glyph cells of GLYPHS
//       (see font/loading_font.glyphs) scaled SCALE times, as a LabelBMFont
//       font (white glyphs with a dark outline, transparent elsewhere)
//   demo_update_assets panel OUT.png W H     the screen's dark panel
//   demo_update_assets frame OUT.png W H     the bar's empty trough
//   demo_update_assets bar OUT.png W H       the bar's fill, gold to green
//   demo_update_assets symbol OUT.png        the reel symbol of the package
//                                            (a gold diamond on blue, 64 x 64)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/image/Image.h"

namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// An RGBA picture in memory, four bytes per pixel, row after row from the top. It starts as all
// zeros, which is fully transparent, so the drawing functions only touch the pixels their shape
// covers.
class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), px_(std::size_t(w) * h * 4, 0) {}
    void set(int x, int y, Rgba c) {
        // Pixels outside the picture are dropped. Inside, the colour replaces the old one without
        // blending. On a canvas 64 wide, pixel (3, 2) starts at byte (2 * 64 + 3) * 4 = 524.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        std::uint8_t* p = &px_[(std::size_t(y) * w_ + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
    std::uint8_t alpha(int x, int y) const {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
        return px_[(std::size_t(y) * w_ + x) * 4 + 3];
    }
    bool save(const std::string& path) const {
        rc::Image image;
        if (!image.initWithRawData(px_.data(), w_, h_) || !image.saveToFile(path)) {
            std::fprintf(stderr, "demo_update_assets: cannot write %s\n", path.c_str());
            return false;
        }
        return true;
    }
    int w() const { return w_; }
    int h() const { return h_; }

private:
    int w_, h_;
    std::vector<std::uint8_t> px_;
};

// Rounded-rectangle test: inside the w x h box with corner radius r.
bool inside(int x, int y, int w, int h, int r) {
    // Moves the point to the nearest spot of the box shrunk by r, then measures the distance to
    // it. For a 20 x 20 box with r = 4 the spots run from 4 to 15: pixel (0, 0) is off by 4 and 4,
    // and 32 > 16 puts it outside; pixel (0, 10) is off by 4 and 0, and 16 <= 16 keeps it in.
    const int cx = std::clamp(x, r, w - 1 - r), cy = std::clamp(y, r, h - 1 - r);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

// Blends each channel, alpha included: t = 0 gives a, t = 1 gives b. The difference is taken as an
// int, so falling channels work too: 40 to 16 at t = 0.5 is 40 - 12 = 28.
Rgba mix(Rgba a, Rgba b, float t) {
    auto m = [t](std::uint8_t x, std::uint8_t y) {
        return std::uint8_t(std::lround(x + (y - x) * t));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// Reads the glyph rows, draws each glyph with its outline into its own cell of a sheet 16 cells
// wide, and collects the matching JSON entries on the way. Returns the exit status: 1 if the input
// cannot be opened or an output fails.
int font(const std::string& glyphFile, const std::string& outDir, const std::string& name,
         int scale) {
    std::ifstream in(glyphFile);
    if (!in) {
        std::fprintf(stderr, "demo_update_assets: cannot read %s\n", glyphFile.c_str());
        return 1;
    }
    // Sorted by character code, so cell positions and JSON order do not depend on the order in the
    // glyph file.
    std::map<int, std::vector<std::string>> glyphs;
    std::string line;
    int current = -1;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0) continue;
        if (line.rfind("char ", 0) == 0) {
            const std::string c = line.substr(5);
            // A space is written as the word "space"; otherwise the first byte is the code. The
            // cast keeps bytes above 127 positive, since a negative code would make the check
            // below drop their rows.
            current = c == "space" ? ' ' : static_cast<unsigned char>(c[0]);
            continue;
        }
        // Rows before the first "char" line are ignored. A character listed twice gets its rows
        // appended, and only the first seven are drawn.
        if (current >= 0) glyphs[current].push_back(line);
    }
    const int cellW = 5 * scale + 2, cellH = 7 * scale + 2;  // one pixel of outline around
    const int perRow = 16;
    // Rounds up, so a part-filled last row still gets space: 95 glyphs give 110 / 16 = 6 rows.
    const int rows = int((glyphs.size() + perRow - 1) / perRow);
    Canvas canvas(perRow * cellW, rows * cellH);
    std::ostringstream chars;
    int index = 0;
    for (const auto& [code, bitmap] : glyphs) {
        const int ox = (index % perRow) * cellW, oy = (index / perRow) * cellH;
        // Anything beyond 5 x 7 is cut off, so a glyph cannot run into the next cell. Each '#'
        // becomes a block of scale x scale pixels, moved by one for the outline: at scale 3,
        // column 2 covers x from ox + 7 to ox + 9.
        for (int gy = 0; gy < int(bitmap.size()) && gy < 7; ++gy)
            for (int gx = 0; gx < int(bitmap[gy].size()) && gx < 5; ++gx)
                if (bitmap[gy][gx] == '#')
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            canvas.set(ox + 1 + gx * scale + sx, oy + 1 + gy * scale + sy,
                                       {255, 255, 255, 255});
        // A dark outline keeps the text readable on any background.
        for (int y = oy; y < oy + cellH; ++y)
            for (int x = ox; x < ox + cellW; ++x) {
                // Alpha 255 marks glyph pixels. The outline is written with alpha 200, so outline
                // pixels set earlier in this pass are not taken for glyph and the outline stays
                // one pixel wide.
                if (canvas.alpha(x, y) == 255) continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        near = nx >= ox && ny >= oy && nx < ox + cellW && ny < oy + cellH &&
                               canvas.alpha(nx, ny) == 255;
                    }
                if (near) canvas.set(x, y, {20, 16, 40, 200});
            }
        if (index) chars << ",\n    ";
        // At scale 3 the size is 17 x 23 and the last three numbers are 0, 3 and 18; 18 is the
        // five glyph columns plus one more of spacing.
        chars << "[" << code << ", " << ox << ", " << oy << ", " << cellW << ", " << cellH
              << ", 0, " << scale << ", " << 6 * scale << "]";
        ++index;
    }
    if (!canvas.save(outDir + "/" + name + ".png")) return 1;
    std::ofstream json(outDir + "/" + name + ".json", std::ios::trunc);
    json << "{\n  \"texture\": \"" << name << ".png\",\n  \"lineHeight\": " << 9 * scale
         << ",\n  \"base\": " << 8 * scale << ",\n  \"chars\": [\n    " << chars.str()
         << "\n  ]\n}\n";
    return json ? 0 : 1;
}

// A vertical gradient inside a gold border; the corners outside the rounding stay transparent.
int panel(const std::string& out, int w, int h) {
    Canvas c(w, h);
    const int r = std::min(w, h) / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inside(x, y, w, h, r)) continue;
            // Border pixels lie in the outer shape but not in the same shape inset by 3 on each
            // side. Taking 3 off the radius as well keeps both corner arcs around one centre: 200
            // x 100 has r = 12, and the inner 194 x 94 box has radius 9.
            const bool border = !inside(x - 3, y - 3, w - 6, h - 6, std::max(1, r - 3));
            c.set(x, y,
                  border ? Rgba{214, 170, 60, 255}
                         : mix({40, 22, 70, 235}, {16, 10, 34, 235}, float(y) / h));
        }
    return c.save(out) ? 0 : 1;
}

// The rim is found by panel's inset test, here with 2 pixels instead of 3.
int frame(const std::string& out, int w, int h) {
    Canvas c(w, h);
    const int r = h / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (inside(x, y, w, h, r))
                c.set(x, y,
                      inside(x - 2, y - 2, w - 4, h - 4, std::max(1, r - 2))
                          ? Rgba{10, 8, 20, 255}
                          : Rgba{120, 96, 40, 255});
    return c.save(out) ? 0 : 1;
}

// Drawn 3 pixels in from each side. Over a frame of the same size, whose rim takes 2, one pixel of
// the dark trough shows around the fill.
int bar(const std::string& out, int w, int h) {
    Canvas c(w, h);
    const int r = h / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inside(x - 3, y - 3, w - 6, h - 6, std::max(1, r - 3))) continue;
            // The colour depends on the position in the whole picture: halfway across it is (155,
            // 195, 65).
            Rgba base = mix({250, 190, 40, 255}, {60, 200, 90, 255}, float(x) / w);
            // A highlight along the top third.
            if (y < h / 3) base = mix(base, {255, 255, 255, 255}, 0.35f);
            c.set(x, y, base);
        }
    return c.save(out) ? 0 : 1;
}

int symbol(const std::string& out) {
    const int s = 64;
    Canvas c(s, s);
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            const bool edge = x < 4 || y < 4 || x >= s - 4 || y >= s - 4;
            Rgba colour = edge ? Rgba{230, 200, 60, 255}
                               : mix({40, 90, 200, 255}, {20, 40, 120, 255}, float(y) / s);
            // Steps across plus steps down from the centre (32, 32); equal sums form a diamond.
            // Pixel (40, 20) has 8 + 12 = 20 and is gold. The sums 22 and 23 make the dark
            // outline, which replaces the background set above.
            const int d = std::abs(x - s / 2) + std::abs(y - s / 2);
            if (d < 22) colour = mix({255, 230, 120, 255}, {220, 150, 20, 255}, float(d) / 22);
            if (d == 22 || d == 23) colour = {120, 60, 10, 255};
            c.set(x, y, colour);
        }
    return c.save(out) ? 0 : 1;
}

}  // namespace

// Exit status 0 means written, 1 a file that could not be read or written, 2 wrong arguments. argc
// counts the program name too, so font with its four arguments needs 6.
int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "font" && argc == 6) return font(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if ((what == "panel" || what == "frame" || what == "bar") && argc == 5) {
        const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
        // atoi gives 0 for text that is not a number, which is refused here as well. A side of at
        // least 9 leaves 3 pixels or more after the largest inset, 3 on each side.
        if (w <= 8 || h <= 8) return 2;
        return what == "panel"   ? panel(argv[2], w, h)
               : what == "frame" ? frame(argv[2], w, h)
                                 : bar(argv[2], w, h);
    }
    if (what == "symbol" && argc == 3) return symbol(argv[2]);
    std::fprintf(
        stderr,
        "usage: demo_update_assets font GLYPHS OUT_DIR NAME SCALE | panel|frame|bar OUT.png W H | "
        "symbol OUT.png\n");
    return 2;
}
