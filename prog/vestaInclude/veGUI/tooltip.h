#pragma once

namespace vegui
{
class ObjScene;
class Object;

// The scene's tooltip: its own styled object, shown for the hovered target. No showing behaviour yet.
class ToolTip
{
public:
  explicit ToolTip(ObjScene &s);
  ~ToolTip();
  ToolTip(const ToolTip &) = delete;
  ToolTip &operator=(const ToolTip &) = delete;

  void unHover(Object *o);
  void updateObj(Object *o);
  void clearData();
  void afterCssApply() {}
  // Showing delays, hover claims and drawing come with the tooltip behaviour.
  void timer(float) {}
  bool hoverOnObj(Object *, int /*x*/, int /*y*/) { return false; }
  template <class P>
  void render(const P &)
  {}

  ObjScene &scene;
  Object *obj = nullptr;
  Object *target = nullptr;
};

// The scene's effects manager; this one takes no object.
class EffectsMgr
{
public:
  explicit EffectsMgr(ObjScene &s) : scene(s) {}
  virtual ~EffectsMgr() = default;
  virtual bool possibleReg(Object *) { return false; }
  virtual bool startEffect(Object *) { return false; }
  virtual void resetEffect(Object *, int /*mode*/) {}
  virtual void stopEffect(Object *) {}
  // One frame of the running effects; true when any of them changed the scene.
  virtual bool act(float, ObjScene &) { return false; }

  ObjScene &scene;
};
} // namespace vegui
