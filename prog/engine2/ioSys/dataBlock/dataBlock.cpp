// DataBlock tree: construction, flags, process-wide settings and hooks, the record array and
// compaction.

#include "blkPriv.h"
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <memory/vestaMem.h>
#include <new>

// The pipe of the current thread, or null for the default reporting. blkpriv::report reads it
// before formatting, so a robust block without a pipe skips the cost of building the text.
thread_local DataBlock::IErrorReporterPipe *tls_reporter = nullptr;

int DataBlock::defaultHashBucketSizeExp = 2;
bool DataBlock::fatalOnMissingVar = true;
bool DataBlock::fatalOnBadVarType = true;
bool DataBlock::fatalOnLoadFailed = true;
bool DataBlock::fatalOnMissingFile = true;
bool DataBlock::allowMultiLineStr = true;
bool DataBlock::parseCommentsAsParams = false;
bool DataBlock::parseIncludesAsParams = false;
bool DataBlock::logMissingParameters = false;
bool DataBlock::allowVarTypeChange = false;
bool DataBlock::singleBlockChecking = false;
bool DataBlock::strongTypeChecking = false;
bool DataBlock::allowSimpleString = false;
DataBlock::UnpackHandler DataBlock::unpackHandler = nullptr;
// The hooks are plain pointers that nothing here deletes, so an installed object must outlive its
// use.
DataBlock::IFileNotify *DataBlock::fnotify = nullptr;
DataBlock::IIncludeFileResolver *DataBlock::fresolve = nullptr;

// Built early so that other start-up objects may already read it.
__attribute__((init_priority(150))) DataBlock DataBlock::emptyBlock(DataBlock::EmptyBlockTag{});

// An installed pipe takes over completely: fatal is only passed on to it, and the program
// continues unless the pipe itself ends it.
void blkpriv::deliver_error(const char *text, bool fatal, const char *file, int line)
{
  if (!text)
    text = "";
  if (DataBlock::IErrorReporterPipe *pipe = tls_reporter)
  {
    pipe->reportError(text, fatal);
    return;
  }
  // The text travels as an argument to "%s", so a percent sign inside a name or value is not read
  // as a format.
  VestaSafeArg arg(text);
  if (fatal)
    _core_fatal_fmt(file, line, true, "%s", &arg, 1);
  else
  {
    __log_set_ctx(file, line, LOGLEVEL_ERR, true);
    logmessage_fmt(LOGLEVEL_ERR, "%s", &arg, 1);
  }
}

static inline IMemAlloc *root_mem(IMemAlloc *a) { return a ? a : inimem; }

DataBlock::DataBlock(IMemAlloc *allocator, unsigned hash_bucket_exp) :
  blocks(root_mem(allocator)), params(nullptr), complexParams(root_mem(allocator))
{
  // A null allocator means the ini heap; the root still gets its first pool page so that it can be
  // written like any other.
  IMemAlloc *mem = root_mem(allocator);
  valid = 1, isRoot = 1, subBlock = 0, sharedNameMap = 0, robustLoad = 0, binaryOnly = 0;
  // The mask keeps the exponent within 0 to 7; 9, for example, becomes 1.
  allocStep = 16, hashBucketSizeExp = hash_bucket_exp & 7u, flagsReserved = 0;
  nameMap = new (mem->alloc(sizeof(DataBlockNM))) DataBlockNM(mem, hashBucketSizeExp, true);
  nameMap->addRef();
  // params.nm must follow nameMap wherever that changes, because ParamsTab takes its heap from it.
  params.nm = nameMap;
}

// Passes false where other roots pass true. The copy constructor recognises such a map by its null
// strPool and gives the copy a writable map instead of sharing this one.
DataBlock::DataBlock(EmptyBlockTag) : blocks(inimem), params(nullptr), complexParams(inimem)
{
  valid = 1, isRoot = 1, subBlock = 0, sharedNameMap = 0, robustLoad = 0, binaryOnly = 0;
  allocStep = 16, hashBucketSizeExp = 0, flagsReserved = 0;
  nameMap = new (inimem->alloc(sizeof(DataBlockNM))) DataBlockNM(inimem, 0, false);
  nameMap->addRef();
  params.nm = nameMap;
}

// Builds a child that shares the parent's map, holding its own reference, and copies its flags and
// allocation settings. It does not enter itself in the parent's list; addBlock(DataBlock *) does
// that.
DataBlock::DataBlock(const DataBlock *parent) :
  blocks(parent ? parent->getAllocator() : inimem), params(nullptr), complexParams(parent ? parent->getAllocator() : inimem)
{
  if (!parent)
  {
    // Without a parent there is no tree to join: behave as an empty root on the ini heap.
    VES_ASSERT(parent);
    valid = 1, isRoot = 1, subBlock = 0, sharedNameMap = 0, robustLoad = 0, binaryOnly = 0;
    allocStep = 16, hashBucketSizeExp = unsigned(defaultHashBucketSizeExp) & 7u, flagsReserved = 0;
    nameMap = new (inimem->alloc(sizeof(DataBlockNM))) DataBlockNM(inimem, hashBucketSizeExp, true);
    nameMap->addRef();
    params.nm = nameMap;
    return;
  }
  valid = parent->valid, isRoot = 0, subBlock = 1, sharedNameMap = parent->sharedNameMap;
  robustLoad = parent->robustLoad, binaryOnly = parent->binaryOnly;
  allocStep = parent->allocStep, hashBucketSizeExp = parent->hashBucketSizeExp, flagsReserved = 0;
  nameMap = parent->nameMap;
  if (nameMap)
    nameMap->addRef();
  params.nm = nameMap;
}

DataBlock::~DataBlock()
{
  nameId = -1;
  // Data goes before the map: with nm already null, ParamsTab::allocator would answer inimem,
  // which need not be the heap that holds the records.
  clearData();
  DataBlockPriv::releaseNameMap(*this);
}

// Detaches the block first and destroys the map only when releaseRef reports the last reference
// gone. The map was built by placement new, so the destructor call and the free are separate
// steps.
void DataBlockPriv::releaseNameMap(DataBlock &b)
{
  DataBlockNM *nm = b.nameMap;
  b.nameMap = nullptr;
  b.params.nm = nullptr;
  if (nm && nm->releaseRef())
  {
    IMemAlloc *mem = b.getAllocator();
    nm->~DataBlockNM();
    mem->free(nm);
  }
}

// The heap is passed in because a block can no longer be asked for it once its destructor has run.
void DataBlockPriv::destroyBlock(DataBlock *blk, IMemAlloc *mem)
{
  if (!blk)
    return;
  blk->~DataBlock();
  mem->free(blk);
}

// Appends the pointer and returns its index, or -1 for null. It neither copies the block nor
// checks for one already listed.
int DataBlock::addBlock(DataBlock *blk)
{
  if (!blk)
    return -1;
  if (blocks.used >= blocks.total)
  {
    int64_t cnt = blocks.used, cap = blocks.total, step = allocStep;
    int64_t ncap;
    // Rounds up to the next multiple of the step: with step 16, 16 blocks grow to 32, and a list
    // compacted to 5 grows to 16.
    if (step)
      ncap = step * ((cnt + step) / step);
    else
    {
      // Without a step the capacity runs 8, 12, 18. The minimum below matters for a list compacted
      // to one entry, where 1 + 1/2 is still 1.
      ncap = cap ? cap + cap / 2 : 8;
      if (ncap < cnt + 1)
        ncap = cnt + 1;
    }
    blocks.dptr = (DataBlock **)blocks.mem->realloc(blocks.dptr, size_t(ncap) * sizeof(DataBlock *));
    blocks.total = ncap;
  }
  blocks.dptr[blocks.used] = blk;
  return int(blocks.used++);
}

// Hands null and empty names on to addNameId, unlike changeBlockName, which refuses them.
void DataBlock::setBlockName(const char *name)
{
  VES_ASSERT_RETURN(nameMap);
  VES_ASSERT_RETURN(this != &emptyBlock);
  nameId = addNameId(nameMap, name);
}

// Without a stored file name the answer depends on the name map, not on the params: "empty" means
// that no name has been entered. hide_mem_names replaces a stored name that starts with "BLK" and
// LF by "unknown".
const char *DataBlock::resolveFilename(bool hide_mem_names) const
{
  const char *fn = nameMap ? nameMap->filename : nullptr;
  if (fn && *fn)
  {
    if (hide_mem_names && strncmp(fn, "BLK\n", 4) == 0)
      return "unknown";
    return fn;
  }
  int num = nameMap ? nameMap->nameCount() : 0;
  VES_ASSERT(num >= 0);
  return num <= 0 ? "empty" : "unknown";
}

const char *DataBlock::resolveType(int type)
{
  // Indexed by type id, so the order must match the TYPE_ constants.
  static const char *const names[DataBlock::TYPE_COUNT] = {"TYPE_NONE", "TYPE_STRING", "TYPE_INT", "TYPE_REAL",
    "TYPE_POINT2", "TYPE_POINT3", "TYPE_POINT4", "TYPE_IPOINT2", "TYPE_IPOINT3", "TYPE_BOOL", "TYPE_E3DCOLOR",
    "TYPE_MATRIX", "TYPE_INT64"};
  return (type >= 0 && type < DataBlock::TYPE_COUNT) ? names[type] : "unknown";
}

template <class T>
static void shrink_tab(DataBlockTab<T> &t)
{
  if (t.used == t.total)
    return;
  // An empty table is freed outright, so realloc is never asked for zero bytes.
  if (t.used == 0)
  {
    t.mem->free(t.dptr);
    t.dptr = nullptr;
  }
  else
    t.dptr = (T *)t.mem->realloc(t.dptr, size_t(t.used) * sizeof(T));
  t.total = t.used;
}

// Trims this block and everything below it to the size in use. The arrays may move, so pointers to
// records or into runs do not survive the call.
void DataBlock::compact()
{
  // Children share the root's map, so only a root that does not borrow its map compacts it.
  if (isRoot && !sharedNameMap && nameMap)
    nameMap->compact();
  params.shrink();
  shrink_tab(complexParams);
  shrink_tab(blocks);
  for (int i = 0; i < blocks.count(); i++)
    if (blocks[i])
      blocks[i]->compact();
}

// Process-wide hooks.

void DataBlock::setFileNotify(IFileNotify *n) { fnotify = n; }
void DataBlock::setIncludeResolver(IIncludeFileResolver *r) { fresolve = r; }

// Changes the one process-wide resolver and installs it in place of any other; a null or empty
// root means the current directory.
void DataBlock::setRootIncludeResolver(const char *root)
{
  gen_root_inc_resv.setRoot(root && *root ? root : ".");
  fresolve = &gen_root_inc_resv;
}

DataBlock::InstallReporterRAII::InstallReporterRAII(IErrorReporterPipe *rep) : prev(tls_reporter)
{
  // A null reporter leaves the current one active. The destructor restores prev either way, so
  // scopes must end in reverse order on the thread that opened them.
  if (rep)
    tls_reporter = rep;
}

DataBlock::InstallReporterRAII::~InstallReporterRAII() { tls_reporter = prev; }

// DataBlock::ParamsTab

IMemAlloc *DataBlock::ParamsTab::allocator() const { return nm ? nm->getPoolOwnerMem() : inimem; }

// Each new record starts from here, since a slot past num may still hold what erase left behind.
static inline void reset_record(DataBlock::Param &p)
{
  p.nameIdAndType = 0xFFFFFFF0u;
  p.value.u = 0;
}

// Returns the index of a blank record, or -1 if there is no room for it. It first tries to widen
// the array in place, which keeps record addresses; otherwise the array may move.
int DataBlock::ParamsTab::appendOne(int step)
{
  IMemAlloc *mem = allocator();
  if (num >= total)
  {
    int want = total + step;
    if (want < num + 1)
      want = num + 1;
    if (dptr && mem->expand(dptr, size_t(want) * sizeof(Param)))
      total = want;
    else
    {
      int64_t cap = total, cnt = num, at = 0;
      dptr = (Param *)ves_tab_insert2(dptr, cap, cnt, mem, num, 1, sizeof(Param), nullptr, step, at);
      total = int32_t(cap);
      num = int32_t(cnt) - 1; // the record is counted below
    }
  }
  int idx = num++;
  if (total < num)
  {
    VES_ASSERT(total >= num);
    num--;
    return -1;
  }
  reset_record(dptr[idx]);
  return idx;
}

// Clamps the position instead of failing: with 4 records, -3 inserts at 0 and 9 at 4. The index
// returned is the place really used.
int DataBlock::ParamsTab::insertOneAt(int at, int step)
{
  if (at < 0)
    at = 0;
  if (at > num)
    at = num;
  int64_t cap = total, cnt = num, out = at;
  dptr = (Param *)ves_tab_insert2(dptr, cap, cnt, allocator(), at, 1, sizeof(Param), nullptr, step, out);
  total = int32_t(cap);
  num = int32_t(cnt);
  VES_ASSERT(total >= num);
  reset_record(dptr[out]);
  return int(out);
}

void DataBlock::ParamsTab::erase(int at, int n)
{
  if (at < 0 || n <= 0 || at >= num)
    return;
  // Compared as a difference so that a huge n cannot overflow at + n. With 5 records, erase(3, 10)
  // removes two.
  if (n > num - at)
    n = num - at;
  for (int i = at; i < at + n; i++)
  {
    dptr[i].setType(TYPE_NONE);
    dptr[i].value.u = 0;
  }
  memmove((void *)(dptr + at), (const void *)(dptr + at + n), size_t(num - at - n) * sizeof(Param));
  // Capacity stays as it was, and complexParams is not touched here.
  num -= n;
}

void DataBlock::ParamsTab::clear()
{
  if (dptr)
    allocator()->free(dptr);
  dptr = nullptr;
  num = total = 0;
}

// n counts records to be added, not the total: 10 records in room for 12 with n = 4 grow to
// exactly 14. Unlike appendOne, it adds no spare step.
void DataBlock::ParamsTab::areserve(int n)
{
  if (n > 0 && num + n > total)
  {
    dptr = (Param *)allocator()->realloc(dptr, size_t(num + n) * sizeof(Param));
    total = num + n;
  }
}

void DataBlock::ParamsTab::shrink()
{
  if (num == total)
    return;
  // Goes through clear so that the array is freed and the pointer nulled.
  if (num == 0)
  {
    clear();
    return;
  }
  dptr = (Param *)allocator()->realloc(dptr, size_t(num) * sizeof(Param));
  total = num;
}

// GenericRootIncludeFileResolver

__attribute__((init_priority(150))) GenericRootIncludeFileResolver gen_root_inc_resv;

GenericRootIncludeFileResolver::GenericRootIncludeFileResolver() : rootPtr(new String(strmem)) {}

GenericRootIncludeFileResolver::~GenericRootIncludeFileResolver()
{
  delete rootPtr;
  rootPtr = nullptr;
}

void GenericRootIncludeFileResolver::setRoot(const char *root) { rootPtr->setStr(root); }

const char *GenericRootIncludeFileResolver::getRoot() const { return rootPtr->str(); }

// Handles only names that start with '#': with root "data", "#ui/a.blk" becomes "data/ui/a.blk".
// Other names stay unchanged and give false.
bool GenericRootIncludeFileResolver::resolveIncludeFile(String &inout_fname)
{
  const char *fn = inout_fname.str();
  if (!fn[0] || fn[0] != '#')
    return false;
  // Built in a separate string because fn points into inout_fname, which is about to be
  // overwritten.
  String resolved(0, "%s/%s", rootPtr->str(), fn + 1);
  inout_fname.setStr(resolved.str());
  return true;
}
