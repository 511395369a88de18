#pragma once
// Native animations: behaviours that move object properties from a base to an end value over a run time.
// One shared instance per kind; every per-object value (timer, direction, restart state) lives in the
// object's properties.
#include <veGUI/behaviour.h>
#include <math/point2.h>

namespace vegui
{
class Object;

extern int timer_size_propid, direction_size_propid, width_base_propid, height_base_propid, width_end_propid,
  height_end_propid, width_propid, height_propid, size_time_propid, size_cycled_propid, size_func_propid,
  size_backfunc_propid, blend_time_propid, size_scale_propid, self_remove_on_finish_propid, blink_propid;
extern int timer_pos_propid, direction_pos_propid, left_propid, top_propid, left_base_propid, left_end_propid,
  right_base_propid, right_end_propid, top_base_propid, top_end_propid, bottom_base_propid, bottom_end_propid,
  pos_time_propid, pos_cycled_propid, pos_func_propid, pos_backfunc_propid, pos_scale_propid;
extern int timer_rot_propid, direction_rot_propid, rotation_propid, rot_base_propid, rot_end_propid, rot_time_propid,
  rot_cycled_propid, rot_func_propid, rot_backfunc_propid;
extern int timer_transp_propid, direction_transp_propid, color_factor_propid, transp_base_propid, transp_end_propid,
  transp_time_propid, transp_cycled_propid, transp_func_propid, transp_backfunc_propid, last_transp_propid;
extern int font_ht_base_propid, font_ht_end_propid, font_ht_propid;
extern int last_mx_propid, rotation_base_propid, layer_sensitivity_propid, rotation_sensitivity_propid;
extern int deviation_propid;

// The act time the scene summed up between its two latest beforeRender calls.
extern float vegui_render_game_time;

// The values of one animation for one update.
struct AnimProps
{
  Point2 baseSize = Point2(0, 0), endSize = Point2(0, 0);
  Point2 basePos = Point2(0, 0), endPos = Point2(0, 0);
  Point2 scaleK = Point2(0, 0);
  int func = 0, backFunc = 0;
  float time = 0, blendTime = 0;
  float timer = 0, prevTimer = 0;
  float transpBase = 0, transpEnd = 0, transpCur = 0;
  float rotBase = 0, rotEnd = 0, rotCur = 0;
  float fontHtBase = 0, fontHtEnd = 0, fontHtCur = 0;
  int selfRemoveOnFinish = 0;
  char blink[8] = {};
  bool cycled = false;
  uint8_t posModeX = 0, posModeY = 0;
};

// Readers of the object's final properties; absent (and, but for getObjProp, empty) values give the default.
const char *getObjProp(Object *obj, int pid, const char *def);
int getIntObjProp(Object *obj, int pid, int def);
float getFloatObjProp(Object *obj, int pid, float def);
bool getBoolObjProp(Object *obj, int pid, bool def);
Point2 getScaleK(Object *obj, int pid);

// The blend step: v approaches c by at most dt * 4 / blend_time of the way, by at least 1.
float anim_blend_step(float v, float c, float dt, float blend_time);

class BasicSizeBhv : public IBehaviour
{
public:
  bool init() override;
  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  void timerEvent(Object *obj, float dt) override;
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  virtual int getTimerPid();
  virtual int getDirectionPid();
  virtual AnimProps getProps(Object *obj);
  virtual float updateTimer(Object *obj, float dt, const AnimProps &p);
  virtual void updateProps(Object *obj, float dt, const AnimProps &p);

protected:
  // The common properties of one kind (run time, cycling, functions, blend, removal) into p.
  static void readCommon(Object *obj, AnimProps &p, int time_pid, int cycled_pid, int func_pid, int backfunc_pid);
  // Seeds the static timer and direction and sends "activate".
  void attachSteps(Object *obj);
  static void selfRemove(Object *obj);
};

class BasicPosBhv : public BasicSizeBhv
{
public:
  bool init() override;
  void onDetach(Object *obj) override;
  int getTimerPid() override { return timer_pos_propid; }
  int getDirectionPid() override { return direction_pos_propid; }
  AnimProps getProps(Object *obj) override;
  void updateProps(Object *obj, float dt, const AnimProps &p) override;

};

class BasicTransparencyBhv : public BasicSizeBhv
{
public:
  bool init() override;
  int getTimerPid() override { return timer_transp_propid; }
  int getDirectionPid() override { return direction_transp_propid; }
  AnimProps getProps(Object *obj) override;
  void updateProps(Object *obj, float dt, const AnimProps &p) override;

};

class SyncTransparencyBhv final : public BasicTransparencyBhv
{
public:
  bool init() override;
  float updateTimer(Object *obj, float dt, const AnimProps &p) override;
};

class MassTransparencyBhv final : public BasicTransparencyBhv
{
public:
  bool init() override;
  int onAttach(Object *obj) override;
  void updateProps(Object *obj, float dt, const AnimProps &p) override;
  void setTranspRecursive(Object *obj, int v);
};

class BasicRotationBhv : public BasicSizeBhv
{
public:
  bool init() override;
  int getTimerPid() override { return timer_rot_propid; }
  int getDirectionPid() override { return direction_rot_propid; }
  AnimProps getProps(Object *obj) override;
  void updateProps(Object *obj, float dt, const AnimProps &p) override;

};

class BasicFontSizeBhv : public BasicSizeBhv
{
public:
  bool init() override;
  int onAttach(Object *obj) override;
  AnimProps getProps(Object *obj) override;
  void updateProps(Object *obj, float dt, const AnimProps &p) override;
  virtual void setFontHt(Object *obj, int ht);

};

class BasicFontSizeTextAreaBhv final : public BasicFontSizeBhv
{
public:
  bool init() override;
  void setFontHt(Object *obj, int ht) override;
};

class MultiLayerImageBhv final : public BasicFontSizeBhv
{
public:
  bool init() override;
  void timerEvent(Object *obj, float dt) override;
  virtual void updateChilds(Object *obj, int x, int y);
};

// A random offset of up to "deviation" percent of (end - base) inside a run, the eased value at its ends.
float shake_count_prop(float base, float end, int func, float timer, float scale, Object *obj);

class ShakePosBhv final : public BasicPosBhv
{
public:
  bool init() override;
  virtual float countProp(float base, float end, int func, float timer, float scale, Object *obj)
  {
    return shake_count_prop(base, end, func, timer, scale, obj);
  }
};

class ShakeRotationBhv final : public BasicRotationBhv
{
public:
  bool init() override;
  virtual float countProp(float base, float end, int func, float timer, float scale, Object *obj)
  {
    return shake_count_prop(base, end, func, timer, scale, obj);
  }
};

// The eleven instances, for tests that call their operations directly.
BasicSizeBhv &native_anim_behaviour(const char *name);
} // namespace vegui
