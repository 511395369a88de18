#pragma once

// The GUI renderer calls that the object and scene code make. The host installs std_gui_renderer once the
// GUI context is up; until then a built-in keeper of the view transform answers, so that the tree can still
// be walked without a device.

struct Point2;

namespace vegui
{
struct GuiTextCache;

class IGuiRenderer
{
public:
  virtual float screenWidth() = 0;
  virtual float screenHeight() = 0;
  // The current 2x3 view transform: in pixels, or in the renderer's own units that setViewTm takes back.
  virtual void getViewTm(float m[2][3], bool in_pixels) = 0;
  virtual void setViewTm(const float m[2][3]) = 0;
  virtual void resetViewTm() = 0;
  // A rotation by angle (radians) about (cx, cy); add applies it before the current transform.
  virtual void setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add) = 0;
  // Text effect attributes (effect type, offset, colour, factor); all zeros switch them off.
  virtual void setDrawStrAttr(int /*effect*/, int /*dx*/, int /*dy*/, unsigned /*color*/, int /*factor*/) {}
  // Drawing of one textured rectangle (the cursor): colour, textures, blend mode, then the rectangle.
  virtual bool isRenderStarted() { return true; }
  virtual void startRender() {}
  virtual void endRender() {}
  virtual void renderTexturedRect(float /*x0*/, float /*y0*/, float /*x1*/, float /*y1*/, float /*u0*/, float /*v0*/,
    float /*u1*/, float /*v1*/, unsigned /*color*/, int /*tex*/, int /*blend*/)
  {}

  // The drawing calls of the render elements; without a device they draw nothing.
  virtual void setColor(unsigned /*color*/) {}
  virtual void setAlphaBlend(int /*mode*/) {}
  virtual void renderRectT(float /*x0*/, float /*y0*/, float /*x1*/, float /*y1*/, const Point2 & /*t0*/,
    const Point2 & /*t1*/)
  {}
  virtual void renderFrame(float /*x0*/, float /*y0*/, float /*x1*/, float /*y1*/, float /*thickness*/) {}
  // The current clip rectangle in pixels.
  virtual void getViewport(float &l, float &t, float &r, float &b)
  {
    l = t = 0;
    r = screenWidth(), b = screenHeight();
  }
  virtual void setFont(int /*font_id*/, int /*spacing*/, int /*mono_w*/) {}
  virtual void setFontHt(int /*ht*/) {}
  virtual int getSpacing() { return 0; }
  virtual void setSpacing(int /*s*/) {}
  virtual void setMonoWidth(int /*w*/) {}
  virtual void gotoXY(float /*x*/, float /*y*/) {}
  virtual void startFontStr(float /*scale*/) {}
  // Builds the glyph quads of s into the cache; false when they may not be kept past this frame.
  virtual bool buildStrBuf(GuiTextCache & /*cache*/, int /*flags*/, float /*scale*/, const wchar_t * /*s*/, int /*len*/)
  {
    return false;
  }
  virtual void renderStrBuf(const GuiTextCache & /*cache*/, int /*flags*/) {}
  // Backgrounds: the texture of the next quads, a pushed clip rectangle, a saturation colour matrix
  // (clear = none), renderer commands (queued, or run at once for the texture they answer; -1 when
  // nothing serves them) and the second texture of text.
  virtual void setTexture(int /*tex*/) {}
  virtual void setViewport(float /*l*/, float /*t*/, float /*r*/, float /*b*/) {}
  virtual void restoreViewport() {}
  virtual void setSaturation(float /*s*/) {}
  virtual void clearColorMatrix() {}
  virtual void execCommand(int /*code*/, const Point2 & /*pos*/, const Point2 & /*size*/) {}
  virtual long execCommandImmediate(int /*code*/, const Point2 & /*pos*/, const Point2 & /*size*/) { return -1; }
  virtual void setDrawStrTexture(int /*tex*/, int /*su*/, int /*sv*/, int /*bv*/) {}
  // One textured quad with the current texture, colour and blend mode; a repeated last point makes a triangle.
  virtual void renderQuad(const Point2 & /*p0*/, const Point2 & /*p1*/, const Point2 & /*p2*/, const Point2 & /*p3*/,
    const Point2 & /*t0*/, const Point2 & /*t1*/, const Point2 & /*t2*/, const Point2 & /*t3*/)
  {}

protected:
  ~IGuiRenderer() = default;
};

// The calls forwarded to the GUI renderer's context, for the host to install once the context is up.
IGuiRenderer *std_gui_renderer();
// Never null.
IGuiRenderer *gui_renderer();
// Null brings back the built-in one.
void set_gui_renderer(IGuiRenderer *r);

// The rotation transform of setRotViewTm (skew ignored): m = (add ? m : identity) * R(cx, cy, angle).
void rot_view_tm(float m[2][3], float cx, float cy, float angle, bool add);
} // namespace vegui
