#pragma once
// Text measuring and drawing, picture drawing modes, frames, four-sided offsets, keyword resolution, font
// blending and off-screen culling shared by the render elements.
#include <veGUI/renderElem.h>
#include <gui/ves_stdGuiRender.h>
#include <math/color.h>
#include <math/point2.h>
#include <math/ipoint2.h>
#include <stdint.h>

struct StdGuiFontContext;

namespace vegui
{
class Object;

// Scales nine-slice borders, tiles, frame thickness and the font-effect size (kept by the scene).
extern float patternSizeMul;

struct FontAttr
{
  int16_t font = -1;
  int16_t fontHt = 0;
  int16_t kerning = 0;
  uint16_t monoWidth = 0;
  float scale = 1.f;
  float angle = 0.f;

  // The blend between two settings at t; also stored on obj as static "font-kerning", "font-scale" and
  // "font-angle" (the floats as their bit patterns).
  void blend(Object *obj, const FontAttr &from, const FontAttr &to, float t);
};

// The glyph quads of one drawn text kept between frames; texCounts[0] is the atlas generation they were
// built in.
struct GuiTextCache
{
  StdGuiRender::TextVertexList quads;
  StdGuiRender::TextTexList texCounts;

  bool isValid() const;
  // Keeps the memory.
  void clear()
  {
    quads.clear();
    texCounts.clear();
  }
};

enum TextAlignType
{
  TEXT_ALIGN_LEFT = 0,
  TEXT_ALIGN_CENTER = 1,
  TEXT_ALIGN_RIGHT = 2,
  TEXT_ALIGN_NONE = 3,
};

// 3 * column + row.
enum ImgAlignType
{
  IMG_ALIGN_LEFT_TOP = 0,
  IMG_ALIGN_LEFT = 1,
  IMG_ALIGN_LEFT_BOTTOM = 2,
  IMG_ALIGN_TOP = 3,
  IMG_ALIGN_CENTER = 4,
  IMG_ALIGN_BOTTOM = 5,
  IMG_ALIGN_RIGHT_TOP = 6,
  IMG_ALIGN_RIGHT = 7,
  IMG_ALIGN_RIGHT_BOTTOM = 8,
};

typedef StdGuiRender::FontFxType TextShadeType;

enum
{
  DRAW_MODE_NO_REPEAT = 0,
  DRAW_MODE_EXPAND = 1,
  DRAW_MODE_STRETCH = 2,
  DRAW_MODE_REPEAT = 3,
  DRAW_MODE_REPEAT_X = 4,
  DRAW_MODE_REPEAT_Y = 5,
  DRAW_MODE_ASPECT_RATIO = 6,
  DRAW_MODE_PART = 7,
  DRAW_MODE_EXPAND_SVG = 8,
  DRAW_MODE_REPEAT_SVG = 9,
};

// Internal marker of an absent offset value.
constexpr int OFFSET_ABSENT = -1000;

// The renderer's font context of attr: font, 12-bit height and mono width, kerning above 0 as spacing.
bool make_text_context(StdGuiFontContext &ctx, const FontAttr &attr);

IPoint2 get_text_size(const char *text, const FontAttr &attr, bool visible = false);
IPoint2 get_text_size_full(const char *text, const FontAttr &attr);
IPoint2 get_text_size_ex(const char *text, const FontAttr &attr, int &descent);
int get_text_width(int len, const char *text, const FontAttr &attr);
int get_text_width_utf8(int len, const char *text, const FontAttr &attr, int &bytes);

void draw_text(const Point2 &pos, E3DCOLOR color, const FontAttr &attr, TextShadeType shade, int shade_ofs_x,
  int shade_ofs_y, E3DCOLOR shade_color, int shade_size, const char *text, GuiTextCache &cache);

void draw_rect(int mode, const Point2 &lt, const Point2 &rb, IRenderElem::Indentions ind, const Point2 *tc_lt,
  const Point2 *tc_rb, const Point2 &tc_inset_rb, const Point2 &tc_inset_lt, const Point2 &size, const Point2 &pic_size,
  ImgAlignType align);

void draw_frame(const Point2 &lt, const Point2 &rb, int offset, E3DCOLOR color);

bool read_offsets(Object *obj, int pid_all, int pid_left, int pid_top, int pid_right, int pid_bottom, short &left,
  short &top, short &right, short &bottom);
bool read_offsets_ext(Object *obj, int pid_all, int pid_left, int pid_top, int pid_right, int pid_bottom, int pid_x,
  int pid_y, short &left, short &top, short &right, short &bottom);

// The longest prefix of text (whole characters) within max_width, then "..."; buf holds at most buf_size bytes.
void pareText(const char *text, int len, int width, int max_width, const FontAttr &attr, char *buf, int buf_size);
IPoint2 align_text(TextAlignType align, const Point2 &text_size, const IPoint2 &box_size, const IRenderElem *re,
  int descent);

TextAlignType resolveTextAlign(const char *s);
ImgAlignType resolveImageAlign(const char *s);
StdGuiRender::FontFxType resolveFontFx(const char *s, int &size);

int getFontKerning(Object *obj);

bool rendElemInvisibleInViewport(const IRenderElem *re, int margin);
} // namespace vegui
