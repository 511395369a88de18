#pragma once
// The sector element: the background cut to a pie slice between two rays from the box centre, for radial
// timers. The slice is cut from the box itself, not from an inscribed circle.
#include <veGUI/stdRendElems.h>

namespace vegui
{
class RendElemSector : public RendElemBase
{
public:
  // Internal angles: degrees clockwise from 3 o'clock, kept in -90 .. 270.
  int16_t startAngle = -90, endAngle = -90;

  const char *class_name() const override { return "RendElemSector"; }

  void renderBg(int alpha) override;
  bool update(Object *obj) override;

  // The point where the ray at angle (tangent = tan of it) leaves the box lt .. lt + size; angles above 270
  // leave out unchanged.
  static void calcQuadPoint(short angle, double tangent, const Point2 &centre, const Point2 &left_top,
    const Point2 &size, Point2 &out);
  // The piece [from, to] of the sector inside quadrant 1 (upper right) .. 4 (upper left).
  void drawSector1(short from, short to, const Point2 &tex_centre, const Point2 &centre, const Point2 &tex_left_top,
    const Point2 &tex_size);
  void drawSector2(short from, short to, const Point2 &tex_centre, const Point2 &centre, const Point2 &tex_left_top,
    const Point2 &tex_size);
  void drawSector3(short from, short to, const Point2 &tex_centre, const Point2 &centre, const Point2 &tex_left_top,
    const Point2 &tex_size);
  void drawSector4(short from, short to, const Point2 &tex_centre, const Point2 &centre, const Point2 &tex_left_top,
    const Point2 &tex_size);

  // A clock angle (0 = 12 o'clock) as an internal one.
  static int16_t internalAngle(int clock_deg);

private:
  // Quadrant q = 0 .. 3.
  void quadrant(int q, short from, short to, const Point2 &tex_centre, const Point2 &centre, const Point2 &tex_left_top,
    const Point2 &tex_size);
  void drawPiece(int quadrant, short from, short to, const Point2 &tex_centre, const Point2 &centre,
    const Point2 &tex_left_top, const Point2 &tex_size);
};
} // namespace vegui
