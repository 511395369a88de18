// The tab panel: its frame and background start below and right of the tab row.
#include <veGUI/stdRendElemsExt.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemTex.h>

namespace vegui
{
using namespace re_internal;

// Draws the panel in two passes: renderBg puts the frame and the background quad into the box that
// starts at tabPos, while renderFg covers the whole element and ignores tabPos. updateData must
// run before drawing, as it copies the offset from the object's style store and reports a
// difference as a change. A pass that draws its quad leaves the renderer in blend mode 1 with its
// saturation cleared.
bool RendElemTabs::updateData(Object *obj)
{
  bool changed = RendElemBaseFg::updateData(obj);
  int a, b;
  // Without a stored tab position the offset is (0, 0) and the panel fills the element.
  const IPoint2 p = obj->stProps.getProp2x16(PROPID_TABPOS, a, b) ? IPoint2(a, b) : IPoint2(0, 0);
  changed |= p != tabPos;
  tabPos = p;
  return changed;
}

void RendElemTabs::renderBg(int alpha)
{
  if (width == 0 || height == 0 || rendElemInvisibleInViewport(this, 64))
    return;
  const Point2 lt((float)(x + tabPos.x), (float)(y + tabPos.y)), rb((float)(x + width), (float)(y + height));
  IGuiRenderer *gui = gui_renderer();
  // The frame is not faded.
  if ((flags & RE_BORDER) && borderColor.u)
    draw_frame(lt, rb, borderOffset, borderColor);
  E3DCOLOR c = bgColor;
  if (alpha != 100)
  {
    gui->setAlphaBlend(1);
    if (c.u)
      c = scale_color(c, alpha, 100);
  }
  // Checked after the frame, so a transparent background still leaves the border visible.
  if (!c.u)
    return;
  Point2 tc0(0, 0), tc1(1, 1);
  if (bgPic.picId != -1)
    get_picture_tc(bgPic.picId, tc0, tc1);
  gui->setColor(c.u);
  gui->setTexture(bgPic.texId);
  gui->setAlphaBlend(bgBlend);
  const bool sat = bgSaturate != 1.f;
  // Saturation is renderer state, so it is set for this quad and cleared right after it.
  if (sat)
    gui->setSaturation(bgSaturate);
  gui->renderRectT(lt.x, lt.y, rb.x, rb.y, tc0, tc1);
  gui->setAlphaBlend(1);
  if (sat)
    gui->clearColorMatrix();
}

// One stretched quad over the element's own box.
void RendElemTabs::renderFg(int alpha)
{
  if (width == 0 || height == 0 || rendElemInvisibleInViewport(this, 64))
    return;
  E3DCOLOR c = fgColor;
  if (alpha != 100 && c.u)
    c = scale_color(c, alpha, 100);
  if (!c.u)
    return;
  Point2 tc0(0, 0), tc1(1, 1);
  if (fgPic.picId != -1)
    get_picture_tc(fgPic.picId, tc0, tc1);
  IGuiRenderer *gui = gui_renderer();
  gui->setTexture(fgPic.texId);
  gui->setColor(c.u);
  gui->setAlphaBlend(1);
  const bool sat = fgSaturate != 1.f;
  if (sat)
    gui->setSaturation(fgSaturate);
  gui->renderRectT((float)x, (float)y, (float)(x + width), (float)(y + height), tc0, tc1);
  if (sat)
    gui->clearColorMatrix();
}
} // namespace vegui
