// The script class "ScriptedGuiScene", the view "VeguiSceneConfig" of the global scene configuration, the
// initializer constants and the root GUI functions that go with the host.
#include <veGUISd/ves_guiSdBind.h>

#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>

#include <drv3d/d3dCommon.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <sdplus/sdoradivVM.h>
#include <sdplus/sdplus.h>
#include <sdplus/sdplusCall.h>

#include <math.h>
#include <stddef.h>
#include <string.h>
#include <tuple>
#include <type_traits>
#include <utility>

using vegui::Object;
using vegui::ObjScene;

namespace
{
const char BAD_ARGUMENT[] = "Incorrect function argument";
const char BAD_INSTANCE[] = "GetInstance: Invalid argument type";
const char DELETED_OBJECT[] = "trying to use deleted gui object";

// The tag passed to CreateClass when the class is registered must be the same one used to fetch
// the native pointer later. Taking both from these two helpers keeps them in step.
SDUserPointer scene_tag() { return SdPlus::ClassType<ScriptedGuiScene>::type(); }
SDUserPointer config_tag() { return SdPlus::ClassType<ObjScene::Config>::type(); }

// Yields null both when the slot lies above the top of the stack and when its value is not an
// instance carrying the host's tag, so callers need one test for a missing and a wrong `this`. The
// bound check only matters for positive indexes, since a negative one is below the top anyway.
ScriptedGuiScene *instance_at(HSDORADIVVM v, SDInteger idx)
{
  return idx <= sd_gettop(v) ? (ScriptedGuiScene *)SdPlus::sdplus_rawgetinstanceup(v, idx, scene_tag()) : nullptr;
}

// Why an argument failed, when it is not the plain mismatch.
thread_local const char *arg_error = nullptr;

// Converts one script argument to its native type. The general case relies on the binding library,
// and the specializations below cover types that need their own rules. False makes the whole call
// fail before the host method runs.
template <class T>
struct MArg
{
  static bool get(HSDORADIVVM v, SDInteger idx, T &out) { return SdPlus::Arg<T>::get(v, idx, out); }
};
template <>
struct MArg<Object *>
{
  // Script null is a valid argument and arrives as a null pointer, so host methods taking an
  // Object must expect it. A value without a proxy is a plain mismatch, while a proxy whose object
  // is gone is reported under its own message.
  static bool get(HSDORADIVVM v, SDInteger idx, Object *&out)
  {
    if (sd_gettype(v, idx) == OT_NULL)
    {
      out = nullptr;
      return true;
    }
    vegui::ProxyObject *p = get_vegui_proxy(v, idx);
    if (!p)
      return false;
    if (!p->obj)
    {
      // The failure is reported to the script error handler first and then as a fatal. Should
      // execution continue past both, the script still gets an error through arg_error and the
      // host method is not entered with a dead object.
      ScriptedGuiScene::sdErrorHandler(DELETED_OBJECT);
      VES_FATAL("SdoradivError: %s", DELETED_OBJECT);
      arg_error = DELETED_OBJECT;
      return false;
    }
    out = p->obj;
    return true;
  }
};
template <>
struct MArg<const DataBlock *>
{
  // Unlike the Object case there is no branch that accepts script null: a lookup that yields no
  // DataBlock pointer fails the argument, so the host method always receives a non-null block.
  static bool get(HSDORADIVVM v, SDInteger idx, const DataBlock *&out)
  {
    out = (const DataBlock *)SdPlus::sdplus_rawgetinstanceup(v, idx, SdPlus::ClassType<DataBlock>::type());
    return out != nullptr;
  }
};
template <>
struct MArg<SdoradivObject>
{
  // Takes whatever value is in the slot, without a type check, so the receiving method has to
  // check what it was given. The argument must still be present, because call() tests the count
  // before it converts.
  static bool get(HSDORADIVVM, SDInteger idx, SdoradivObject &out)
  {
    out.AttachToStackObject((int)idx);
    return true;
  }
};

// Overload resolution on the return type of the host method picks one of these. A new bound method
// returning another type needs its own overload here. Each returns the number of values left for
// the script.
SDInteger push_res(HSDORADIVVM v, bool b) { return SdPlus::push_result(v, b); }
SDInteger push_res(HSDORADIVVM v, int n) { return SdPlus::push_result(v, n); }
// A null pointer becomes script null rather than an empty string, so scripts can tell the two
// apart. The length -1 has the machine measure the text up to its terminator.
SDInteger push_res(HSDORADIVVM v, const char *s)
{
  if (s)
    sd_pushstring(v, s, -1);
  else
    sd_pushnull(v);
  return 1;
}
SDInteger push_res(HSDORADIVVM v, Object *o)
{
  push_vegui_object(v, o);
  return 1;
}
// A failed instance creation leaves through a C++ exception, not through sd_throwerror as the
// other failures in these natives do.
SDInteger push_res(HSDORADIVVM v, ObjScene::Config *c)
{
  if (!c)
  {
    sd_pushnull(v);
    return 1;
  }
  if (!SdPlus::CreateNativeClassInstance(v, "VeguiSceneConfig", c, nullptr))
    throw SdoradivError("Push(): could not create INSTANCE of VeguiSceneConfig");
  return 1;
}

// A member of the host called with converted arguments. `this` must be a host: anything else would have
// its memory taken for one.
template <class F>
struct MemberCall;
// Matches non-const member functions only, so trying to bind a const method of the host with
// add_member does not compile. The signature supplies both the argument conversions and the choice
// of push_res.
template <class R, class... A>
struct MemberCall<R (ScriptedGuiScene::*)(A...)>
{
  typedef R (ScriptedGuiScene::*Func)(A...);

  // The machine puts the closure's bound value on top of the arguments, so index -1 is the
  // userdata add_member filled, index 1 is `this`, and script arguments start at index 2.
  static SDInteger Dispatch(HSDORADIVVM v)
  {
    SDUserPointer data = nullptr;
    if (SD_FAILED(sd_getuserdata(v, -1, &data, nullptr)) || !data)
      return sd_throwerror(v, BAD_ARGUMENT);
    Func f;
    // Copied out bytewise because a pointer to member may be larger than an ordinary pointer and
    // the userdata is only raw storage. It mirrors the copy in add_member, and both sides use the
    // same type F.
    memcpy(&f, data, sizeof(f));
    ScriptedGuiScene *self = instance_at(v, 1);
    if (!self)
      return sd_throwerror(v, BAD_INSTANCE);
    return call(v, self, f, std::index_sequence_for<A...>());
  }

private:
  template <size_t... I>
  static SDInteger call(HSDORADIVVM v, ScriptedGuiScene *self, Func f, std::index_sequence<I...>)
  {
    // The count still includes `this`. For a one-argument method called properly the stack holds
    // `this`, the argument and the bound value: top is 3, nargs is 2, and the test 0 + 2 <= 2
    // passes. Called without the argument, nargs is 1 and the test fails, which keeps the bound
    // value from being read as an argument.
    const SDInteger nargs = sd_gettop(v) - 1; // without the free variable
    // Decayed types give each argument its own storage, so a parameter such as `const
    // SdoradivObject &` refers to a tuple element that lives until the method returns.
    std::tuple<std::decay_t<A>...> args;
    arg_error = nullptr;
    // Runs left to right and stops at the first failure, so arg_error belongs to the argument that
    // failed. With no parameters the fold is true. Extra script arguments are ignored, since only
    // the declared ones are looked at.
    bool ok = ((SDInteger(I) + 2 <= nargs && MArg<std::decay_t<A>>::get(v, SDInteger(I) + 2, std::get<I>(args))) && ...);
    if (!ok)
      return sd_throwerror(v, arg_error ? arg_error : BAD_ARGUMENT);
    if constexpr (std::is_void_v<R>)
    {
      (self->*f)(std::get<I>(args)...);
      return 0;
    }
    else
      return push_res(v, (self->*f)(std::get<I>(args)...));
  }
};

// Expects the target class on top of the stack. After the name and the closure are pushed, the
// class is at -3, which is where the slot is created. The closure takes the userdata as its one
// bound value, leaving the stack as it was found.
template <class F>
void add_member(HSDORADIVVM v, const char *name, F f)
{
  sd_pushstring(v, name, -1);
  void *data = sd_newuserdata(v, sizeof(F));
  memcpy(data, &f, sizeof(F));
  sd_newclosure(v, MemberCall<F>::Dispatch, 1);
  sd_newslot(v, -3, SDFalse);
}

// A member that reads the stack itself, given the machine (its bound value removed first).
SDInteger load_from_block(HSDORADIVVM v)
{
  // The bound value must go before the host method runs, since that method reads the stack itself
  // and would otherwise count it as one more argument.
  sd_pop(v, 1);
  ScriptedGuiScene *self = instance_at(v, 1);
  if (!self)
    return sd_throwerror(v, BAD_INSTANCE);
  return self->loadSceneFromDataBlockSd(v);
}

// The method is a template parameter, so the closure needs no bound value and the stack holds just
// `this` and the script arguments. That is why nothing is popped here, unlike in load_from_block.
template <SDInteger (ScriptedGuiScene::*M)(HSDORADIVVM)>
SDInteger stack_native(HSDORADIVVM v)
{
  ScriptedGuiScene *self = instance_at(v, 1);
  if (!self)
    return sd_throwerror(v, BAD_INSTANCE);
  return (self->*M)(v);
}

// Compares host addresses, so two hosts are equal only if they are the same one. A second argument
// that is not a host is an error rather than false.
SDInteger is_equal(HSDORADIVVM v)
{
  ScriptedGuiScene *a = instance_at(v, 1), *b = instance_at(v, 2);
  if (!a || !b)
    return sd_throwerror(v, BAD_INSTANCE);
  sd_pushbool(v, a == b);
  return 1;
}

// The live host of `this`, or a failure already on its way out (ret).
bool checked_self(HSDORADIVVM v, ScriptedGuiScene *&self, SDInteger &ret)
{
  self = instance_at(v, 1);
  if (!self)
  {
    ret = sd_throwerror(v, BAD_INSTANCE);
    return false;
  }
  if (!self->checkAlive())
  {
    sd_pushnull(v);
    ret = 1;
    return false;
  }
  return true;
}

// Looks up the object whose id is the string at index 2, searching from the root. The names of the
// built-ins are tested first, so an object with an id such as "tostring" cannot be reached this
// way.
SDInteger get_by_id(HSDORADIVVM v)
{
  ScriptedGuiScene *self;
  SDInteger ret = 0;
  if (!checked_self(v, self, ret))
    return ret;
  const SDChar *objId = nullptr;
  VES_ASSERT_RETURN(SD_SUCCEEDED(sd_getstring(v, 2, &objId)), sd_throwerror(v, BAD_ARGUMENT));
  // built-ins of every instance stay reachable
  for (const char *builtin : {"getclass", "rawin", "weakref", "tostring"})
    if (strcmp(objId, builtin) == 0)
    {
      // Pushes the default delegate of instances, then swaps the name above it for the function
      // found there. Only that top value is returned. rawget is used so the lookup does not run
      // any metamethod.
      if (SD_FAILED(sd_getdefaultdelegate(v, OT_INSTANCE)))
        return sd_throwerror(v, BAD_ARGUMENT);
      sd_pushstring(v, builtin, -1);
      if (SD_FAILED(sd_rawget(v, -2)))
        return sd_throwerror(v, BAD_ARGUMENT);
      return 1;
    }
  ObjScene *s = self->scene;
  // A host without a scene, or a scene without a root, gives the same null as an id that is not
  // found.
  Object *o = s && s->root ? s->findObject(objId, s->root, vegui::PROPID_ID) : nullptr;
  push_vegui_object(v, o);
  return 1;
}

SDInteger get_root(HSDORADIVVM v)
{
  ScriptedGuiScene *self;
  SDInteger ret = 0;
  if (!checked_self(v, self, ret))
    return ret;
  push_vegui_object(v, self->scene ? self->scene->root : nullptr);
  return 1;
}

SDInteger get_selected(HSDORADIVVM v)
{
  ScriptedGuiScene *self;
  SDInteger ret = 0;
  if (!checked_self(v, self, ret))
    return ret;
  push_vegui_object(v, self->scene ? self->scene->focusedObj : nullptr);
  return 1;
}

SDInteger has_modal(HSDORADIVVM v)
{
  ScriptedGuiScene *self;
  SDInteger ret = 0;
  if (!checked_self(v, self, ret))
    return ret;
  sd_pushbool(v, self->scene && self->scene->modalDepth != 0);
  return 1;
}

SDInteger construct(HSDORADIVVM v);
// Called by the machine when the script instance goes away. The instance owns the host, so native
// code must not delete a host created by construct.
SDInteger release(SDUserPointer p, SDInteger)
{
  delete (ScriptedGuiScene *)p;
  return 1;
}
SDInteger construct(HSDORADIVVM v)
{
  ScriptedGuiScene *p = new ScriptedGuiScene(16384);
  // Until the instance holds the pointer, nothing else owns the new host, so a failure has to
  // delete it here. The release hook is set only after this succeeds, which avoids a second delete
  // of the same host.
  if (SD_FAILED(sd_setinstanceup(v, 1, p)))
  {
    delete p;
    return sd_throwerror(v, BAD_INSTANCE);
  }
  sd_setreleasehook(v, 1, release);
  // Records the script object at index 1 in the host, so the host can refer to its own instance.
  // The flag is set after the handle is filled in.
  sd_getstackobj(v, 1, &p->selfInstance);
  p->hasSelfInstance = true;
  return 0;
}

// Class-wide functions.
void set_gamepad_cursor_debug(bool on)
{
  vegui::ObjScene::getGamepadCursorController();
  vegui::GamepadCursorController::debugObjects = on;
}
void reset_gamepad_mouse_target()
{
  vegui::GamepadCursorController &c = *vegui::ObjScene::getGamepadCursorController();
  c.moving = false;
  c.moveFinished = false;
}
void set_is_shortcut_on_hover(bool on) { ObjScene::isShortcutOnHover = on; }
bool get_is_shortcut_on_hover() { return ObjScene::isShortcutOnHover; }

// Include texts: only copies made here are freed; the initial values are not on a heap.
struct OwnedText
{
  // A reference to the scene's own static pointer, so set() changes what the scene reads directly.
  // `owned` remembers which value, if any, was allocated here.
  const char *&slot;
  char *owned = nullptr;
  void set(const char *s)
  {
    // Passing the current text back in must do nothing: otherwise it would be freed below and then
    // copied from freed memory.
    if (s == slot)
      return;
    // Frees only while the slot still holds the copy made here. If other code has put its own
    // pointer into the slot, that pointer is left alone.
    if (owned && slot == owned)
      strmem->free(owned);
    // Null and "" both store null. The text getters turn that back into "", so a script that sets
    // "" also reads "".
    owned = (s && *s) ? str_dup(s, strmem) : nullptr;
    slot = owned;
  }
};
// Construction only binds a reference and does not read the pointer, so it does not matter whether
// the scene's statics already have their initial values.
OwnedText pre_css_str{ObjScene::preIncludeCssString};
OwnedText post_css_str{ObjScene::postIncludeCssString};
OwnedText pre_css_file{ObjScene::preIncludeCssFname};
OwnedText post_css_file{ObjScene::postIncludeCssFname};

void set_pre_css_str(const char *s) { pre_css_str.set(s); }
void set_post_css_str(const char *s) { post_css_str.set(s); }
const char *get_pre_css_str() { return ObjScene::preIncludeCssString ? ObjScene::preIncludeCssString : ""; }
const char *get_post_css_str() { return ObjScene::postIncludeCssString ? ObjScene::postIncludeCssString : ""; }
void set_pre_css_file(const char *s) { pre_css_file.set(s); }
void set_post_css_file(const char *s) { post_css_file.set(s); }

// Builds a two-element array, x first: (120, 45) becomes [120, 45]. Each append addresses the
// array at -2, because the number to add is above it.
SDInteger push_pos(HSDORADIVVM v, IPoint2 p)
{
  sd_newarray(v, 0);
  sd_pushinteger(v, p.x);
  sd_arrayappend(v, -2);
  sd_pushinteger(v, p.y);
  sd_arrayappend(v, -2);
  return 1;
}
SDInteger mouse_cursor_pos(HSDORADIVVM v)
{
  // These functions are in the root table and have no host as `this`, so they ask for the last
  // scene. Without one the script still gets an array, [0, 0].
  ObjScene *s = ScriptedGuiScene::last_scene();
  return push_pos(v, s ? s->getLastCursorPos() : IPoint2(0, 0));
}
SDInteger mouse_cursor_pos_rc(HSDORADIVVM v)
{
  ObjScene *s = ScriptedGuiScene::last_scene();
  return push_pos(v, s ? s->getLastCursorPosRC() : IPoint2(0, 0));
}
float screen_height() { return StdGuiRender::screen_height(); }
float screen_width() { return StdGuiRender::screen_width(); }
} // namespace

namespace sgs_detail
{
bool scale_read = false;
float scale_value = -1.f;
// Asks the driver once and keeps the answer for the rest of the run, even if it is zero or
// negative. A later change of the display scale is therefore not seen here.
float kept_scale()
{
  if (!scale_read)
  {
    scale_value = d3d::get_display_scale();
    scale_read = true;
  }
  return scale_value;
}
} // namespace sgs_detail

namespace
{
// Never returns less than 1: a kept 1.5 stays 1.5, while 0.5 and -1 both give 1.
float display_scale()
{
  float s = sgs_detail::kept_scale();
  return (s >= 1.f) ? s : 1.f; // NaN compares false
}
// Uses the unclamped value, so it can differ from what display_scale suggests: with 0.5 kept, this
// is true although display_scale returns 1.
bool is_display_scale_available() { return sgs_detail::kept_scale() > 0.f; }

void bind_constant(SdoradivObject &root, const char *name, int value)
{
  SdPlus::VarRef *vr = SdPlus::createVarRef(root, name);
  // For a constant this field carries the value itself, not an address. Going through intptr_t
  // widens the int to pointer size with its sign kept.
  vr->offsetOrAddrOrConst = (void *)(intptr_t)value;
  vr->instanceType = nullptr;
  vr->varType = SdPlus::ClassType<int>::type();
  vr->copyFunc = SdPlus::ClassType<int>::copy;
  vr->typeName = "int";
  vr->type = SdPlus::VAR_TYPE_INT;
  vr->size = 4;
  vr->access = SdPlus::VAR_ACCESS_CONSTANT;
}

// One row for each script-visible member. When isFloat is false the member is bound as an int, so
// it must match the declared type, and both kinds are bound as 4 bytes.
struct ConfigField
{
  const char *name;
  size_t offset;
  bool isFloat;
};
} // namespace

// Needs a running machine and returns early without one. Every stage ends by restoring the stack
// height saved in `top`, so leftovers of one stage cannot shift the relative indexes of the next.
void ScriptedGuiScene::register_script_class()
{
  HSDORADIVVM v = SdoradivVM::_VM;
  VES_ASSERT_RETURN(v);
  // The GUI functions that take a scene argument now know these hosts.
  scripted_gui_scene_lookup = [](HSDORADIVVM vm, SDInteger idx, vegui::ObjScene *&scene) {
    ScriptedGuiScene *host = instance_at(vm, idx);
    if (!host)
      return false;
    scene = host->scene;
    return true;
  };
  SDInteger top = sd_gettop(v);
  SdoradivObject &root = *SdoradivVM::GetRootTable();

  // 1. the initializer constants, read through the root table's delegate
  {
    SdoradivObject d = root.GetDelegate();
    if (d.IsNull())
    {
      d = SdoradivVM::CreateTable();
      root.SetDelegate(d);
    }
    // Both handlers are created together, so the presence of "_set" stands for the pair and
    // existing handlers are not replaced.
    if (!d.Exists("_set"))
    {
      SdoradivVM::CreateFunction(d, SdPlus::getVarFunc, "_get", "s");
      SdoradivVM::CreateFunction(d, SdPlus::setVarFunc, "_set", "sn|b|s");
    }
    bind_constant(root, "INITIALIZER_UNKNOWN", vegui::INITIALIZER_UNKNOWN);
    bind_constant(root, "INITIALIZER_INPUT", vegui::INITIALIZER_INPUT);
    bind_constant(root, "INITIALIZER_INTERNAL_EVENT", vegui::INITIALIZER_INTERNAL_EVENT);
    bind_constant(root, "INITIALIZER_INIT", vegui::INITIALIZER_INIT);
  }
  sd_settop(v, top);

  // 2. the configuration view
  {
    SdoradivObject cls;
    // If the class cannot be created, the view is skipped without a message and the host class is
    // still registered.
    if (SdPlus::CreateClass(v, cls, config_tag(), "VeguiSceneConfig"))
    {
      typedef ObjScene::Config C;
      // The script names need not match the fields: joystickScrollAxisH and joystickScrollAxisV
      // reach gamepadCursorAxisH2 and gamepadCursorAxisV2. Renaming a string here breaks scripts,
      // while renaming a field does not.
      static const ConfigField fields[] = {
        {"gamepadCursorNonLin", offsetof(C, gamepadCursorNonLin), true},
        {"gamepadCursorDeadZone", offsetof(C, gamepadCursorDeadZone), true},
        {"gamepadCursorSpeed", offsetof(C, gamepadCursorSpeed), true},
        {"gamepadCursorHoverMaxTime", offsetof(C, gamepadCursorHoverMaxTime), true},
        {"gamepadCursorHoverMinMul", offsetof(C, gamepadCursorHoverMinMul), true},
        {"gamepadCursorHoverMaxMul", offsetof(C, gamepadCursorHoverMaxMul), true},
        {"gamepadCursorAxisH", offsetof(C, gamepadCursorAxisH), false},
        {"gamepadCursorAxisV", offsetof(C, gamepadCursorAxisV), false},
        {"joystickScrollAxisH", offsetof(C, gamepadCursorAxisH2), false},
        {"joystickScrollAxisV", offsetof(C, gamepadCursorAxisV2), false},
      };
      if (!cls.Exists("_set"))
      {
        SdoradivVM::CreateFunction(cls, SdPlus::setInstanceVarFunc, "_set", "sn|b|s|x");
        SdoradivVM::CreateFunction(cls, SdPlus::getInstanceVarFunc, "_get", "s");
      }
      for (const ConfigField &f : fields)
      {
        SdPlus::VarRef *vr = SdPlus::createVarRef(cls, f.name);
        // Here the shared field holds a byte offset inside Config, whereas bind_constant stores a
        // value in it. The access and instance type set below have to agree with that meaning.
        vr->offsetOrAddrOrConst = (void *)f.offset;
        vr->instanceType = config_tag();
        vr->varType = f.isFloat ? SdPlus::ClassType<float>::type() : SdPlus::ClassType<int>::type();
        vr->copyFunc = f.isFloat ? SdPlus::ClassType<float>::copy : SdPlus::ClassType<int>::copy;
        vr->typeName = f.isFloat ? "float" : "int";
        vr->type = f.isFloat ? SdPlus::VAR_TYPE_FLOAT : SdPlus::VAR_TYPE_INT;
        vr->size = 4;
        vr->access = SdPlus::VAR_ACCESS_READ_WRITE;
      }
    }
  }
  sd_settop(v, top);

  // 3. the host class
  SdoradivObject cls;
  // Failure ends the registration: the constants, the configuration view and the scene lookup are
  // already in place, but no root function gets registered.
  if (!SdPlus::CreateClass(v, cls, scene_tag(), "ScriptedGuiScene"))
  {
    logerr("could not create the script class ScriptedGuiScene");
    sd_settop(v, top);
    return;
  }
  SdoradivVM::CreateFunction(cls, construct, "constructor");
  // Files the class under its type tag, the same key that instance_at checks instances against.
  SdoradivVM::GetNativeClassesTable()->SetValue(SDInteger((intptr_t)scene_tag()), cls);
  sd_settop(v, top);

  // 4. the class functions, in table order
  typedef ScriptedGuiScene S;
  // The class stays on top of the stack through the whole stage. The helpers below push a name and
  // a closure and then address it at -3, so anything left on the stack between two registrations
  // would send the next slot to the wrong place.
  sd_pushobject(v, cls.GetObjectHandle());
  // natives that read the stack themselves; mask "*" means no check by the machine
  auto plain = [&](const char *name, SDFUNCTION fn, const char *) {
    sd_pushstring(v, name, -1);
    sd_newclosure(v, fn, 0);
    sd_setnativeclosurename(v, -1, name);
    sd_newslot(v, -3, SDFalse);
  };
  // Differs from `plain` in leaving the closure without a name. The natives bound this way check
  // `this` themselves through checked_self.
  auto masked = [&](const char *name, SDFUNCTION fn) {
    sd_pushstring(v, name, -1);
    sd_newclosure(v, fn, 0);
    sd_newslot(v, -3, SDFalse);
  };
  add_member(v, "setUpdatesEnabled", &S::setUpdatesEnabled);
  add_member(v, "applyPendingChanges", &S::applyPendingChanges);
  // loadScene is overloaded, so the cast picks the version that takes a file name and a script
  // object. Without it the template could not deduce F.
  add_member(v, "loadScene", (void(S::*)(const char *, const SdoradivObject &)) & S::loadScene);
  add_member(v, "loadSceneFromText", &S::loadSceneFromText);
  {
    sd_pushstring(v, "loadSceneFromDataBlock", -1);
    // The content of this one-byte userdata is not read. It only fills the bound-value slot that
    // load_from_block pops.
    sd_newuserdata(v, 1);
    sd_newclosure(v, load_from_block, 1);
    sd_newslot(v, -3, SDFalse);
  }
  add_member(v, "closeScene", &S::closeScene);
  add_member(v, "initCursor", &S::initCursor);
  add_member(v, "setCursorSizeMul", &S::setCursorSizeMul);
  add_member(v, "showCursor", &S::showCursor);
  add_member(v, "setPatternSizeMul", &S::setPatternSizeMul);
  add_member(v, "sleepKeyRepeat", &S::sleepKeyRepeat);
  add_member(v, "simulateMouseClick", &S::simulateMouseClick);
  add_member(v, "simulateMouseBtnDown", &S::simulateMouseBtnDown);
  add_member(v, "simulateMouseBtnUp", &S::simulateMouseBtnUp);
  add_member(v, "markObjectAttached", &S::markObjectAttached);
  add_member(v, "markObjectDetached", &S::markObjectDetached);
  add_member(v, "loadSceneDetached", &S::loadSceneDetached);
  add_member(v, "applyPendingChangesForDetached", &S::applyPendingChangesForDetached);
  add_member(v, "isAsyncJobDone", &S::isAsyncJobDone);
  add_member(v, "blockSceneInput", &S::blockSceneInput);
  add_member(v, "unblockSceneInput", &S::unblockSceneInput);
  add_member(v, "updateTooltip", &S::updateTooltip);
  plain("replaceContentFromText", stack_native<&S::replaceContentFromTextSd>, nullptr);
  plain("replaceContentFromDataBlock", stack_native<&S::replaceContentFromDataBlockSd>, nullptr);
  plain("replaceContent", stack_native<&S::replaceContentSd>, nullptr);
  plain("appendWithBlk", stack_native<&S::appendWithBlk>, nullptr);
  plain("prependWithBlk", stack_native<&S::prependWithBlk>, nullptr);
  plain("isEqual", is_equal, nullptr);
  add_member(v, "createElementByObject", &S::createElementByObject);
  add_member(v, "createMultiElementsByObject", &S::createMultiElementsByObject);
  add_member(v, "createElement", &S::createElement);
  add_member(v, "loadModal", &S::loadModal);
  add_member(v, "destroyElement", &S::destroyElement);
  add_member(v, "performDelayed", &S::performDelayed);
  add_member(v, "clearDelayed", &S::clearDelayed);
  add_member(v, "performSuspended", &S::performSuspended);
  add_member(v, "flushSuspendedActions", &S::flushSuspendedActions);
  add_member(v, "recalcOnNextFrame", &S::recalcOnNextFrame);
  add_member(v, "calcString", &S::calcString);
  add_member(v, "getConstantValue", &S::getConstantValue);
  masked("getSelectedObject", get_selected);
  masked("hasModalObject", has_modal);
  // Both metamethods share one native, so indexing a host and dividing it by a string perform the
  // same search by id.
  masked("_get", get_by_id);
  masked("_div", get_by_id);
  masked("getRoot", get_root);
  add_member(v, "addCssFromFile", &S::addCssFromFile);
  add_member(v, "playSound", &S::playSound);
  add_member(v, "getSceneConfig", &S::getSceneConfig);
  add_member(v, "setUseGamepadCursorControl", &S::setUseGamepadCursorControl);
  add_member(v, "deselectCurObj", &S::deselectCurObj);
  SdPlus::RegisterFunction(v, set_gamepad_cursor_debug, "setGamepadCursorDebug");
  SdPlus::RegisterFunction(v, reset_gamepad_mouse_target, "resetGamepadMouseTarget");
  SdPlus::RegisterFunction(v, set_is_shortcut_on_hover, "setIsShortcutOnHover");
  SdPlus::RegisterFunction(v, get_is_shortcut_on_hover, "getIsShortcutOnHover");
  add_member(v, "isInAct", &S::isInObjSceneAct);
  add_member(v, "updateMousePosition", &S::updateMousePosition);
  sd_settop(v, top);

  // 5. the root functions
  sd_pushroottable(v);
  SdPlus::RegisterFunction(v, set_pre_css_str, "set_vegui_pre_include_css_str");
  SdPlus::RegisterFunction(v, set_post_css_str, "set_vegui_post_include_css_str");
  SdPlus::RegisterFunction(v, get_pre_css_str, "get_vegui_pre_include_css_str");
  SdPlus::RegisterFunction(v, get_post_css_str, "get_vegui_post_include_css_str");
  SdPlus::RegisterFunction(v, set_pre_css_file, "set_vegui_pre_include_css");
  SdPlus::RegisterFunction(v, set_post_css_file, "set_vegui_post_include_css");
  plain("get_vegui_mouse_cursor_pos", mouse_cursor_pos, nullptr);
  plain("get_vegui_mouse_cursor_pos_RC", mouse_cursor_pos_rc, nullptr);
  SdPlus::RegisterFunction(v, screen_height, "screen_height");
  SdPlus::RegisterFunction(v, screen_width, "screen_width");
  SdPlus::RegisterFunction(v, display_scale, "display_scale");
  SdPlus::RegisterFunction(v, is_display_scale_available, "is_display_scale_available");
  sd_settop(v, top);
}
