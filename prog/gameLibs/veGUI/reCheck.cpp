// Check boxes and radio buttons: a picture box sized to its pictures, which are drawn at their own size at
// the left edge and centred vertically.
#include <veGUI/stdRendElemsExt.h>
#include "reInternal.h"
#include <veGUI/guiRenderSeam.h>
#include <veGUI/rendElemTex.h>

namespace vegui
{
using namespace re_internal;

// A given height caps the pictures; otherwise the box grows to the taller one. The same for widths.
static void fit_axis(bool fixed, int32_t &extent, float &bg, float &fg)
{
  if (fixed)
  {
    if (bg > extent)
      bg = (float)extent;
    if (fg > extent)
      fg = (float)extent;
    return;
  }
  const int pic = (int)(bg > fg ? bg : fg);
  if (extent < pic)
    extent = pic;
}

void RendElemCheck::sizeToPictures()
{
  fit_axis(flags & RE_FIXED_H, height, bgPic.size.y, fgPic.size.y);
  fit_axis(flags & RE_FIXED_W, width, bgPic.size.x, fgPic.size.x);
}

bool RendElemCheck::updateData(Object *obj)
{
  const int32_t oldW = width, oldH = height;
  // The base pass sets the box afresh from the size properties (and a caption), so the pictures size it
  // afterwards, with the fixed bits of this pass.
  bool changed = RendElemBaseFg::updateData(obj);
  sizeToPictures();
  return changed || width != oldW || height != oldH;
}

void RendElemCheck::renderBg(int alpha)
{
  if (rendElemInvisibleInViewport(this, 64))
    return;
  recordViewport();
  if (width == 0 || height == 0)
    return;
  const Point2 lt((float)x, (float)y), rb((float)(x + width), (float)(y + height));
  if (!(flags & RE_NO_BG))
  {
    IGuiRenderer *gui = gui_renderer();
    const E3DCOLOR keep = bgColor;
    if (alpha != 100)
    {
      gui->setAlphaBlend(1);
      if (bgColor.u)
        bgColor = scale_color(bgColor, alpha, 100);
    }
    if (bgColor.u)
    {
      Point2 tc0(0, 0), tc1(1, 1);
      if (bgPic.picId != -1)
        get_picture_tc(bgPic.picId, tc0, tc1);
      gui->setTexture(bgPic.texId);
      gui->setColor(bgColor.u);
      gui->setAlphaBlend(bgBlend);
      const bool sat = bgSaturate != 1.f;
      if (sat)
        gui->setSaturation(bgSaturate);
      const Point2 plt((float)x, y + (height - bgPic.size.y) / 2);
      draw_rect(bgDrawMode(), plt, plt + bgPic.size, bgPos, &tc0, &tc1, tcInsetRb, tcInsetLt,
        Point2((float)width, (float)height), bgPic.size, (ImgAlignType)bgAlign);
      gui->setAlphaBlend(1);
      if (sat)
        gui->clearColorMatrix();
    }
    bgColor = keep;
  }
  renderBorders(lt, rb);
}

void RendElemCheck::renderFg(int alpha)
{
  if (width == 0 || height == 0 || rendElemInvisibleInViewport(this, 64))
    return;
  const E3DCOLOR keep = fgColor;
  if (alpha != 100 && fgColor.u)
    fgColor = scale_color(fgColor, alpha, 100);
  if (!fgColor.u)
  {
    fgColor = keep;
    return;
  }
  Point2 tc0(0, 0), tc1(1, 1);
  if (fgPic.picId != -1)
    get_picture_tc(fgPic.picId, tc0, tc1);
  IGuiRenderer *gui = gui_renderer();
  gui->setTexture(fgPic.texId);
  gui->setColor(fgColor.u);
  gui->setAlphaBlend(fgBlend);
  const bool sat = fgSaturate != 1.f;
  if (sat)
    gui->setSaturation(fgSaturate);
  const Point2 plt((float)x, (float)(y + (int)((height - fgPic.size.y) / 2)));
  draw_rect(fgDrawMode(), plt, plt + fgPic.size, fgPos, &tc0, &tc1, fgTcInsetRb, fgTcInsetLt,
    Point2((float)width, (float)height), fgPic.size, (ImgAlignType)fgAlign);
  gui->setAlphaBlend(1);
  if (sat)
    gui->clearColorMatrix();
  fgColor = keep;
}
} // namespace vegui
