#pragma once
// The X11 mouse device and its class driver.
#include <humanInput/hiPointing.h>
#include <workCycle/vestaWindowLayer.h>

// Set once a device has been made: relative mode then focuses the window instead of centring the pointer.
extern bool vgs_inpdev_rawinput_mouse_inited;

namespace HumanInput
{
class GenericMouseDevice : public IGenPointing
{
public:
  static constexpr int BTN_COUNT = 7;

  const PointingRawState &getRawState() const override { return state; }
  void setClient(IGenPointingClient *cli) override;
  IGenPointingClient *getClient() const override { return client; }
  int getBtnCount() const override { return BTN_COUNT; }
  const char *getBtnName(int idx) const override;
  void setClipRect(int l, int t, int r, int b) override;
  void setMouseCapture(void *) override {}
  void releaseMouseCapture() override {}
  void hideMouseCursor(bool hide) override;
  bool isMouseCursorHidden() override { return cursorHidden; }
  bool isLeftHanded() const override { return leftHanded; }

protected:
  ~GenericMouseDevice() = default;
  // Clamps the position into the clip rectangle; true when it moved.
  bool clipMouse();

  bool cursorHidden = true;
  bool leftHanded = false;
  IGenPointingClient *client = nullptr;
  PointingRawState state = {};
  int wheelAccum = 0;
  int clipLeft = 0, clipTop = 0, clipRight = 1024, clipBottom = 1024;
};

class WinMouseDevice final : public GenericMouseDevice, public IWndProcComponent
{
public:
  WinMouseDevice();
  ~WinMouseDevice();
  WinMouseDevice(const WinMouseDevice &) = delete;
  WinMouseDevice &operator=(const WinMouseDevice &) = delete;

  const char *getName() const override { return "Mouse@RawInput"; }
  void fetchLastState() override;
  void setRelativeMovementMode(bool on) override;
  bool getRelativeMovementMode() override { return relativeMode; }
  void setPosition(int x, int y) override;
  bool isPointerOverWindow() override;
  void update() {}

  int process(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &result) override;

private:
  struct ScreenPos
  {
    int x, y;
  };
  // The pointer in screen pixels; sets the over-window flag.
  ScreenPos readScreenPos();
  // The over-window flag after a warp: the system cursor is hidden over the window, shown outside.
  void setOverWindow(bool over);
  void warpTo(ScreenPos p);
  void wrapInsideClip(ScreenPos &p);

  bool relativeMode = false;
  bool overWindow = false;
};

class WinMouseClassDriver final : public IGenPointingClassDrv
{
public:
  WinMouseClassDriver() = default;
  WinMouseClassDriver(const WinMouseClassDriver &) = delete;
  WinMouseClassDriver &operator=(const WinMouseClassDriver &) = delete;

  // The first device, then enabled when there is one.
  void start();
  bool init();
  void enable(bool on) override;
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override;
  void refreshDeviceList() override;
  int getDeviceCount() const override { return device ? 1 : 0; }
  void updateDevices() override;
  IGenPointing *getDevice(int idx) const override { return idx == 0 ? device : nullptr; }
  void useDefClient(IGenPointingClient *cli) override;

  void destroyDevices();
  void onButtonDown(int btn_idx);
  void onButtonUp(int btn_idx);

private:
  ~WinMouseClassDriver() = default;
  void createDevice();

  int lastJoyButtons = 0;
  WinMouseDevice *device = nullptr;
  IGenPointingClient *defClient = nullptr;
  bool enabled = false;
};
} // namespace HumanInput
