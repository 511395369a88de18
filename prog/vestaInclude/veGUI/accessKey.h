#pragma once
// Key combinations of the hot-key tables, the device key names that hot-key strings use, and the
// process-wide held-key state that the scene's key matching reads.

#include <humanInput/hiJoystick.h>
#include <stdint.h>
#include <wchar.h>

template <class T, long DEF> class FastStrMapT;
template <class T> class Tab;
template <class T> struct GenSlice;
struct IPoint3;

namespace vegui
{
// A key code is the device in the high byte and the key index in the low byte; -1 is no key.
struct AccessKey
{
  static constexpr int MAX_CODES = 4;
  static constexpr int16_t END = -1;
  static constexpr int JOY_VIRTUAL_BTN__COUNT = 28;
  enum
  {
    DEV_KBD = 1,
    DEV_MOUSE = 2,
    DEV_JOY = 3,
  };
  // Key index -> code; the indices 240..255 of the keyboard are the combined keys ("Enter", "Ctrl", ...).
  typedef FastStrMapT<int64_t, -1> KeyMap;
  typedef const GenSlice<IPoint3> *(*joystick_mapping_cb_t)(HumanInput::IGenJoystick *joy);

  int16_t codes[MAX_CODES] = {END, END, END, END};

  // Keys in the leading slots up to the first empty one.
  int count() const;
  bool operator==(const AccessKey &o) const;
  static int16_t code(int dev, int key) { return (int16_t)((dev << 8) | (key & 0xFF)); }

  // Names of every registered device (keyboard specials and keys, "M:" buttons, "J:" virtual buttons).
  static KeyMap *devKeyMap;

  static void regKeyboard();
  static void regMouse();
  static void regJoystick(bool std_layout, joystick_mapping_cb_t cb);
  static void clearDevices();
  static void clearJoysticks();

  // Parses a hot-key string into combinations of key_table, appending their positions to out_ids; false only
  // when no device names are registered.
  static bool parseShortcut(Tab<AccessKey> &key_table, Tab<int> &out_ids, const char *text);

  static void setMouseState(int btns);
  static int getMouseState();
  static bool isMouseBtnDown(int btn);
  static void onKbdKeyDown(int key, int shifts, wchar_t ch);
  static void onKbdKeyUp(int key, int shifts);
  static wchar_t getKeyChar(int key);
  static void onKbdClrSymbol(int key);
  static bool isKbdKeyDown(int key);
  // Whether a press of the real key p is the registered key k (for a combined key: either of its pair, typing
  // no character).
  static bool cmpKbdKeyInternal(int k, int p);
  // Clears the held keys, their characters and the mouse buttons.
  static void resetState();

  // The joystick side; joy_n is the joystick's index at registration.
  static void onJoystickAdd(HumanInput::IGenJoystick *joy, int joy_n, bool std_layout, joystick_mapping_cb_t cb);
  static int getJoystickCount();
  // Index of the record of joy, searched from the last; -1 when it is not registered.
  static int findJoystick(const HumanInput::IGenJoystick *joy);
  static void onJoyKeyDown(int joy_n, int btn);
  static void onJoyKeyUp(int joy_n, int btn);
  static HumanInput::ButtonBits getKeys(int joy_n);
  static HumanInput::ButtonBits getJoyRealKeys(int joy_n, int virtual_btn_id);
  static bool isJoyVirtualKeyPressed(int joy_n, int virtual_btn_id);
};

void register_device_keyboard();
void register_device_mouse();
void register_device_joystick(bool std_layout, AccessKey::joystick_mapping_cb_t cb);

typedef void (*joystick_state_filter_t)(HumanInput::JoystickRawState &state);
// Buttons 0..31 of button_mask repeat while held: first after start_delay ms, then every repeat_delay ms.
void set_joystick_autorepeat(unsigned short start_delay, unsigned short repeat_delay, unsigned int button_mask);
void set_joystick_state_filter(joystick_state_filter_t filter);
} // namespace vegui
