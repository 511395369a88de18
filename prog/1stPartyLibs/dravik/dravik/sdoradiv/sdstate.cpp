#include "sdstate.h"

#include "sdtable.h"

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

SDSharedState::SDSharedState(SDAllocContextT *ctx) : _alloc_ctx(ctx), _metamethods(nullptr), _stringtable(nullptr) {}

void SDSharedState::Init()
{
  _gc_chain = nullptr;
  _stringtable = sd_new<SDStringTable>(_alloc_ctx, this);
  _metamethods = sd_new<SDObjectPtrVec>(_alloc_ctx, _alloc_ctx);
  static const char *const names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof",
    "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};
  for (const char *n : names)
    _metamethods->push_back(SDString::Create(this, n));
}

SDSharedState::~SDSharedState()
{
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
  if (_metamethods)
    sd_delete(_alloc_ctx, _metamethods);
  if (_stringtable)
    sd_delete(_alloc_ctx, _stringtable);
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
