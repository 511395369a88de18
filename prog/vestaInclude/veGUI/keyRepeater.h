#pragma once
// Repeats a held key or GUI joystick button with an accelerating rate.

#include <stdint.h>

class DataBlock;
namespace HumanInput
{
class IGenJoystick;
}

namespace vegui
{
class ObjScene;

struct KeyRepeater
{
  enum : uint8_t
  {
    FLAG_ACTIVE = 0x1,
    FLAG_REPEAT_KEYS = 0x2,
    FLAG_REPEAT_JOY = 0x4,
  };
  enum : int32_t
  {
    KIND_NONE = 0,
    KIND_KEY = 1,
    KIND_JOY = 2,
  };

  int32_t kind = KIND_NONE;
  // Key: the keyboard event mask to send. Joystick: the first button word shifted left by one, bit 0 the
  // release flag; the word's top bit does not survive.
  int32_t event = 0;
  // Key: the key index. Joystick: joystick number * 256 + button.
  int32_t key = 0;
  HumanInput::IGenJoystick *joy = nullptr;
  uint8_t flags = 0;
  uint8_t state = 0; // 0 initial delay, 1 base rate, 2 accelerating, 3 final rate
  float time = 0;
  float period = 0;
  float delay = 0;
  bool sleep = false;
  float accelDelay = 0;
  float finalPeriod = 0;
  float buildUpTime = 0;
  float accelTime = 0;
  ObjScene *scene = nullptr;

  // blk is the "KeyRepeater" settings block.
  KeyRepeater(const DataBlock &blk, ObjScene &s);

  bool isActive() const { return flags & FLAG_ACTIVE; }
  void stop()
  {
    flags &= ~FLAG_ACTIVE;
    state = 0;
  }
  void armKey(int k);
  void armJoy(HumanInput::IGenJoystick *j, int joy_num, int btn, uint32_t first_word);
  // One frame: waits, accelerates and fires the repeats that are due.
  void act(float dt);
};
} // namespace vegui
