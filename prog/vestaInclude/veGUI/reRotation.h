#pragma once
// Elements drawn turned about the centre of their box by the GUI view transform: a text element whose
// background and caption turn together (its hit test turns with them), and one with a foreground picture
// that turns by its own angle.
#include <veGUI/stdRendElems.h>

namespace vegui
{
class RendElemRotation : public RendElemText
{
public:
  float angle = 0.f; // radians

  const char *class_name() const override { return "RendElemRotation"; }

  void *getBlendBuffer() override;
  void blendBuffers(Object *obj, void *begin, void *end, float t) override;
  void delBlendBuffer(void *buf) override;
  void renderBg(int alpha) override;
  void renderText(int alpha) override;
  bool pointInObj(int px, int py) override;
  bool update(Object *obj) override;

  // A static radian value wins unless its pattern is 0xffffffff; else the final text in degrees, reduced
  // by 360; 0 when absent.
  static float readAngle(Object *obj, int prop_id);

  struct RotBlendRec
  {
    TextBlendRec text;
    float angle;
  };

protected:
  // Saves the view transform into saved and turns it by a about the box centre; endRotation puts it back.
  void beginRotation(float a, float saved[2][3]);
  static void endRotation(const float saved[2][3]);
  void blendRotation(Object *obj, const RotBlendRec &b, const RotBlendRec &e, float t);
};

class RendElemRotationFg : public RendElemRotation
{
public:
  float fgAngle = 0.f;
  E3DCOLOR fgColor = 0u;
  float fgSaturate = 1.f;
  PictureDescLight fgPic;
  Point2 fgTcInsetLt = Point2(0, 0), fgTcInsetRb = Point2(0, 0);
  Indentions fgPos;
  uint8_t fgBlend = 1;

  RendElemRotationFg() { fgPic.re = this; }
  ~RendElemRotationFg() override;
  const char *class_name() const override { return "RendElemRotationFg"; }

  void *getBlendBuffer() override;
  void blendBuffers(Object *obj, void *begin, void *end, float t) override;
  void delBlendBuffer(void *buf) override;
  void renderFg(int alpha) override;
  void onTexSizeChange() override;
  void afterSizeRecalc(Object *obj) override;
  bool update(Object *obj) override;

  void calcFgTexData(Object *obj);

  struct RotFgBlendRec
  {
    RotBlendRec rot;
    uint32_t fgColor;
    float fgSaturate;
    float fgAngle;
  };

private:
  void calcFgInsets();
};
} // namespace vegui
