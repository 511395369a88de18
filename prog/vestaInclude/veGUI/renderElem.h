#pragma once

#include <baseUtil/vObject.h>
#include <math/ipoint2.h>
#include <stdint.h>

namespace vegui
{
class Object;

// Render element of one object: its box in screen pixels and the drawing of its background, text and
// foreground. One reference is held by the object.
class IRenderElem : public VObject
{
public:
  // Four insets: pixels, or per mille in the "part" drawing mode.
  struct Indentions
  {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
  };

  enum : uint32_t
  {
    RE_FIXED_H = 0x4,
    RE_FIXED_W = 0x8,
    RE_AUTO_H = 0x10,
    RE_AUTO_W = 0x20,
    RE_CLIP = 0x400,
    RE_SKIP_UPDATE = 0x800, // the blend effect holds the element's update off
    RE_OVERFLOW_X = 0x2000,
    RE_OVERFLOW_Y = 0x4000,
  };

  int32_t x = -777, y = -777, width = 0, height = 0;
  // The parent's element box as last seen by updatePos (the own box when there is none).
  IPoint2 parentPos = IPoint2(-777, -777), parentSize = IPoint2(0, 0);
  int32_t typeId = -1;
  int16_t marginL = 0, marginT = 0, marginR = 0, marginB = 0;
  int16_t paddingL = 0, paddingT = 0, paddingR = 0, paddingB = 0;
  uint32_t flags = RE_AUTO_W | RE_AUTO_H;

  const char *class_name() const override { return "IRenderElem"; }

  virtual bool testViewPort(int /*x0*/, int /*y0*/, int /*x1*/, int /*y1*/) { return true; }
  virtual bool testViewPort() { return true; }
  // Snapshots of the blendable state; nothing in the program asks for them.
  virtual void *getBlendBuffer() { return nullptr; }
  virtual void blendBuffers(Object *, void * /*begin*/, void * /*end*/, float /*t*/) {}
  virtual void delBlendBuffer(void *) {}
  virtual void renderBg(int /*opacity*/) {}
  virtual void renderText(int /*opacity*/) {}
  virtual void renderFg(int /*opacity*/) {}
  // A picture the element shows finished loading.
  virtual void onTexSizeChange() {}
  virtual void setViewPort() {}
  virtual void restoreViewPort() {}
  virtual IPoint2 getViewPortLt() { return IPoint2(0, 0); }
  virtual IPoint2 getViewPortRb() { return IPoint2(9999, 9999); }
  // True when the position changed.
  virtual bool updatePos(const IPoint2 &origin, Object *obj, int margin_x, int margin_y);
  // Size, margins and paddings from the object's properties; true when any changed.
  virtual bool updateData(Object *obj);
  virtual void applyedCss(Object *obj, bool /*full*/) { update(obj); }
  virtual void afterCreate(Object *obj) { update(obj); }
  virtual void afterSizeRecalc(Object *) {}
  virtual bool specDataIo(int /*kind*/, const void * /*in*/, void * /*out*/) { return false; }
  // The box without the paddings; each padding sum is a 16-bit value.
  virtual IPoint2 getSize()
  {
    return IPoint2(width - (int16_t)(paddingL + paddingR), height - (int16_t)(paddingT + paddingB));
  }
  // The size with the positive margins; negative ones only shift the box.
  virtual IPoint2 getBoxSize()
  {
    auto pos = [](int v) { return v > 0 ? v : 0; };
    return IPoint2(width + pos(marginL) + pos(marginR), height + pos(marginT) + pos(marginB));
  }
  // The element's box; the object asks it for its hit tests.
  virtual bool pointInObj(int px, int py) { return px >= x && py >= y && px < x + width && py < y + height; }
  // The box widened by r on every side.
  virtual bool squareCrossObj(int px, int py, int r)
  {
    return px >= x - r && py >= y - r && px < x + width + r && py < y + height + r;
  }
  // Clip and overflow state from the visual properties; true when it changed.
  virtual bool update(Object *obj);

  Indentions margins() const { return Indentions{marginL, marginT, marginR, marginB}; }
  Indentions paddings() const { return Indentions{paddingL, paddingT, paddingR, paddingB}; }

  // Value of a size-like property ("min-width"): the final expression when present (0 when it does not
  // parse), otherwise the static property, -1 when that is absent or not positive.
  int readMultiVal(Object *obj, int prop_id);

  // The element's passes: background, viewport, text, viewport restored, foreground.
  void render(int opacity);
};

// The render elements' simple-viewport mode; off while a rotated subtree is drawn.
void setViewportSimple(bool simple);
bool isViewportSimple();

// Data kinds of the table element's specDataIo: the layout hands in the column and row tables (kinds 0 and
// 1: a const Tab<IPoint2>* of (size, spacing) pairs) and reads back per-column and per-row offsets and
// spacings (kinds 2-7: in a const int* index, out an int*).
enum
{
  RETABLE_IN_COLUMNS = 0,
  RETABLE_IN_ROWS = 1,
  RETABLE_OUT_COL_FIRST = 2,
  RETABLE_OUT_COL_LAST = 4,
  RETABLE_OUT_ROW_FIRST = 5,
  RETABLE_OUT_ROW_LAST = 7,
};
} // namespace vegui
