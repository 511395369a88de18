#pragma once

namespace vegui
{
class ObjScene;
class Object;
class ObjStProps;
class ObjDynProps;

// Runs the registered effects of a scene's objects frame by frame. The per-object state lives in the
// object's static properties and state flags, so it survives restyling and can be copied.
class EffectsMgr
{
public:
  explicit EffectsMgr(ObjScene &s) : scene(s) {}
  virtual ~EffectsMgr() = default;
  EffectsMgr(const EffectsMgr &) = delete;
  EffectsMgr &operator=(const EffectsMgr &) = delete;

  // False while the manager restyles an object in its first act; the object is then marked for a rebuild.
  virtual bool possibleReg(Object *obj);
  virtual bool startEffect(Object *obj);
  virtual void resetEffect(Object *obj, int mode);
  virtual void stopEffect(Object *obj);
  // One frame of the scene's registered objects; true when any effect was started or advanced.
  virtual bool act(float dt, ObjScene &s);

  bool firstAct(Object *obj);
  // One frame of one object; false when its entry should go.
  bool objectAct(Object *obj, int ms);
  // Copies the object's effect state into another object's property sets.
  bool saveTo(Object *obj, ObjStProps &st, ObjDynProps &dyn);

  ObjScene &scene;
  bool acceptReg = true;
  // Effects get whole milliseconds; the fraction of a frame is carried to the next.
  double msRest = 0;

private:
  bool runFirstAct(Object *obj);
};
} // namespace vegui
