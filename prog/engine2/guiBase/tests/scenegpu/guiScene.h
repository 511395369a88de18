#pragma once
// The end-to-end GUI scene, shared by its pixel test and its benchmark: one table of numbers that both
// the GUI calls and the reference composer's table are made from.
#include <gui/ves_stdGuiRender.h>

#include <stdint.h>
#include <stdio.h>
#include <math.h>
#include <stdlib.h>
#include <algorithm>
#include <string>
#include <vector>

namespace gui_scene
{
using namespace StdGuiRender;
constexpr const char *FONT = FONT_TEST_TTF_DIR "/DejaVuSans.ttf";

// The scene once, as a table for the composer and as GUI calls; both read these numbers.
struct TextLine
{
  int px, x, y;
  const char *utf8;
};
inline const TextLine LINES[] = {
    {12, 6, 118, "AVAToy Wolf, LTA"},
    {16, 6, 142, "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91"}, // Съешь же ещё
    {24, 6, 176, "Kerning AV To"},
};
inline const TextLine INSCRIPTION = {16, 6, 206, "Inscribed"};
constexpr int FRAME[4] = {8, 8, 96, 96}, FRAME_T = 4, FRAME_RGB[3] = {200, 60, 40};
constexpr int PANEL[4] = {16, 16, 80, 80}, CHECK_CELL = 8;
constexpr uint32_t CHECK_A = 0xFFE0E0E0u, CHECK_B = 0xFF202080u;
constexpr int RBOX[4] = {110, 16, 240, 90}, RBOX_R = 14, RBOX_RGB[3] = {40, 160, 90};
// Pictures: two in a dynamic atlas, one plain texture; drawn 1:1 at their places.
struct Picture
{
  const char *name;
  int w, h, x, y;
  bool inAtlas;
};
inline const Picture PICTURES[] = {
    {"pic1", 32, 16, 130, 98, true}, {"pic2", 24, 12, 140, 116, true}, {"pic3", 24, 24, 200, 190, false}};
constexpr int PICTURE_COUNT = 3;
// What the picture manager gave for each picture.
struct PictureUse
{
  int pic = -1, tex = -1;
  Point2 lt = Point2(0, 0), rb = Point2(1, 1);
};
constexpr int VP_OUTER[4] = {130, 100, 250, 170}, VP_INNER[4] = {180, 130, 256, 256}, VP_RGB[3] = {230, 200, 40};

inline std::string rgba(uint32_t c)
{
  char b[64];
  snprintf(b, sizeof(b), "[%u, %u, %u, %u]", (c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24);
  return b;
}
inline std::string rgb(const int *c)
{
  char b[64];
  snprintf(b, sizeof(b), "[%d, %d, %d, 255]", c[0], c[1], c[2]);
  return b;
}
inline std::string rect(int x0, int y0, int x1, int y1)
{
  char b[64];
  snprintf(b, sizeof(b), "[%d, %d, %d, %d]", x0, y0, x1, y1);
  return b;
}

inline std::string scene_table(int W, int H, const std::string &pic_dir)
{
  std::string ops;
  auto add = [&](const std::string &op) { ops += (ops.empty() ? "" : ",\n") + op; };
  const int *f = FRAME, t = FRAME_T;
  // The frame's four bars: top, bottom, left, right.
  const int bars[4][4] = {{f[0], f[1], f[2], f[1] + t},
                          {f[0], f[3] - t, f[2], f[3]},
                          {f[0], f[1] + t, f[0] + t, f[3] - t},
                          {f[2] - t, f[1] + t, f[2], f[3] - t}};
  for (auto &b : bars)
    add("{\"op\": \"box\", \"rect\": " + rect(b[0], b[1], b[2], b[3]) + ", \"color\": " + rgb(FRAME_RGB) + "}");
  add("{\"op\": \"checker\", \"rect\": " + rect(PANEL[0], PANEL[1], PANEL[2], PANEL[3]) +
      ", \"cell\": " + std::to_string(CHECK_CELL) + ", \"colors\": [" + rgba(CHECK_A) + ", " + rgba(CHECK_B) + "]}");
  add("{\"op\": \"rounded_box\", \"rect\": " + rect(RBOX[0], RBOX[1], RBOX[2], RBOX[3]) +
      ", \"radius\": " + std::to_string(RBOX_R) + ", \"color\": " + rgb(RBOX_RGB) + "}");
  for (const Picture &p : PICTURES)
    add("{\"op\": \"image\", \"rect\": " + rect(p.x, p.y, p.x + p.w, p.y + p.h) + ", \"png\": \"" + pic_dir + "/" + p.name +
        ".png\"}");
  for (const TextLine &l : LINES)
    add("{\"op\": \"text\", \"font\": \"" + std::string(FONT) + "\", \"px\": " + std::to_string(l.px) + ", \"pen\": [" +
        std::to_string(l.x) + ", " + std::to_string(l.y) + "], \"text\": \"" + l.utf8 + "\", \"color\": [255, 255, 255, 255]}");
  const TextLine &i = INSCRIPTION;
  add("{\"op\": \"text\", \"font\": \"" + std::string(FONT) + "\", \"px\": " + std::to_string(i.px) + ", \"pen\": [" +
      std::to_string(i.x) + ", " + std::to_string(i.y) + "], \"text\": \"" + i.utf8 + "\", \"color\": [255, 255, 255, 255]}");
  const int *o = VP_OUTER, *n = VP_INNER;
  add("{\"op\": \"box\", \"rect\": " + rect(0, 0, W, H) + ", \"color\": " + rgb(VP_RGB) +
      ", \"clip\": " + rect(std::max(o[0], n[0]), std::max(o[1], n[1]), std::min(o[2], n[2]), std::min(o[3], n[3])) + "}");
  return "{\"size\": [" + std::to_string(W) + ", " + std::to_string(H) + "], \"background\": [0, 0, 0], \"ops\": [\n" + ops +
         "]}\n";
}

// The scene's GUI calls; the checker texture and the pictures come from the caller.
inline void draw(int checkerId, const PictureUse *pics, int W, int H)
{
  set_color(FRAME_RGB[0], FRAME_RGB[1], FRAME_RGB[2]);
  render_frame(FRAME[0], FRAME[1], FRAME[2], FRAME[3], FRAME_T);
  set_color(255, 255, 255);
  set_textures(checkerId, -1);
  render_rect_t(PANEL[0], PANEL[1], PANEL[2], PANEL[3], Point2(0, 0), Point2(1, 1));
  for (int i = 0; i < PICTURE_COUNT; i++)
  {
    const Picture &p = PICTURES[i];
    set_textures(pics[i].tex, -1);
    render_rect_t(p.x, p.y, p.x + p.w, p.y + p.h, pics[i].lt, pics[i].rb);
  }
  set_textures(-1, -1);
  render_rounded_box(Point2(RBOX[0], RBOX[1]), Point2(RBOX[2], RBOX[3]), E3DCOLOR(RBOX_RGB[0], RBOX_RGB[1], RBOX_RGB[2]),
                     E3DCOLOR(RBOX_RGB[0], RBOX_RGB[1], RBOX_RGB[2]), Point4(RBOX_R, RBOX_R, RBOX_R, RBOX_R), 0);
  set_font(0);
  set_color(255, 255, 255);
  for (const TextLine &l : LINES)
  {
    set_font_ht(l.px);
    goto_xy(l.x, l.y);
    draw_str(l.utf8);
  }
  set_font_ht(INSCRIPTION.px);
  goto_xy(INSCRIPTION.x, INSCRIPTION.y);
  draw_inscription_scaled(1.f, INSCRIPTION.utf8);
  set_viewport(GuiViewPort(VP_OUTER[0], VP_OUTER[1], VP_OUTER[2], VP_OUTER[3]));
  set_viewport(GuiViewPort(VP_INNER[0], VP_INNER[1], VP_INNER[2], VP_INNER[3]));
  set_color(VP_RGB[0], VP_RGB[1], VP_RGB[2]);
  render_box(0, 0, W, H);
  restore_viewport();
  restore_viewport();
}

// A read-back frame (0xAARRGGBB) against the composer's RGB picture and AA-edge mask. Pixels may differ
// by more than 2 only on the rounded box's anti-aliased edge: by at most 24 on its straight sides; on its
// corner arcs, which the renderer feathers along chords, the box's total coverage is checked instead.
struct Comparison
{
  int off = 0, bad = 0, worstArc = 0; // pixels off by more than 2; of those, the ones off the rules
  double coverage = 0, area = 0;      // the box's coverage from its green channel, the analytic area
  std::vector<std::string> firstBad;
};
inline Comparison compare(const std::vector<uint32_t> &got, const std::vector<uint8_t> &ref, const std::vector<uint8_t> &edges,
                          int W, int H)
{
  Comparison r;
  auto inCorner = [](int x, int y)
  {
    const bool cx = x < RBOX[0] + RBOX_R || x >= RBOX[2] - RBOX_R, cy = y < RBOX[1] + RBOX_R || y >= RBOX[3] - RBOX_R;
    return cx && cy;
  };
  for (int i = 0; i < W * H; i++)
  {
    const uint32_t c = got[i];
    const int d = std::max(
        {abs(int((c >> 16) & 255) - ref[i * 3]), abs(int((c >> 8) & 255) - ref[i * 3 + 1]), abs(int(c & 255) - ref[i * 3 + 2])});
    if (d <= 2) continue;
    r.off++;
    const int x = i % W, y = i / W;
    if (edges[i] && (d <= 24 || inCorner(x, y)))
    {
      if (inCorner(x, y)) r.worstArc = std::max(r.worstArc, d);
      continue;
    }
    if (r.bad++ < 8)
    {
      char b[160];
      snprintf(b, sizeof(b), "pixel (%d, %d) is %06x, reference %02x%02x%02x%s", x, y, c & 0xFFFFFF, ref[i * 3], ref[i * 3 + 1],
               ref[i * 3 + 2], edges[i] ? " (AA edge)" : "");
      r.firstBad.push_back(b);
    }
  }
  for (int y = RBOX[1] - 1; y <= RBOX[3]; y++)
    for (int x = RBOX[0] - 1; x <= RBOX[2]; x++) r.coverage += ((got[size_t(y) * W + x] >> 8) & 255) / double(RBOX_RGB[1]);
  r.area = double(RBOX[2] - RBOX[0]) * (RBOX[3] - RBOX[1]) - (4 - M_PI) * RBOX_R * RBOX_R;
  return r;
}
} // namespace gui_scene
