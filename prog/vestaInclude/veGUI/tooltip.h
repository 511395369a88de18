#pragma once
#include <veGUI/effectsMgr.h>
#include <math/ipoint2.h>
#include <stdint.h>

namespace vegui
{
class ObjScene;
class Object;

// Shows the tooltip of the hovered object after a delay: a text box of its own, or a child of the hovered
// object that the scene prepared as the tooltip ("tooltip" = "$tag").
class ToolTip
{
public:
  enum : uint8_t
  {
    TF_HIDDEN = 0x1,
    TF_PREPARED = 0x2, // the multi object has been laid out for drawing
    TF_ARMED = 0x4,    // waiting for the delay
  };
  enum
  {
    FLOAT_ABOVE = 1,
    FLOAT_BELOW = 2,
    FLOAT_LEFT = 4,
    FLOAT_RIGHT = 8,
  };

  explicit ToolTip(ObjScene &s);
  ~ToolTip();
  ToolTip(const ToolTip &) = delete;
  ToolTip &operator=(const ToolTip &) = delete;

  void afterCssApply();
  // The pointer is over o; true when o has a tooltip (or is the one already hovered).
  bool hoverOnObj(Object *o, int x, int y);
  void timer(float dt);
  void render(const IPoint2 &pointer);
  void unHover(Object *o);
  void clearData();
  // Re-reads the tooltip of o when it is the hovered or shown object, and shows it at once.
  void updateObj(Object *o);
  void updateScreenOffset(Object *o);
  void updateTimerFromObj(Object *o);
  void setMultiTooltip(Object *o);
  IPoint2 calculateTooltipPos(const IPoint2 &pointer);

  bool isShown() const { return !(flags & TF_HIDDEN); }
  bool isArmed() const { return (flags & TF_ARMED) != 0; }

  ObjScene &scene;
  float elapsed = 0, delay = 0, defaultDelay = 0.15f;
  uint8_t flags = TF_HIDDEN;
  IPoint2 elemOffset = IPoint2(0, 0);
  IPoint2 objSize = IPoint2(0, 0), objPos = IPoint2(0, 0);
  IPoint2 rootPos = IPoint2(0, 0);
  int left = 0, top = 0, right = 0, bottom = 0;
  Object *obj = nullptr; // the text object, owned
  uint32_t hoverUid = 0, shownUid = 0;
  char *text = nullptr;
  int floatFlags = 0;
  Object *multiObj = nullptr; // not owned
  // Last position given to the multi object; per tooltip, so that scenes do not skip each other's updates.
  IPoint2 lpos = IPoint2(0, 0);

private:
  bool hoverSteps(Object *o);
  void show();
  void hideMulti(Object *m);
  void freeText();
};
} // namespace vegui
