// The single-line edit element: the text element's caption drawn from the first visible character, a
// password mask that keeps byte positions, a one-pixel cursor line and the hit test of a pointer x.
#include <veGUI/reEdit.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <string>

namespace vegui
{
using namespace re_internal;

RendElemEdit::~RendElemEdit()
{
  free(plain);
  plain = nullptr;
}

uint32_t RendElemEdit::fadedTextColor(int alpha) const
{
  uint32_t tc = textColor.u;
  if (alpha != 100 && tc) tc = scale_color(tc, alpha, 100);
  return tc;
}

void RendElemEdit::drawCursorLine(int lx, int y0, int y1, int alpha) const
{
  uint32_t c = cursorColor.u;
  if (alpha != 100 && c) c = scale_color(c, alpha, 100);
  if (!c || y1 <= y0) return;
  // The renderer seam has no line call: a line of thickness 1 is the one-pixel column [lx, lx + 1).
  IGuiRenderer *gui = gui_renderer();
  gui->setTexture(-1);
  gui->setColor(c);
  gui->setAlphaBlend(1);
  gui->renderRectT((float)lx, (float)y0, (float)(lx + 1), (float)y1, Point2(0, 0), Point2(1, 1));
}

bool RendElemEdit::updateData(Object *obj)
{
  // The base compares the object's text with the element's: hand it the real text, not the mask.
  char *shown = nullptr;
  if (plain)
  {
    shown = text;
    text = plain;
    plain = nullptr;
  }
  bool changed = RendElemBaseFg::updateData(obj);

  // 1. A password shows n - 1 tabs and one mask character for every character of n bytes.
  const char *type = obj->finalProps.getProp(PROPID_TYPE);
  if (text && *text && type && !strcasecmp(type, "password"))
  {
    const char *smb = obj->finalProps.getProp(PROPID_PASS_SMB);
    const char mc = smb && *smb ? smb[0] : '*';
    std::string mask;
    for (const char *p = text; *p;)
    {
      const int n = getNextCharOfs(p);
      mask.append(n - 1, '\t');
      mask.push_back(mc);
      for (int k = 0; k < n && *p; k++) p++;
    }
    if (!shown || strcmp(shown, mask.c_str()) != 0)
    {
      resetGlyphs();
      changed = true;
    }
    plain = text;
    text = strdup(mask.c_str());
  }
  else if (shown)
  {
    resetGlyphs(); // the cache holds the mask's glyphs
    changed = true;
  }
  free(shown);

  // 2. The blink phase of the behaviour.
  cursorVisible = (obj->stProps.stFlags & OBJFLAG_EDIT_CURSOR_VISIBLE) != 0;

  // 3. The cursor stays inside the text.
  const int len = text ? (int)strlen(text) : 0;
  if (cursorPos > len) cursorPos = len;
  if (cursorPos < 0) cursorPos = 0;
  if (!scrolled) calcViewPort(cursorPos);

  // 4. A static colour wins; else the text colour or a '#' "cursor-color", by "color-factor".
  const uint32_t oldCursor = cursorColor.u;
  cursorColor = read_color(obj, PROPID_CURSOR_COLOR, colorFactor, textColor.u);
  return changed || cursorColor.u != oldCursor;
}

void RendElemEdit::calcViewPort(int cursor_pos)
{
  if (cursorX < getSize().x || textOfs.x > paddingL)
  {
    scrollStart = 0;
    return;
  }
  const int len = text ? (int)strlen(text) : 0;
  if (cursor_pos > len) cursor_pos = len;
  for (int b = 0; text && b <= cursor_pos;)
  {
    const int w = b > 0 ? get_text_width(b, text, attr) : 0;
    if (w > cursorX + 1 - width)
    {
      scrollStart = b;
      cursorX -= w;
      break;
    }
    if (!text[b]) break;
    b += getNextCharOfs(text + b);
  }
  scrolled = true;
}

bool RendElemEdit::updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y)
{
  const bool changed = RendElemText::updatePos(origin, obj, offset_x, offset_y);
  cursorX = textOfs.x;
  cursorY = textOfs.y;
  if (cursorPos > 0 && text)
    cursorX += get_text_width(cursorPos, text, attr);
  else
    cursorX += 1;
  scrolled = false;
  calcViewPort(cursorPos);
  return changed;
}

void RendElemEdit::renderText(int alpha)
{
  IGuiRenderer *gui = gui_renderer();
  if (alpha != 100) gui->setAlphaBlend(1);
  const uint32_t tc = fadedTextColor(alpha);
  const int len = text ? (int)strlen(text) : 0;
  if (tc && scrollStart < len)
  {
    if (cachedFrom != scrollStart)
    {
      resetGlyphs();
      cachedFrom = scrollStart;
    }
    uint32_t sc = shadeColor.u;
    if (alpha != 100 && sc) sc = scale_color(sc, alpha, 100);
    if (fontTex != -1) gui->setDrawStrTexture(fontTex, fontTexScaleU, fontTexScaleV, fontTexOfsV);
    draw_text(Point2((float)(x + textOfs.x), (float)(y + textOfs.y)), E3DCOLOR(tc), attr, (TextShadeType)shadeType, shadeOfsX,
              shadeOfsY, E3DCOLOR(sc), shadeSize, text + scrollStart, textCache);
    if (fontTex != -1) gui->setDrawStrTexture(-1, 32, 32, 0);
  }
  if (cursorVisible) drawCursorLine(x + cursorX, y + 2, y + height - 2, alpha);
}

bool RendElemEdit::specDataIo(int kind, const void *in, void *out)
{
  switch (kind)
  {
  case REEDIT_SET_CURSOR:
    VES_ASSERT_RETURN(in, false);
    cursorPos = *(const int *)in;
    return true;
  case REEDIT_HIT_TEST:
  {
    VES_ASSERT_RETURN(out, false);
    int &io = *(int *)out;
    const int px = io - x - textOfs.x;
    const int len = text ? (int)strlen(text) : 0;
    const int from = scrollStart < len ? scrollStart : len;
    if (from >= len)
    {
      if (px <= 0) return false;
      io = len;
      return true;
    }
    if (px <= 0)
    {
      io = from;
      return true;
    }
    for (int b = from; b < len;)
    {
      const int n = getNextCharOfs(text + b);
      const int w = get_text_width(b + n - from, text + from, attr);
      if (w == px)
      {
        io = b + n;
        return true;
      }
      if (w > px)
      {
        io = b;
        return true;
      }
      b += n;
    }
    io = len;
    return true;
  }
  default:
    return false;
  }
}
} // namespace vegui
