#pragma once
// The edit behaviour ("edit": typing, editing and cursor keys, clipboard, limits, on-screen keyboard, cursor
// blink, hint) and the numeric composites that pair an edit with a slider ("edit+slider") or a spin
// ("edit+spin"). Each is one static instance; per-object state lives in the object's properties.
#include <veGUI/behaviour.h>
#include <baseUtil/vestaString.h>

namespace vegui
{
class Object;

class EditBhv final : public IBehaviour
{
public:
  // The hot keys, in the order they are registered.
  enum Shortcut
  {
    SC_LEFT,
    SC_RIGHT,
    SC_UP,
    SC_DOWN,
    SC_WRAP_LEFT,
    SC_WRAP_RIGHT,
    SC_WRAP_UP,
    SC_WRAP_DOWN,
    SC_BACK,
    SC_DELETE,
    SC_HOME,
    SC_END,
    SC_RETURN,
    SC_CANCEL,
    SC_ACTIVATE,
    SC_SHOW_IME,
    SC_COPY_ALL,
    SC_PASTE,
    SC_COUNT,
  };
  static const char *const shortcutNames[SC_COUNT];
  static const char *const shortcutDefaults[SC_COUNT];

  EditBhv();
  bool init() override;

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override;
  int kbdEvent(Object *obj, int ev_mask, int key) override;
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
  int onFocus(Object *obj, Object *focus_obj, int ev_bit) override;

  // "notify" "#": the scene's automatic route; else the partner in static "obj" (a uid); else the listener.
  static void sendEvent(Object *obj, int event, InitializerType init);
  // The on-screen keyboard's answer; user_data is the field's uid, looked up again in the live scenes.
  static void on_ime_finish(void *user_data, const char *text, int status);
  // The text cut to the field's "max-len" characters (a static buffer when cut).
  static const char *limitMaxLen(Object *obj, const char *text);
  // Opens the on-screen keyboard for the field (no check that a provider exists).
  static void openIme(Object *obj);

  int shortcutId(int sc) const { return scIds[sc]; }
  int charMaskId() const { return charMaskPid; }

  // The working copy of the focused field's text during one key operation.
  static String strStorage;

private:
  int scIds[SC_COUNT];
  int charMaskPid = -1;
};

class EditWithSliderBhv final : public IBehaviour
{
public:
  EditWithSliderBhv();
  bool init() override;

  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  void timerEvent(Object *, float) override {}
  int receiveEvent(Object *obj, int ev, Object *sender, void *data, InitializerType init) override;
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int processShortcut(Object *obj, int sc_idx, bool pressed) override;
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *obj, int cmd, int type, void *data) override;
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // The linked buddy edit, looked up by the uid in static "obj"; null when unlinked or gone.
  static Object *buddyOf(Object *obj);

private:
  int buddyPid = -1, validTextPid = -1;
};

class EditWithSpinBhv final : public IBehaviour
{
public:
  EditWithSpinBhv();
  bool init() override;

  int mouseWheel(Object *obj, short x, short y, bool up, int btns) override;
  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  void timerEvent(Object *, float) override {}
  int receiveEvent(Object *obj, int ev, Object *sender, void *data, InitializerType init) override;
  void afterRecalc(Object *obj, int code) override;
  void clearHotKeys(Object *obj) override;
  void regHotKeys(Object *obj) override;
  int processShortcut(Object *obj, int sc_idx, bool pressed) override;
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *obj, int cmd, int type, void *data) override;
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // x clamped to the object's final "max" and "min"; an absent bound does not clamp.
  static int clampValue(Object *obj, int x);

private:
  int upPid = -1, downPid = -1, validTextPid = -1, spinSizePid = -1;
  // Writes the clamped spin value into spin and edit box and tells the listener.
  void spinChanged(Object *obj, InitializerType init);
};

// The static instances the standard registration uses.
EditBhv &edit_behaviour();
EditWithSliderBhv &edit_with_slider_behaviour();
EditWithSpinBhv &edit_with_spin_behaviour();

namespace edit_internal
{
// An integer text of the composites: absent, empty, or an optional '-' and decimal digits ("-" too).
bool is_integer_text(const char *s);
// The object with the uid in the scene's tree or object pool; null for 0 or when it is gone.
Object *find_by_uid(Object *near, unsigned uid);
// A new child of parent, appended with the disabled and modal state of its parent.
void insert_generated_child(Object *parent, Object *child);
// Destroys the children, last first.
void destroy_children(Object *obj);
} // namespace edit_internal
} // namespace vegui
