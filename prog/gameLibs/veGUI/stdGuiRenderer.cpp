// The object code's renderer calls forwarded to the GUI renderer's context.
#include <veGUI/guiRenderSeam.h>
#include <veGUI/rendElemUtils.h>
#include <gui/ves_stdGuiRender.h>

namespace vegui
{
namespace
{
class StdGuiRenderer final : public IGuiRenderer
{
public:
  float screenWidth() override { return StdGuiRender::screen_width(); }
  float screenHeight() override { return StdGuiRender::screen_height(); }
  void getViewTm(float m[2][3], bool in_pixels) override { StdGuiRender::GuiVertex::getViewTm(m, in_pixels); }
  void setViewTm(const float m[2][3]) override { StdGuiRender::GuiVertex::setViewTm(m); }
  void resetViewTm() override { StdGuiRender::GuiVertex::resetViewTm(); }
  void setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add) override
  {
    StdGuiRender::GuiVertex::setRotViewTm(cx, cy, angle, skew_angle, add);
  }
  void setDrawStrAttr(int effect, int dx, int dy, unsigned color, int factor) override
  {
    StdGuiRender::set_draw_str_attr((StdGuiRender::FontFxType)effect, dx, dy, E3DCOLOR(color), factor);
  }
  void setColor(unsigned color) override { StdGuiRender::set_color(E3DCOLOR(color)); }
  void setAlphaBlend(int mode) override { StdGuiRender::set_alpha_blend(mode); }
  void renderRectT(float x0, float y0, float x1, float y1, const Point2 &t0, const Point2 &t1) override
  {
    StdGuiRender::render_rect_t(x0, y0, x1, y1, t0, t1);
  }
  void renderFrame(float x0, float y0, float x1, float y1, float thickness) override
  {
    StdGuiRender::render_frame(x0, y0, x1, y1, thickness);
  }
  void getViewport(float &l, float &t, float &r, float &b) override
  {
    const StdGuiRender::GuiViewPort &v = StdGuiRender::get_viewport();
    l = v.leftTop.x, t = v.leftTop.y, r = v.rightBottom.x, b = v.rightBottom.y;
  }
  void setFont(int font_id, int spacing, int mono_w) override { StdGuiRender::set_font(font_id, spacing, mono_w); }
  void setFontHt(int ht) override { StdGuiRender::set_font_ht(ht); }
  int getSpacing() override { return StdGuiRender::get_spacing(); }
  void setSpacing(int s) override { StdGuiRender::set_spacing(s); }
  void setMonoWidth(int w) override { StdGuiRender::set_mono_width(w); }
  void gotoXY(float x, float y) override { StdGuiRender::goto_xy(x, y); }
  void startFontStr(float scale) override { StdGuiRender::start_font_str(scale); }
  bool buildStrBuf(GuiTextCache &c, int flags, float scale, const wchar_t *s, int len) override
  {
    return StdGuiRender::draw_str_scaled_u_buf(c.quads, c.texCounts, flags, scale, s, len);
  }
  void renderStrBuf(const GuiTextCache &c, int flags) override { StdGuiRender::render_str_buf(c.quads, c.texCounts, flags); }
};
} // namespace

IGuiRenderer *std_gui_renderer()
{
  static StdGuiRenderer r;
  return &r;
}
} // namespace vegui
