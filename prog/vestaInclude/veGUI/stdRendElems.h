#pragma once
// The standard render elements: the base (background, frames, clipping, hit tests), the text element
// (one caption line) and the foreground element (a picture over the children), and the factory that binds
// the standard type names to them.
#include <veGUI/renderElem.h>
#include <veGUI/rendElemUtils.h>
#include <veGUI/pictureLoad.h>
#include <veGUI/factoryRendElem.h>
#include <math/color.h>
#include <math/point2.h>
#include <stdint.h>

namespace vegui
{
class Object;

// State bits of the standard elements, beside IRenderElem's own.
enum : uint32_t
{
  RE_BORDER = 0x40,
  RE_NO_BG = 0x100,
  RE_PARE_TEXT = 0x200,
  RE_FOCUS_FRAME = 0x1000,
  RE_BG_BLUR = 0x20000,
  RE_BG_BLUR_BW = 0x40000,
};

// Renderer commands of the blurred background: queue a blurred (or black-and-white blurred) copy of a
// rectangle, then fetch its texture at once.
enum
{
  GUI_CMD_BLUR = 100,
  GUI_CMD_BLUR_BW = 101,
  GUI_CMD_BLUR_TEX = 102,
};

class RendElemBase : public IRenderElem
{
public:
  E3DCOLOR bgColor = 0u;
  E3DCOLOR borderColor = 0xFF000000u;
  E3DCOLOR focusColor = 0x64FF0000u;
  float bgSaturate = 1.f;
  PictureDescLight bgPic;
  Indentions bgPos;
  Point2 tcInsetLt = Point2(0, 0), tcInsetRb = Point2(0, 0);
  IPoint2 vzLt = IPoint2(0, 0), vzSize = IPoint2(-1, -1);
  int16_t vpLt[2] = {0, 0}, vpRb[2] = {9999, 9999};
  int borderOffset = 0;
  int8_t focusPadding = 1;
  uint8_t colorFactor = 255;
  uint8_t bgBlend : 4 = 1;
  uint8_t bgAlign : 4 = IMG_ALIGN_CENTER;
  // Drawing modes: background in the low half, foreground in the high half.
  uint8_t drawModes = 0;

  RendElemBase() { bgPic.re = this; }
  ~RendElemBase() override;
  const char *class_name() const override { return "RendElemBase"; }

  bool testViewPort(int x0, int y0, int x1, int y1) override;
  bool testViewPort() override;
  void *getBlendBuffer() override;
  void blendBuffers(Object *obj, void *begin, void *end, float t) override;
  void delBlendBuffer(void *buf) override;
  void renderBg(int alpha) override;
  void onTexSizeChange() override;
  void setViewPort() override;
  void restoreViewPort() override;
  IPoint2 getViewPortLt() override { return IPoint2(vpLt[0], vpLt[1]); }
  IPoint2 getViewPortRb() override { return IPoint2(vpRb[0], vpRb[1]); }
  bool updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y) override;
  bool updateData(Object *obj) override;
  void afterCreate(Object *obj) override;
  void afterSizeRecalc(Object *obj) override { calcBgTexData(obj); }
  bool pointInObj(int px, int py) override;
  bool squareCrossObj(int px, int py, int r) override;
  bool update(Object *obj) override;
  // The border and focus frames; never faded.
  virtual void renderBorders(const Point2 &lt, const Point2 &rb);

  void calcBgTexData(Object *obj);
  static void calcMarginTex(const Point2 &pic_size, const Indentions &ind, Point2 &out_lt, Point2 &out_rb);
  // The drawing mode of a "background-repeat" keyword; stretch for none or an unknown one.
  static int getDrawTypeByPropRepeat(const char *keyword);

  int bgDrawMode() const { return drawModes & 0xF; }
  int fgDrawMode() const { return drawModes >> 4; }

  // Blend records, laid out as the pblend effect expects them.
  struct BlendRec
  {
    uint32_t bgColor;
    float bgSaturate;
  };

protected:
  void recordViewport();
  // Blends the background part and writes its static properties.
  void blendBg(Object *obj, const BlendRec &b, const BlendRec &e, float t);
};

class RendElemText : public RendElemBase
{
public:
  GuiTextCache textCache;
  char *text = nullptr;
  IPoint2 textOfs = IPoint2(0, 0);
  E3DCOLOR textColor = 0u;
  E3DCOLOR shadeColor = 0xFF000000u;
  uint8_t shadeType = 0;
  uint8_t shadeOfsX = 1, shadeOfsY = 1, shadeSize = 0;
  FontAttr attr = initialAttr();
  int fontTex = -1;
  int fontTexScaleU = 0, fontTexScaleV = 0, fontTexOfsV = 0;
  // Times the glyph cache was emptied; lets callers see whether a caption is laid out again.
  unsigned glyphResets = 0;

  ~RendElemText() override;
  const char *class_name() const override { return "RendElemText"; }

  void *getBlendBuffer() override;
  void blendBuffers(Object *obj, void *begin, void *end, float t) override;
  void delBlendBuffer(void *buf) override;
  void renderText(int alpha) override;
  bool updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y) override;
  bool updateData(Object *obj) override;
  bool update(Object *obj) override;

  struct TextBlendRec
  {
    uint32_t textColor, shadeColor;
    FontAttr attr;
    uint8_t shadeOfsX, shadeOfsY, shadeSize;
    BlendRec bg;
  };

protected:
  static FontAttr initialAttr()
  {
    FontAttr a;
    a.font = 0;
    return a;
  }
  void resetGlyphs();
  void setText(const char *s);
  void fillTextRec(TextBlendRec &r) const;
  void blendText(Object *obj, const TextBlendRec &b, const TextBlendRec &e, float t);
};

class RendElemBaseFg : public RendElemText
{
public:
  E3DCOLOR fgColor = 0u;
  float fgSaturate = 1.f;
  PictureDescLight fgPic;
  Point2 fgTcInsetLt = Point2(0, 0), fgTcInsetRb = Point2(0, 0);
  Indentions fgPos;
  uint8_t fgBlend : 4 = 1;
  uint8_t fgAlign : 4 = IMG_ALIGN_CENTER;

  RendElemBaseFg() { fgPic.re = this; }
  ~RendElemBaseFg() override;
  const char *class_name() const override { return "RendElemBaseFg"; }

  void *getBlendBuffer() override;
  void blendBuffers(Object *obj, void *begin, void *end, float t) override;
  void delBlendBuffer(void *buf) override;
  void renderFg(int alpha) override;
  void onTexSizeChange() override;
  bool updateData(Object *obj) override;
  void afterSizeRecalc(Object *obj) override;
  bool update(Object *obj) override;

  void calcFgTexData(Object *obj);

  struct FgBlendRec
  {
    TextBlendRec text;
    uint32_t fgColor;
    float fgSaturate;
  };

private:
  void calcFgInsets();
};

// A foreground element that starts out clipping its children (until its first update reads "overflow").
class RendElemList : public RendElemBaseFg
{
public:
  RendElemList() { flags |= RE_CLIP; }
  const char *class_name() const override { return "RendElemList"; }
};

// Binds the 23 standard type names, in their fixed order, and creates their elements.
class StdGuiFactory : public IRenderElemFactory
{
public:
  static constexpr int TYPE_COUNT = 23;
  static const char *const typeNames[TYPE_COUNT];

  void init() override;
  IRenderElem *createElem(int type_id) override;

  int ids[TYPE_COUNT];
  StdGuiFactory()
  {
    for (int &i : ids)
      i = -1;
  }
};

extern StdGuiFactory std_factory;
// Adds std_factory to the element registry (which initialises it once).
void add_std_rendelem_creator_factory();
} // namespace vegui
