// The object code's renderer calls forwarded to the GUI renderer's context.
#include <veGUI/guiRenderSeam.h>
#include <gui/ves_stdGuiRender.h>

namespace vegui
{
namespace
{
// Holds no data of its own: colour, texture, blend mode, view matrix and viewport live in
// StdGuiRender, so a value set through one method stays in force for later draws, including those
// made by code that calls StdGuiRender directly. startRender() and endRender() are passed on
// without a check; isRenderStarted() lets a caller find out first.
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
  // Copies the four edges out, so the caller does not keep a reference to the renderer's own
  // viewport, which a later setViewport() or restoreViewport() may change.
  void getViewport(float &l, float &t, float &r, float &b) override
  {
    const StdGuiRender::GuiViewPort &v = StdGuiRender::get_viewport();
    l = v.leftTop.x, t = v.leftTop.y, r = v.rightBottom.x, b = v.rightBottom.y;
  }
  bool isRenderStarted() override { return StdGuiRender::is_render_started(); }
  void startRender() override { StdGuiRender::start_render(); }
  void endRender() override { StdGuiRender::end_render(); }
  void renderTexturedRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, unsigned color,
    int tex, int blend) override
  {
    // The three states go in before the rectangle because it is drawn with whatever is current.
    // They are not put back afterwards, so a caller that needs its former colour, texture or blend
    // mode has to set it again.
    StdGuiRender::set_color(E3DCOLOR(color));
    StdGuiRender::set_textures(tex, -1);
    StdGuiRender::set_alpha_blend(blend);
    StdGuiRender::render_rect_t(x0, y0, x1, y1, Point2(u0, v0), Point2(u1, v1));
  }
  void setTexture(int tex) override { StdGuiRender::set_textures(tex, -1); }
  void setViewport(float l, float t, float r, float b) override
  {
    StdGuiRender::set_viewport(StdGuiRender::GuiViewPort(l, t, r, b));
  }
  void restoreViewport() override { StdGuiRender::restore_viewport(); }
  void setSaturation(float s) override { StdGuiRender::set_picquad_color_matrix_saturate(s); }
  void clearColorMatrix() override { StdGuiRender::set_picquad_color_matrix(nullptr); }
  void execCommand(int code, const Point2 &pos, const Point2 &size) override
  {
    // Without a current context the command is dropped silently.
    if (StdGuiRender::GuiContext *c = StdGuiRender::get_stdgui_context())
      c->execCommand(code, pos, size);
  }
  long execCommandImmediate(int code, const Point2 &pos, const Point2 &size) override
  {
    StdGuiRender::GuiContext *c = StdGuiRender::get_stdgui_context();
    // Here a missing context is reported as -1; a command that itself returns -1 looks the same to
    // the caller.
    return c ? (long)c->execCommandImmediate(code, pos, size) : -1;
  }
  void setDrawStrTexture(int tex, int su, int sv, int bv) override { StdGuiRender::set_draw_str_texture(tex, su, sv, bv); }
  void renderQuad(const Point2 &p0, const Point2 &p1, const Point2 &p2, const Point2 &p3, const Point2 &t0,
    const Point2 &t1, const Point2 &t2, const Point2 &t3) override
  {
    StdGuiRender::render_quad(p0, p1, p2, p3, t0, t1, t2, t3);
  }
};
} // namespace

IGuiRenderer *std_gui_renderer()
{
  // Built on the first call and shared by all callers; it stays owned here, so the caller must not
  // delete it.
  static StdGuiRenderer r;
  return &r;
}
} // namespace vegui
