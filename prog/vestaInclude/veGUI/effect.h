#pragma once

namespace vegui
{
class Object;
class ObjStProps;
class ObjDynProps;

// A registered effect (animation) run on objects by the scene's effects manager.
class IEffect
{
public:
  enum
  {
    START_OK = 0,
    START_RETRY = 1, // call again next frame
    START_REFUSED = 2,
  };
  virtual int start(Object *obj, bool retry) = 0;
  // 0 goes on; anything else is the stop mode.
  virtual int act(Object *obj, int full_time_ms, int act_time_ms) = 0;
  virtual void stop(Object *obj, int mode) = 0;
  virtual void init() {}
  virtual bool saveTo(Object *, ObjStProps &, ObjDynProps &) { return false; }

protected:
  ~IEffect() = default;
};
} // namespace vegui
