#pragma once
// The "navigator" behaviour: moves the selection along the links of the direction properties.
#include <veGUI/behaviour.h>

namespace vegui
{
class NavigatorBhv final : public IBehaviour
{
public:
  enum
  {
    DIR_LEFT,
    DIR_RIGHT,
    DIR_UP,
    DIR_DOWN,
    DIR_ACTIVATE,
    DIR_BACK,
    DIR_COUNT
  };

  bool init() override;
  int onAttach(Object *) override { return 0; }
  void onDetach(Object *obj) override;
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *obj) override;
  void regHotKeys(Object *obj) override;
  int processShortcut(Object *obj, int sc_idx, bool pressed) override;
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // Carries out the link under the direction property; the result of processShortcut.
  int navigate(Object *obj, int dir_prop_id);
  // Selects target (or the object remembered on it), remembering on obj what was selected.
  int changeSelObj(Object *obj, Object *target);

  // Neither hidden, out of the layout, nor disabled.
  static bool isNavigable(const Object *o);

  int shortcutIds[DIR_COUNT] = {-1, -1, -1, -1, -1, -1};
  int dirIds[DIR_COUNT] = {-1, -1, -1, -1, -1, -1};
  int lastObjId = -1;
  int navEventId = -1;
};
} // namespace vegui
