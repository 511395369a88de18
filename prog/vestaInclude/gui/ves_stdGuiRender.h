#pragma once
// The GUI vertex format, its 2D view transform and the viewport that bounds GUI drawing.
#include <math/color.h>
#include <math/point2.h>
#include <shaders/dynRender.h>

#include <stdint.h>

namespace StdGuiRender
{
// Maps GUI pixels to vertex units (quarter pixels); row-major 2x3. The identity adds 0.5 so that the
// later rounding down of setPos rounds to the nearest quarter pixel.
struct GuiVertexTransform
{
  float vtm[2][3];

  static constexpr float init_vtm[2][3] = {{4.f, 0.f, 0.5f}, {0.f, 4.f, 0.5f}};

  GuiVertexTransform() { resetViewTm(); }

  void resetViewTm();
  // The six values, already in vertex units.
  void setViewTm(const float m[2][3]);
  // Axes in pixels; the origin in vertex units.
  void setViewTm(Point2 ax, Point2 ay, Point2 origin);
  // Applies (ax, ay, origin) before the current transform; the origin in pixels.
  void addViewTm(Point2 ax, Point2 ay, Point2 origin);
  // With in_pixels the result maps pixels to pixels.
  void getViewTm(float out[2][3], bool in_pixels = false) const;
  // Rotation by angle (x axis) and angle + skew (y axis) about the centre in pixels; with add it is applied
  // before the current transform. inv_rot receives the inverse rotation (cos2, cos1, sin2, -sin1) / det.
  void setRotViewTm(Color4 &inv_rot, float cx, float cy, float angle, float skew_angle, bool add);

  // All zeros for a singular transform.
  static void inverseViewTm(float out[2][3], const float in[2][3]);
};

// One vertex of the standard GUI buffer: position in quarter pixels, colour, texture coordinates in 1/4096
// and a second pair that carries the texture mode (or per-corner offsets of font effects).
struct GuiVertex
{
  int16_t px, py;
  E3DCOLOR color;
  int16_t tc0u, tc0v;
  int16_t tc1u, tc1v;

  void setPos(const GuiVertexTransform &t, float x, float y);
  void setPos(const GuiVertexTransform &t, Point2 p) { setPos(t, p.x, p.y); }
  // Not clamped: coordinates past the 16-bit range wrap.
  void setTc0(float u, float v);
  void setTc0(Point2 p) { setTc0(p.x, p.y); }
};
static_assert(sizeof(GuiVertex) == 16);

// Channels of GuiVertex in field order: position, colour, texture coordinates, mode pair.
extern const CompiledShaderChannelId stdgui_channels[4];
constexpr int STDGUI_CHANNEL_COUNT = 4;

// Clipping rectangle in GUI pixels.
struct GuiViewPort
{
  Point2 leftTop = Point2(0, 0), rightBottom = Point2(0, 0);
  bool isApplied = false; // handed to the renderer as its current clip
  bool isNull = false;    // nothing is visible; the corners are then (0, 0)

  GuiViewPort() = default;
  GuiViewPort(float l, float t, float r, float b) : leftTop(l, t), rightBottom(r, b) {}

  void normalize();
  // The bounding box of the four points meets the rectangle, borders included.
  bool isVisible(Point2 p0, Point2 p1, Point2 p2, Point2 p3) const;
  // Normalises other and replaces it by its intersection with this viewport (empty when none).
  void clipView(GuiViewPort &other) const;
  void dump(const char *name = nullptr) const;
};
} // namespace StdGuiRender
