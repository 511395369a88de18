// The script class "VeGuiObject": weak handles of GUI objects through the objects' shared proxies, and
// the methods scripts call on them.
#include <veGUISd/ves_guiSdBind.h>

#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <sdplus/sdoradivVM.h>
#include <sdplus/sdplus.h>
#include <sdplus/sdplusCall.h>

#include <initializer_list>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

using vegui::Object;
using vegui::ProxyObject;

namespace
{
// Binds GUI objects to the script machine: registration builds the class from a table of native
// methods, and push_vegui_object() wraps an object's proxy in an instance of it. The proxy's obj
// becomes null when the object is deleted, so methods start with THIS_OBJ, which turns `this` into
// an object or ends the call. They then check their arguments by stack position, act on the object
// or its scene, and return the number of results or the error code of fail().
// register_vegui_script_classes() needs a running machine and must come before the first push.
const char DELETED_OBJECT[] = "trying to use deleted gui object";
const char BAD_ARGUMENT[] = "Incorrect function argument";
const char BAD_INSTANCE[] = "GetInstance: Invalid argument type";

// The tag that marks instances of this class. Creation and lookup must use the same one, or
// sdplus_rawgetinstanceup() would not recognise the handles.
SDUserPointer proxy_tag() { return SdPlus::ClassType<ProxyObject>::type(); }

// Runs when the machine drops an instance: it gives back the proxy reference, and the GUI object
// is not deleted here.
SDInteger proxy_release(SDUserPointer p, SDInteger size)
{
  ProxyObject::onRelease(p, (long)size);
  return 1;
}

// A script error is the machine's last error; the text is copied there at once.
SDInteger fail(HSDORADIVVM v, const char *text) { return sd_throwerror(v, text); }

// Tells the host through the error hook. The hook may throw (the script call then fails with the text) or
// return, and the caller goes on as its contract says.
// Answers the text, which stays until the next report.
const char *report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *report(const char *fmt, ...)
{
  // Static because write_prop() hands the text on after this function has returned. Longer texts
  // are cut at 511 characters.
  static char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  ScriptedGuiScene::sdErrorHandler(buf);
  return buf;
}

// Position 1 holds `this`, so the first argument of a script call is at 2.
bool has_arg(HSDORADIVVM v, SDInteger idx) { return idx <= sd_gettop(v); }

// Takes floats as well as integers, since both are numeric. A caller that needs a true integer
// must test the type too, as event_key() does.
bool get_int(HSDORADIVVM v, SDInteger idx, SDInteger &out)
{
  return has_arg(v, idx) && (sd_gettype(v, idx) & SDOBJECT_NUMERIC) && SD_SUCCEEDED(sd_getinteger(v, idx, &out));
}
bool get_float(HSDORADIVVM v, SDInteger idx, SDFloat &out)
{
  return has_arg(v, idx) && (sd_gettype(v, idx) & SDOBJECT_NUMERIC) && SD_SUCCEEDED(sd_getfloat(v, idx, &out));
}
// Converts nothing: a number in place of a string makes it fail.
bool get_str(HSDORADIVVM v, SDInteger idx, const SDChar *&out)
{
  return has_arg(v, idx) && sd_gettype(v, idx) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, idx, &out));
}
// A flag is the truth value of any value.
bool get_flag(HSDORADIVVM v, SDInteger idx, bool &out)
{
  if (!has_arg(v, idx))
    return false;
  SDBool b = SDFalse;
  sd_tobool(v, idx, &b);
  out = b != 0;
  return true;
}
// The default stands in for a missing argument alone. An explicit null is a value and counts as
// false, so show() reveals an object while show(null) hides it.
bool get_opt_flag(HSDORADIVVM v, SDInteger idx, bool def)
{
  bool b = def;
  return get_flag(v, idx, b) ? b : def;
}

// Keeps the low 32 bits: 4294967296 becomes 0 and 4294967295 becomes -1. Going through unsigned
// types keeps the narrowing free of signed overflow.
int to_int(SDInteger n) { return int(int32_t(uint32_t(uint64_t(n)))); }

// Fetches the object of `this`. A wrong `this` fails the call; a deleted object is reported and then, unless
// the mode lets the method go on, is fatal. False means: return ret.
enum Mode
{
  LIVE,     // the object must exist
  OR_NULL,  // a deleted object is reported, and the method answers null
  ANY,      // no check: obj may be null
};
bool this_obj(HSDORADIVVM v, Mode mode, Object *&obj, SDInteger &ret)
{
  // Null for a value that is no instance of this class. That fails in every mode, ANY included.
  ProxyObject *p = (ProxyObject *)SdPlus::sdplus_rawgetinstanceup(v, 1, proxy_tag());
  if (!p)
  {
    ret = fail(v, BAD_INSTANCE);
    return false;
  }
  obj = p->obj;
  if (obj || mode == ANY)
    return true;
  report("%s", DELETED_OBJECT);
  if (mode == OR_NULL)
  {
    // The pushed null is the method's one result, hence ret 1.
    sd_pushnull(v);
    ret = 1;
    return false;
  }
  VES_FATAL("SdoradivError: %s", DELETED_OBJECT);
  // Reached if VES_FATAL returns; the script call then fails instead of going on with a null
  // object.
  ret = fail(v, DELETED_OBJECT);
  return false;
}

// Declares obj in the calling method and returns from that method when this_obj() refuses. It
// relies on the parameter being named v, and the inner braces keep ret_ out of the method's scope.
#define THIS_OBJ(mode)         \
  Object *obj = nullptr;       \
  {                            \
    SDInteger ret_ = 0;        \
    if (!this_obj(v, mode, obj, ret_)) \
      return ret_;             \
  }

// Flags both the object and its scene. The script methods markObjChanged and markSceneChanged each
// do one half of this.
void mark_changed(Object *obj)
{
  obj->stProps.stFlags |= vegui::ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

SDInteger push_obj(HSDORADIVVM v, Object *obj)
{
  push_vegui_object(v, obj);
  return 1;
}

// Builds the script array [a, b]. Each append takes the value off the top, so the array is back on
// top for the next push and at the end.
SDInteger push_pair(HSDORADIVVM v, int a, int b)
{
  sd_newarray(v, 0);
  sd_pushinteger(v, a);
  sd_arrayappend(v, -2);
  sd_pushinteger(v, b);
  sd_arrayappend(v, -2);
  return 1;
}

// A property key: an integer id, or a name (-1 when unknown). False for another type, logged.
bool prop_key(HSDORADIVVM v, SDInteger idx, int &id)
{
  // A missing argument is treated like null and so ends in the logged refusal. Floats are refused
  // too, unlike in get_int().
  SDObjectType t = has_arg(v, idx) ? sd_gettype(v, idx) : OT_NULL;
  SDInteger n = 0;
  const SDChar *s = nullptr;
  if (t == OT_INTEGER && SD_SUCCEEDED(sd_getinteger(v, idx, &n)))
  {
    id = to_int(n);
    return true;
  }
  if (t == OT_STRING && SD_SUCCEEDED(sd_getstring(v, idx, &s)))
  {
    // An unknown name still answers true with id -1, so callers must test the sign of the id
    // themselves.
    id = vegui::get_prop_name_id(s);
    return true;
  }
  logerr("bad propName_type=%X", (unsigned)t);
  return false;
}

// Names the property in error texts. A string key is given back as written, even if the name table
// does not know it, and the result is never null. The position must exist, as it does once
// prop_key() has accepted it.
const char *prop_name(HSDORADIVVM v, SDInteger idx, int id)
{
  const SDChar *s = nullptr;
  if (sd_gettype(v, idx) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, idx, &s)))
    return s;
  const char *n = id >= 0 ? vegui::get_prop_name_by_id(id) : nullptr;
  return n ? n : "";
}

// Writes the value at stack position 3 as property id into the raw and the final properties; for a value of
// another type, the reported text.
const char *write_prop(HSDORADIVVM v, Object *obj, int id, const char *name, bool &changed)
{
  SDObjectType t = has_arg(v, 3) ? sd_gettype(v, 3) : OT_NULL;
  changed = false;
  if (t == OT_INTEGER)
  {
    SDInteger n = 0;
    sd_getinteger(v, 3, &n);
    changed = obj->props.setPropInt(id, to_int(n));
    // The call stands left of || so that the final set is written even when the raw set has
    // already changed; the other way round it would be skipped. The same holds for the string and
    // null cases.
    changed = obj->finalProps.setPropInt(id, to_int(n)) || changed;
    return nullptr;
  }
  if (t == OT_STRING)
  {
    const SDChar *s = nullptr;
    sd_getstring(v, 3, &s);
    changed = obj->props.setProp(id, s);
    changed = obj->finalProps.setProp(id, s) || changed;
    return nullptr;
  }
  if (t == OT_NULL)
  {
    changed = obj->props.setProp(id, (const char *)nullptr);
    changed = obj->finalProps.setProp(id, (const char *)nullptr) || changed;
    return nullptr;
  }
  // Reached by floats, booleans, tables and other types. Neither property set has been touched,
  // and the caller fails the script call with this text.
  return report("Invalid value type %X for property '%s'", (unsigned)t, name);
}

// Methods, in the order the class lists them.

SDInteger childrenCount(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  // A second check beyond THIS_OBJ: the proxy may still have its object while that object no
  // longer counts as valid.
  if (!obj->isValid())
  {
    report("Trying to get children count of deleted gui object");
    sd_pushinteger(v, 0);
    return 1;
  }
  sd_pushinteger(v, (SDInteger)obj->children.size());
  return 1;
}

SDInteger getChild(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger index = 0;
  // Without an argument the index stays 0, so getChild() asks for the first child.
  if (has_arg(v, 2) && !get_int(v, 2, index))
    return fail(v, BAD_ARGUMENT);
  if (!obj->isValid())
  {
    report("Trying to get child of deleted gui object");
    sd_pushnull(v);
    return 1;
  }
  // Compared as the full script integer, before the cast, so a huge index cannot wrap into range.
  if (index < 0 || index >= (SDInteger)obj->children.size())
  {
    report("Trying to get child out of range");
    sd_pushnull(v);
    return 1;
  }
  return push_obj(v, obj->children[(intptr_t)index]);
}

SDInteger deleteChildren(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  // the scripted host that owns the scene frees the children's handlers first; no other host keeps any
  ScriptedGuiScene *sgs = (ScriptedGuiScene *)obj->scene->owner;
  VES_ASSERT(sgs);
  if (sgs)
    for (intptr_t i = 0; i < (intptr_t)obj->children.size(); i++)
      sgs->freeEventHandlers(obj->children[i]);
  // Must follow the loop above, which still needs the child pointers.
  obj->scene->delObjectChilds(obj);
  sd_pushinteger(v, 0);
  return 1;
}

SDInteger getParent(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  return push_obj(v, obj->parent);
}

SDInteger getScene(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  // The cast is unchecked: a scene used with this class must have a ScriptedGuiScene or null as
  // its owner.
  ScriptedGuiScene *sgs = (ScriptedGuiScene *)obj->scene->owner;
  VES_ASSERT(sgs);
  if (sgs)
    sgs->pushSelf(v);
  else
    sd_pushnull(v);
  return 1;
}

SDInteger getModalCounter(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  sd_pushinteger(v, obj->modalCounter);
  return 1;
}

// Tells scripts whether the handle still has an object, so it accepts a deleted one without a
// report. It does not ask the object's own isValid().
SDInteger isValid(HSDORADIVVM v)
{
  THIS_OBJ(ANY);
  sd_pushbool(v, obj != nullptr);
  return 1;
}

SDInteger getFinalProp(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  int id = -1;
  if (!prop_key(v, 2, id))
    return fail(v, BAD_ARGUMENT);
  // An unknown name takes the same path as an unset property: a null text is pushed.
  sd_pushstring(v, id >= 0 ? obj->finalProps.getProp(id) : nullptr, -1);
  return 1;
}

// Reads the computed property set, not the texts that the index operator reads. Looking for the
// row tells a stored 0 from an absent property: with default 5, a stored 0 answers 0 and an absent
// one answers 5.
SDInteger getIntProp(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger id = 0, def = 0;
  if (!get_int(v, 2, id))
    return fail(v, BAD_ARGUMENT);
  bool hasDef = has_arg(v, 3);
  // A default that is given must be a number; an explicit null here fails the call rather than
  // meaning "no default".
  if (hasDef && !get_int(v, 3, def))
    return fail(v, BAD_ARGUMENT);
  int row = obj->stProps.findRow(to_int(id));
  if (row >= 0)
    sd_pushinteger(v, obj->stProps.props[row].value);
  else if (hasDef)
    sd_pushinteger(v, def);
  else
    sd_pushnull(v);
  return 1;
}

SDInteger getFloatProp(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger id = 0;
  SDFloat def = 0;
  if (!get_int(v, 2, id))
    return fail(v, BAD_ARGUMENT);
  bool hasDef = has_arg(v, 3);
  if (hasDef && !get_float(v, 3, def))
    return fail(v, BAD_ARGUMENT);
  float f = 0;
  // The value is decoded from the same set that getIntProp() reads, where setFloatProp() stores it
  // packed.
  if (obj->stProps.getPropFloatEx(to_int(id), f))
    sd_pushfloat(v, f);
  else if (hasDef)
    sd_pushfloat(v, def);
  else
    sd_pushnull(v);
  return 1;
}

// Answers both halves as a two-element array, or null when the property is absent. It takes no
// default.
SDInteger getIntProp2x16(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger id = 0;
  if (!get_int(v, 2, id))
    return fail(v, BAD_ARGUMENT);
  int a = 0, b = 0;
  if (!obj->stProps.getProp2x16(to_int(id), a, b))
  {
    sd_pushnull(v);
    return 1;
  }
  return push_pair(v, a, b);
}

// -1 is the id of no property: the property set takes it for a program fault, not a script's
bool settable(SDInteger id) { return to_int(id) != -1; }

SDInteger setIntProp(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger id = 0, value = 0;
  // settable() tests the id after narrowing, so 4294967295 is refused just like -1.
  if (!get_int(v, 2, id) || !get_int(v, 3, value) || !settable(id))
    return fail(v, BAD_ARGUMENT);
  // Writes the computed set and does not call mark_changed(). A script that needs a new layout
  // must ask for it separately.
  obj->stProps.setProp(to_int(id), value);
  return 0;
}

SDInteger setFloatProp(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger id = 0;
  SDFloat value = 0;
  if (!get_int(v, 2, id) || !get_float(v, 3, value) || !settable(id))
    return fail(v, BAD_ARGUMENT);
  // Packed into the integer form of the set, so the property should be read back with
  // getFloatProp().
  obj->stProps.setProp(to_int(id), vegui::pack_float_prop(value));
  return 0;
}

SDInteger setIntProp2x16(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger id = 0, hi = 0, lo = 0;
  if (!get_int(v, 2, id) || !get_int(v, 3, hi) || !get_int(v, 4, lo) || !settable(id))
    return fail(v, BAD_ARGUMENT);
  obj->stProps.setProp(to_int(id), vegui::pack_2x16_prop(to_int(hi), to_int(lo)));
  return 0;
}

// An event id, or a known event name; false for another key type.
bool event_key(HSDORADIVVM v, int &ev)
{
  SDInteger n = 0;
  const SDChar *s = nullptr;
  // The type test refuses a float that get_int() would accept; it then fails as a string as well.
  if (get_int(v, 2, n) && sd_gettype(v, 2) == OT_INTEGER)
  {
    ev = to_int(n);
    return true;
  }
  if (!get_str(v, 2, s))
    return false;
  int eventId = vegui::get_event_name_id(s);
  // If the assertion lets execution go on, the negative id is passed back with true and the
  // callers send nothing.
  VES_ASSERT(eventId >= 0);
  ev = eventId;
  return true;
}

SDInteger sendNotify(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  int ev = -1;
  if (!event_key(v, ev))
    return fail(v, BAD_ARGUMENT);
  // A negative id is skipped silently: the call succeeds without sending anything.
  if (ev >= 0)
    obj->autoSendEvent(ev, vegui::INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
  return 0;
}

// Goes straight to the host's listener, where sendNotify() goes through the object's
// autoSendEvent(). The answer is the integer 1 or 0, with 0 also when no listener is set.
SDInteger sendSceneEvent(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  int ev = -1;
  if (!event_key(v, ev))
    return fail(v, BAD_ARGUMENT);
  // the host's answer: whether it handled the event
  vegui::ObjScene::IUserEventNotify *n = obj->scene->userEventNotify;
  const bool handled = n && ev >= 0 && n->onGuiEvent(ev, obj, nullptr, vegui::INITIALIZER_INPUT);
  sd_pushinteger(v, handled ? 1 : 0);
  return 1;
}

SDInteger getValue(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  int i = 0;
  bool b = false;
  const char *s = nullptr;
  // The order decides the script type: the first form that the object can give wins, so text is
  // the last resort.
  if (vegui::get_value_int(obj, i))
    sd_pushinteger(v, i);
  else if (vegui::get_value_bool(obj, b))
    sd_pushbool(v, b);
  else if (vegui::get_value_str(obj, &s))
    sd_pushstring(v, s, -1);
  else
    sd_pushnull(v);
  return 1;
}

SDInteger getValueStr(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  const char *s = nullptr;
  // The result is ignored on purpose: s stays null when the object gives no text.
  vegui::get_value_str(obj, &s);
  sd_pushstring(v, s, -1);
  return 1;
}

// Picks the setter by the type of the script value. Null, tables and other types are accepted and
// change nothing.
SDInteger setValue(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  if (!has_arg(v, 2))
    return fail(v, BAD_ARGUMENT);
  switch (sd_gettype(v, 2))
  {
    case OT_INTEGER:
    {
      SDInteger n = 0;
      sd_getinteger(v, 2, &n);
      vegui::set_value_int(obj, to_int(n));
      break;
    }
    case OT_FLOAT:
    {
      SDFloat f = 0;
      sd_getfloat(v, 2, &f);
      // toward zero; kept within int, where the cast would have no defined result
      double t = trunc((double)f);
      // The comparison t != t catches NaN, which becomes 0. Otherwise 2.9 gives 2, -2.9 gives -2
      // and 1e12 gives 2147483647.
      t = t != t ? 0 : t < -2147483648.0 ? -2147483648.0 : t > 2147483647.0 ? 2147483647.0 : t;
      vegui::set_value_int(obj, (int)t);
      break;
    }
    case OT_STRING:
    {
      const SDChar *s = nullptr;
      sd_getstring(v, 2, &s);
      const char *cur = nullptr;
      // Equal text is not set again. An object that gives no text is always set.
      if (!vegui::get_value_str(obj, &cur) || !cur || strcmp(cur, s) != 0)
        vegui::set_value_str(obj, s);
      break;
    }
    case OT_BOOL:
    {
      SDBool b = SDFalse;
      sd_getbool(v, 2, &b);
      vegui::set_value_bool(obj, b != 0);
      break;
    }
    default: break;
  }
  return 0;
}

SDInteger addValue(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  const SDChar *s = nullptr;
  if (!get_str(v, 2, s))
    return fail(v, BAD_ARGUMENT);
  vegui::add_value_str(obj, s);
  return 0;
}

// A thrown null is how _get and _set tell the machine that there is no such slot, as opposed to an
// error with a text.
SDInteger throw_null(HSDORADIVVM v)
{
  sd_pushnull(v);
  return sd_throwobject(v);
}

// Runs for `obj.name = value`. Both property sets are written, and the object is marked only if
// one of them really changed, so repeating a value asks for no new pass.
SDInteger meta_set(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  int id = -1;
  if (!prop_key(v, 2, id) || id < 0)
    return throw_null(v);
  bool changed = false;
  if (const char *err = write_prop(v, obj, id, prop_name(v, 2, id), changed))
    return fail(v, err);
  if (changed)
    mark_changed(obj);
  return 0;
}

SDInteger meta_get(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  const SDChar *s = nullptr;
  // These names are answered before the property lookup, so a property with one of them cannot be
  // read by index.
  if (has_arg(v, 2) && sd_gettype(v, 2) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, 2, &s)))
    for (const char *builtin : {"getclass", "rawin", "weakref", "tostring"})
      if (strcmp(s, builtin) == 0)
      {
        // the instances' own built-in, so that these calls keep working on a handle
        sd_getdefaultdelegate(v, OT_INSTANCE);
        sd_pushstring(v, builtin, -1);
        if (SD_FAILED(sd_rawget(v, -2)))
          return throw_null(v);
        return 1;
      }
  int id = -1;
  if (!prop_key(v, 2, id) || id < 0)
    return throw_null(v);
  const char *value = obj->props.getProp(id);
  // A known property that is unset ends here too, so reading it by index fails rather than giving
  // null.
  if (!value)
    return throw_null(v);
  sd_pushstring(v, value, -1);
  return 1;
}

// Writes like _set but never marks the object or scene, so the new value waits until something
// else causes an update. An unknown name fails with a text instead of a thrown null.
SDInteger set_prop_latent(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  int id = -1;
  if (!prop_key(v, 2, id))
    return fail(v, BAD_ARGUMENT);
  if (id < 0)
    return fail(v, report("Invalid property %s", prop_name(v, 2, id)));
  bool changed = false;
  if (const char *err = write_prop(v, obj, id, prop_name(v, 2, id), changed))
    return fail(v, err);
  return 0;
}

SDInteger select(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  obj->scene->selectTrg(obj, false, true);
  return 0;
}

SDInteger doModal(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  obj->scene->doModal(obj, nullptr);
  return 0;
}

// Also bound as _div, so scripts can write `obj / "id"`. On a deleted object it answers null after
// the report, where most methods treat this as fatal.
SDInteger findObject(HSDORADIVVM v)
{
  THIS_OBJ(OR_NULL);
  const SDChar *id = nullptr;
  if (!get_str(v, 2, id))
    return fail(v, BAD_ARGUMENT);
  return push_obj(v, obj->findObject(id, vegui::PROPID_ID, true));
}

SDInteger pointInObj(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  SDInteger x = 0, y = 0;
  if (!get_int(v, 2, x) || !get_int(v, 3, y))
    return fail(v, BAD_ARGUMENT);
  // Coordinates are narrowed to short and must lie within -32768 to 32767: 70000 would arrive as
  // 4464.
  sd_pushbool(v, obj->pointInObj((short)x, (short)y, get_opt_flag(v, 4, false)));
  return 1;
}

SDInteger getPos(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  // The pair [-1, -1] stands for an object without a render element, here and in getPosRC and
  // getSize.
  if (!obj->rendElem)
    return push_pair(v, -1, -1);
  return push_pair(v, obj->rendElem->x, obj->rendElem->y);
}

SDInteger getPosRC(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  if (!obj->rendElem)
    return push_pair(v, -1, -1);
  IPoint2 root = obj->scene->getRootPos();
  // Relative to the root: an element at x 340 under a root at x 100 answers 240.
  return push_pair(v, obj->rendElem->x - root.x, obj->rendElem->y - root.y);
}

SDInteger getSize(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  if (!obj->rendElem)
    return push_pair(v, -1, -1);
  return push_pair(v, obj->rendElem->width, obj->rendElem->height);
}

SDInteger isEqual(HSDORADIVVM v)
{
  THIS_OBJ(ANY);
  ProxyObject *other = has_arg(v, 2) ? get_vegui_proxy(v, 2) : nullptr;
  // Compares objects, not handles. A deleted object counts as null, so two handles of deleted
  // objects are equal, and so are one such handle and an argument that is no handle.
  sd_pushbool(v, obj == (other ? other->obj : nullptr));
  return 1;
}

SDInteger show(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  bool visible = get_opt_flag(v, 2, true), collapse = get_opt_flag(v, 3, false);
  bool changed;
  if (visible)
  {
    // Showing removes the display value instead of writing a visible one.
    changed = obj->props.setProp(vegui::PROPID_DISPLAY, (const char *)nullptr);
    changed = obj->finalProps.setProp(vegui::PROPID_DISPLAY, (const char *)nullptr) || changed;
  }
  else
  {
    // collapse picks between the two hidden states and has no effect when the object is being
    // shown.
    int bsid = collapse ? vegui::BSID_none : vegui::BSID_hide;
    changed = obj->props.setProp(vegui::PROPID_DISPLAY, bsid);
    changed = obj->finalProps.setProp(vegui::PROPID_DISPLAY, bsid) || changed;
  }
  if (changed)
    mark_changed(obj);
  return 0;
}

SDInteger enable(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  bool on = false;
  if (!get_flag(v, 2, on))
    return fail(v, BAD_ARGUMENT);
  vegui::set_enable(obj, on);
  return 0;
}

SDInteger scrollToView(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  vegui::scroll_to_view(obj, get_opt_flag(v, 2, false), get_opt_flag(v, 3, true));
  return 0;
}

SDInteger setUserData(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  if (!has_arg(v, 2) || sd_gettype(v, 2) == OT_NULL)
  {
    obj->setUserData(nullptr);
    return 0;
  }
  // The holder keeps a reference to the script value, so the value outlives this call.
  // getUserData() casts the pointer back to GuiUserData, so nothing else may be stored there on an
  // object that scripts use.
  GuiUserData *rec = new GuiUserData;
  rec->value.AttachToStackObject(2);
  obj->setUserData(rec);
  return 0;
}

SDInteger getUserData(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  GuiUserData *rec = (GuiUserData *)obj->getUserData();
  if (rec)
    sd_pushobject(v, rec->value.GetObjectHandle());
  else
    sd_pushnull(v);
  return 1;
}

SDInteger isFocused(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  sd_pushbool(v, obj->scene->focusedObj == obj);
  return 1;
}

SDInteger isVisible(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  sd_pushbool(v, vegui::get_visible(obj, get_opt_flag(v, 2, true)));
  return 1;
}

SDInteger isHovered(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  sd_pushbool(v, vegui::ObjScene::isObjHovered(obj));
  return 1;
}

SDInteger isMouseOver(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  sd_pushbool(v, vegui::ObjScene::isObjMouseOver(obj));
  return 1;
}

SDInteger isEnabled(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  // An object that is enabled itself still answers false while it is flagged as disabled through a
  // parent.
  sd_pushbool(v, !(obj->stProps.stFlags & (vegui::OBJFLAG_DISABLED | vegui::OBJFLAG_PARENT_DISABLED)));
  return 1;
}

SDInteger isUnderWindow(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  sd_pushbool(v, obj->isUnderWindow());
  return 1;
}

// Copies the object under the parent given as argument 2, or under its own parent when that is
// missing or null. The result is null if there is no parent to use or the copy fails.
SDInteger getClone(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  Object *parent = obj->parent;
  if (has_arg(v, 2) && sd_gettype(v, 2) != OT_NULL)
  {
    ProxyObject *p = get_vegui_proxy(v, 2);
    if (!p)
      return fail(v, BAD_INSTANCE);
    // The parent is not `this`, so THIS_OBJ does not cover it and the deleted case is handled
    // again here.
    if (!p->obj)
    {
      report("%s", DELETED_OBJECT);
      VES_FATAL("SdoradivError: %s", DELETED_OBJECT);
      return fail(v, DELETED_OBJECT);
    }
    parent = p->obj;
  }
  Object *clone = parent ? obj->scene->cloneObject(obj, parent, 9) : nullptr;
  // The copy joins the tree before its handlers are collected below.
  if (clone)
    obj->scene->addObject(parent, clone, -1);
  // a scripted owner binds the clone's handlers from the table of argument 3
  ScriptedGuiScene *sgs = (ScriptedGuiScene *)obj->scene->owner;
  if (clone && sgs && has_arg(v, 3) && sd_gettype(v, 3) != OT_NULL)
  {
    SdoradivObject handlers;
    handlers.AttachToStackObject(3);
    sgs->collectEventHandlers(clone, handlers);
  }
  return push_obj(v, clone);
}

SDInteger markSceneChanged(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  obj->scene->markChanged();
  return 0;
}

SDInteger markObjChanged(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  obj->stProps.stFlags |= vegui::ObjStProps::BIT_OBJ_CHANGED;
  return 0;
}

SDInteger updateRendElem(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  // With an element the style is applied at once; without one the scene is marked, leaving the
  // work to its next pass.
  if (obj->rendElem)
    obj->rendElem->applyedCss(obj, true);
  else
    obj->scene->markChanged();
  return 0;
}

// Only an absolutely placed object can be laid out on its own; any other waits for the scene's pass.
bool lays_out_alone(Object *obj) { return obj->rendElem && obj->stProps.getProp(vegui::PROPID_POSITION, 0) == 2; }

SDInteger recalcSize(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  if (lays_out_alone(obj))
    obj->recalcSize(false);
  else
    obj->scene->markChanged();
  return 0;
}

SDInteger recalcPos(HSDORADIVVM v)
{
  THIS_OBJ(LIVE);
  if (!lays_out_alone(obj))
  {
    // Falls back to the scene's pass, as recalcSize does.
    obj->scene->markChanged();
    return 0;
  }
  // The position is computed from the parent's element, or from (0, 0) if there is no parent or it
  // has no element.
  IPoint2 origin(0, 0);
  if (obj->parent && obj->parent->rendElem)
    origin = IPoint2(obj->parent->rendElem->x, obj->parent->rendElem->y);
  obj->recalcPos(origin, -1, -1, false);
  return 0;
}

SDInteger cursor_on_object(HSDORADIVVM v, bool initial)
{
  THIS_OBJ(LIVE);
  // Does nothing, without an error, when the controller may not move the mouse or the object has
  // no element. Scripts change that switch with enable_dirpad_control_mouse.
  if (vegui::GamepadCursorController::canControlMouse && obj->rendElem)
    vegui::ObjScene::getGamepadCursorController()->setMouseTargetObj(obj, true, initial);
  return 0;
}
SDInteger setMouseCursorOnObject(HSDORADIVVM v) { return cursor_on_object(v, false); }
SDInteger setMouseCursorOnObjectInitial(HSDORADIVVM v) { return cursor_on_object(v, true); }

struct Method
{
  const char *name;
  SDFUNCTION fn;
};
// Registration walks this table, so a new method needs a row here and a new count in the assertion
// below. Names with a leading underscore are metamethods that the machine calls for operators and
// indexing.
const Method methods[] = {
  {"childrenCount", childrenCount},
  {"getChild", getChild},
  {"deleteChildren", deleteChildren},
  {"getParent", getParent},
  {"getScene", getScene},
  {"getModalCounter", getModalCounter},
  {"isValid", isValid},
  {"getFinalProp", getFinalProp},
  {"getIntProp", getIntProp},
  {"getFloatProp", getFloatProp},
  {"getIntProp2x16", getIntProp2x16},
  {"setIntProp", setIntProp},
  {"setFloatProp", setFloatProp},
  {"setIntProp2x16", setIntProp2x16},
  {"sendNotify", sendNotify},
  {"sendSceneEvent", sendSceneEvent},
  {"getValue", getValue},
  {"getValueStr", getValueStr},
  {"setValue", setValue},
  {"addValue", addValue},
  {"_set", meta_set},
  {"_get", meta_get},
  {"set_prop_latent", set_prop_latent},
  {"select", select},
  {"doModal", doModal},
  {"findObject", findObject},
  {"_div", findObject},
  {"pointInObj", pointInObj},
  {"getPos", getPos},
  {"getPosRC", getPosRC},
  {"getSize", getSize},
  {"isEqual", isEqual},
  {"show", show},
  {"enable", enable},
  {"scrollToView", scrollToView},
  {"setUserData", setUserData},
  {"getUserData", getUserData},
  {"isFocused", isFocused},
  {"isVisible", isVisible},
  {"isHovered", isHovered},
  {"isMouseOver", isMouseOver},
  {"isEnabled", isEnabled},
  {"isUnderWindow", isUnderWindow},
  {"getClone", getClone},
  {"markSceneChanged", markSceneChanged},
  {"markObjChanged", markObjChanged},
  {"updateRendElem", updateRendElem},
  {"recalcSize", recalcSize},
  {"recalcPos", recalcPos},
  {"setMouseCursorOnObject", setMouseCursorOnObject},
  {"setMouseCursorOnObjectInitial", setMouseCursorOnObjectInitial},
};
static_assert(sizeof(methods) / sizeof(methods[0]) == 51, "the class has 51 methods");

// The property ids scripts get as constants: 0 to 190 without the ids of names that scripts never use.
struct PropConst
{
  const char *name;
  int id;
};
// PROPC(TAG) gives {"VEGUI_PROPID_TAG", vegui::PROPID_TAG}. A name that starts with a digit, such
// as 3POINT_SIZE, works too, because pasting makes one identifier.
#define PROPC(n) {"VEGUI_PROPID_" #n, vegui::PROPID_##n}
const PropConst prop_consts[] = {
  PROPC(TAG), PROPC(ID), PROPC(NAME), PROPC(CLASS), PROPC(BEHAVIOUR), PROPC(RE_TYPE), PROPC(TYPE), PROPC(POSITION),
  PROPC(POS), PROPC(CENTER), PROPC(LEFT), PROPC(RIGHT), PROPC(TOP), PROPC(BOTTOM), PROPC(SIZE), PROPC(WIDTH),
  PROPC(MAX_WIDTH), PROPC(MIN_WIDTH), PROPC(HEIGHT), PROPC(MAX_HEIGHT), PROPC(MIN_HEIGHT), PROPC(DISPLAY),
  PROPC(TAB_STOP), PROPC(SELECTED), PROPC(ENABLE), PROPC(NOTIFY), PROPC(VALUE), PROPC(MIN), PROPC(MAX), PROPC(STEP),
  PROPC(ROTATION), PROPC(ROTATION_CS), PROPC(ROTATION_CENTRE), PROPC(TEXT), PROPC(FONT), PROPC(FONT_SCALE),
  PROPC(FONT_HT), PROPC(FONT_ANGLE), PROPC(FONT_TEX), PROPC(FONT_TEX_SU), PROPC(FONT_TEX_SV), PROPC(FONT_TEX_OV),
  PROPC(COLOR), PROPC(COLOR_FACTOR), PROPC(TEXT_SHADE), PROPC(TEXT_SHADE_F), PROPC(TEXT_SHADE_X), PROPC(TEXT_SHADE_Y),
  PROPC(TEXT_SHADE_COLOR), PROPC(FONT_KERNING), PROPC(TEXT_ALIGN), PROPC(STR_PARE), PROPC(BORDER), PROPC(FG_IMG),
  PROPC(FG_POS), PROPC(FG_POS_LEFT), PROPC(FG_POS_TOP), PROPC(FG_POS_RIGHT), PROPC(FG_POS_BOTTOM), PROPC(FG_REPEAT),
  PROPC(FG_COLOR), PROPC(FG_ROTATION), PROPC(BG_IMG), PROPC(BG_POS), PROPC(BG_POS_LEFT), PROPC(BG_POS_TOP),
  PROPC(BG_POS_RIGHT), PROPC(BG_POS_BOTTOM), PROPC(BG_REPEAT), PROPC(BG_COLOR), PROPC(BG_ROTATION),
  PROPC(BG_ANIM_FRAMES), PROPC(BG_ANIM_FPS), PROPC(PADDING), PROPC(PADDING_LEFT), PROPC(PADDING_TOP),
  PROPC(PADDING_RIGHT), PROPC(PADDING_BOTTOM), PROPC(PADDING_X), PROPC(PADDING_Y), PROPC(INTERVAL),
  PROPC(SELECT_BORDER), PROPC(ACCESSKEY), PROPC(TRANSP), PROPC(INCSIZE), PROPC(TD_INCSIZE), PROPC(TR_INCSIZE),
  PROPC(CELLSPACING), PROPC(CELLPADDING), PROPC(FIXED_ROWS), PROPC(FIXED_COLS), PROPC(TOOLTIP), PROPC(TIMEOUT),
  PROPC(CURSOR), PROPC(MARGIN), PROPC(MARGIN_LEFT), PROPC(MARGIN_TOP), PROPC(MARGIN_RIGHT), PROPC(MARGIN_BOTTOM),
  PROPC(MARGIN_X), PROPC(MARGIN_Y), PROPC(FOCUS), PROPC(FOCUS_COLOR), PROPC(FOCUS_MARGIN), PROPC(BORDER_COLOR),
  PROPC(OPTION_ALIGN), PROPC(OVERFLOW), PROPC(OVERFLOW_X), PROPC(OVERFLOW_Y), PROPC(AUTO_SCROLL), PROPC(CURSOR_COLOR),
  PROPC(DRAG_SUPPORT), PROPC(DRAG_CLONE), PROPC(STYLE), PROPC(FLOW), PROPC(PASS_SMB), PROPC(APP_WINDOW),
  PROPC(INPUT_TRANSP), PROPC(START_EFFECT), PROPC(EFFECT), PROPC(DRAG_EFFECT_CONTINUE), PROPC(TRANSITION),
  PROPC(EFFECT_TIME), PROPC(EFFECT_DIRECTION), PROPC(E_MOVE_X), PROPC(E_MOVE_Y), PROPC(E_SIZE_X), PROPC(E_SIZE_Y),
  PROPC(ANGLE_1), PROPC(ANGLE_2), PROPC(E_ANGLE_1), PROPC(E_ANGLE_2), PROPC(EDITABLE), PROPC(CSS_TEXT),
  PROPC(MULTIPLE), PROPC(MOUSE_FOCUSABLE), PROPC(EFFECT_ACT_TIME), PROPC(EFFECT_FULL_TIME), PROPC(EFFECT_DELTA),
  PROPC(LASTLINEN), PROPC(VZ_LT), PROPC(VZ_SIZE), PROPC(TRANSP_NOW_RE_1), PROPC(TRANSP_NOW_RE_2),
  PROPC(TIMER_TIMENOW), PROPC(TIMER_FULL_TIME), PROPC(TIMER_DELTA), PROPC(TIMER_DELTA2), PROPC(TIMER_TIME),
  PROPC(TIMER_MAXVAL), PROPC(TIMER_VAR), PROPC(TABPOS), PROPC(VAR), PROPC(TABID), PROPC(TABID2), PROPC(OBJ),
  PROPC(ITEM_SEL), PROPC(INFREQ), PROPC(LASTDYNPROPSPTR), PROPC(LASTSTPROPSPTR), PROPC(LINEN), PROPC(COLN),
  PROPC(NEED_SIZE_X), PROPC(NEED_SIZE_Y), PROPC(PARED_TEXT), PROPC(3POINT_SIZE), PROPC(SPRING_X), PROPC(SPRING_Y),
  PROPC(HEIGHT_SPRING), PROPC(WIDTH_SPRING), PROPC(TEXT_SIZE_X), PROPC(TEXT_SIZE_Y),
};
#undef PROPC
// Catches a row lost or added by accident; change the number together with the table.
static_assert(sizeof(prop_consts) / sizeof(prop_consts[0]) == 172, "172 property-id constants");

int add_name_id(const char *name) { return vegui::add_prop_name_id(name); }
int get_name_id(const char *name) { return vegui::get_prop_name_id(name); }

// This and the next three functions work on controller state that belongs to no single scene, so a
// change affects every scene.
void set_dirpad_event_processed(bool on) { vegui::GamepadCursorController::isDirPadProcessed = on; }
void enable_dirpad_control_mouse(bool on) { vegui::GamepadCursorController::canControlMouse = on; }
void set_vegui_mouse_last_time_used(bool on) { vegui::ObjScene::getGamepadCursorController()->mouseLastUsed = on; }
bool is_mouse_last_time_used() { return vegui::ObjScene::getGamepadCursorController()->mouseLastUsed; }

// Null, or a scripted scene (through the scripted scene host's lookup); anything else fails the call.
bool scene_arg(HSDORADIVVM v, vegui::ObjScene *&scene, SDInteger &ret)
{
  scene = nullptr;
  // Null succeeds with scene left null, so callers must test the pointer before using it.
  if (has_arg(v, 2) && sd_gettype(v, 2) == OT_NULL)
    return true;
  // The lookup hook is null until a host sets it. Until then, null is the one argument accepted.
  if (has_arg(v, 2) && scripted_gui_scene_lookup && scripted_gui_scene_lookup(v, 2, scene))
    return true;
  ret = fail(v, BAD_ARGUMENT);
  return false;
}
SDInteger update_objects_under_windows_state(HSDORADIVVM v)
{
  vegui::ObjScene *scene;
  SDInteger ret = 0;
  if (!scene_arg(v, scene, ret))
    return ret;
  if (scene)
    scene->updateObjectsUnderWindowState();
  return 0;
}
SDInteger clear_objects_under_windows(HSDORADIVVM v)
{
  vegui::ObjScene *scene;
  SDInteger ret = 0;
  if (!scene_arg(v, scene, ret))
    return ret;
  if (scene)
    scene->clearAllUnderWindowFlag();
  return 0;
}

// Expects the target table on top of the stack and leaves it there. After the two pushes the table
// is at -3, and sd_newslot() takes the name and closure off again.
void add_native(HSDORADIVVM v, const char *name, SDFUNCTION fn)
{
  sd_pushstring(v, name, -1);
  sd_newclosure(v, fn, 0);
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
}
} // namespace

bool (*scripted_gui_scene_lookup)(HSDORADIVVM v, SDInteger idx, vegui::ObjScene *&scene) = nullptr;

void register_vegui_script_classes()
{
  HSDORADIVVM v = SdoradivVM::_VM;
  VES_ASSERT_RETURN(v);
  SdoradivObject cls;
  if (!SdPlus::CreateClass(v, cls, proxy_tag(), "VeGuiObject"))
  {
    logerr("could not create the script class VeGuiObject");
    return;
  }
  // The stack height is noted so that the sd_settop() calls below can drop whatever the steps
  // leave behind.
  SDInteger top = sd_gettop(v);
  sd_pushobject(v, cls.GetObjectHandle());
  for (const Method &m : methods)
  {
    sd_pushstring(v, m.name, -1);
    sd_newclosure(v, m.fn, 0);
    sd_setnativeclosurename(v, -1, m.name);
    sd_newslot(v, -3, SDFalse);
  }
  sd_settop(v, top);

  SdoradivObject names;
  sd_newtable(v);
  // names holds its own reference, so the table survives the pop and can be filled and published
  // later.
  names.AttachToStackObject(-1);
  sd_pop(v, 1);

  // Constants are resolved while a script is compiled, so this must run before scripts that use
  // the VEGUI_PROPID_ names are compiled.
  sd_pushconsttable(v);
  for (const PropConst &c : prop_consts)
  {
    sd_pushstring(v, c.name, -1);
    sd_pushinteger(v, c.id);
    sd_newslot(v, -3, SDFalse);
  }
  sd_pop(v, 1);

  // RegisterFunction() adds to the table on top of the stack: first the names table, later the
  // root table.
  sd_pushobject(v, names.GetObjectHandle());
  SdPlus::RegisterFunction(v, &add_name_id, "add_name_id");
  SdPlus::RegisterFunction(v, &get_name_id, "get_name_id");
  sd_pop(v, 1);

  sd_pushroottable(v);
  sd_pushstring(v, "vegui_propid", -1);
  // The two name functions become reachable for scripts as members of vegui_propid.
  sd_pushobject(v, names.GetObjectHandle());
  sd_newslot(v, -3, SDFalse);
  SdPlus::RegisterFunction(v, &set_dirpad_event_processed, "set_dirpad_event_processed");
  SdPlus::RegisterFunction(v, &enable_dirpad_control_mouse, "enable_dirpad_control_mouse");
  SdPlus::RegisterFunction(v, &set_vegui_mouse_last_time_used, "set_vegui_mouse_last_time_used");
  SdPlus::RegisterFunction(v, &is_mouse_last_time_used, "is_mouse_last_time_used");
  add_native(v, "update_objects_under_windows_state", update_objects_under_windows_state);
  add_native(v, "clear_objects_under_windows", clear_objects_under_windows);
  sd_settop(v, top);
}

void push_vegui_object(HSDORADIVVM v, Object *obj)
{
  if (!obj)
  {
    sd_pushnull(v);
    return;
  }
  // The proxy is shared by the object's handles, and the instance created below takes over the
  // reference that proxy() gives.
  ProxyObject *p = obj->proxy();
  // The class is found by name, so this fails, and the function throws, if registration has not
  // run.
  if (!SdPlus::CreateNativeClassInstance(v, "VeGuiObject", p, proxy_release))
  {
    ProxyObject::onRelease(p, sizeof(*p)); // the reference that the instance would have held
    throw SdoradivError("Push(): could not create INSTANCE of VeGuiObject");
  }
}

// Null when the value is no handle. A result that is not null can still have a null obj, once the
// object is deleted, so callers must test both.
ProxyObject *get_vegui_proxy(HSDORADIVVM v, SDInteger idx)
{
  return (ProxyObject *)SdPlus::sdplus_rawgetinstanceup(v, idx, proxy_tag());
}
