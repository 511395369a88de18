/*
 * Declares the two scrolling behaviours and the accessors through which other sources reach them.
 * The bar turns presses, drags, wheel steps, shortcuts and commands into calls of setValue(),
 * which stores the value and places the slider. What belongs to a single bar is kept in that
 * object's properties and state bits, while the behaviour's own fields hold property ids and
 * counters shared by all bars. init() has to run before an object is attached, because the ids are
 * -1 until then.
 */
#pragma once
// The scroll bar and scroll box behaviours; shared by their sources and their tests.
#include <veGUI/behaviour.h>
#include <math/ipoint2.h>
#include <stdint.h>

namespace vegui
{
// Expects three children in fixed order: the button towards "min", the button towards "max", the
// slider. onAttach() builds them and onDetach() deletes them; most handlers check the count before
// indexing.
class ScrollBarBhv final : public IBehaviour
{
public:
  enum : int
  {
    // The lowest int, returned in place of a value, so callers must compare with it before using
    // the result as a position.
    SET_VALUE_FAILED = (int)0x80000000,
  };

  ScrollBarBhv();
  bool init() override;

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override;
  int mouseWheel(Object *obj, short x, short y, bool up, int btns) override;
  int mouseMove(Object *obj, short x, short y, int btns) override;
  int mouseHover(Object *obj, bool over) override;
  int joystickEvent(Object *obj, HumanInput::IGenJoystick *joy, int btn, bool up, const HumanInput::ButtonBits &b) override;
  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  void timerEvent(Object *obj, float dt) override;
  void afterRecalc(Object *obj, int code) override;
  void clearHotKeys(Object *obj) override;
  void regHotKeys(Object *obj) override;
  int processShortcut(Object *obj, int sc_idx, bool pressed) override;
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *obj, int cmd, int type, void *data) override;
  bool render(Object *obj, int opacity, Tab<Object *> &popups) override;
  int onFocus(Object *, Object *, int) override { return 0; }

  // Normalises, stores and shows the value; SET_VALUE_FAILED when the bar cannot be placed.
  int setValue(Object *obj, int value, InitializerType init, bool only_event, bool no_event, bool immediate);
  // Brings the stored smoothing factor in line with the "smooth" property and keeps smoothCount in
  // step.
  void checkProperty(Object *obj);
  int getStep(Object *obj);

  // Number of bars whose repeat bit is set. The bit and the count must change together, as the
  // last bar to stop removes the timer events.
  int repeatCount = 0;
  // Number of bars with a stored smoothing factor other than 100. Render events are dropped when
  // it falls to zero.
  int smoothCount = 0;
  // Filled by init() from a list of names in a separate order, so the order here carries no
  // meaning.
  int smoothId = -1, sliderXPosId = -1, sliderYPosId = -1, sliderCurXPosId = -1, sliderCurYPosId = -1, curValueId = -1,
      striveValueId = -1, minSliderSizeId = -1, sliderHeightId = -1, sliderWidthId = -1, initTypeId = -1, dragPointId = -1,
      lastXSizeId = -1, lastYSizeId = -1, lastUpXId = -1, lastUpYId = -1, lastDownXId = -1, lastDownYId = -1,
      shortcutUpId = -1, shortcutDownId = -1, shortcutLeftId = -1, shortcutRightId = -1, shortcutHomeId = -1,
      shortcutEndId = -1;

private:
  int roundedStrive(Object *obj);
  // Gives the target without applying it; setValue() does the clamping.
  int stepTarget(Object *obj, int dir);
  // To be called only for a bar whose repeat bit is set, otherwise the count would drop for a bar
  // that was never added.
  void disarmRepeat(Object *obj);
  void warnCmd(Object *obj, int cmd, int type);
};

class ScrollBoxBhv final : public IBehaviour
{
public:
  ScrollBoxBhv();
  bool init() override;

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override;
  int mouseExtBtn(Object *obj, short x, short y, int btn_bit, bool up, int btns) override;
  int mouseWheel(Object *obj, short x, short y, bool up, int btns) override;
  int mouseMove(Object *obj, short x, short y, int btns) override;
  int joystickEvent(Object *obj, HumanInput::IGenJoystick *joy, int btn, bool up, const HumanInput::ButtonBits &b) override;
  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  // The box does no timed work of its own.
  void timerEvent(Object *, float) override {}
  int receiveEvent(Object *obj, int ev, Object *sender, void *data, InitializerType init) override;
  void afterRecalc(Object *obj, int code) override;
  int processAccessKeys(Object *obj, int ak_idx, bool released) override;
  void clearHotKeys(Object *obj) override;
  void regHotKeys(Object *obj) override;
  int processShortcut(Object *obj, int sc_idx, bool pressed) override;
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *obj, int cmd, int type, void *data) override;
  bool render(Object *obj, int opacity, Tab<Object *> &popups) override;
  int onFocus(Object *, Object *, int) override { return 0; }

  bool scrollTo(Object *obj, const IPoint2 &pos, const IPoint2 &size, bool to_start, bool relative);
  void updateData(Object *obj, bool second_pass);

  Object *horBar(Object *obj) const;
  Object *vertBar(Object *obj) const;

  int firstCalcFlagId = -1, rightVpId = -1, bottomVpId = -1, horizontalId = -1, verticalId = -1, lastExcessId = -1,
      autoScrollId = -1, autoIncVertFlagId = -1, resendShortcutId = -1, lastValueId = -1, shortcutUpId = -1,
      shortcutDownId = -1, shortcutLeftId = -1, shortcutRightId = -1, shortcutHomeId = -1, shortcutEndId = -1,
      accessUpId = -1, accessDownId = -1, accessLeftId = -1, accessRightId = -1, accessHomeId = -1, accessEndId = -1;

private:
  void rangeUpdate(Object *bar, int excess);
  void rangeReset(Object *bar);
  Object *keyTarget(Object *obj);
};

ScrollBarBhv &scroll_bar_bhv();
ScrollBoxBhv &scroll_box_bhv();
} // namespace vegui
