#pragma once

namespace vegui
{
class Object;
class ObjStProps;
class ObjDynProps;

// What the scene's effects manager calls on an effect.
class IEffectEventHandler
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

protected:
  ~IEffectEventHandler() = default;
};

// A registered effect (animation) run on objects by the scene's effects manager.
class IEffect : public IEffectEventHandler
{
public:
  int getEffectId() const { return effectId; }
  // Finds or adds the name; false (id unchanged) when a registered effect already holds it.
  bool setEffectId(const char *name);
  const char *getEffectNameSlow() const;
  static int addEffectNameId(const char *name);
  static int getEffectNameId(const char *name);

  // Binds the name (setEffectId); false keeps the effect unregistered.
  virtual bool init() = 0;
  virtual bool saveTo(Object *, ObjStProps &, ObjDynProps &) { return false; }

protected:
  ~IEffect() = default;

  int effectId = -1;
};
} // namespace vegui
