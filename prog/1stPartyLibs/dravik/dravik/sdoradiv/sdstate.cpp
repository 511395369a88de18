/*
 * Implements the state shared around a root VM: interned strings, metamethod names, default
 * delegates, a scratch buffer, the garbage collector and a counted reference table. Init builds
 * the string table first because the later steps create strings, and the destructor deletes it
 * after the holders of strings for the same reason. The collector marks from the root VM, the
 * reference table and the shared tables; what is then left on _gc_chain is unreachable and is
 * either swept or handed back in an array. Strings are not on that chain and live by their count
 * alone.
 */
#include "sdstate.h"

#include "sdarray.h"
#include "sdclosure.h"
#include "sdtable.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

// Strings and the string table

SDString *SDString::Create(SDSharedState *ss, const SDChar *s, SDInteger len) { return ss->_stringtable->Add(s, len); }
// Returns null when the block for a new string cannot be allocated; a string already in the table
// is found without allocating.
SDString *SDString::TryCreate(SDSharedState *ss, const SDChar *s, SDInteger len)
{
  return ss->_stringtable->Add(s, len, true);
}

// Runs when the count reaches zero. The table holds no count of its own, so the string has to
// unlink itself before its memory goes.
void SDString::Release() { _sharedstate->_stringtable->Remove(this); }

// Returns the position to continue from, or -1 past the end. Bytes come out signed: 0xE9 gives
// -23.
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
  // The slot count has to stay a power of two, since buckets are picked with hash & (count - 1).
  // It starts at 4 and doubles.
  AllocNodes(4);
}

SDStringTable::~SDStringTable()
{
  // Frees the bucket array alone; strings leave one by one through Remove as their counts reach
  // zero.
  sd_vm_free(_sharedstate->_alloc_ctx, _strings, sizeof(SDString *) * size_t(_numofslots));
  _strings = nullptr;
}

void SDStringTable::AllocNodes(SDInteger size)
{
  _numofslots = size;
  _strings = (SDString **)sd_vm_malloc(_sharedstate->_alloc_ctx, sizeof(SDString *) * size_t(_numofslots));
  memset(_strings, 0, sizeof(SDString *) * size_t(_numofslots));
}

// Equal bytes give the same object, which lets the rest of the code compare strings by pointer. A
// negative len means news is zero-terminated. A new string comes back with a count of zero, so the
// caller has to put it in a counted record to own it.
SDString *SDStringTable::Add(const SDChar *news, SDInteger len, bool mayFail)
{
  if (len < 0)
    len = SDInteger(strlen(news));
  SDHash h = _hashstr(news, size_t(len));
  SDHash slot = h & SDHash(_numofslots - 1);
  for (SDString *s = _strings[slot]; s; s = s->_next)
    if (s->_len == len && !memcmp(news, s->_val, size_t(len)))
      return s;

  void *mem = mayFail ? sd_vm_try_malloc(_sharedstate->_alloc_ctx, SDString::BlockSize(len))
                      : sd_vm_malloc(_sharedstate->_alloc_ctx, SDString::BlockSize(len));
  if (!mem)
    return nullptr;
  SDString *t = new (mem) SDString;
  t->_sharedstate = _sharedstate;
  if (len)
    memcpy(t->_val, news, size_t(len));
  t->_val[len] = '\0';
  t->_len = len;
  t->_hash = h;
  t->_next = _strings[slot];
  _strings[slot] = t;
  _slotused++;
  // Checked after linking: with 4 slots the fifth string grows the table to 8.
  if (_slotused > SDUnsignedInteger(_numofslots))
    Resize(_numofslots * 2);
  return t;
}

// Moves the existing strings to new buckets by their stored hash, without copying them. A hash of
// 13 sits in slot 1 of 4 (13 & 3) and goes to slot 5 of 8 (13 & 7).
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
      // Read first, because relinking overwrites _next.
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
    // The length is needed for the block size after the destructor has run.
    SDInteger len = s->_len;
    s->~SDString();
    sd_vm_free(_sharedstate->_alloc_ctx, s, SDString::BlockSize(len));
    return;
  }
  VES_ASSERT_FAIL(nullptr); // not in its bucket
}

// Shared state

SDSharedState::SDSharedState(SDAllocContextT *ctx) : _alloc_ctx(ctx), _refs_table(ctx) {}

// Must follow the order of SDMetaMethod, as a name's position becomes its index: "_get" is entry
// 7, MT_GET.
static const char *const metamethod_names[MT_LAST] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get",
  "_typeof", "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

static const char *const system_strings[] = {"null", "table", "array", "closure", "string", "userdata", "integer", "float",
  "userpointer", "function", "generator", "thread", "class", "instance", "bool"};

void SDSharedState::Init()
{
  _scratchpad = nullptr;
  _scratchpadsize = 0;
  _gc_chain = nullptr;
  // Has to come before the first SDString::Create, which goes straight to this table.
  _stringtable = sd_new<SDStringTable>(_alloc_ctx, this);
  _metamethods = sd_new<SDObjectPtrVec>(_alloc_ctx, _alloc_ctx);
  _systemstrings = sd_new<SDObjectPtrVec>(_alloc_ctx, _alloc_ctx);
  _metamethodsmap = SDTable::Create(this, MT_LAST - 1);
  for (const char *n : system_strings)
    _systemstrings->push_back(SDString::Create(this, n));
  for (const char *n : metamethod_names)
  {
    _metamethods->push_back(SDString::Create(this, n));
    // The value is the position just filled, so "_add" maps to 0 and "_inherited" to 17.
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

// Emptying the table before dropping it breaks cycles that run through its contents; dropping the
// reference alone would leave such a table alive.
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
    // Cleared before the call so that the hook cannot run a second time. It runs while the shared
    // tables still exist.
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
  // The VM is emptied first, since objects it refers to may refer back to it and keep its count
  // above zero.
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
  _refs_table.Finalize();

  // Break the remaining cycles as the collector's sweep does: count, finalize, release.
  SDCollectable *t = _gc_chain;
  if (t)
  {
    // The extra count keeps an object alive through its own Finalize, which may drop the last
    // other reference to it. The next object gets its extra count before the current one is
    // released, so the walk does not step onto freed memory.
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

  // Both vectors go before the string table: the names they still hold remove themselves from it
  // when released.
  if (_systemstrings)
    sd_delete(_alloc_ctx, _systemstrings);
  if (_metamethods)
    sd_delete(_alloc_ctx, _metamethods);
  if (_stringtable)
    sd_delete(_alloc_ctx, _stringtable);
  sd_vm_free(_alloc_ctx, _scratchpad, size_t(_scratchpadsize));
}

// Gives the SDMetaMethod index of a name, 11 for "_call", or -1 for another name or a value that
// is not a string. The map is null once the destructor has dropped it, hence the second type test.
SDInteger SDSharedState::GetMetaMethodIdxByName(const SDObjectPtr &name)
{
  if (sd_type(name) != OT_STRING || sd_type(_metamethodsmap) != OT_TABLE)
    return -1;
  SDObjectPtr ret;
  if (_table(_metamethodsmap)->Get(name, ret))
    return _integer(ret);
  return -1;
}

// Growth that fails returns null and leaves the pad and its size as they were. A request for 100
// bytes on an empty pad tries 150, then exactly 100. A request that already fits goes to
// GetScratchPad, which may shrink the pad.
SDChar *SDSharedState::TryGetScratchPad(SDInteger size)
{
  if (size > _scratchpadsize)
  {
    SDInteger newsize = size + (size >> 1);
    void *p = sd_vm_try_realloc(_alloc_ctx, _scratchpad, size_t(_scratchpadsize), size_t(newsize));
    if (!p)
    {
      newsize = size; // no headroom, then
      p = sd_vm_try_realloc(_alloc_ctx, _scratchpad, size_t(_scratchpadsize), size_t(newsize));
    }
    if (!p)
      return nullptr;
    _scratchpad = (SDChar *)p;
    _scratchpadsize = newsize;
    return _scratchpad;
  }
  return GetScratchPad(size);
}

// Grows to one and a half times the request and halves a pad at least 32 times larger than it:
// asking for 10 with 400 bytes held shrinks it to 200. The block may move, so a pointer from an
// earlier call must not be kept. A size of zero or less returns the current pad, which can be
// null.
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

// Builds a method table from a list ended by a null name. The table is returned with no reference
// counted for the caller, who has to store it in a counted record; a type mask that does not parse
// gives null.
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
      // The table's count is still zero here, so taking one reference and dropping it is what
      // frees it.
      SDObjectPtr drop(t); // releases the table on leaving
      return nullptr;
    }
    t->NewSlot(name, nc);
  }
  return t;
}

// Appends one bit mask per parameter. "x|o n" gives two entries: instance or null, then float or
// integer. Spaces between entries are skipped; an unknown letter or a trailing '|' returns false,
// with the entries parsed so far left in res.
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
      // -1 has all bits set and so matches any type. It replaces alternatives gathered before it:
      // "i|." gives the single entry -1.
      case '.':
        res.push_back(-1);
        i++;
        mask = 0;
        continue;
      case ' ': i++; continue;
      default: return false;
    }
    i++;
    // At the end of the text this reads the terminating zero, so the look ahead stays in bounds.
    // After a '|' the mask is kept and the next letter adds to it.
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

// The listed tags are the ones whose objects derive from SDCollectable, which the cast relies on.
// Strings and weak references are counted but not collected, so they are passed over like plain
// values.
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
    case OT_FUNCPROTO: MarkCollectable(static_cast<SDCollectable *>(_refcounted(o)), chain); break;
    default: break;
  }
}

// During RunMark the object is queued instead of marked at once, so a long chain of references
// does not become deep recursion. It can be queued twice before its turn comes.
void SDSharedState::MarkCollectable(SDCollectable *c, SDCollectable **chain)
{
  if (c->_uiRef & MARK_FLAG)
    return;
  if (sdvector<SDCollectable *> *pending = c->_sharedstate->_markstack)
    pending->push_back(c);
  else
    c->Mark(chain);
}

// Collector

void SDSharedState::RunMark(SDVM *, SDCollectable **chain)
{
  // Work list for the marking: the roots fill it, and the Mark of an object taken off may add
  // more. A new shared field that holds a collectable object has to be added to the roots below,
  // or the sweep would empty an object still in use.
  sdvector<SDCollectable *> pending(_alloc_ctx);
  _markstack = &pending;
  if (sd_type(_root_vm) == OT_THREAD)
    MarkCollectable(_thread(_root_vm), chain);
  _refs_table.Mark(chain);
  MarkObject(_registry, chain);
  MarkObject(_consts, chain);
  MarkObject(_metamethodsmap, chain);
  MarkObject(_table_default_delegate, chain);
  MarkObject(_array_default_delegate, chain);
  MarkObject(_string_default_delegate, chain);
  MarkObject(_number_default_delegate, chain);
  MarkObject(_generator_default_delegate, chain);
  MarkObject(_thread_default_delegate, chain);
  MarkObject(_closure_default_delegate, chain);
  MarkObject(_class_default_delegate, chain);
  MarkObject(_instance_default_delegate, chain);
  MarkObject(_weakref_default_delegate, chain);
  MarkObject(_userdata_default_delegate, chain);
  while (!pending.empty())
  {
    SDCollectable *c = pending.back();
    pending.pop_back();
    c->Mark(chain);
  }
  // The list is a local, so the pointer must not outlive this call.
  _markstack = nullptr;
}

// The mark is a bit of the reference count, so it has to come off before the counts are used
// normally again.
static void unmark_chain(SDCollectable *c)
{
  for (; c; c = c->_next)
    c->UnMark();
}

// Empties and releases what marking did not reach, and returns how many objects that was, function
// prototypes and outers included.
SDInteger SDSharedState::CollectGarbage(SDVM *vm)
{
  SDCollectable *tchain = nullptr;
  RunMark(vm, &tchain);

  // Counted before the sweep: finalizing one object may free others of the chain before the walk reaches them.
  SDInteger n = 0;
  for (SDCollectable *c = _gc_chain; c; c = c->_next)
    n++;
  SDCollectable *t = _gc_chain;
  if (t)
  {
    t->_uiRef++;
    for (;;)
    {
      t->Finalize();
      // Read after Finalize, which can free neighbours and change the link.
      SDCollectable *nx = t->_next;
      if (!nx)
        break;
      nx->_uiRef++;
      if (--t->_uiRef == 0)
        t->Release();
      t = nx;
    }
    if (--t->_uiRef == 0)
      t->Release();
  }

  // Done after the sweep: while the mark is set, a release made by a dying object cannot bring a
  // survivor's count to zero.
  unmark_chain(tchain);
  _gc_chain = tchain;
  return n;
}

// Pushes an array of the unreachable objects, or null if there are none, instead of freeing them.
// The returned number also counts prototypes and outers, which are left out of the array, so it
// can exceed the array's length.
SDInteger SDSharedState::ResurrectUnreachable(SDVM *vm)
{
  SDInteger n = 0;
  SDCollectable *tchain = nullptr;
  RunMark(vm, &tchain);
  SDCollectable *resurrected = _gc_chain;
  SDCollectable *t = resurrected;
  // Switched before the result array is created, so that the array joins the reachable objects and
  // not the list being walked.
  _gc_chain = tchain;
  if (!t)
  {
    unmark_chain(_gc_chain);
    vm->PushNull();
    return 0;
  }
  SDObjectPtr ret(SDArray::Create(this, 0));
  SDCollectable *rlast = nullptr;
  while (t)
  {
    rlast = t;
    SDObjectType type = t->GetType();
    if (type != OT_FUNCPROTO && type != OT_OUTER)
      _array(ret)->Append(SDObjectPtr(type, t));
    t = t->_next;
    n++;
  }
  // The unreachable objects go back in front of the chain; the array keeps them alive.
  rlast->_next = _gc_chain;
  if (_gc_chain)
    _gc_chain->_prev = rlast;
  _gc_chain = resurrected;
  unmark_chain(_gc_chain);
  vm->Push(ret);
  return n;
}

// Compares the tag and the raw bits, not the flags. Strings match by address, and integer 1
// differs from float 1.0. It depends on records clearing raw before a narrower value is stored.
static bool same_value(const SDObject &a, const SDObject &b) { return a._type == b._type && a._unVal.raw == b._unVal.raw; }

// Pushes an array of the objects that refer to value and returns 0. For a value that is not
// counted it returns -1 and pushes nothing.
SDInteger SDSharedState::GetReferencers(SDVM *vm, const SDObjectPtr &value)
{
  if (!ISREFCOUNTED(sd_type(value)))
    return -1;
  SDCollectable *head = _gc_chain;
  SDObjectPtr ret(SDArray::Create(this, 0));
  for (SDCollectable *t = head; t; t = t->_next)
  {
    SDObjectType type = t->GetType();
    switch (type)
    {
      case OT_ARRAY:
      case OT_CLASS:
      case OT_TABLE:
      case OT_INSTANCE:
      {
        // The container record holds a reference during the walk, and the null iter starts it at
        // the beginning.
        SDObjectPtr container(type, t), iter, key, val;
        for (;;)
        {
          int jump = 0;
          if (!vm->FOREACH_OP(container, key, val, iter, 0, 2, jump))
          {
            if (vesta_assert_failed(false, __FILE__, __LINE__, "GetReferencers", "!\"FOREACH_OP failed (a)\"", nullptr))
              VES_DEBUG_BREAK();
            break;
          }
          // jump is 1 while the step delivered an element; another value ends the walk.
          if (jump != 1)
            break;
          // A container is listed once, even if it holds the value as key and value or in several
          // slots.
          if (same_value(key, value) || same_value(val, value))
          {
            _array(ret)->Append(container);
            break;
          }
        }
        break;
      }
      case OT_CLOSURE:
      {
        SDClosure *c = static_cast<SDClosure *>(t);
        // Looks through each captured variable at the value it has now, not at the outer object
        // itself.
        for (SDInteger i = 0; i < c->_function->_noutervalues; i++)
        {
          const SDObjectPtr &o = c->_outervalues[i];
          if (sd_type(o) == OT_OUTER && _outer(o)->_valptr && same_value(*_outer(o)->_valptr, value))
          {
            _array(ret)->Append(SDObjectPtr(OT_CLOSURE, t));
            break;
          }
        }
        break;
      }
      case OT_OUTER:
        if (same_value(static_cast<SDOuter *>(t)->_value, value))
          _array(ret)->Append(SDObjectPtr(OT_OUTER, t));
        break;
      default: break;
    }
  }
  vm->Push(ret);
  return 0;
}

// Reference table

// Consistency checks report the condition under the operation's own name.
#define REFTABLE_CHECK(expr, func, text)                                                        \
  do                                                                                            \
  {                                                                                             \
    if (!(expr) && vesta_assert_failed(false, __FILE__, __LINE__, func, text, nullptr))          \
      VES_DEBUG_BREAK();                                                                        \
  } while (0)

RefTable::RefTable(SDAllocContextT *ctx) : _alloc_ctx(ctx) { AllocNodes(4); }

RefTable::~RefTable()
{
  if (!_buckets)
    return;
  // The records were built by hand inside a raw block, so they have to be destroyed by hand too.
  for (SDUnsignedInteger i = 0; i < _numofslots; i++)
    _nodes[i].obj.~SDObjectPtr();
  sd_vm_free(_alloc_ctx, _buckets, BlockSize(_numofslots));
}

// One block holds the bucket array followed by the nodes, so freeing _buckets frees both. The
// nodes start out linked as the free list. size has to be a power of two for the bucket mask.
void RefTable::AllocNodes(SDUnsignedInteger size)
{
  void *block = sd_vm_malloc(_alloc_ctx, BlockSize(size));
  RefNode **bucks = (RefNode **)block;
  RefNode *nodes = (RefNode *)(bucks + size);
  for (SDUnsignedInteger n = 0; n < size; n++)
  {
    bucks[n] = nullptr;
    // Constructed in place, because assigning to raw memory would release whatever the bytes
    // happened to say.
    new (&nodes[n].obj) SDObjectPtr;
    nodes[n].refs = 0;
    nodes[n].next = n + 1 < size ? &nodes[n + 1] : nullptr;
  }
  _freelist = nodes;
  _nodes = nodes;
  _buckets = bucks;
  _slotused = 0;
  _numofslots = size;
}

// Finds the node of obj and, through prev, the one before it in its bucket, null if it is first;
// Release needs that to unlink. With add set a missing object gets a node with refs 0, which the
// caller has to raise.
RefTable::RefNode *RefTable::Get(const SDObject &obj, SDHash &mainpos, RefNode **prev, bool add)
{
  mainpos = HashObj(obj) & (_numofslots - 1);
  *prev = nullptr;
  for (RefNode *r = _buckets[mainpos]; r; r = r->next)
  {
    if (same_value(r->obj, obj))
      return r;
    *prev = r;
  }
  if (!add)
    return nullptr;
  if (_slotused == _numofslots)
  {
    REFTABLE_CHECK(_freelist == nullptr, "Get", "_freelist == 0");
    Resize(_numofslots * 2);
    // The mask has changed with the size, so the bucket found above no longer applies.
    mainpos = HashObj(obj) & (_numofslots - 1);
  }
  return Add(mainpos, obj);
}

// Needs a node on the free list, which Get ensures by growing a full table first.
RefTable::RefNode *RefTable::Add(SDHash mainpos, const SDObject &obj)
{
  RefNode *newnode = _freelist;
  newnode->obj = obj;
  _freelist = newnode->next;
  newnode->next = _buckets[mainpos];
  _buckets[mainpos] = newnode;
  REFTABLE_CHECK(newnode->refs == 0, "Add", "newnode->refs == 0");
  _slotused++;
  return newnode;
}

// Called on a full table, so the old nodes are all in use, as the closing check confirms. The new
// node takes its reference before the old one drops its own, so no object is freed on the way.
void RefTable::Resize(SDUnsignedInteger size)
{
  RefNode **oldbucks = _buckets;
  RefNode *t = _nodes;
  SDUnsignedInteger oldnumofslots = _numofslots;
  AllocNodes(size);
  SDUnsignedInteger nfound = 0;
  for (SDUnsignedInteger n = 0; n < oldnumofslots; n++, t++)
  {
    if (sd_type(t->obj) != OT_NULL)
    {
      REFTABLE_CHECK(t->refs != 0, "Resize", "t->refs != 0");
      RefNode *nn = Add(HashObj(t->obj) & (_numofslots - 1), t->obj);
      nn->refs = t->refs;
      t->obj.Null();
      nfound++;
    }
    t->obj.~SDObjectPtr();
  }
  REFTABLE_CHECK(nfound == oldnumofslots, "Resize", "nfound == oldnumofslots");
  sd_vm_free(_alloc_ctx, oldbucks, BlockSize(oldnumofslots));
}

// The table holds one counted reference per object however often it is added: three calls give
// refs 3 but raise the object's own count by one.
void RefTable::AddRef(const SDObject &obj)
{
  SDHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, true);
  ref->refs++;
}

SDUnsignedInteger RefTable::GetRefCount(const SDObject &obj)
{
  SDHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, false);
  return ref ? ref->refs : 0;
}

// Returns true when the last reference was given up, false if some remain or the object is not in
// the table.
bool RefTable::Release(const SDObject &obj)
{
  SDHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, false);
  if (!ref)
  {
    REFTABLE_CHECK(false, "Release", "0");
    return false;
  }
  if (--ref->refs != 0)
    return false;
  // Keeps the object alive until the node is back on the free list, since freeing it may run code
  // that uses this table again.
  SDObjectPtr o = ref->obj;
  if (prev)
    prev->next = ref->next;
  else
    _buckets[mainpos] = ref->next;
  ref->next = _freelist;
  _freelist = ref;
  _slotused--;
  ref->obj.Null();
  return true; // o drops here, possibly freeing the object
}

// Lets go of the objects but leaves nodes linked and refs unchanged, which suits its use in the
// state's destructor.
void RefTable::Finalize()
{
  for (SDUnsignedInteger n = 0; n < _numofslots; n++)
    _nodes[n].obj.Null();
}

void RefTable::Mark(SDCollectable **chain)
{
  // Free nodes hold null, which MarkObject ignores, so the whole node array can be scanned without
  // the buckets.
  for (SDUnsignedInteger n = 0; n < _numofslots; n++)
    SDSharedState::MarkObject(_nodes[n].obj, chain);
}
