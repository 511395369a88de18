#pragma once
// The X11 keyboard device and its class driver.
#include <humanInput/hiKeyboard.h>
#include <workCycle/vestaWindowLayer.h>

typedef struct _XDisplay Display;

// Set once a keyboard device has been made.
extern bool vgs_inpdev_rawinput_kbd_inited;

namespace HumanInput
{
// Library names tried in turn for the layout names; null-terminated. Tests point it elsewhere.
extern const char *const *xkbfile_lib_names;

class GenericKeyboardDevice : public IGenKeyboard
{
public:
  const KeyboardRawState &getRawState() const override { return state; }
  void setClient(IGenKeyboardClient *cli) override;
  IGenKeyboardClient *getClient() const override { return client; }
  void resetKeys() override;
  int getKeyCount() const override { return 238; }
  const char *getKeyName(int key) const override { return key_name[key & 0xFF]; }

  void onKeyDown(int key, wchar_t chr);
  void onKeyUp(int key);
  void onLayoutChanged();
  void onLocksChanged();

protected:
  ~GenericKeyboardDevice() = default;

  IGenKeyboardClient *client = nullptr;
  KeyboardRawState state = {};
  const char *layout = "";
  unsigned locks = 0;
};

class WinKeyboardDevice final : public GenericKeyboardDevice, public IWndProcComponent
{
public:
  WinKeyboardDevice();
  ~WinKeyboardDevice();
  WinKeyboardDevice(const WinKeyboardDevice &) = delete;
  WinKeyboardDevice &operator=(const WinKeyboardDevice &) = delete;

  const char *getName() const override { return "Keyboard@RawInput"; }
  void enableLayoutChangeTracking(bool on) override;
  void enableLocksChangeTracking(bool on) override;
  void updateLayout(bool force);
  void updateLocks(bool force);

  int process(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &result) override;

private:
  typedef int (*GetNamesProp)(Display *, char **, void *);
  // The current layout name cut to two characters; false when it cannot be read.
  bool readLayout(char out[3]);
  bool readLocks(unsigned &out);
  void checkLocks();

  bool trackLayout = false;
  bool trackLocks = false;
  Display *display = nullptr;
  void *xkbfile = nullptr;
  GetNamesProp getNamesProp = nullptr;
};

class WinKeyboardClassDriver final : public IGenKeyboardClassDrv
{
public:
  WinKeyboardClassDriver() = default;
  WinKeyboardClassDriver(const WinKeyboardClassDriver &) = delete;
  WinKeyboardClassDriver &operator=(const WinKeyboardClassDriver &) = delete;

  bool init();
  void enable(bool on) override;
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override;
  void refreshDeviceList() override;
  int getDeviceCount() const override { return device ? 1 : 0; }
  void updateDevices() override {}
  IGenKeyboard *getDevice(int idx) const override { return idx == 0 ? device : nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(IGenKeyboardClient *cli) override;

  void destroyDevices();

private:
  ~WinKeyboardClassDriver() = default;

  WinKeyboardDevice *device = nullptr;
  IGenKeyboardClient *defClient = nullptr;
  bool enabled = false;
};

// Builds both maps and the key names.
void build_key_tables();
} // namespace HumanInput
