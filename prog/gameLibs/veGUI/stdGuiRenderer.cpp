// The object code's renderer calls forwarded to the GUI renderer's context.
#include <veGUI/guiRenderSeam.h>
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
};
} // namespace

IGuiRenderer *std_gui_renderer()
{
  static StdGuiRenderer r;
  return &r;
}
} // namespace vegui
