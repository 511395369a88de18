// The multi-line edit element: the text broken into lines at newlines and, when a line gets wider than the
// content box, after " ,.!;?)]}" or before "([{", one glyph cache per line, the cursor on its line and the
// mapping of points and line steps to byte positions.
#include <veGUI/reEdit.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <gui/ves_font.h>
#include <kernel/vestaAssert.h>

#include <string.h>

namespace vegui
{
using namespace re_internal;

RendElemMultiEdit::~RendElemMultiEdit()
{
  lineCaches.clear();
  lines.clear();
}

// A line keeps two lengths: bytes counts a trailing newline, text leaves it out. "ab\n" gives
// bytes 3 and the text "ab", so adding up bytes over the lines gives each line's start in the
// whole text.
void RendElemMultiEdit::addFline(const char *s, int bytes, int align)
{
  FLine l;
  l.bytes = bytes;
  int n = bytes;
  if (n > 0 && s[n - 1] == '\n') n--;
  l.text.assign(s, n);
  // An empty line is measured as "A", so that it keeps a line's height.
  const IPoint2 sz = get_text_size(l.text.empty() ? "A" : l.text.c_str(), attr, false);
  l.width = (int16_t)sz.x;
  l.height = (int16_t)sz.y;
  // Inside the content box: the drawing adds the left padding once.
  l.x = (int16_t)(align_text((TextAlignType)align, Point2((float)sz.x, (float)sz.y), getSize(), this, 0).x - paddingL);
  if (!lines.empty()) textHeight += 2;
  textHeight += l.height;
  if (l.width > textWidth) textWidth = l.width;
  lines.push_back(std::move(l));
}

// Rebuilds lines and lineCaches together, since renderText pairs them by index. Empty text leaves
// both empty, a case the cursor methods have to handle.
void RendElemMultiEdit::reformat(Object *obj)
{
  textHeight = textWidth = 0;
  StdGuiFontContext ctx;
  descent = (uint16_t)(StdGuiRender::get_font_context(ctx, attr.font, 0, 0, 0) ? (int)StdGuiRender::get_font_descent(ctx) : 0);
  lines.clear();
  lineCaches.clear();

  const char *al = obj->finalProps.getProp(PROPID_TEXT_ALIGN);
  const int align = al ? resolveTextAlign(al) : TEXT_ALIGN_LEFT;
  // The content width: the padding is taken off once (getSize has done it).
  int wrapW = getSize().x;
  if (flags & RE_OVERFLOW_Y) wrapW -= get_vertical_scroll_size(obj, false);
  const bool wrap = wrapW >= 0;

  const char *t = text ? text : "";
  const int len = (int)strlen(t);
  int start = 0, brk = -1;
  // i is the exclusive end of the line being tried, and brk the last place where a new line may
  // begin, or -1.
  for (int i = start + 1; i <= len; i++)
  {
    if (t[i - 1] == '\n')
    {
      addFline(t + start, i - start, align);
      start = i;
      brk = -1;
      continue;
    }
    // Measured only where a character ends, so that no line is cut inside a UTF-8 sequence.
    const bool boundary = i == len || ((unsigned char)t[i] & 0xC0) != 0x80;
    // brk > start keeps a bracket at the start of a line from giving an empty line and a scan that
    // never advances. Without a break point a long word stays whole, wider than the box.
    if (boundary && wrap && brk > start && brk < i)
    {
      if (get_text_width(i - start, t + start, attr) > wrapW)
      {
        // If "ab cd" gets too wide at i = 5 with brk = 3, the line "ab " takes 3 bytes and the
        // scan goes on with "cd".
        addFline(t + start, brk - start, align);
        start = brk;
        i = start; // the loop's step scans on from the byte after the break point
        brk = -1;
        continue;
      }
    }
    const char c = t[i - 1];
    if (c && strchr(" ,.!;?)]}", c))
      brk = i;
    else if (c && strchr("([{", c))
      brk = i - 1;
  }
  if (start < len) addFline(t + start, len - start, align);

  lineCaches.resize(lines.size());
  cachedFont = attr;
}

bool RendElemMultiEdit::updateData(Object *obj)
{
  // The base call comes first because it swaps in the password mask, and reformat must break the
  // text that will be drawn.
  const bool changed = RendElemEdit::updateData(obj);
  if (changed || attr.font != cachedFont.font || attr.kerning != cachedFont.kerning || attr.monoWidth != cachedFont.monoWidth)
    reformat(obj);
  obj->stProps.setProp(PROPID_TEXT_SIZE_X, paddingL + paddingR + textWidth);
  // Two lines of height 20 and a descent of 4 give 42 + 4 + 2 = 48: the last line is drawn at
  // offset 44, with its descent below.
  obj->stProps.setProp(PROPID_TEXT_SIZE_Y, textHeight > 0 ? textHeight + descent + 2 : 0);
  return changed;
}

// Calls RendElemText directly, past the sideways scrolling of RendElemEdit. cursorX and cursorY
// stay relative to the content box; renderText adds the padding and the element's position.
bool RendElemMultiEdit::updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y)
{
  const bool changed = RendElemText::updatePos(origin, obj, offset_x, offset_y);
  cursorY = 2;
  cursorX = textOfs.x - paddingL;
  int scrollY;
  if (cursorPos <= 0)
  {
    cursorX += 1;
    scrollY = paddingT + y + 2;
    cursorHeight = (uint16_t)(lines.empty() ? get_text_size("A", attr, false).y : lines[0].height);
  }
  else
  {
    int start = 0;
    for (size_t i = 0; i < lines.size(); i++)
    {
      const FLine &l = lines[i];
      // A position on the border of two lines belongs to the later one: with lines of 3 and 2
      // bytes, position 3 is offset 0 of the second. The last line takes whatever is left.
      if ((cursorPos >= start && cursorPos < start + l.bytes) || i + 1 == lines.size())
      {
        int off = cursorPos - start;
        if (off > (int)l.text.size()) off = (int)l.text.size();
        cursorX = off > 0 ? l.x + get_text_width(off, l.text.c_str(), attr) : l.x + 1;
        cursorHeight = (uint16_t)l.height;
        break;
      }
      cursorY += l.height + 2;
      start += l.bytes;
    }
    scrollY = paddingT + y + cursorY + descent;
  }
  // Requested by REEDIT_SET_CURSOR and cleared once served, so that later position updates leave
  // the view where it is.
  if (scrollToCursor)
  {
    ScrollToViewData d;
    d.pos = IPoint2(cursorX + paddingL + x, scrollY);
    d.size = IPoint2(2, cursorHeight);
    d.flag1 = false;
    d.flag2 = true;
    scroll_to_view_coord(obj, d);
    scrollToCursor = false;
  }
  return changed;
}

void RendElemMultiEdit::renderText(int alpha)
{
  IGuiRenderer *gui = gui_renderer();
  if (alpha != 100) gui->setAlphaBlend(1);
  const uint32_t tc = fadedTextColor(alpha);
  if (tc)
  {
    uint32_t sc = shadeColor.u;
    if (alpha != 100 && sc) sc = scale_color(sc, alpha, 100);
    if (fontTex != -1) gui->setDrawStrTexture(fontTex, fontTexScaleU, fontTexScaleV, fontTexOfsV);
    int ly = y + paddingT;
    for (size_t i = 0; i < lines.size() && i < lineCaches.size(); i++)
    {
      // The step comes before the drawing, so an empty line takes up its height although nothing
      // is drawn for it.
      ly += lines[i].height + 2;
      if (!lines[i].text.empty())
        draw_text(Point2((float)(x + paddingL + lines[i].x), (float)ly), E3DCOLOR(tc), attr, (TextShadeType)shadeType, shadeOfsX,
                  shadeOfsY, E3DCOLOR(sc), shadeSize, lines[i].text.c_str(), lineCaches[i]);
    }
    if (fontTex != -1) gui->setDrawStrTexture(-1, 32, 32, 0);
  }
  if (cursorVisible)
  {
    const int top = y + paddingT + cursorY;
    drawCursorLine(x + paddingL + cursorX, top, top + cursorHeight, alpha);
  }
}

// Adds up character widths until they reach px and returns a byte position in the whole text. With
// characters 10 wide from 0, px 25 gives offset 2, before the third character, and px 20 gives 2
// as well.
int RendElemMultiEdit::getCursorPosInLen(int px, int line, int line_start, int &line_x)
{
  const FLine &l = lines[line];
  int run = l.x;
  const char *p = l.text.c_str();
  for (int off = 0; p[off];)
  {
    const int n = getNextCharOfs(p + off);
    int used = 0;
    const int w = get_text_width_utf8(n, p + off, attr, used);
    run += w;
    if (run == px)
    {
      line_x = run;
      return line_start + off + n;
    }
    if (run > px)
    {
      line_x = run - w;
      return line_start + off;
    }
    off += n;
  }
  line_x = run;
  return l.text.empty() ? line_start : line_start + l.bytes;
}

// pt comes in as a screen point and goes out with a byte position in x.
bool RendElemMultiEdit::setCursor(IPoint2 &pt)
{
  if (lines.empty())
  {
    pt.x = 0;
    return true;
  }
  const int px = pt.x - paddingL - x, py = pt.y - paddingT - y;
  int bottom = 0, start = 0, lx = 0;
  for (size_t i = 0; i < lines.size(); i++)
  {
    bottom += lines[i].height + 2;
    // With lines of height 20 the bottoms are 22 and 44: py 22 hits the first line, 23 the second.
    // A point above the text counts as the first line.
    if (bottom >= py)
    {
      pt.x = getCursorPosInLen(px, (int)i, start, lx);
      return true;
    }
    start += lines[i].bytes;
  }
  if (px < 1) return false;
  // start has run past all the lines here, so the last line's bytes are taken off to get its
  // beginning.
  pt.x = getCursorPosInLen(px, (int)lines.size() - 1, start - lines.back().bytes, lx);
  return true;
}

int RendElemMultiEdit::lineAtCursorY() const
{
  int bottom = 0;
  for (size_t i = 0; i < lines.size(); i++)
  {
    bottom += lines[i].height + 2;
    if (bottom >= cursorY) return (int)i;
  }
  return -1;
}

bool RendElemMultiEdit::specDataIo(int kind, const void *in, void *out)
{
  switch (kind)
  {
  case REEDIT_SET_CURSOR:
    VES_ASSERT_RETURN(in, false);
    // Stored unchecked; the next updateData brings it into the text's range.
    cursorPos = *(const int *)in;
    scrollToCursor = true;
    return true;
  case REEDIT_HIT_TEST:
    VES_ASSERT_RETURN(out, false);
    return setCursor(*(IPoint2 *)out);
  case REEDIT_LINE_UP:
  case REEDIT_LINE_DOWN:
  {
    VES_ASSERT_RETURN(out, false);
    const int k = lines.empty() ? -1 : lineAtCursorY();
    if (k < 0) return false;
    const int h = lines[k].height;
    // Aims at a point in the neighbouring line: with lines of height 20, down from cursorY 2 gives
    // 25 and up from 24 gives 5. Padding and position are added because setCursor takes them off.
    IPoint2 p(x + paddingL + cursorX, (kind == REEDIT_LINE_UP ? cursorY - h + 1 : cursorY + h + 3) + paddingT + y);
    const bool r = setCursor(p);
    *(IPoint2 *)out = p;
    return r;
  }
  default:
    return false;
  }
}
} // namespace vegui
