/*
 * Keeps key and value pairs in one node array whose size is a power of two, so masking a hash
 * gives a key's main position. NewSlot puts a colliding key into the node at _firstfree and links
 * it into a chain that lookups follow. Remove empties a node but leaves its link, and Rehash
 * rebuilds the array to gather such nodes and fit its size to the load. A rebuild moves entries,
 * so node pointers and iteration positions may not survive NewSlot, Remove or Clear.
 */
#include "sdtable.h"

#include "sdstate.h"

#include <kernel/vestaAssert.h>

static constexpr SDUnsignedInteger MINPOWER2 = 4;

SDTable::SDTable(SDSharedState *ss, SDInteger nInitialSize) :
  SDDelegable(ss), _firstfree(nullptr), _nodes(nullptr), _numofnodes_minus_one(0), _usednodes(0), _alloc_ctx(ss->_alloc_ctx)
{
  // Rounded up to a power of two because _numofnodes_minus_one is the hash mask: 0 to 4 give 4
  // nodes, 9 gives 16.
  SDUnsignedInteger pow2size = MINPOWER2;
  while (nInitialSize > 0 && SDUnsignedInteger(nInitialSize) > pow2size)
    pow2size <<= 1;
  AllocNodes(pow2size);
}

SDTable *SDTable::Create(SDSharedState *ss, SDInteger nInitialSize) { return sd_new<SDTable>(ss->_alloc_ctx, ss, nInitialSize); }

SDTable::~SDTable()
{
  SetDelegate(nullptr);
  SDUnsignedInteger n = NodeCount();
  for (SDUnsignedInteger i = 0; i < n; i++)
    _nodes[i].~_HashNode();
  sd_vm_free(_alloc_ctx, _nodes, size_t(n * sizeof(_HashNode)));
}

void SDTable::Release() { sd_delete(_alloc_ctx, this); }

// Replaces _nodes without freeing the old array or resetting _usednodes, so a caller with entries
// must hold the old pointer, as Rehash does.
void SDTable::AllocNodes(SDUnsignedInteger nSize)
{
  _HashNode *nodes = (_HashNode *)sd_vm_malloc(_alloc_ctx, size_t(sizeof(_HashNode) * nSize));
  for (SDUnsignedInteger i = 0; i < nSize; i++)
    new (&nodes[i]) _HashNode;
  _numofnodes_minus_one = nSize - 1;
  _nodes = nodes;
  _firstfree = &_nodes[_numofnodes_minus_one];
}

SDTable::_HashNode *SDTable::_GetStr(const SDChar *key, SDInteger keylen) const
{
  _HashNode *n = &_nodes[_hashstr(key, size_t(keylen)) & _numofnodes_minus_one];
  do
  {
    // Bytes are compared because key is no interned object, so the pointer comparison of _Get
    // cannot be used.
    if (sd_type(n->key) == OT_STRING && _string(n->key)->_len == keylen && !memcmp(_stringval(n->key), key, size_t(keylen)))
      return n;
  } while ((n = n->next) != nullptr);
  return nullptr;
}

bool SDTable::Get(const SDObject &key, SDObjectPtr &val) const
{
  // Empty nodes have a null key, so a null lookup could match one of them.
  if (sd_type(key) == OT_NULL)
    return false;
  _HashNode *n = _Get(key, HashObj(key));
  if (!n)
    return false;
  val = _realval(n->val);
  return true;
}

bool SDTable::GetStr(const SDChar *key, SDInteger keylen, SDObjectPtr &val) const
{
  _HashNode *n = _GetStr(key, keylen);
  if (!n)
    return false;
  val = _realval(n->val);
  return true;
}

// With 16 nodes, 12 or more entries double the array to 32, 4 or fewer halve it to 8, and 5 to 11
// leave it alone unless force is set. Four nodes are the minimum.
void SDTable::Rehash(bool force)
{
  SDUnsignedInteger oldsize = NodeCount();
  if (oldsize < MINPOWER2)
    oldsize = MINPOWER2;
  _HashNode *nold = _nodes;
  SDUnsignedInteger nelems = _usednodes;
  if (nelems >= oldsize - oldsize / 4) // three quarters used: double
    AllocNodes(oldsize * 2);
  else if (nelems > oldsize / 4 || oldsize == MINPOWER2)
  {
    if (!force)
      return;
    AllocNodes(oldsize); // same size, rebuilt to gather the free nodes
  }
  else // a quarter or less: halve
    AllocNodes(oldsize / 2);
  _usednodes = 0;
  for (SDUnsignedInteger i = 0; i < oldsize; i++)
  {
    _HashNode *old = nold + i;
    if (sd_type(old->key) != OT_NULL)
      NewSlot(old->key, old->val);
  }
  for (SDUnsignedInteger i = 0; i < oldsize; i++)
    nold[i].~_HashNode();
  sd_vm_free(_alloc_ctx, nold, size_t(oldsize * sizeof(_HashNode)));
}

SDTable *SDTable::Clone()
{
  SDTable *nt = Create(_sharedstate, SDInteger(NodeCount()));
  _HashNode *basesrc = _nodes;
  _HashNode *basedst = nt->_nodes;
  _HashNode *src = _nodes;
  _HashNode *dst = nt->_nodes;
  SDUnsignedInteger n = NodeCount();
  // Nodes are copied place by place and links become offsets from the array start, so chains and
  // iteration order carry over without hashing.
  for (SDUnsignedInteger i = 0; i < n; i++, dst++, src++)
  {
    dst->key = src->key;
    dst->val = src->val;
    if (src->next)
    {
      VES_ASSERT(src->next > basesrc);
      dst->next = basedst + (src->next - basesrc);
      VES_ASSERT(dst != dst->next);
    }
  }
  VES_ASSERT(_firstfree >= basesrc);
  VES_ASSERT(_firstfree != NULL);
  nt->_firstfree = basedst + (_firstfree - basesrc);
  nt->_usednodes = _usednodes;
  nt->SetDelegate(_delegate);
  return nt;
}

void SDTable::NewSlot(const SDObject &key, const SDObject &val)
{
  VES_ASSERT_RETURN(sd_type(key) != OT_NULL);
  {
    SDHash h = HashObj(key) & _numofnodes_minus_one;
    _HashNode *n = _Get(key, h);
    if (n)
    {
      n->val = val;
      return;
    }
    _HashNode *mp = &_nodes[h];
    n = mp;
    if (sd_type(mp->key) != OT_NULL)
    {
      n = _firstfree; // a free node
      SDHash mph = HashObj(mp->key) & _numofnodes_minus_one;
      _HashNode *othern = &_nodes[mph]; // main position of the colliding node
      // Nodes outside their main position were taken from _firstfree, which only moves down
      // between rebuilds, so they lie above it. For a lower mp the colliding node is at home and
      // the walk is not needed.
      if (mp > n && othern != mp)
      {
        // the colliding node is out of its main position: move it to the free node
        while (othern->next != mp && othern->next)
          othern = othern->next;
        VES_ASSERT_RETURN(othern->next != NULL);
        othern->next = n;
        n->key = mp->key;
        n->val = mp->val;
        n->next = mp->next;
        mp->key.Null();
        mp->val.Null();
        mp->next = nullptr;
      }
      else
      {
        // the new node goes into the free position
        n->next = mp->next;
        mp->next = n;
        mp = n;
      }
    }
    mp->key = key;

    for (;;)
    {
      // The next collision takes _firstfree unchecked, so a free node must be found before
      // returning. An emptied node that still has a link is passed over, since reusing it would
      // cut its chain.
      if (sd_type(_firstfree->key) == OT_NULL && _firstfree->next == nullptr)
      {
        mp->val = val;
        _usednodes++;
        return;
      }
      if (_firstfree == _nodes)
        break;
      _firstfree--;
    }
    // No free node left below _firstfree: rebuild, then store again. The arguments may live in
    // the old node array, so they are held across the rebuild.
    SDObjectPtr k(key), v(val);
    // The key already sits in mp with a null value, not yet counted. Rehash carries it over and
    // counts it, so the second NewSlot only sets the value.
    Rehash(true);
    NewSlot(k, v);
    return;
  }
}

bool SDTable::Set(const SDObject &key, const SDObject &val)
{
  if (sd_type(key) == OT_NULL)
    return false;
  _HashNode *n = _Get(key, HashObj(key) & _numofnodes_minus_one);
  if (!n)
    return false;
  n->val = val;
  return true;
}

void SDTable::Remove(const SDObject &key)
{
  if (sd_type(key) == OT_NULL)
    return;
  _HashNode *n = _Get(key, HashObj(key) & _numofnodes_minus_one);
  if (!n)
    return;
  // The next link stays, because later nodes of the chain are reached through this one.
  n->val.Null();
  n->key.Null();
  _usednodes--;
  Rehash(false);
}

SDInteger SDTable::Next(bool getweakrefs, const SDObject &refpos, SDObjectPtr &outkey, SDObjectPtr &outval)
{
  SDInteger idx = TranslateIndex(refpos);
  if (idx < 0)
    return -1;
  SDUnsignedInteger n = NodeCount();
  for (SDUnsignedInteger i = SDUnsignedInteger(idx); i < n; i++)
  {
    _HashNode &nd = _nodes[i];
    if (sd_type(nd.key) == OT_NULL)
      continue;
    outkey = nd.key;
    outval = getweakrefs ? (SDObject)nd.val : _realval(nd.val);
    // The position to resume from: an entry in node 2 returns 3.
    return SDInteger(i + 1);
  }
  return -1;
}

void SDTable::_ClearNodes()
{
  SDUnsignedInteger n = NodeCount();
  for (SDUnsignedInteger i = 0; i < n; i++)
  {
    _nodes[i].key.Null();
    _nodes[i].val.Null();
  }
}

void SDTable::Clear()
{
  _ClearNodes();
  _usednodes = 0;
  // Forced, because the emptied nodes keep their old links and a table of 4 nodes would otherwise
  // not be rebuilt.
  Rehash(true);
}

void SDTable::Finalize()
{
  _ClearNodes();
  SetDelegate(nullptr);
}

void SDTable::Mark(SDCollectable **chain)
{
  // The flag is set before the children are visited, so a table reached again through a cycle
  // stops here.
  if (_uiRef & MARK_FLAG)
    return;
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  if (_delegate)
    SDSharedState::MarkCollectable(_delegate, chain);
  SDUnsignedInteger n = NodeCount();
  for (SDUnsignedInteger i = 0; i < n; i++)
  {
    SDSharedState::MarkObject(_nodes[i].key, chain);
    SDSharedState::MarkObject(_nodes[i].val, chain);
  }
}
