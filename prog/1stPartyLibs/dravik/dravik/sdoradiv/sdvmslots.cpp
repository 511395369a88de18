// Get, set, new slot and delete on every type, through delegates, metamethods and default delegates.

#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sduserdata.h"
#include "sdvm.h"

#include <stdio.h>

// The flag is set on the reference in dest, not on the object it refers to. What is read out of an
// immutable container is thus immutable through that reference, and Set, NewSlot and DeleteSlot
// refuse it.
static inline void mark_immutable(SDObjectPtr &dest, const SDObjectPtr &self)
{
  if (sd_isimmutable(self))
    dest._flags |= SDOBJ_FLAG_IMMUTABLE;
}

// The stages run in a fixed order: the value's own slots, its delegate and _get, the default
// delegate of its type, then the root table. GETF_RAW skips the two delegate stages, GETF_NO_ERROR
// only keeps the final index error quiet, and selfidx decides on the root stage.
bool SDVM::Get(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &dest, SDUnsignedInteger getflags, SDInteger selfidx)
{
  switch (sd_type(self))
  {
    case OT_TABLE:
      if (_table(self)->Get(key, dest))
      {
        mark_immutable(dest, self);
        return true;
      }
      break;
    case OT_ARRAY:
      if (sd_isnumeric(key))
      {
        // A float index is truncated toward zero, so 2.9 reads element 2.
        SDInteger idx = sd_type(key) == OT_INTEGER ? _integer(key) : SDInteger(_float(key));
        if (idx >= 0 && idx < _array(self)->Size())
        {
          dest = _realval(_array(self)->_values[uint64_t(idx)]);
          mark_immutable(dest, self);
          return true;
        }
        // A number out of range ends the lookup here, with no delegate or root table tried. Other
        // keys, such as a method name, go on to the later stages.
        if (!(getflags & GETF_NO_ERROR))
          Raise_IdxError(key);
        return false;
      }
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest))
      {
        mark_immutable(dest, self);
        return true;
      }
      break;
    case OT_CLASS:
      if (_class(self)->Get(key, dest))
      {
        mark_immutable(dest, self);
        return true;
      }
      break;
    case OT_STRING:
      if (sd_isnumeric(key))
      {
        SDInteger n = sd_type(key) == OT_INTEGER ? _integer(key) : SDInteger(_float(key));
        SDInteger len = _string(self)->_len;
        // A negative index counts from the end, which arrays do not offer: with 5 characters, -1
        // reads index 4, and -6 becomes -1 and is out of range.
        if (n < 0)
          n += len;
        if (n >= 0 && n < len)
        {
          // The byte is read as signed, so 0xE9 comes back as -23 and not 233.
          dest = SDInteger(int8_t(_stringval(self)[n]));
          return true;
        }
        if (!(getflags & GETF_NO_ERROR))
          Raise_IdxError(key);
        return false;
      }
      break;
    default: break;
  }
  if (!(getflags & GETF_RAW))
  {
    switch (FallBackGet(self, key, dest))
    {
      case FALLBACK_FOUND: mark_immutable(dest, self); return true;
      case FALLBACK_NONE: break;
      // The handler's own error must survive, so no index error is raised over it.
      case FALLBACK_FAILED: return false;
    }
    if (!(getflags & GETF_NO_DEFAULT_DELEGATE) && InvokeDefaultDelegate(self, key, dest))
    {
      mark_immutable(dest, self);
      return true;
    }
  }
  // The root table is tried only for selfidx 0, inside a script closure whose function does not
  // carry LF_NO_ROOT_FALLBACK. The closure refers to its root weakly, so the root may be gone,
  // which shows as a null object.
  if (selfidx == 0 && ci && sd_type(ci->_closure) == OT_CLOSURE &&
      !(_closure(ci->_closure)->_function->_lang_features & LF_NO_ROOT_FALLBACK))
  {
    SDWeakRef *root = _closure(ci->_closure)->_root;
    if (root && sd_type(root->_obj) != OT_NULL)
    {
      SDObjectPtr r(root->_obj);
      // DONT_FALL_BACK keeps this inner lookup from starting the root stage again.
      if (Get(r, key, dest, 0, DONT_FALL_BACK))
      {
        mark_immutable(dest, self);
        return true;
      }
    }
  }
  if (!(getflags & GETF_NO_ERROR))
    Raise_IdxError(key);
  return false;
}

// The built-in methods of a type live in one table per kind of value: integer, float and bool
// share the number table, and script and native closures share another. Null has no table, so the
// lookup just fails without an error.
bool SDVM::InvokeDefaultDelegate(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &dest)
{
  SDTable *ddel = nullptr;
  switch (sd_type(self))
  {
    case OT_CLASS: ddel = _table(_sharedstate->_class_default_delegate); break;
    case OT_TABLE: ddel = _table(_sharedstate->_table_default_delegate); break;
    case OT_ARRAY: ddel = _table(_sharedstate->_array_default_delegate); break;
    case OT_STRING: ddel = _table(_sharedstate->_string_default_delegate); break;
    case OT_INSTANCE: ddel = _table(_sharedstate->_instance_default_delegate); break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: ddel = _table(_sharedstate->_number_default_delegate); break;
    case OT_GENERATOR: ddel = _table(_sharedstate->_generator_default_delegate); break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: ddel = _table(_sharedstate->_closure_default_delegate); break;
    case OT_THREAD: ddel = _table(_sharedstate->_thread_default_delegate); break;
    case OT_WEAKREF: ddel = _table(_sharedstate->_weakref_default_delegate); break;
    case OT_USERDATA: ddel = _table(_sharedstate->_userdata_default_delegate); break;
    default: return false;
  }
  return ddel && ddel->Get(key, dest);
}

// FALLBACK_NONE lets Get go on to its next stage, while FALLBACK_FAILED stops it with the error
// already set. The delegate's slots are tried before _get, so _get sees only keys that the
// delegate lacks.
SDInteger SDVM::FallBackGet(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &dest)
{
  switch (sd_type(self))
  {
    case OT_TABLE:
    case OT_USERDATA:
      if (!_delegable(self)->_delegate)
        return FALLBACK_NONE;
      {
        SDObjectPtr t(_delegable(self)->_delegate);
        // This Get in turn looks at the delegate's own delegate, so a chain is searched from the
        // nearest one outward.
        if (Get(t, key, dest, 0, DONT_FALL_BACK))
          return FALLBACK_FOUND;
      }
      [[fallthrough]];
    case OT_INSTANCE:
    {
      SDObjectPtr closure;
      if (_delegable(self)->GetMetaMethod(this, MT_GET, closure))
      {
        Push(self);
        Push(key);
        // The counter covers just the call and must come down again whether or not it succeeded.
        // The two pushes, the base of _top - 2 and Pop(2) have to stay in step, or the stack is
        // left unbalanced.
        _nmetamethodscall++;
        bool ok = Call(closure, 2, _top - 2, dest, SDFalse);
        _nmetamethodscall--;
        Pop(2);
        if (ok)
          return FALLBACK_FOUND;
        if (sd_type(_lasterror) == OT_NULL)
          return FALLBACK_NONE; // _get threw null: no such slot
        return FALLBACK_FAILED;
      }
      return FALLBACK_NONE;
    }
    default: return FALLBACK_NONE;
  }
}

// It changes a slot that exists and does not create one; that is the work of NewSlot. After the
// value's own slots come the delegate, _set and, for selfidx 0, the root table, before the index
// error.
bool SDVM::Set(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val, SDInteger selfidx)
{
  if (sd_isimmutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (sd_type(self))
  {
    case OT_TABLE:
      if (_table(self)->Set(key, val))
        return true;
      break;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val))
        return true;
      break;
    case OT_ARRAY:
    {
      if (!sd_isnumeric(key))
      {
        Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
      }
      SDInteger idx = sd_type(key) == OT_INTEGER ? _integer(key) : SDInteger(_float(key));
      // An array neither grows here nor counts negative indexes from its end.
      if (idx < 0 || idx >= _array(self)->Size())
      {
        Raise_IdxError(key);
        return false;
      }
      _array(self)->_values[uint64_t(idx)] = val;
      return true;
    }
    // A userdata is not searched for slots of its own, so its writes go straight to FallBackSet.
    case OT_USERDATA: break;
    default: Raise_Error("trying to set '%s'", GetTypeName(self)); return false;
  }
  switch (FallBackSet(self, key, val))
  {
    case FALLBACK_FOUND: return true;
    case FALLBACK_NONE: break;
    case FALLBACK_FAILED: return false;
  }
  if (selfidx == 0 && sd_type(_roottable) == OT_TABLE && _table(_roottable)->Set(key, val))
    return true;
  Raise_IdxError(key);
  return false;
}

SDInteger SDVM::FallBackSet(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val)
{
  switch (sd_type(self))
  {
    case OT_TABLE:
      if (_table(self)->_delegate)
      {
        SDObjectPtr t(_table(self)->_delegate);
        // If the delegate has the key, the delegate itself is changed, and every table that shares
        // it sees the new value. Nothing is added to self.
        if (Set(t, key, val, DONT_FALL_BACK))
          return FALLBACK_FOUND;
      }
      [[fallthrough]];
    case OT_INSTANCE:
    case OT_USERDATA:
    {
      SDObjectPtr closure;
      SDObjectPtr t;
      if (_delegable(self)->GetMetaMethod(this, MT_SET, closure))
      {
        Push(self);
        Push(key);
        Push(val);
        _nmetamethodscall++;
        bool ok = Call(closure, 3, _top - 3, t, SDFalse);
        _nmetamethodscall--;
        Pop(3);
        if (ok)
          return FALLBACK_FOUND;
        // As in FallBackGet, a handler that throws null says that there is no such slot, so Set
        // may go on to the root table.
        if (sd_type(_lasterror) == OT_NULL)
          return FALLBACK_NONE;
        return FALLBACK_FAILED;
      }
      return FALLBACK_NONE;
    }
    default: return FALLBACK_NONE;
  }
}

// Tables take new keys freely, classes may refuse them, and instances accept them only through a
// _newslot handler. Every other type is an error.
bool SDVM::NewSlot(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val, bool bstatic)
{
  if (sd_isimmutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  if (sd_type(key) == OT_NULL)
  {
    Raise_Error("null cannot be used as index");
    return false;
  }
  switch (sd_type(self))
  {
    case OT_TABLE:
    {
      bool rawcall = true;
      if (_table(self)->_delegate)
      {
        SDObjectPtr res;
        // _newslot is asked only about keys that the table lacks; a key already present is written
        // directly. When the handler runs it replaces the plain insert, so it has to store the
        // value itself.
        if (!_table(self)->Get(key, res))
        {
          SDObjectPtr closure;
          if (_delegable(self)->GetMetaMethod(this, MT_NEWSLOT, closure))
          {
            Push(self);
            Push(key);
            Push(val);
            if (!CallMetaMethod(closure, MT_NEWSLOT, 3, res))
              return false;
            rawcall = false;
          }
        }
      }
      if (rawcall)
        _table(self)->NewSlot(key, val);
      break;
    }
    case OT_INSTANCE:
    {
      SDObjectPtr res;
      SDObjectPtr closure;
      if (_delegable(self)->GetMetaMethod(this, MT_NEWSLOT, closure))
      {
        Push(self);
        Push(key);
        Push(val);
        if (!CallMetaMethod(closure, MT_NEWSLOT, 3, res))
          return false;
        break;
      }
      Raise_Error("class instances do not support the new slot operator");
      return false;
    }
    case OT_CLASS:
      if (!_class(self)->NewSlot(_sharedstate, key, val, bstatic))
      {
        // NewSlot on the class gives one false for two reasons, and _locked tells them apart:
        // either the class is closed to changes or the key is taken.
        if (_class(self)->_locked)
        {
          Raise_Error("trying to modify a class that has already been instantiated");
          return false;
        }
        SDObjectPtr oval(PrintObjVal(key));
        Raise_Error("the property '%s' already exists", _stringval(oval));
        return false;
      }
      break;
    default: Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key)); return false;
  }
  return true;
}

bool SDVM::NewSlotA(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val, bool bstatic, bool raw)
{
  if (sd_type(self) != OT_CLASS)
  {
    Raise_Error("object must be a class");
    return false;
  }
  SDClass *c = _class(self);
  // With raw set, the _newmember handler is passed over. Otherwise a handler takes the place of
  // NewSlot, which is then not called here, so adding the member is up to the handler.
  if (!raw)
  {
    SDObjectPtr &mm = c->_metamethods[MT_NEWMEMBER];
    // mm refers into the class, which the handler may change while it runs, so the call uses a
    // copy.
    if (sd_type(mm) != OT_NULL)
    {
      // `this` is the root table, then class, key, value and static flag; exactly the five pushed
      // slots are removed, so the caller's registers and top stay as they were.
      SDObjectPtr closure(mm), res;
      Push(_roottable);
      Push(self);
      Push(key);
      Push(val);
      Push(SDObjectPtr(bstatic));
      return CallMetaMethod(closure, MT_NEWMEMBER, 5, res);
    }
  }
  return NewSlot(self, key, val, bstatic);
}

bool SDVM::DeleteSlot(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &res)
{
  if (sd_isimmutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (sd_type(self))
  {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA:
    {
      SDObjectPtr t;
      SDObjectPtr closure;
      // A _delslot handler takes over the whole job: the key is not removed here, and what the
      // handler returns goes to res. Without one, only tables can lose a slot.
      if (_delegable(self)->_delegate && _delegable(self)->GetMetaMethod(this, MT_DELSLOT, closure))
      {
        Push(self);
        Push(key);
        return CallMetaMethod(closure, MT_DELSLOT, 2, res);
      }
      if (sd_type(self) == OT_TABLE)
      {
        // The value is fetched into t before the removal, both to learn whether the key exists and
        // to have it to return afterwards.
        if (_table(self)->Get(key, t))
          _table(self)->Remove(key);
        else
        {
          Raise_IdxError(key);
          return false;
        }
      }
      else
      {
        Raise_Error("cannot delete a slot from %s", GetTypeName(self));
        return false;
      }
      res = t;
      return true;
    }
    default: Raise_Error("attempt to delete a slot from a %s", GetTypeName(self)); return false;
  }
}

// The constructor is only looked up here, not run, so the caller still has to call it. An index of
// -1 means that the class has none, and constructor is then set to null so that an earlier value
// in it is not taken for one.
bool SDVM::CreateClassInstance(SDClass *theclass, SDObjectPtr &inst, SDObjectPtr &constructor)
{
  inst = theclass->CreateInstance();
  if (theclass->_constructoridx != -1)
    constructor = theclass->_methods[uint64_t(theclass->_constructoridx)];
  else
    constructor.Null();
  return true;
}

// baseclass is a register counted from _stackbase, or -1 for a class without a base.
bool SDVM::CLASS_OP(SDObjectPtr &target, SDInteger baseclass)
{
  SDClass *base = nullptr;
  if (baseclass != -1)
  {
    SDObjectPtr &b = _stack._vals[_stackbase + baseclass];
    if (sd_type(b) != OT_CLASS)
    {
      Raise_Error("trying to inherit from a %s", GetTypeName(b));
      return false;
    }
    base = _class(b);
  }
  // newclass keeps its own hold on the class, so it stays alive through the handler call even if
  // target is overwritten.
  SDObjectPtr newclass(SDClass::Create(_sharedstate, base));
  target = newclass;
  SDObjectPtr &mm = _class(newclass)->_metamethods[MT_INHERITED];
  if (sd_type(mm) != OT_NULL)
  {
    // `this` is the root table and the argument the new class; exactly the two pushed slots are removed.
    SDObjectPtr closure(mm), ret;
    Push(_roottable);
    // target is already set when the handler runs, so if _inherited fails the new class is still
    // in it although the result is false.
    Push(newclass);
    if (!CallMetaMethod(closure, MT_INHERITED, 2, ret))
      return false;
  }
  return true;
}

bool SDVM::CLOSURE_OP(SDObjectPtr &target, SDFunctionProto *func)
{
  // The closure holds its root table weakly and so does not keep it alive; Get allows for a root
  // that is gone.
  SDWeakRef *root = _table(_roottable)->GetWeakRef(_sharedstate->_alloc_ctx, OT_TABLE, _roottable._flags);
  SDClosure *closure = SDClosure::Create(_sharedstate, func, root);
  // target is written last because it may be a register that the loops below still read. Until
  // then hold keeps the new closure alive.
  SDObjectPtr hold(closure);
  for (SDInteger i = 0; i < func->_noutervalues; i++)
  {
    SDOuterVar &v = func->_outervalues[i];
    // otLOCAL captures a register of the running frame, while otOUTER takes over an entry that the
    // running closure had captured itself. A variable two functions out is thus handed down one
    // level at a time.
    switch (v._type)
    {
      case otLOCAL: FindOuter(closure->_outervalues[i], &STK(_integer(v._src))); break;
      case otOUTER: closure->_outervalues[i] = _closure(ci->_closure)->_outervalues[_integer(v._src)]; break;
    }
  }
  // Default parameters are read from the registers now, once per closure created, and not again at
  // each call.
  for (SDInteger i = 0; i < func->_ndefaultparams; i++)
    closure->_defaultparams[i] = STK(func->_defaultparams[i]);
  target = hold;
  return true;
}
