// Configuration blocks as the script class "DataBlock".
//
// Views of sub-blocks hold the instance that owns their tree, and every use of a view first checks that its
// block is still part of that tree: a view of a removed or replaced block fails instead of touching freed memory.

#include <bindDravik/bindDravik.h>

#include <baseUtil/vestaString.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <math/color.h>
#include <math/point2.h>
#include <math/point3.h>
#include <math/point4.h>
#include <math/tmatrix.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <sdplus/sdplus.h>
#include <sdplus/sdplusCall.h>
#include <sdplus/sdvestaErr.h>
#include <sdstdlib/sdstdaux.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <new>
#include <type_traits>

using SdPlus::ClassType;

namespace
{
const char OWNER_FIELD[] = "__sdplus_owner";
const char BAD_TYPE[] = "GetInstance: Invalid argument type";
const char BAD_ARG[] = "Incorrect function argument";

// Searches depth first by comparing addresses and never reads through b, so b may point to a block
// that is already gone. root, however, must be alive. The cost grows with the size of the tree,
// and block_at pays it on each use of a view.
bool contains(const DataBlock *root, const DataBlock *b)
{
  if (root == b)
    return true;
  for (int i = 0; i < root->blockCount(); i++)
    if (contains(root->getBlock(i), b))
      return true;
  return false;
}

// Returns the native pointer only when the instance carries the type tag of T. A mismatch is an
// ordinary answer here, so the error is cleared and callers can try one type after another.
template <class T>
T *instance_of(HSDORADIVVM v, SDInteger idx)
{
  SDUserPointer p = nullptr;
  if (sd_gettype(v, idx) != OT_INSTANCE || SD_FAILED(sd_getinstanceup(v, idx, &p, ClassType<T>::type())))
  {
    sd_reseterror(v);
    return nullptr;
  }
  return (T *)p;
}

// The block of the instance at idx, or null when it is no block or a view whose block left its tree.
DataBlock *block_at(HSDORADIVVM v, SDInteger idx)
{
  DataBlock *b = instance_of<DataBlock>(v, idx);
  if (!b)
    return nullptr;
  SDInteger top = sd_gettop(v);
  sd_push(v, idx);
  sd_pushstring(v, OWNER_FIELD, -1);
  DataBlock *root = nullptr;
  // A raw read goes past the _get metamethod, which would otherwise look for a block or parameter
  // of this name. An owning instance has no instance in the slot and so skips the tree check.
  bool isView = SD_SUCCEEDED(sd_rawget(v, -2)) && sd_gettype(v, -1) == OT_INSTANCE;
  if (isView)
    root = instance_of<DataBlock>(v, -1);
  sd_reseterror(v);
  sd_settop(v, top);
  if (isView && (!root || !contains(root, b)))
    return nullptr;
  return b;
}

DataBlock *self(HSDORADIVVM v)
{
  // Index 1 is the script's "this". The exception leaves the member function at once, so callers
  // use the result without a null test.
  DataBlock *b = block_at(v, 1);
  if (!b)
    throw SdoradivError(BAD_TYPE);
  return b;
}

// The instance that owns the tree of the instance at idx (itself for an owning instance), pushed.
void push_owner(HSDORADIVVM v, SDInteger idx)
{
  SDInteger top = sd_gettop(v);
  sd_push(v, idx);
  sd_pushstring(v, OWNER_FIELD, -1);
  if (SD_SUCCEEDED(sd_rawget(v, -2)) && sd_gettype(v, -1) == OT_INSTANCE)
  {
    // Drops the instance pushed above and leaves only its owner. A view made from another view
    // therefore refers straight to the owning instance, and owner chains never get longer than one
    // step.
    sd_remove(v, -2);
    return;
  }
  sd_reseterror(v);
  sd_settop(v, top);
  sd_push(v, idx);
}

// A view of b, a block of the tree of the instance at ownerIdx.
SDInteger push_view(HSDORADIVVM v, DataBlock *b, SDInteger ownerIdx)
{
  if (!b)
  {
    sd_pushnull(v);
    return 1;
  }
  // No release hook is passed: the memory belongs to the owning instance, and a view that is
  // collected must not free it.
  if (!SdPlus::CreateNativeClassInstance(v, "DataBlock", b, nullptr))
    throw SdoradivError("Push(): could not create INSTANCE of DataBlock");
  SDInteger inst = sd_gettop(v);
  sd_pushstring(v, OWNER_FIELD, -1);
  // The stored reference keeps the owner, and with it the tree, alive as long as the view exists.
  // ownerIdx has to count from the stack's base, because the values pushed here would shift a
  // negative index.
  push_owner(v, ownerIdx);
  sd_rawset(v, inst);
  sd_settop(v, inst);
  return 1;
}

// Builds a script object of T by calling its class, found by type tag in the native classes table,
// and then overwrites the new instance's value. The class must have been registered under that
// tag; otherwise the stack is restored and what is thrown as the error.
template <class T>
SDInteger push_math(HSDORADIVVM v, const T &value, const char *what)
{
  SDInteger top = sd_gettop(v);
  SdoradivObject *classes = SdoradivVM::GetNativeClassesTable();
  bool ok = false;
  if (classes)
  {
    sd_pushobject(v, classes->GetObjectHandle());
    sd_pushinteger(v, SDInteger((intptr_t)ClassType<T>::type()));
    if (SD_SUCCEEDED(sd_rawget(v, -2)))
    {
      sd_pushroottable(v);
      if (SD_SUCCEEDED(sd_call(v, 1, SDTrue, SDFalse)))
      {
        if (T *p = instance_of<T>(v, -1))
        {
          *p = value;
          // The classes table and the class still lie under the new instance; removing both leaves
          // exactly one result.
          sd_remove(v, -2);
          sd_remove(v, -2);
          ok = true;
        }
      }
    }
  }
  if (!ok)
  {
    sd_settop(v, top);
    throw SdoradivError(what);
  }
  return 1;
}

SDInteger push_param(HSDORADIVVM v, const DataBlock *b, int i)
{
  // An index outside the parameter list becomes TYPE_NONE and ends in the default case, so the
  // script gets null instead of an error.
  int type = i >= 0 && i < b->paramCount() ? b->getParamType(i) : DataBlock::TYPE_NONE;
  switch (type)
  {
    case DataBlock::TYPE_STRING: sd_pushstring(v, b->getStr(i), -1); return 1;
    case DataBlock::TYPE_INT: sd_pushinteger(v, b->getInt(i)); return 1;
    case DataBlock::TYPE_REAL: sd_pushfloat(v, b->getReal(i)); return 1;
    case DataBlock::TYPE_POINT2: return push_math(v, b->getPoint2(i), "Push(): could not create INSTANCE copy of Point2");
    case DataBlock::TYPE_POINT3: return push_math(v, b->getPoint3(i), "Push(): could not create INSTANCE copy of Point3");
    case DataBlock::TYPE_IPOINT2:
    {
      // Integer vectors reach the script as their float counterparts, so IPoint2(3, 4) arrives as
      // Point2(3.0, 4.0).
      IPoint2 p = b->getIPoint2(i);
      return push_math(v, Point2(float(p.x), float(p.y)), "Push(): could not create INSTANCE copy of Point2");
    }
    case DataBlock::TYPE_IPOINT3:
    {
      IPoint3 p = b->getIPoint3(i);
      return push_math(v, Point3(float(p.x), float(p.y), float(p.z)), "Push(): could not create INSTANCE copy of Point3");
    }
    case DataBlock::TYPE_BOOL: sd_pushbool(v, b->getBool(i)); return 1;
    case DataBlock::TYPE_E3DCOLOR:
    {
      // Alpha sits in the top byte, then red, green and blue. 0x80FF0000 gives red 1, green 0,
      // blue 0 and alpha 128/255, about 0.5.
      uint32_t c = b->getE3dcolor(i).u;
      const float k = 1.0f / 255.0f;
      return push_math(v, Color4(float((c >> 16) & 0xFF) * k, float((c >> 8) & 0xFF) * k, float(c & 0xFF) * k, float(c >> 24) * k),
        "Push(): could not create INSTANCE copy of Color4");
    }
    case DataBlock::TYPE_MATRIX: return push_math(v, b->getTm(i), "Push(): could not create INSTANCE copy of TMatrix");
    case DataBlock::TYPE_INT64: sd_pushinteger(v, b->getInt64(i)); return 1;
    default: sd_pushnull(v); return 1;
  }
}

// Argument readers; false for a value of the wrong kind.
bool arg_str(HSDORADIVVM v, SDInteger i, const char *&s)
{
  return sd_gettop(v) >= i && sd_gettype(v, i) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, i, &s));
}
bool arg_num(HSDORADIVVM v, SDInteger i, float &f)
{
  return sd_gettop(v) >= i && (sd_gettype(v, i) & SDOBJECT_NUMERIC) && SD_SUCCEEDED(sd_getfloat(v, i, &f));
}
bool arg_int(HSDORADIVVM v, SDInteger i, int &n)
{
  SDInteger x = 0;
  if (sd_gettop(v) < i || !(sd_gettype(v, i) & SDOBJECT_NUMERIC) || SD_FAILED(sd_getinteger(v, i, &x)))
    return false;
  // Keeps the low 32 bits without a range check: 4294967298 becomes 2.
  n = int(int32_t(uint32_t(uint64_t(x))));
  return true;
}
bool arg_bool(HSDORADIVVM v, SDInteger i, bool &b)
{
  // Tests a type flag, not for a bool: numbers pass too and are judged by truth, so 0 reads as
  // false and 2 as true. Strings and instances are refused.
  if (sd_gettop(v) < i || !(sd_gettype(v, i) & SDOBJECT_CANBEFALSE))
    return false;
  SDBool x = SDFalse;
  sd_tobool(v, i, &x);
  b = x != 0;
  return true;
}
template <class T>
bool arg_math(HSDORADIVVM v, SDInteger i, T &out)
{
  // The output is written only on a match, so a caller can try several types and leave the
  // variables of the others alone.
  T *p = sd_gettop(v) >= i ? instance_of<T>(v, i) : nullptr;
  if (p)
    out = *p;
  return p != nullptr;
}

// Reports a broken expectation and stops in the debugger only if the assert handler asks for it.
// Execution can continue afterwards, so each caller still has to return an error or a fallback of
// its own.
void check_failed(int line, const char *cond, const char *msg = nullptr, const char *arg = "")
{
  if (vesta_assert_failed(true, __FILE__, line, "sdBindDataBlock", cond, msg, arg))
    VES_DEBUG_BREAK();
}

// Gathers the parser's messages while installed, one per line, marked F for serious and E for
// others. A single message is cut to fit the 1024-byte buffer, prefix and line end included.
struct BlkErrReporter : public DataBlock::IErrorReporterPipe
{
  String text{strmem};
  void reportError(const char *error_text, bool serious_err) override
  {
    char line[1024];
    snprintf(line, sizeof(line), "[%c] %s\n", serious_err ? 'F' : 'E', error_text ? error_text : "");
    text.append(line, int(strlen(line)));
  }
};

// Counterpart of new_block: the object was built by placement new in memory from memalloc, so it
// needs an explicit destructor call and then memfree_anywhere, not delete. Also serves as the
// release hook of owning instances.
SDInteger release_block(SDUserPointer p, SDInteger)
{
  if (DataBlock *b = (DataBlock *)p)
  {
    b->~DataBlock();
    memfree_anywhere(b);
  }
  return 0;
}

DataBlock *new_block() { return new (memalloc(sizeof(DataBlock))) DataBlock(tmpmem, unsigned(DataBlock::defaultHashBucketSizeExp)); }

SDInteger db_constructor(HSDORADIVVM v)
{
  // The count includes the instance being constructed, so 2 means one real argument.
  SDInteger n = sd_gettop(v);
  if (n > 2)
    return sd_throwerror(v, "Invalid params count in DataBlock ctor. Expected 0 or 1");
  DataBlock *b = new_block();
  if (n == 2)
  {
    // Copies the content, so the new instance owns a separate tree even when the argument is a
    // view. An unusable argument is only logged with the script's call stack, and construction
    // goes on with an empty block.
    if (DataBlock *from = block_at(v, 2))
      b->setFrom(from);
    else
    {
      char stack[1024] = {};
      sdvesta_printcallstack(v, stack, sizeof(stack), false);
      logerr("Invalid parameter in DataBlock constructor, ignoring; cqStack:\n%s", stack);
    }
  }
  // A script can call the constructor again on a live instance. The old block is freed only after
  // the copy above, because the argument may be this same instance.
  SDUserPointer old = nullptr;
  if (SD_SUCCEEDED(sd_getinstanceup(v, 1, &old, nullptr)) && old)
    release_block(old, 0);
  // Pointer and hook belong together: the hook is what frees the block when the instance is
  // collected.
  sd_setinstanceup(v, 1, b);
  sd_setreleasehook(v, 1, release_block);
  return 0;
}

SDInteger db_default_constructor(HSDORADIVVM v) { return db_constructor(v); }

SDInteger do_load(HSDORADIVVM v, bool tryForm)
{
  DataBlock *b = self(v);
  const char *name = nullptr;
  if (!arg_str(v, 2, name))
    return sd_throwerror(v, "Filename required");
  b->setRobustLoad(true);
  if (tryForm)
  {
    std::string n(name);
    // For "a" this looks for "a", "a.blk", "a.bin" and "a.blk.bin". If none exists the answer is
    // false, and the block keeps the content it had.
    if (!vd_file_exist(n.c_str()) && !vd_file_exist((n + ".blk").c_str()) && !vd_file_exist((n + ".bin").c_str()) &&
        !vd_file_exist((n + ".blk.bin").c_str()))
    {
      sd_pushbool(v, false);
      return 1;
    }
    if (sd_gettop(v) >= 3)
    {
      SDBool noThrow = SDFalse;
      // A third argument that is no bool leaves noThrow false, so the load continues on the path
      // that raises errors.
      if (SD_FAILED(sd_getbool(v, 3, &noThrow)))
        check_failed(__LINE__, "SD_SUCCEEDED(sd_getbool(v, 3, &no_throw_flag))");
      if (noThrow)
      {
        sd_pushbool(v, b->load(name));
        return 1;
      }
    }
  }
  BlkErrReporter rep;
  bool ok;
  {
    // The inner scope takes the reporter out again right after the load, before its text is used
    // and before rep is destroyed.
    DataBlock::InstallReporterRAII install(&rep);
    ok = b->load(name);
  }
  // The collected messages follow the file name after a colon and a line break; without messages
  // the error ends at the name.
  if (!ok)
    return sdstd_throwerrorf(v, "Failed to load '%s'%s%s", name, rep.text.length() ? ":\n" : "", rep.text.str());
  sd_pushbool(v, true);
  return 1;
}
SDInteger db_load(HSDORADIVVM v) { return do_load(v, false); }
SDInteger db_tryload(HSDORADIVVM v) { return do_load(v, true); }

SDInteger db_load_from_text(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  const char *text = nullptr;
  SDInteger len = 0;
  if (SD_FAILED(sd_getstring(v, 2, &text)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &text))");
    return sd_throwerror(v, BAD_ARG);
  }
  if (SD_FAILED(sd_getinteger(v, 3, &len)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getinteger(v, 3, &text_length))");
    return sd_throwerror(v, BAD_ARG);
  }
  // never read past the string, whatever length the script claims
  SDInteger real = sd_getsize(v, 2);
  // For a text of 10 characters, lengths of -1 and 50 both become 10, while 4 parses just the
  // first four.
  if (len < 0 || len > real)
    len = real;
  BlkErrReporter rep;
  bool ok;
  {
    DataBlock::InstallReporterRAII install(&rep);
    ok = b->loadText(text, int(len), nullptr);
  }
  // Any reported message raises an error, even if loadText returned true. A failure without a
  // message comes back as plain false.
  if (rep.text.length())
    return sdstd_throwerrorf(v, "Failed to load BLK\n%s", rep.text.str());
  sd_pushbool(v, ok);
  return 1;
}

// Members that take a name first.
#define NAME_ARG(n)          \
  const char *n = nullptr;   \
  if (!arg_str(v, 2, n))     \
    return sd_throwerror(v, BAD_ARG);

// The comma expression runs the call and then returns 0, meaning no result for the script. The
// same form below pushes a value and returns 1.
SDInteger db_clear_data(HSDORADIVVM v) { return self(v)->clearData(), 0; }
SDInteger db_reset(HSDORADIVVM v) { return self(v)->reset(), 0; }
SDInteger db_block_name(HSDORADIVVM v)
{
  const char *n = self(v)->getBlockName();
  sd_pushstring(v, n ? n : "", -1);
  return 1;
}
SDInteger db_block_count(HSDORADIVVM v) { return sd_pushinteger(v, self(v)->blockCount()), 1; }
SDInteger db_param_count(HSDORADIVVM v) { return sd_pushinteger(v, self(v)->paramCount()), 1; }
SDInteger db_get_block(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  int i = 0;
  if (!arg_int(v, 2, i))
    return sd_throwerror(v, BAD_ARG);
  // The trailing 1 is the stack index of "this", from which push_view finds the owner for the new
  // view.
  return push_view(v, b->getBlock(i), 1);
}
SDInteger db_get_block_by_name(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  return push_view(v, b->getBlockByName(b->getNameId(name), -1, true), 1);
}
SDInteger db_find_param(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  int id = b->getNameId(name);
  // A negative id means the name is unknown to the block's name table, so the parameter search is
  // skipped and -1 returned.
  return sd_pushinteger(v, id < 0 ? -1 : b->findParam(id)), 1;
}
SDInteger db_param_exists(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  int id = b->getNameId(name);
  return sd_pushbool(v, id >= 0 && b->findParam(id) >= 0), 1;
}
SDInteger db_add_block(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  return push_view(v, b->addBlock(name), 1);
}
SDInteger db_add_new_block(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  return push_view(v, b->addNewBlock(name), 1);
}
SDInteger db_param_name(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  int i = 0;
  if (!arg_int(v, 2, i))
    return sd_throwerror(v, BAD_ARG);
  // A bad index gives an empty name, not an error, so a script can't tell it from a parameter
  // without a name.
  const char *n = i >= 0 && i < b->paramCount() ? b->getParamName(i) : nullptr;
  sd_pushstring(v, n ? n : "", -1);
  return 1;
}
SDInteger db_get_param_value(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  int i = 0;
  if (!arg_int(v, 2, i))
    return sd_throwerror(v, BAD_ARG);
  return push_param(v, b, i);
}

SDInteger db_get_str(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  const char *def = nullptr;
  // The default is required: calling with the name alone raises an error. Of the typed getters by
  // name only getInt lets it be left out.
  if (!arg_str(v, 3, def))
    return sd_throwerror(v, BAD_ARG);
  sd_pushstring(v, b->getStr(name, def), -1);
  return 1;
}
SDInteger db_get_bool(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  bool def = false;
  if (!arg_bool(v, 3, def))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushbool(v, b->getBool(name, def)), 1;
}
SDInteger db_get_real(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  float def = 0;
  if (!arg_num(v, 3, def))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushfloat(v, b->getReal(name, def)), 1;
}
SDInteger db_get_int(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  SDInteger n = sd_gettop(v);
  // The count includes "this": 2 is the name alone, 3 is name and default.
  if (n != 2 && n != 3)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, "getInt", "sa.GetParamCount() == 2 || sa.GetParamCount() == 3",
          "Wrong number of arguments passed to DataBlock::getInt(string, int = 0)"))
      VES_DEBUG_BREAK();
    return sd_throwerror(v, BAD_ARG);
  }
  const char *name = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &name)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &key))");
    return sd_throwerror(v, BAD_ARG);
  }
  // Reads through the 64-bit getter because store_int may have saved the value in either width.
  if (n == 2)
    return sd_pushinteger(v, b->getInt64(name)), 1;
  SDInteger def = 0;
  if (SD_FAILED(sd_getinteger(v, 3, &def)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getinteger(v, 3, &def))");
    return sd_throwerror(v, BAD_ARG);
  }
  return sd_pushinteger(v, b->getInt64(name, def)), 1;
}
// Shared body of the vector and matrix getters. The member pointer chooses what is read, and
// callers spell out T so that the matching overload is taken. The default must be an instance of
// T, since it also sets the type of the result.
template <class T>
SDInteger db_get_math(HSDORADIVVM v, T (DataBlock::*get)(const char *, T) const, const char *what)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  T def;
  if (!arg_math(v, 3, def))
    return sd_throwerror(v, BAD_ARG);
  return push_math(v, (b->*get)(name, def), what);
}
SDInteger db_get_point3(HSDORADIVVM v)
{
  return db_get_math<Point3>(v, &DataBlock::getPoint3, "Push(): could not create INSTANCE copy of Point3");
}
SDInteger db_get_point2(HSDORADIVVM v)
{
  return db_get_math<Point2>(v, &DataBlock::getPoint2, "Push(): could not create INSTANCE copy of Point2");
}
SDInteger db_get_tm(HSDORADIVVM v)
{
  return db_get_math<TMatrix>(v, &DataBlock::getTm, "Push(): could not create INSTANCE copy of TMatrix");
}

// set/add of one value kind
template <bool ADD>
SDInteger db_str(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  const char *s = nullptr;
  if (!arg_str(v, 3, s))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushinteger(v, ADD ? b->addStr(name, s) : b->setStr(name, s)), 1;
}
template <bool ADD>
SDInteger db_bool(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  bool x = false;
  if (!arg_bool(v, 3, x))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushinteger(v, ADD ? b->addBool(name, x) : b->setBool(name, x)), 1;
}
template <bool ADD>
SDInteger db_real(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  float x = 0;
  if (!arg_num(v, 3, x))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushinteger(v, ADD ? b->addReal(name, x) : b->setReal(name, x)), 1;
}
// Uses the 32-bit type whenever the value survives the round trip: 2147483647 is stored as int,
// while 2147483648 turns negative in the cast, differs and is stored as int64. The same script
// call can thus create different parameter types.
int store_int(DataBlock *b, const char *name, SDInteger x, bool add)
{
  if (x == SDInteger(int32_t(x)))
    return add ? b->addInt(name, int(x)) : b->setInt(name, int(x));
  return add ? b->addInt64(name, x) : b->setInt64(name, x);
}
template <bool ADD>
SDInteger db_int(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  SDInteger x = 0;
  if (SD_FAILED(sd_getinteger(v, 3, &x)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getinteger(v, 3, &value))");
    return sd_throwerror(v, BAD_ARG);
  }
  return sd_pushinteger(v, store_int(b, name, x, ADD)), 1;
}
template <class T, bool ADD>
SDInteger db_math(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  T x;
  if (!arg_math(v, 3, x))
    return sd_throwerror(v, BAD_ARG);
  // The constexpr branches keep calls that don't fit T from being compiled. The last branch takes
  // every type not named before it, so a new T needs its own branch ahead of it.
  int r;
  if constexpr (std::is_same_v<T, Point3>)
    r = ADD ? b->addPoint3(name, x) : b->setPoint3(name, x);
  else if constexpr (std::is_same_v<T, Point2>)
    r = ADD ? b->addPoint2(name, x) : b->setPoint2(name, x);
  else
    r = ADD ? b->addTm(name, x) : b->setTm(name, x);
  return sd_pushinteger(v, r), 1;
}

// Fractions are cut toward zero: 2.9 becomes 2 and -1.7 becomes -1.
IPoint3 to_ipoint3(const Point3 &p) { return IPoint3(int(p.x), int(p.y), int(p.z)); }
SDInteger db_get_ipoint3(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  Point3 def;
  if (!arg_math(v, 3, def))
  {
    // Unlike the float getters, a wrong default is reported through the assert handler and the
    // script receives null, with no script error raised.
    check_failed(__LINE__, "def", "Invalid instance type passed as default value of '%s'", name);
    return 0;
  }
  IPoint3 r = b->getIPoint3(name, to_ipoint3(def));
  // The result goes back as floats, which hold whole numbers exactly only up to 16777216; 16777217
  // comes back as 16777216.
  return push_math(v, Point3(float(r.x), float(r.y), float(r.z)), "Push(): could not create INSTANCE copy of Point3");
}
template <bool ADD>
SDInteger db_ipoint3(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  Point3 x;
  if (!arg_math(v, 3, x))
  {
    check_failed(__LINE__, "def", "Invalid instance type passed as value of '%s'", name);
    return 0;
  }
  return sd_pushinteger(v, ADD ? b->addIPoint3(name, to_ipoint3(x)) : b->setIPoint3(name, to_ipoint3(x))), 1;
}

SDInteger db_set_from(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  DataBlock *from = block_at(v, 2);
  if (!from)
    throw SdoradivError(BAD_TYPE);
  // Compares blocks, not instances, so two different views of one block also count as the same and
  // nothing is copied.
  if (from != b)
    b->setFrom(from);
  return 0;
}
SDInteger db_set_params_from(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  DataBlock *from = block_at(v, 2);
  if (!from)
    throw SdoradivError(BAD_TYPE);
  if (from != b)
    b->setParamsFrom(from);
  return 0;
}
SDInteger db_change_block_name(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  b->changeBlockName(name);
  return 0;
}
SDInteger db_remove_param(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  return sd_pushbool(v, b->removeParam(name)), 1;
}
SDInteger db_remove_block(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  return sd_pushbool(v, b->removeBlock(name)), 1;
}
SDInteger db_remove_param_by_id(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  int i = 0;
  if (!arg_int(v, 2, i))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushbool(v, b->removeParam(i)), 1;
}
SDInteger db_remove_block_by_id(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  int i = 0;
  if (!arg_int(v, 2, i))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushbool(v, b->removeBlock(i)), 1;
}
SDInteger db_save_text(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  return sd_pushbool(v, b->saveToTextFile(name)), 1;
}
SDInteger db_save_binary(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  NAME_ARG(name);
  bool le = true;
  if (!arg_bool(v, 3, le))
    return sd_throwerror(v, BAD_ARG);
  return sd_pushbool(v, b->saveToBinaryFile(name, le)), 1;
}

SDInteger db_get(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  const char *key = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &key)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &key))");
    sd_pushnull(v);
    return sd_throwobject(v);
  }
  int id = b->getNameId(key);
  if (id >= 0)
  {
    // Blocks win over parameters: if both are called "a", d.a gives the block, and the parameter
    // has to be read with getStr or a similar getter.
    if (DataBlock *sub = b->getBlockByName(id))
      return push_view(v, sub, 1);
    int p = b->findParam(id);
    if (p >= 0)
      return push_param(v, b, p);
  }
  // Throwing null is how a _get metamethod tells the VM that the key doesn't exist; returning a
  // null value would look like a successful read.
  sd_pushnull(v);
  return sd_throwobject(v);
}

template <bool NEWSLOT>
SDInteger db_set(HSDORADIVVM v)
{
  // One body serves both operators: "=" arrives with NEWSLOT false and uses the set calls, "<-"
  // arrives with true and uses the add calls.
  DataBlock *b = self(v);
  const char *key = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &key)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &key))");
    return 0;
  }
  SDObjectType t = sd_gettype(v, 3);
  switch (t)
  {
    // Null removes instead of storing, and the operator decides what: d.x <- null removes blocks
    // named x, d.x = null removes a parameter.
    case OT_NULL:
      if (NEWSLOT)
        b->removeBlock(key);
      else
        b->removeParam(key);
      return 0;
    case OT_BOOL:
    {
      SDBool x = SDFalse;
      sd_getbool(v, 3, &x);
      NEWSLOT ? b->addBool(key, x != 0) : b->setBool(key, x != 0);
      return 0;
    }
    case OT_INTEGER:
    {
      SDInteger x = 0;
      sd_getinteger(v, 3, &x);
      store_int(b, key, x, NEWSLOT);
      return 0;
    }
    case OT_FLOAT:
    {
      SDFloat x = 0;
      sd_getfloat(v, 3, &x);
      NEWSLOT ? b->addReal(key, x) : b->setReal(key, x);
      return 0;
    }
    case OT_STRING:
    {
      const char *s = nullptr;
      sd_getstring(v, 3, &s);
      NEWSLOT ? b->addStr(key, s) : b->setStr(key, s);
      return 0;
    }
    case OT_INSTANCE:
    {
      // Blocks are tried before the math types. A view whose block has left its tree gives null
      // here, matches none of the types below either, and ends in the log message.
      if (DataBlock *from = block_at(v, 3))
      {
        // copy first: the source may be the very block the new slot replaces
        DataBlock copy(tmpmem);
        copy.setFrom(from);
        DataBlock *dst = NEWSLOT ? b->addNewBlock(key) : b->addBlock(key);
        if (dst)
          dst->setFrom(&copy);
        return 0;
      }
      Point3 p3;
      Point2 p2;
      TMatrix tm;
      if (arg_math(v, 3, p3))
        NEWSLOT ? b->addPoint3(key, p3) : b->setPoint3(key, p3);
      else if (arg_math(v, 3, p2))
        NEWSLOT ? b->addPoint2(key, p2) : b->setPoint2(key, p2);
      else if (arg_math(v, 3, tm))
        NEWSLOT ? b->addTm(key, tm) : b->setTm(key, tm);
      else
        logerr("Invalid instance type passed as value of '%s'", key);
      return 0;
    }
    // A value that can't be stored is logged and dropped; the script carries on as if the
    // assignment had worked.
    default: logerr("Invalid type %X passed as value of '%s'", unsigned(t), key); return 0;
  }
}

// Handles d % "name" by collecting the values of that name in an array, which is empty for an
// unknown name. Parameters come first and exclude blocks: with two parameters and one block named
// "a" the array holds the two parameter values.
SDInteger db_modulo(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  const char *key = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &key)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &key))");
    return sd_throwerror(v, BAD_ARG);
  }
  sd_newarray(v, 0);
  SDInteger arr = sd_gettop(v);
  int id = b->getNameId(key);
  if (id < 0)
    return 1;
  if (b->findParam(id) >= 0)
  {
    // Passing the last hit back in continues the search behind it; a negative result ends the
    // loop.
    for (int p = b->findParam(id); p >= 0; p = b->findParam(id, p))
    {
      // push_param leaves exactly one value, null included, and sd_arrayappend takes it off again,
      // so the array stays on top.
      push_param(v, b, p);
      sd_arrayappend(v, arr);
    }
    return 1;
  }
  for (int i = b->findBlock(id); i >= 0; i = b->findBlock(id, i))
  {
    push_view(v, b->getBlock(i), 1);
    sd_arrayappend(v, arr);
  }
  return 1;
}

// Drives foreach: null asks for the first name, a name asks for the one after it, and a null
// result ends the walk. Blocks come before parameters, so blocks a and b with parameter c give a,
// b, c and then null.
SDInteger db_nexti(HSDORADIVVM v)
{
  DataBlock *b = self(v);
  if (sd_gettype(v, 2) == OT_NULL)
  {
    // names of blocks and params must be distinct for a walk by name
    for (int i = 0; i < b->blockCount() + b->paramCount(); i++)
    {
      // Blocks and parameters share one numbering here: with 2 blocks, i = 2 is parameter 0. Each
      // name is compared with those before it, a quadratic cost paid once at the start of a walk.
      int id = i < b->blockCount() ? b->getBlock(i)->getBlockNameId() : b->getParamNameId(i - b->blockCount());
      for (int j = 0; j < i; j++)
      {
        int other = j < b->blockCount() ? b->getBlock(j)->getBlockNameId() : b->getParamNameId(j - b->blockCount());
        if (other == id)
        {
          check_failed(__LINE__, "0", "can't use foreach with datablock, it contains non-unique name '%s'", b->getName(id));
          // Returning null at the start makes the loop body run zero times. With a repeated name,
          // looking up the previous position by name would find the first holder again.
          sd_pushnull(v);
          return 1;
        }
      }
    }
    if (b->blockCount())
      sd_pushstring(v, b->getBlock(0)->getBlockName(), -1);
    else if (b->paramCount())
      sd_pushstring(v, b->getParamName(0), -1);
    else
      sd_pushnull(v);
    return 1;
  }
  const char *prev = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &prev)))
  {
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &key))");
    sd_pushnull(v);
    return 1;
  }
  int id = b->getNameId(prev);
  if (id < 0)
  {
    sd_pushnull(v);
    return 1;
  }
  // The position is found again from the name on each step, so no iterator state is kept between
  // calls.
  int bi = b->findBlock(id);
  if (bi >= 0)
  {
    for (int i = bi + 1; i < b->blockCount(); i++)
      if (b->getBlock(i)->getBlockNameId() != id)
        return sd_pushstring(v, b->getBlock(i)->getBlockName(), -1), 1;
    // After the last block the walk moves on to the first parameter.
    if (b->paramCount())
      return sd_pushstring(v, b->getParamName(0), -1), 1;
    sd_pushnull(v);
    return 1;
  }
  int pi = b->findParam(id);
  // If the previous name is neither a block nor a parameter any more, the loop starts at its end
  // and null is returned. Removing the current entry inside a foreach therefore ends the walk.
  for (int i = pi >= 0 ? pi + 1 : b->paramCount(); i < b->paramCount(); i++)
    if (b->getParamNameId(i) != id)
      return sd_pushstring(v, b->getParamName(i), -1), 1;
  sd_pushnull(v);
  return 1;
}

void set_root(const char *root) { DataBlock::setRootIncludeResolver(root); }
} // namespace

namespace binddravik
{
void register_data_block()
{
  // Needs the global VM to be set already; without one, nothing is registered.
  HSDORADIVVM v = SdoradivVM::_VM;
  if (!v)
    return;
  SDInteger top = sd_gettop(v);
  SdoradivObject cls;
  if (!SdPlus::CreateClass(v, cls, ClassType<DataBlock>::type(), "DataBlock"))
    return;
  SdoradivVM::CreateFunction(cls, db_default_constructor, "constructor");
  // Files the class under its type tag in the native classes table, the same kind of key push_math
  // uses to find the math classes.
  SdoradivVM::GetNativeClassesTable()->SetValue(SDInteger((intptr_t)ClassType<DataBlock>::type()), cls);
  sd_settop(v, top);
  const struct
  {
    const char *name;
    SDFUNCTION f;
  } members[] = {{"constructor", db_constructor}, {"clearData", db_clear_data}, {"reset", db_reset}, {"load", db_load},
    {"tryLoad", db_tryload}, {"getBlockName", db_block_name}, {"blockCount", db_block_count}, {"getBlock", db_get_block},
    {"getBlockByName", db_get_block_by_name}, {"findParam", db_find_param}, {"paramExists", db_param_exists},
    {"addBlock", db_add_block}, {"addNewBlock", db_add_new_block}, {"paramCount", db_param_count},
    {"getParamName", db_param_name}, {"getStr", db_get_str}, {"getBool", db_get_bool}, {"getInt", db_get_int},
    {"getReal", db_get_real}, {"getPoint3", db_get_point3}, {"getPoint2", db_get_point2}, {"getTm", db_get_tm},
    {"setStr", db_str<false>}, {"setBool", db_bool<false>}, {"setInt", db_int<false>}, {"setReal", db_real<false>},
    {"setPoint3", db_math<Point3, false>}, {"setPoint2", db_math<Point2, false>}, {"setTm", db_math<TMatrix, false>},
    {"addStr", db_str<true>}, {"addBool", db_bool<true>}, {"addInt", db_int<true>}, {"addReal", db_real<true>},
    {"addPoint3", db_math<Point3, true>}, {"addPoint2", db_math<Point2, true>}, {"addTm", db_math<TMatrix, true>},
    {"setFrom", db_set_from}, {"setParamsFrom", db_set_params_from}, {"changeBlockName", db_change_block_name},
    {"removeParam", db_remove_param}, {"removeParamById", db_remove_param_by_id}, {"removeBlock", db_remove_block},
    {"removeBlockById", db_remove_block_by_id}, {"saveToTextFile", db_save_text}, {"saveToBinaryFile", db_save_binary},
    {"getIPoint3", db_get_ipoint3}, {"setIPoint3", db_ipoint3<false>}, {"addIPoint3", db_ipoint3<true>},
    {"loadFromText", db_load_from_text}, {"getParamValue", db_get_param_value}, {"_set", db_set<false>}, {"_get", db_get},
    {"_modulo", db_modulo}, {"_newslot", db_set<true>}, {"_nexti", db_nexti}};
  // Only "load" has the VM check for a string argument. The "*" mask turns checking off for the
  // others, so those functions must test count and types themselves, as the arg_ readers do.
  for (const auto &m : members)
    SdoradivVM::CreateFunction(cls, m.f, m.name, strcmp(m.name, "load") == 0 ? "s" : "*");
  // The function is registered into whatever is on top of the stack, so the root table is pushed
  // first to make datablock_set_root global.
  sd_pushroottable(v);
  SdPlus::RegisterFunction(v, &set_root, "datablock_set_root");
  sd_settop(v, top);
}
} // namespace binddravik
