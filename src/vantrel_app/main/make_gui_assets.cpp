// make_gui_assets <folder>: draws the window's images as PNG files into <folder> (help icons in
// four sizes, the five status icons, the seasonal title images). Run at build time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace {

struct Colour {
  float r, g, b;
};

struct Point {
  float x, y;
};

// An RGBA canvas in unit coordinates (0..1 on both axes), anti-aliased by 4x4 supersampling.
class Canvas {
 public:
  explicit Canvas(int size) : size_(size), pixels_(static_cast<size_t>(size * size) * 4, 0) {}

  template <class Inside>
  void Fill(Colour colour, Inside inside) {
    constexpr int kSub = 4;
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) {
        int hits = 0;
        for (int sy = 0; sy < kSub; ++sy) {
          for (int sx = 0; sx < kSub; ++sx) {
            const Point p{(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSub) / static_cast<float>(size_),
                          (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSub) / static_cast<float>(size_)};
            if (inside(p)) ++hits;
          }
        }
        if (hits > 0) Blend(x, y, colour, static_cast<float>(hits) / (kSub * kSub));
      }
    }
  }

  void Disc(Point c, float radius, Colour colour) {
    Fill(colour, [=](Point p) { return std::hypot(p.x - c.x, p.y - c.y) <= radius; });
  }

  // A thick polyline with round joins and ends.
  void Stroke(const std::vector<Point>& points, float width, Colour colour) {
    Fill(colour, [&](Point p) {
      for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (SegmentDistance(p, points[i], points[i + 1]) <= width * 0.5f) return true;
      }
      return points.size() == 1 && std::hypot(p.x - points[0].x, p.y - points[0].y) <= width * 0.5f;
    });
  }

  bool Save(const std::string& path) const {
    return stbi_write_png(path.c_str(), size_, size_, 4, pixels_.data(), size_ * 4) != 0;
  }

 private:
  static float SegmentDistance(Point p, Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float len = dx * dx + dy * dy;
    const float t = len > 0.0f ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0f, 1.0f) : 0.0f;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
  }

  void Blend(int x, int y, Colour c, float alpha) {
    uint8_t* px = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(size_) + static_cast<size_t>(x)) * 4];
    const float oldA = px[3] / 255.0f;
    const float outA = alpha + oldA * (1.0f - alpha);
    auto mix = [&](uint8_t old, float value) {
      const float v = (value * alpha + (old / 255.0f) * oldA * (1.0f - alpha)) / std::max(outA, 1e-6f);
      return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    px[0] = mix(px[0], c.r);
    px[1] = mix(px[1], c.g);
    px[2] = mix(px[2], c.b);
    px[3] = static_cast<uint8_t>(std::lround(outA * 255.0f));
  }

  int size_;
  std::vector<uint8_t> pixels_;
};

const Colour kWhite{1.0f, 1.0f, 1.0f};

void QuestionMark(Canvas& c, float width, Colour ink = kWhite) {
  c.Stroke({{0.36f, 0.36f}, {0.40f, 0.27f}, {0.50f, 0.23f}, {0.60f, 0.27f}, {0.63f, 0.36f}, {0.58f, 0.45f},
            {0.50f, 0.51f}, {0.50f, 0.60f}},
           width, ink);
  c.Disc({0.50f, 0.74f}, width * 0.6f, ink);
}

// A status icon: a disc of the row's colour (the one the window falls back to without the
// image) with a mark in black or white, whichever stands out on it.
bool StatusIcon(const std::string& folder, const std::string& name, Colour fill, int mark) {
  Canvas c(64);
  c.Disc({0.5f, 0.5f}, 0.46f, fill);
  const float luminance = 0.2126f * fill.r + 0.7152f * fill.g + 0.0722f * fill.b;
  const Colour ink = luminance > 0.5f ? Colour{0.0f, 0.0f, 0.0f} : kWhite;
  switch (mark) {
    case 0:  // unknown
      QuestionMark(c, 0.10f, ink);
      break;
    case 1:  // offline: a ring
      c.Fill(ink, [](Point p) {
        const float d = std::hypot(p.x - 0.5f, p.y - 0.5f);
        return d >= 0.18f && d <= 0.27f;
      });
      break;
    case 2:  // starting: three dots
      for (float x : {0.30f, 0.50f, 0.70f}) c.Disc({x, 0.5f}, 0.07f, ink);
      break;
    case 3:  // ready: a check mark
      c.Stroke({{0.29f, 0.52f}, {0.44f, 0.67f}, {0.72f, 0.36f}}, 0.11f, ink);
      break;
    default:  // error: an exclamation mark
      c.Stroke({{0.5f, 0.24f}, {0.5f, 0.58f}}, 0.11f, ink);
      c.Disc({0.5f, 0.74f}, 0.065f, ink);
  }
  return c.Save(folder + "/" + name);
}

// The title mark: a walker's "V" on a disc in the theme's colours.
bool TitleImage(const std::string& folder, const std::string& name, Colour disc, Colour mark, Colour accent) {
  Canvas c(128);
  c.Disc({0.5f, 0.5f}, 0.47f, disc);
  c.Fill(accent, [](Point p) {
    const float d = std::hypot(p.x - 0.5f, p.y - 0.5f);
    return d >= 0.41f && d <= 0.47f;
  });
  c.Stroke({{0.30f, 0.30f}, {0.50f, 0.72f}, {0.70f, 0.30f}}, 0.12f, mark);
  return c.Save(folder + "/" + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_gui_assets <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  for (int size : {16, 20, 24, 32}) {
    Canvas c(size);
    c.Disc({0.5f, 0.5f}, 0.48f, {0.45f, 0.52f, 0.62f});
    QuestionMark(c, 0.12f);
    ok = c.Save(folder + "/question_" + std::to_string(size) + ".png") && ok;
  }
  // The overview's fallback colours: unknown grey, offline red, starting yellow, ready green,
  // error black.
  ok = StatusIcon(folder, "status_unknown.png", {0.3f, 0.3f, 0.3f}, 0) && ok;
  ok = StatusIcon(folder, "status_offline.png", {1.0f, 0.0f, 0.0f}, 1) && ok;
  ok = StatusIcon(folder, "status_starting.png", {1.0f, 1.0f, 0.0f}, 2) && ok;
  ok = StatusIcon(folder, "status_ready.png", {0.0f, 1.0f, 0.0f}, 3) && ok;
  ok = StatusIcon(folder, "status_error.png", {0.0f, 0.0f, 0.0f}, 4) && ok;

  struct Title {
    const char* file;
    Colour disc, mark, accent;
  };
  const Title titles[] = {
      {"default_head.png", {0.12f, 0.16f, 0.26f}, kWhite, {0.2f, 0.4f, 0.85f}},
      {"thanksgiving_2025_head.png", {0.45f, 0.25f, 0.10f}, {1.0f, 0.85f, 0.55f}, {0.85f, 0.45f, 0.10f}},
      {"halloween_2025_head.png", {0.10f, 0.08f, 0.12f}, {1.0f, 0.55f, 0.05f}, {0.55f, 0.20f, 0.70f}},
      {"christmas_2025_head.png", {0.08f, 0.35f, 0.18f}, kWhite, {0.80f, 0.10f, 0.12f}},
      {"valentines_2026_head.png", {0.55f, 0.08f, 0.25f}, {1.0f, 0.80f, 0.88f}, {0.95f, 0.35f, 0.55f}},
      {"stpatricks_2026_head.png", {0.05f, 0.40f, 0.15f}, {0.85f, 1.0f, 0.85f}, {0.95f, 0.80f, 0.20f}},
      {"birthday_2026_head.png", {0.30f, 0.12f, 0.50f}, {1.0f, 0.90f, 0.30f}, {0.20f, 0.75f, 0.95f}},
  };
  for (const Title& t : titles) ok = TitleImage(folder, t.file, t.disc, t.mark, t.accent) && ok;
  if (!ok) std::fprintf(stderr, "make_gui_assets: cannot write into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
