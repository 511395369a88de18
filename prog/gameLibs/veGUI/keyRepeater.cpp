// The key repeater: initial delay, base rate, a linear build-up to the final rate.
#include <veGUI/keyRepeater.h>
#include <veGUI/guiScene.h>
#include <ioSys/dataBlock.h>
#include <humanInput/hiJoystick.h>
#include <math.h>

namespace vegui
{
KeyRepeater::KeyRepeater(const DataBlock &blk, ObjScene &s) : scene(&s)
{
  if (blk.getBool("keyRepeaterRepeatKeyboard", false)) flags |= FLAG_REPEAT_KEYS;
  if (blk.getBool("keyRepeaterRepeatJoystick", false)) flags |= FLAG_REPEAT_JOY;
  // The default of 30 per second gives a period of about 0.033 s. A frequency of 0 gives an
  // infinite period, on which act() stops the repeater.
  period = 1.f / (float)(int16_t)blk.getInt("repeatFrequency", 30);
  delay = blk.getInt("repeatDelay", 1000) * 0.001f;

  const DataBlock *acc = blk.getBlockByName(blk.getNameId("Accelerator"));
  DataBlock empty;
  const DataBlock &a = acc ? *acc : empty;
  accelDelay = a.getInt("repeatDelay", 1000) * 0.001f;
  buildUpTime = a.getInt("buildUpTime", 2000) * 0.001f;
  int16_t ff = (int16_t)a.getInt("repeatFinalFrequency", 100);
  // A final period of 0 turns acceleration off, because act() then never advances accelTime.
  finalPeriod = ff < 1 ? 0.f : 1.f / (float)ff;
}

void KeyRepeater::armKey(int k)
{
  flags |= FLAG_ACTIVE;
  state = 0;
  time = 0;
  kind = KIND_KEY;
  event = 0x2000;
  key = k;
  joy = nullptr;
}

void KeyRepeater::armJoy(HumanInput::IGenJoystick *j, int joy_num, int btn, uint32_t first_word)
{
  flags |= FLAG_ACTIVE;
  state = 0;
  time = 0;
  kind = KIND_JOY;
  event = (int32_t)(first_word << 1);
  // Joystick 2 with button 5 becomes 517, which act() splits again into 517 >> 8 = 2 and 517 & 255
  // = 5; this needs button numbers below 256.
  key = joy_num * 256 + btn;
  joy = j;
}

void KeyRepeater::act(float dt)
{
  if (!isActive() || sleep) return;
  time += dt;
  if (accelDelay != 0 && finalPeriod != 0) accelTime += dt;

  float w = 0;
  switch (state)
  {
  case 0:
    if (time >= delay)
    {
      state = 1;
      // Time past the delay is dropped, so the first repeat comes one period after the delay ends.
      time = 0;
      accelTime = 0;
    }
    return;
  case 1:
    w = period;
    if (accelTime >= accelDelay)
    {
      state = 2;
      if (accelDelay != 0 && finalPeriod != 0) accelTime = time - period;
    }
    break;
  case 2:
  {
    float r = accelTime / buildUpTime;
    if (r >= 1)
    {
      state = 3;
      w = finalPeriod;
    }
    else
    {
      w = period;
      // Halfway through the build-up, going from 1/30 s to 1/100 s, the interval is about 0.0217
      // s.
      if (r > 0) w += r * (finalPeriod - period);
    }
    break;
  }
  default:
    w = finalPeriod;
    break;
  }

  // An interval of 0, below 0 or not a number would never let the loop below end.
  if (!(w > 0) || !isfinite(w))
  {
    stop();
    return;
  }
  // A long frame sends several repeats and carries the rest over: 0.07 s at an interval of 0.02 s
  // sends three and leaves 0.01 s.
  while (time >= w)
  {
    time -= w;
    if (kind == KIND_KEY)
      scene->kbdEventStart(event, key);
    else if (kind == KIND_JOY)
    {
      HumanInput::ButtonBits b;
      b.bits[0] = (uint32_t)(event >> 1);
      scene->joystickEventStart(joy, key >> 8, key & 255, event & 1, b);
    }
  }
}
} // namespace vegui
