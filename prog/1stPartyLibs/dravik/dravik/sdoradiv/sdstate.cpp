#include "sdstate.h"

#include "sdclosure.h"
#include "sdtable.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

// Strings and the string table

SDString *SDString::Create(SDSharedState *ss, const SDChar *s, SDInteger len) { return ss->_stringtable->Add(s, len); }

void SDString::Release() { _sharedstate->_stringtable->Remove(this); }

SDInteger SDString::Next(const SDObjectPtr &refpos, SDObjectPtr &outkey, SDObjectPtr &outval)
{
  SDInteger idx = TranslateIndex(refpos);
  if (idx < 0 || idx >= _len)
    return -1;
  outkey = SDInteger(idx);
  outval = SDInteger(int8_t(_val[idx]));
  return idx + 1;
}

SDStringTable::SDStringTable(SDSharedState *ss) : _strings(nullptr), _numofslots(0), _slotused(0), _sharedstate(ss)
{
  AllocNodes(4);
}

SDStringTable::~SDStringTable()
{
  sd_vm_free(_sharedstate->_alloc_ctx, _strings, sizeof(SDString *) * size_t(_numofslots));
  _strings = nullptr;
}

void SDStringTable::AllocNodes(SDInteger size)
{
  _numofslots = size;
  _strings = (SDString **)sd_vm_malloc(_sharedstate->_alloc_ctx, sizeof(SDString *) * size_t(_numofslots));
  memset(_strings, 0, sizeof(SDString *) * size_t(_numofslots));
}

SDString *SDStringTable::Add(const SDChar *news, SDInteger len)
{
  if (len < 0)
    len = SDInteger(strlen(news));
  SDHash h = _hashstr(news, size_t(len));
  SDHash slot = h & SDHash(_numofslots - 1);
  for (SDString *s = _strings[slot]; s; s = s->_next)
    if (s->_len == len && !memcmp(news, s->_val, size_t(len)))
      return s;

  SDString *t = new (sd_vm_malloc(_sharedstate->_alloc_ctx, SDString::BlockSize(len))) SDString;
  t->_sharedstate = _sharedstate;
  if (len)
    memcpy(t->_val, news, size_t(len));
  t->_val[len] = '\0';
  t->_len = len;
  t->_hash = h;
  t->_next = _strings[slot];
  _strings[slot] = t;
  _slotused++;
  if (_slotused > SDUnsignedInteger(_numofslots))
    Resize(_numofslots * 2);
  return t;
}

void SDStringTable::Resize(SDInteger size)
{
  SDInteger oldsize = _numofslots;
  SDString **oldtable = _strings;
  AllocNodes(size);
  for (SDInteger i = 0; i < oldsize; i++)
  {
    SDString *p = oldtable[i];
    while (p)
    {
      SDString *next = p->_next;
      SDHash h = p->_hash & SDHash(_numofslots - 1);
      p->_next = _strings[h];
      _strings[h] = p;
      p = next;
    }
  }
  sd_vm_free(_sharedstate->_alloc_ctx, oldtable, sizeof(SDString *) * size_t(oldsize));
}

void SDStringTable::Remove(SDString *bs)
{
  SDString *prev = nullptr;
  SDHash h = bs->_hash & SDHash(_numofslots - 1);
  for (SDString *s = _strings[h]; s; prev = s, s = s->_next)
  {
    if (s != bs)
      continue;
    if (prev)
      prev->_next = s->_next;
    else
      _strings[h] = s->_next;
    _slotused--;
    SDInteger len = s->_len;
    s->~SDString();
    sd_vm_free(_sharedstate->_alloc_ctx, s, SDString::BlockSize(len));
    return;
  }
  VES_ASSERT_FAIL(nullptr); // not in its bucket
}

// Shared state

SDSharedState::SDSharedState(SDAllocContextT *ctx) : _alloc_ctx(ctx) {}

static const char *const metamethod_names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get",
  "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

static const char *const system_strings[] = {"null", "table", "array", "closure", "string", "userdata", "integer", "float",
  "userpointer", "function", "generator", "thread", "class", "instance", "bool"};

void SDSharedState::Init()
{
  _scratchpad = nullptr;
  _scratchpadsize = 0;
  _gc_chain = nullptr;
  _stringtable = sd_new<SDStringTable>(_alloc_ctx, this);
  _metamethods = sd_new<SDObjectPtrVec>(_alloc_ctx, _alloc_ctx);
  _systemstrings = sd_new<SDObjectPtrVec>(_alloc_ctx, _alloc_ctx);
  _metamethodsmap = SDTable::Create(this, MT_LAST - 1);
  for (const char *n : system_strings)
    _systemstrings->push_back(SDString::Create(this, n));
  for (const char *n : metamethod_names)
  {
    _metamethods->push_back(SDString::Create(this, n));
    _table(_metamethodsmap)->NewSlot(_metamethods->back(), SDObjectPtr(SDInteger(_metamethods->size() - 1)));
  }
  _constructoridx = SDString::Create(this, "constructor");
  _registry = SDTable::Create(this, 0);
  _consts = SDTable::Create(this, 0);
  _table_default_delegate = CreateDefaultDelegate(this, _table_default_delegate_funcz);
  _array_default_delegate = CreateDefaultDelegate(this, _array_default_delegate_funcz);
  _string_default_delegate = CreateDefaultDelegate(this, _string_default_delegate_funcz);
  _number_default_delegate = CreateDefaultDelegate(this, _number_default_delegate_funcz);
  _closure_default_delegate = CreateDefaultDelegate(this, _closure_default_delegate_funcz);
  _generator_default_delegate = CreateDefaultDelegate(this, _generator_default_delegate_funcz);
  _thread_default_delegate = CreateDefaultDelegate(this, _thread_default_delegate_funcz);
  _class_default_delegate = CreateDefaultDelegate(this, _class_default_delegate_funcz);
  _instance_default_delegate = CreateDefaultDelegate(this, _instance_default_delegate_funcz);
  _weakref_default_delegate = CreateDefaultDelegate(this, _weakref_default_delegate_funcz);
  _userdata_default_delegate = CreateDefaultDelegate(this, _userdata_default_delegate_funcz);
}

static void finalize_table(SDObjectPtr &t)
{
  if (sd_type(t) == OT_TABLE)
    _table(t)->Finalize();
  t.Null();
}

SDSharedState::~SDSharedState()
{
  if (_releasehook)
  {
    SDRELEASEHOOK hook = _releasehook;
    _releasehook = nullptr;
    hook(_foreignptr, 0);
  }
  _constructoridx.Null();
  finalize_table(_registry);
  finalize_table(_consts);
  finalize_table(_metamethodsmap);
  if (_systemstrings)
    while (!_systemstrings->empty())
    {
      _systemstrings->back().Null();
      _systemstrings->pop_back();
    }
  if (sd_type(_root_vm) == OT_THREAD)
    _thread(_root_vm)->Finalize();
  _root_vm.Null();
  _table_default_delegate.Null();
  _array_default_delegate.Null();
  _string_default_delegate.Null();
  _number_default_delegate.Null();
  _generator_default_delegate.Null();
  _closure_default_delegate.Null();
  _thread_default_delegate.Null();
  _class_default_delegate.Null();
  _instance_default_delegate.Null();
  _weakref_default_delegate.Null();
  _userdata_default_delegate.Null();

  // Break the remaining cycles as the collector's sweep does: count, finalize, release.
  SDCollectable *t = _gc_chain;
  if (t)
  {
    t->_uiRef++;
    while (t)
    {
      t->Finalize();
      SDCollectable *nx = t->_next;
      if (nx)
        nx->_uiRef++;
      if (--t->_uiRef == 0)
        t->Release();
      t = nx;
    }
  }
  VES_ASSERT(_gc_chain==NULL);
  while (_gc_chain)
  {
    _gc_chain->_uiRef++;
    _gc_chain->Release();
  }

  if (_systemstrings)
    sd_delete(_alloc_ctx, _systemstrings);
  if (_metamethods)
    sd_delete(_alloc_ctx, _metamethods);
  if (_stringtable)
    sd_delete(_alloc_ctx, _stringtable);
  sd_vm_free(_alloc_ctx, _scratchpad, size_t(_scratchpadsize));
}

SDInteger SDSharedState::GetMetaMethodIdxByName(const SDObjectPtr &name)
{
  if (sd_type(name) != OT_STRING || sd_type(_metamethodsmap) != OT_TABLE)
    return -1;
  SDObjectPtr ret;
  if (_table(_metamethodsmap)->Get(name, ret))
    return _integer(ret);
  return -1;
}

SDChar *SDSharedState::GetScratchPad(SDInteger size)
{
  if (size <= 0)
    return _scratchpad;
  SDInteger newsize;
  if (_scratchpadsize < size)
    newsize = size + (size >> 1);
  else if (_scratchpadsize >= (size << 5))
    newsize = _scratchpadsize >> 1;
  else
    return _scratchpad;
  _scratchpad = (SDChar *)sd_vm_realloc(_alloc_ctx, _scratchpad, size_t(_scratchpadsize), size_t(newsize));
  _scratchpadsize = newsize;
  return _scratchpad;
}

SDTable *CreateDefaultDelegate(SDSharedState *ss, const SDRegFunction *funcz)
{
  SDTable *t = SDTable::Create(ss, 0);
  for (int i = 0; funcz[i].name; i++)
  {
    SDObjectPtr nc(SDNativeClosure::Create(ss, funcz[i].f, 0));
    _nativeclosure(nc)->_nparamscheck = funcz[i].nparamscheck;
    SDObjectPtr name(SDString::Create(ss, funcz[i].name));
    _nativeclosure(nc)->_name = name;
    if (funcz[i].typemask && !CompileTypemask(_nativeclosure(nc)->_typecheck, funcz[i].typemask))
    {
      SDObjectPtr drop(t); // releases the table on leaving
      return nullptr;
    }
    t->NewSlot(name, nc);
  }
  return t;
}

bool CompileTypemask(SDIntVec &res, const SDChar *typemask)
{
  SDInteger i = 0;
  SDInteger mask = 0;
  SDInteger len = SDInteger(strlen(typemask));
  while (i < len)
  {
    switch (typemask[i])
    {
      case 'o': mask |= _RT_NULL; break;
      case 'i': mask |= _RT_INTEGER; break;
      case 'f': mask |= _RT_FLOAT; break;
      case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
      case 's': mask |= _RT_STRING; break;
      case 't': mask |= _RT_TABLE; break;
      case 'a': mask |= _RT_ARRAY; break;
      case 'u': mask |= _RT_USERDATA; break;
      case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
      case 'b': mask |= _RT_BOOL; break;
      case 'g': mask |= _RT_GENERATOR; break;
      case 'p': mask |= _RT_USERPOINTER; break;
      case 'v': mask |= _RT_THREAD; break;
      case 'x': mask |= _RT_INSTANCE; break;
      case 'y': mask |= _RT_CLASS; break;
      case 'r': mask |= _RT_WEAKREF; break;
      case '.':
        res.push_back(-1);
        i++;
        mask = 0;
        continue;
      case ' ': i++; continue;
      default: return false;
    }
    i++;
    if (typemask[i] == '|')
    {
      i++;
      if (i == len)
        return false;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}

void SDSharedState::MarkObject(SDObjectPtr &o, SDCollectable **chain)
{
  switch (sd_type(o))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_OUTER:
    case OT_FUNCPROTO: static_cast<SDCollectable *>(_refcounted(o))->Mark(chain); break;
    default: break;
  }
}
