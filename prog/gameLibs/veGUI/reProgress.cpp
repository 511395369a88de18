// The progress bar: its foreground picture fills a fraction of the content area, forward from the left-top
// or backward from the right-bottom, drawn after the background and before the children.
#include <veGUI/stdRendElemsExt.h>
#include "reInternal.h"
#include <veGUI/guiRenderSeam.h>
#include <veGUI/rendElemTex.h>

#include <math.h>

namespace vegui
{
using namespace re_internal;

bool RendElemProgress::specDataIo(int kind, const void *in, void *out)
{
  if (kind != REPROGRESS_SET_FILL || !in || !out)
    return false;
  forward = *(const int *)in > 0;
  const float *f = (const float *)out;
  fraction = Point2(f[0], f[1]);
  return true;
}

void RendElemProgress::renderBg(int alpha)
{
  RendElemBase::renderBg(alpha);
  renderFgUnderChilds(alpha);
}

void RendElemProgress::renderFgUnderChilds(int alpha)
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
  gui->setAlphaBlend(fgBlend);
  const bool sat = fgSaturate != 1.f;
  if (sat)
    gui->setSaturation(fgSaturate);

  const int cw = width - paddingL - paddingR, ch = height - paddingT - paddingB;
  const float fw = floorf(cw * fraction.x + 0.5f), fh = floorf(ch * fraction.y + 0.5f);
  // Stretched, the picture is revealed in proportion to the fill of the content area.
  const bool stretch = fgDrawMode() == DRAW_MODE_STRETCH;
  Point2 cut = tc1;
  if (stretch)
    cut = Point2(cw > 0 ? tc0.x + fw * (tc1.x - tc0.x) / cw : tc0.x, ch > 0 ? tc0.y + fh * (tc1.y - tc0.y) / ch : tc0.y);

  Point2 lt, rb, size, ta, tb;
  if (forward)
  {
    lt = Point2((float)(x + paddingL), (float)(y + paddingT));
    rb = lt + Point2(fw, fh);
    size = Point2(fw, fh);
    ta = tc0, tb = stretch ? cut : tc1;
  }
  else
  {
    lt = Point2(x + paddingL + fw, y + paddingT + fh);
    rb = Point2((float)(x + width - paddingR), (float)(y + height - paddingB));
    size = Point2(cw - fw, ch - fh);
    ta = stretch ? cut : tc0, tb = tc1;
  }
  draw_rect(fgDrawMode(), lt, rb, fgPos, &ta, &tb, fgTcInsetRb, fgTcInsetLt, size, fgPic.size, (ImgAlignType)fgAlign);
  gui->setAlphaBlend(1);
  if (sat)
    gui->clearColorMatrix();
}
} // namespace vegui
