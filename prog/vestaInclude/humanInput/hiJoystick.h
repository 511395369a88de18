#pragma once

// Joysticks: the button set, the raw state, the settings, and the class-driver, device and client
// interfaces. Like the other input interfaces they have no virtual destructors.

#include <humanInput/hiPointing.h>

#include <stdint.h>

class DataBlock;

namespace HumanInput
{
class IJoyFfEffect;

// 256 buttons; button i is bit i % 32 of word i / 32.
struct ButtonBits
{
  static constexpr int FULL_SZ = 256;
  static constexpr int WORD_SZ = 32;
  uint32_t bits[FULL_SZ / WORD_SZ];

  ButtonBits() : bits{} {}

  bool get(unsigned i) const { return i < FULL_SZ && ((bits[i / WORD_SZ] >> (i % WORD_SZ)) & 1u); }
  void set(unsigned i)
  {
    if (i < FULL_SZ)
      bits[i / WORD_SZ] |= 1u << (i % WORD_SZ);
  }
  void reset() { *this = ButtonBits(); }
  // this = a and not b
  void andNot(const ButtonBits &a, const ButtonBits &b)
  {
    for (int w = 0; w < FULL_SZ / WORD_SZ; w++)
      bits[w] = a.bits[w] & ~b.bits[w];
  }
  bool operator==(const ButtonBits &o) const
  {
    for (int w = 0; w < FULL_SZ / WORD_SZ; w++)
      if (bits[w] != o.bits[w])
        return false;
    return true;
  }
  bool operator!=(const ButtonBits &o) const { return !(*this == o); }

  // Visits the set bits in ascending order; a word with nothing left above the current bit is skipped.
  class Iterator
  {
  public:
    Iterator(const ButtonBits &b, int i) : set_(b), idx(i) { seek(); }
    int operator*() const { return idx; }
    Iterator &operator++()
    {
      idx++;
      seek();
      return *this;
    }
    bool operator!=(const Iterator &o) const { return idx != o.idx; }

  private:
    void seek()
    {
      while (idx < FULL_SZ)
      {
        const uint32_t rest = set_.bits[idx / WORD_SZ] >> (idx % WORD_SZ);
        if (!rest)
          idx = (idx / WORD_SZ + 1) * WORD_SZ;
        else if (rest & 1u)
          return;
        else
          idx++;
      }
      idx = FULL_SZ;
    }
    const ButtonBits &set_;
    int idx;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, FULL_SZ); }

  static const ButtonBits ZERO;
};

struct JoystickRawState
{
  static constexpr int MAX_POV_HATS = 4;

  int x = 0, y = 0, z = 0, rx = 0, ry = 0, rz = 0; // driver's raw units
  int slider[2] = {};
  ButtonBits buttons, buttonsLast;
  int povValues[MAX_POV_HATS] = {-1, -1, -1, -1}; // hundredths of a degree clockwise from up; -1 centred
  int povValuesLast[MAX_POV_HATS] = {-1, -1, -1, -1};
  bool autoRepeat = false;
  int16_t holdTimeMs[ButtonBits::FULL_SZ] = {}; // 16-bit: wraps after 32767 ms

  // Everything clear, hats centred (a hat at 0 would read as held up).
  void reset() { *this = JoystickRawState(); }

  // Both answer a reference into btmp: valid until the next call of either. Main thread only.
  const ButtonBits &getNewButtonsClicked() const
  {
    btmp[0].andNot(buttons, buttonsLast);
    return btmp[0];
  }
  const ButtonBits &getButtonsReleased() const
  {
    btmp[1].andNot(buttonsLast, buttons);
    return btmp[1];
  }
  static ButtonBits btmp[2];
};

struct JoystickSettings
{
  bool devicesPresent = false;
  bool enabled = false;
  int repeatPeriodMs = 200;
  int repeatDelayMs = 500;
  bool sortDevicesById = false;
  bool disableVirtualButtons = false;
};

// Force-feedback effects are never made by the devices of this program.
struct JoyFfCreateParams
{
};

// The state of the default joystick.
extern JoystickRawState raw_state_joy;
extern JoystickSettings stg_joy;

class IGenJoystickClient
{
public:
  virtual void attached(IGenJoystick *joy) = 0;
  virtual void detached(IGenJoystick *joy) = 0;
  virtual void stateChanged(IGenJoystick *joy, int joy_ord) = 0;
};

class IGenJoystick
{
public:
  virtual const char *getName() const = 0;
  virtual const char *getDeviceID() const = 0;
  virtual bool getDeviceDesc(DataBlock &out) const = 0;
  virtual unsigned short getUserId() const = 0;
  virtual const JoystickRawState &getRawState() const = 0;
  // Same client: nothing; otherwise detached to the old one, attached to a new non-null one.
  virtual void setClient(IGenJoystickClient *cli) = 0;
  virtual IGenJoystickClient *getClient() const = 0;
  virtual int getButtonCount() const = 0;
  virtual const char *getButtonName(int idx) const = 0;
  virtual int getAxisCount() const = 0;
  virtual const char *getAxisName(int idx) const = 0;
  virtual int getPovHatCount() const = 0;
  virtual const char *getPovHatName(int idx) const = 0;
  virtual int getButtonId(const char *name) const = 0;
  virtual int getAxisId(const char *name) const = 0;
  virtual int getPovHatId(const char *name) const = 0;
  virtual void setAxisLimits(int axis_id, float min_val, float max_val) = 0;
  virtual bool getButtonState(int btn_id) const = 0;
  virtual float getAxisPos(int axis_id) const = 0;
  virtual int getAxisPosRaw(int axis_id) const = 0;
  virtual int getPovHatAngle(int hat_id) const = 0;
  virtual bool isStickDeadZoneSetupSupported() const { return false; }
  virtual float getStickDeadZoneScale(int /*stick_idx*/) const { return 0.0f; }
  virtual void setStickDeadZoneScale(int /*stick_idx*/, float /*scale*/) {}
  virtual float getStickDeadZoneAbs(int /*stick_idx*/) const { return 0.0f; }
  virtual int getPairedButtonForAxis(int /*axis_id*/) const { return -1; }
  virtual int getPairedAxisForButton(int /*btn_id*/) const { return -1; }
  virtual int getJointAxisForAxis(int /*axis_id*/) const { return -1; }
  virtual IJoyFfEffect *createConditionFx(int /*fx_type*/, const JoyFfCreateParams &) { return nullptr; }
  virtual IJoyFfEffect *createConstForceFx(const JoyFfCreateParams &, float /*force*/) { return nullptr; }
  virtual IJoyFfEffect *createPeriodicFx(int /*fx_type*/, const JoyFfCreateParams &) { return nullptr; }
  virtual IJoyFfEffect *createRampForceFx(const JoyFfCreateParams &, float /*start*/, float /*end*/) { return nullptr; }
  virtual void doRumble(float /*left*/, float /*right*/) {}
  virtual void resetSensorsOrientation() {}
  virtual void setLight(bool /*set*/, unsigned char /*r*/, unsigned char /*g*/, unsigned char /*b*/) {}
  virtual bool isConnected() = 0;
  virtual bool isRemoteController() const { return false; }
  virtual void enableSensorsTiltCorrection(bool) {}
  virtual void reportGyroSensorsAngDelta(bool) {}

  bool fxEnabled = true;
};

class IGenJoystickClassDrv : public IGenHidClassDrv
{
public:
  virtual IGenJoystick *getDevice(int idx) const = 0;
  virtual IGenJoystick *getDeviceByUserId(unsigned short user_id) const = 0;
  virtual bool isDeviceConfigChanged() const = 0;
  virtual void useDefClient(IGenJoystickClient *cli) = 0;
  virtual IGenJoystick *getDefaultJoystick() = 0;
  virtual void setDefaultJoystick(IGenJoystick *joy) = 0;
  virtual void enableAutoDefaultJoystick(bool on) = 0;
  // Returns the previous secondary driver.
  virtual IGenJoystickClassDrv *setSecondaryClassDrv(IGenJoystickClassDrv *drv) = 0;
  virtual bool isStickDeadZoneSetupSupported() const { return false; }
  virtual float getStickDeadZoneScale(int /*stick_idx*/, bool /*main_dev*/) const { return 0.0f; }
  virtual void setStickDeadZoneScale(int /*stick_idx*/, bool /*main_dev*/, float /*scale*/) {}
  virtual float getStickDeadZoneAbs(int /*stick_idx*/, bool /*main_dev*/, IGenJoystick * /*joy*/ = nullptr) const
  {
    return 0.0f;
  }
};

// Sets fxEnabled on every device of global_cls_drv_joy; nothing without one.
void enableJoyFx(bool on);
} // namespace HumanInput
