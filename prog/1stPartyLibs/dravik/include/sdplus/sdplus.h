#pragma once
// Native variables and objects seen by scripts as slots: the record of one bound variable, the _get and
// _set metamethods that read and write it, and the classes that wrap native objects.

#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>

#include <stdint.h>

namespace SdPlus
{
enum VarType : int32_t
{
  VAR_TYPE_INT = 0,
  VAR_TYPE_FLOAT = 1,
  VAR_TYPE_BOOL = 2,
  VAR_TYPE_CONST_STRING = 3,
  VAR_TYPE_STRING = 4,
  VAR_TYPE_USER_POINTER = 5,
  VAR_TYPE_INSTANCE = 6,
};

enum VarAccessType : int16_t
{
  VAR_ACCESS_READ_WRITE = 0,
  VAR_ACCESS_READ_ONLY = 1 << 0,
  VAR_ACCESS_CONSTANT = 1 << 1,
  VAR_ACCESS_STATIC = 1 << 2,
};

typedef void (*CopyVarFunc)(void *dst, const void *src);

// One bound variable, kept as user data under "_v" + its script name in the table or class it belongs to.
struct VarRef
{
  // A table variable's address; an instance variable's member offset unless constant or static (then an
  // address); with constant access the value itself.
  void *offsetOrAddrOrConst;
  void *instanceType; // the native class owning an instance variable; when set, instances must carry it
  void *varType;      // the type tag of an instance-valued variable's class
  CopyVarFunc copyFunc;
  const SDChar *typeName;
  int32_t type;
  int16_t size;
  int16_t access;
};
static_assert(sizeof(VarRef) == 48, "VarRef is a 48-byte user-data block");

// A text variable: a capacity byte (1 to 255) followed by that many characters and a terminating NUL.
struct ScriptStringVarBase
{
  unsigned char maxLength;
  SDChar s[1];
};
template <int N>
struct ScriptStringVar
{
  static_assert(N >= 1 && N <= 255, "capacity of one byte");
  unsigned char maxLength = N;
  SDChar s[N + 1] = {};
};

struct StackHandler
{
  StackHandler(HSDORADIVVM vm) : v(vm), top(sd_gettop(vm)) {}
  int GetParamCount() const { return int(top); }
  HSDORADIVVM v;
  SDInteger top;
};

// The hidden key of a variable: "_v" and at most the first 255 characters of the name.
constexpr int MAX_VAR_NAME = 255;
void makeVarKey(const SDChar *name, SDChar (&out)[2 + MAX_VAR_NAME + 1]);

// Finds or makes the record of name in a table or class handle; throws SdoradivError when it cannot.
VarRef *createVarRef(SdoradivObject &so, const SDChar *name);

SDInteger getVarFunc(HSDORADIVVM v);
SDInteger setVarFunc(HSDORADIVVM v);
SDInteger getInstanceVarFunc(HSDORADIVVM v);
SDInteger setInstanceVarFunc(HSDORADIVVM v);

SDInteger getVarInfo(StackHandler &sa, VarRef *&vr);
SDInteger getInstanceVarInfo(StackHandler &sa, VarRef *&vr, void *&data);
SDInteger getVar(StackHandler &sa, VarRef *vr, void *data);
SDInteger setVar(StackHandler &sa, VarRef *vr, void *data);

bool CreateClass(HSDORADIVVM v, SdoradivObject &newClass, SDUserPointer classType, const SDChar *name,
  const SDChar *baseName = nullptr);
bool CreateNativeClassInstance(HSDORADIVVM v, const SDChar *className, SDUserPointer ud, SDRELEASEHOOK hook);

// The identity of a bound native type: the address of uniqueId is its classes' type tag.
template <class T>
struct ClassType
{
  static inline char uniqueId = 0;
  static SDUserPointer type() { return (SDUserPointer)&uniqueId; }
  static void copy(void *dst, const void *src) { *(T *)dst = *(const T *)src; }
};

// The native pointer of the instance at idx, or null when it is no instance, or when a tag is given and
// neither its class nor a base carries it.
SDUserPointer sdplus_rawgetinstanceup(HSDORADIVVM v, SDInteger idx, SDUserPointer typeTag = nullptr);
} // namespace SdPlus
