// The text area: draws the rich-text lines its behaviour formats, each line aligned by "text-align", and ends
// the last visible line with "..." when asked to; it owns the lines and trims the oldest on request.
#include <veGUI/stdRendElemsExt.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>

#include <stdlib.h>
#include <string.h>
#include <string>

namespace vegui
{
using namespace re_internal;

// Holds a tree of lines and text runs that is filled through specDataIo, aligned by reformatText
// and drawn by renderText. Deleting a line deletes its runs, and a run frees its text and link
// through strmem, so both have to be allocated there. reformatText stores an x offset per line and
// must run again when lines are added or the box changes; specDataIo and updatePos see to that.
// Glyph caches lie in a list parallel to the runs.
RendElemTextArea::TextChunk::~TextChunk()
{
  if (text)
    strmem->free(text);
  if (link)
    strmem->free(link);
}

// Frees the old string first, so s must not point into it.
void RendElemTextArea::TextChunk::setText(const char *s)
{
  if (text)
    strmem->free(text);
  text = str_dup(s, strmem);
}

void RendElemTextArea::TextChunk::setLink(const char *s)
{
  if (link)
    strmem->free(link);
  link = str_dup(s, strmem);
}

RendElemTextArea::TextLines::~TextLines()
{
  for (TextChunk *c : chunks)
    delete c;
}

RendElemTextArea::~RendElemTextArea()
{
  freeLines(0, lines.size());
  lines.clear_and_shrink();
  if (paredText)
    strmem->free(paredText);
}

void RendElemTextArea::freeLines(intptr_t from, intptr_t n)
{
  // Deletes the lines before their pointers leave the list; callers pass a range that lies inside
  // it.
  for (intptr_t i = from; i < from + n && i < lines.size(); i++)
    delete lines[i];
  lines.erase(from, n);
}

bool RendElemTextArea::update(Object *obj)
{
  bool changed = RendElemBase::update(obj);
  const uint32_t oldText = textColor, oldShade = shadeColor;
  const int oldFx = shade, oldSize = shadeSize, oldX = shadeOfsX, oldY = shadeOfsY;
  const uint32_t oldFlags = flags;

  int fxSize = 0;
  shade = (uint8_t)resolveFontFx(obj->finalProps.getProp(PROPID_TEXT_SHADE), fxSize);
  shadeSize = (uint8_t)fxSize;
  int sv;
  if (!obj->stProps.getPropEx(PROPID_TEXT_SHADE_X, sv))
    sv = obj->finalProps.getPropInt(PROPID_TEXT_SHADE_X, 1);
  shadeOfsX = (uint8_t)(int)(sv * patternSizeMul);
  if (!obj->stProps.getPropEx(PROPID_TEXT_SHADE_Y, sv))
    sv = obj->finalProps.getPropInt(PROPID_TEXT_SHADE_Y, 1);
  shadeOfsY = (uint8_t)(int)(sv * patternSizeMul);
  shadeColor = read_color(obj, PROPID_TEXT_SHADE_COLOR, colorFactor, 0xFF000000u);
  // The colour factor applies to the runs when they are drawn, to default-coloured ones too: scaled here as
  // well, they would come out at the factor squared.
  textColor = read_color(obj, PROPID_COLOR, colorFactor == 0 ? 0 : 255, 0xFF000000u);

  flags = is_yes(obj, PROPID_STR_PARE) ? flags | RE_PARE_TEXT : flags & ~RE_PARE_TEXT;

  if (ObjScene::updateRendElemOnMarkFullChanged)
  {
    const char *v = nullptr;
    if (get_value_str(obj, &v))
    {
      const std::string value = v ? v : ""; // the setter may free what it was handed
      set_value_str_noscroll(obj, value.c_str());
    }
  }
  return changed || textColor.u != oldText || shadeColor.u != oldShade || shade != oldFx || shadeSize != oldSize ||
         shadeOfsX != oldX || shadeOfsY != oldY || flags != oldFlags;
}

bool RendElemTextArea::updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y)
{
  const bool changed = RendElemBase::updatePos(origin, obj, offset_x, offset_y);
  // The line offsets depend on the box width, so they are worked out again when the base class
  // reports a change.
  if (changed)
    reformatText(obj);
  return changed;
}

// Alignment and drawing have to share this test, or the measured width of a line would not match
// what is drawn.
static bool drawn(const RendElemTextArea::TextChunk *c) { return c && c->attr.font != -1; }

void RendElemTextArea::reformatText(Object *obj)
{
  TextAlignType align = TEXT_ALIGN_LEFT;
  if (obj)
    align = resolveTextAlign(obj->finalProps.getProp(PROPID_TEXT_ALIGN));
  if (align == TEXT_ALIGN_NONE)
    align = TEXT_ALIGN_LEFT;
  // Lines are aligned within the visible width plus the scroll area; without an object the scroll
  // part is 0.
  const int boxW = (obj ? get_scroll_area_x(obj) : 0) + getSize().x;
  for (TextLines *l : lines)
  {
    // A run finds its cache by its own index, so the list must be at least as long as the runs.
    if (l->caches.size() < l->chunks.size())
      l->caches.resize(l->chunks.size());
    int w = 0;
    TextChunk *last = nullptr;
    for (TextChunk *c : l->chunks)
      if (drawn(c))
        w += c->width, last = c;
    // Trailing spaces do not push an aligned line off its place, unless the run is nothing but spaces.
    if (align != TEXT_ALIGN_LEFT && last && last->text)
    {
      // For "ab  " len is 4 and keep is 2, so the width of the last two spaces is taken off.
      // Spaces at the end of earlier runs still count.
      const int len = (int)strlen(last->text);
      int keep = len;
      while (keep > 0 && last->text[keep - 1] == ' ')
        keep--;
      if (keep > 0 && keep < len)
        w -= get_text_width(len - keep, last->text + keep, last->attr);
    }
    l->x = align_text(align, Point2((float)w, 0), IPoint2(boxW, 0), this, 0).x;
  }
}

bool RendElemTextArea::specDataIo(int kind, const void *in, void *out)
{
  switch (kind)
  {
    case RETEXTAREA_REPLACE_LINES:
    case RETEXTAREA_APPEND_LINES:
    {
      if (!in)
        return false;
      // Both requests take over the lines and leave the sender's list empty, so the pointers have
      // a single owner.
      Tab<TextLines *> &src = *const_cast<Tab<TextLines *> *>((const Tab<TextLines *> *)in);
      if (kind == RETEXTAREA_REPLACE_LINES)
      {
        freeLines(0, lines.size());
        lines.clear_and_shrink();
        lines = static_cast<Tab<TextLines *> &&>(src); // takes the storage when the allocators match
        src.clear_and_shrink();
      }
      else
      {
        const intptr_t need = lines.size() + src.size();
        if (lines.capacity() < need)
        {
          // Grows by half to keep repeated appends cheap: a capacity of 8 becomes 12 when 9 are
          // needed, but 20 when 20 are needed.
          intptr_t cap = lines.capacity() ? lines.capacity() + lines.capacity() / 2 : 8;
          lines.reserve(cap > need ? cap : need);
        }
        lines.append(src.size(), src.data());
        src.clear_and_shrink(); // with its own allocator
      }
      // For these two requests out carries the object; null is accepted and gives left alignment.
      reformatText((Object *)out);
      return true;
    }
    case RETEXTAREA_SET_DESCENT:
      if (!in)
        return false;
      maxDescent = (uint8_t)*(const int *)in;
      return true;
    case RETEXTAREA_GET_DESCENT:
      // The answer to this request goes back through in, not out.
      if (!in)
        return false;
      *const_cast<int *>((const int *)in) = maxDescent;
      return true;
    case RETEXTAREA_GET_LINES:
      // Hands out the address of the list itself, not a copy; the element still owns the lines.
      if (!out)
        return false;
      *(Tab<TextLines *> **)out = &lines;
      return true;
    case RETEXTAREA_TRIM_LINES:
    {
      if (!in || !out)
        return false;
      int &limit = *const_cast<int *>((const int *)in);
      int &bytes = *(int *)out;
      // On entry limit is the number of lines to keep, and a negative one drops nothing. On return
      // it holds the pixels removed, and out the source length removed: 10 lines of height 16 cut
      // to 7 give 3 * 18 = 54. The extra 2 per line matches the two steps of 1 that renderText
      // adds.
      const intptr_t drop = limit >= 0 && lines.size() > limit ? lines.size() - limit : 0;
      int px = 0, src = 0;
      for (intptr_t i = 0; i < drop; i++)
        px += lines[i]->height + 2, src += lines[i]->srcLen;
      freeLines(0, drop);
      limit = px;
      bytes = src;
      return true;
    }
    default: return false;
  }
}

void RendElemTextArea::renderText(int alpha)
{
  if (lines.empty())
    return;
  IGuiRenderer *gui = gui_renderer();
  gui->setAlphaBlend(1);
  E3DCOLOR sc = shadeColor;
  if (alpha != 100 && sc.u)
    sc = scale_color(sc, alpha, 100);
  const bool pare = (flags & RE_PARE_TEXT) && !(flags & RE_OVERFLOW_Y);
  const int limit = y + height - paddingB - 2;

  int ly = y + paddingT;
  for (intptr_t li = 0; li < lines.size(); li++)
  {
    TextLines *l = lines[li];
    if (l->caches.size() < l->chunks.size())
      l->caches.resize(l->chunks.size());
    int lx = x + l->x;
    ly += l->height - l->descent + 1; // the baseline
    intptr_t lastDrawn = -1;
    for (intptr_t ci = 0; ci < l->chunks.size(); ci++)
      if (drawn(l->chunks[ci]))
        lastDrawn = ci;
    // True when a next line exists but would reach the limit. With y 0, height 60, no padding and
    // lines of height 20 and descent 4, the limit is 58. The first baseline is 17, and 37 stays
    // below it; the second is 39, and 59 does not, so the second line gets the dots.
    const bool pareHere = pare && li + 1 < lines.size() && ly + lines[li + 1]->height >= limit;
    for (intptr_t ci = 0; ci < l->chunks.size(); ci++)
    {
      TextChunk *c = l->chunks[ci];
      if (!drawn(c))
        continue;
      E3DCOLOR col = factor_color(c->defColor ? textColor.u : c->color.u, colorFactor);
      if (alpha != 100 && col.u)
        col = scale_color(col, alpha, 100);
      const Point2 pen((float)lx, (float)ly);
      // A transparent run is not drawn but still moves the pen, so the runs after it keep their
      // places.
      if (!col.u)
      {
        if (pareHere && ci == lastDrawn)
          return;
        lx += c->width;
        continue;
      }
      if (pareHere && ci == lastDrawn)
      {
        const char *t = c->text ? c->text : "";
        const int len = (int)strlen(t);
        // Text that already ends in dots is drawn as it is, with the run's own cache.
        if (len > 3 && !strcmp(t + len - 3, "..."))
          draw_text(pen, col, c->attr, (TextShadeType)shade, shadeOfsX, shadeOfsY, sc, shadeSize, t, l->caches[ci]);
        else
        {
          // Room for the whole text, the dots and the terminator, with 64 bytes as the least.
          const int bufSize = len + 8 > 64 ? len + 8 : 64;
          char *buf = (char *)tmpmem->alloc(bufSize);
          const int avail = x + width - paddingR - lx - get_text_size("...", c->attr).x;
          pareText(t, len, c->width, avail, c->attr, buf, bufSize);
          // The shortened string and its quads are kept between frames and replaced when the text
          // or the attributes differ.
          if (!paredText || strcmp(paredText, buf) != 0 || memcmp(&paredAttr, &c->attr, sizeof(FontAttr)) != 0)
          {
            paredAttr = c->attr;
            if (paredText)
              strmem->free(paredText);
            paredText = str_dup(buf, strmem);
            paredCache.clear();
          }
          tmpmem->free(buf);
          draw_text(pen, col, c->attr, (TextShadeType)shade, shadeOfsX, shadeOfsY, sc, shadeSize, paredText,
            paredCache);
        }
        // Nothing below the shortened line is drawn.
        return;
      }
      draw_text(pen, col, c->attr, (TextShadeType)shade, shadeOfsX, shadeOfsY, sc, shadeSize, c->text, l->caches[ci]);
      lx += c->width;
    }
    // Together with the step to the baseline this advances by height + 2.
    ly += l->descent + 1;
  }
}
} // namespace vegui
