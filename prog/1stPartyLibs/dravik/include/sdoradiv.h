/*
 * Declares the tagged value record and the C-style interface through which native code drives a
 * script machine. A value is an SDObject: a type word whose bits can be tested in groups, beside
 * an 8-byte payload that the type says how to read. Native code works mostly through a machine's
 * stack: it pushes operands, calls a function with the index of the container, and finds results
 * at the top. A record copied off the stack holds no reference of its own, so whoever keeps one
 * pairs sd_addref with sd_release. Calls that can fail return an SDRESULT.
 */
#pragma once
// Scalar types and the plain value record of the Dravik script machine.

#include <stddef.h>
#include <stdint.h>

typedef int64_t SDInteger;
typedef uint64_t SDUnsignedInteger;
typedef uint64_t SDHash;
// Floats are 32 bits wide while integers have 64, so an integer beyond 2^24 may lose its low
// digits when turned into a float.
typedef float SDFloat;
typedef char SDChar;
typedef void *SDUserPointer;
// The sign carries the outcome: a negative result is a failure, and zero or more is success. Test
// it with the macros below, not as a truth value, because SD_OK is 0 and SD_ERROR is nonzero.
typedef int64_t SDRESULT;
// This is a full 64-bit integer, not a C++ bool. An output parameter of type SDBool * needs an
// SDBool variable behind it, which the caller then compares with 0.
typedef uint64_t SDBool;

#define SD_OK    (0)
#define SD_ERROR (-1)
#define SD_FAILED(res)    ((res) < 0)
#define SD_SUCCEEDED(res) ((res) >= 0)

#define SDTrue  (1)
#define SDFalse (0)

// Low 24 bits: one bit per type; high byte: property bits.
#define SDOBJECT_REF_COUNTED 0x08000000
// Lets one AND accept integers and floats together, as the native-call argument checks do.
#define SDOBJECT_NUMERIC     0x04000000
#define SDOBJECT_DELEGABLE   0x02000000
// Carried by null, integer, float and bool. Strings and containers lack it, so a native bool
// parameter refuses them instead of taking them as true.
#define SDOBJECT_CANBEFALSE  0x01000000

// Strips the property byte and leaves the type's own bit: OT_INTEGER is 0x05000002, and masking it
// gives _RT_INTEGER, 0x00000002.
#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) ((type) & _RT_MASK)

// Each type owns a separate bit, so a set of types fits in one mask: table or array is 0x20 | 0x40
// = 0x60. Bits 0 to 17 are taken; a new type must stay below bit 24, where the property bits
// begin.
#define _RT_NULL          0x00000001
#define _RT_INTEGER       0x00000002
#define _RT_FLOAT         0x00000004
#define _RT_BOOL          0x00000008
#define _RT_STRING        0x00000010
#define _RT_TABLE         0x00000020
#define _RT_ARRAY         0x00000040
#define _RT_USERDATA      0x00000080
#define _RT_CLOSURE       0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR     0x00000400
#define _RT_USERPOINTER   0x00000800
#define _RT_THREAD        0x00001000
#define _RT_FUNCPROTO     0x00002000
#define _RT_CLASS         0x00004000
#define _RT_INSTANCE      0x00008000
#define _RT_WEAKREF       0x00010000
#define _RT_OUTER         0x00020000

// Bit 0 of a reference's flags byte: the holder may not modify the object through it.
#define SDOBJ_FLAG_IMMUTABLE 0x01

// The underlying type is fixed at 32 bits because bits up to 27 are used and the value is stored
// as it stands in each record. The properties are part of the value: OT_TABLE is 0x0A000020, so
// compare with the OT_ names and never with a bare _RT_ bit.
typedef enum tagSDObjectType : uint32_t
{
  // Null is 0x01000001, not 0. A record that was merely zeroed therefore has no valid type until
  // this one is written into it.
  OT_NULL = (_RT_NULL | SDOBJECT_CANBEFALSE),
  OT_INTEGER = (_RT_INTEGER | SDOBJECT_NUMERIC | SDOBJECT_CANBEFALSE),
  OT_FLOAT = (_RT_FLOAT | SDOBJECT_NUMERIC | SDOBJECT_CANBEFALSE),
  OT_BOOL = (_RT_BOOL | SDOBJECT_CANBEFALSE),
  OT_STRING = (_RT_STRING | SDOBJECT_REF_COUNTED),
  OT_TABLE = (_RT_TABLE | SDOBJECT_REF_COUNTED | SDOBJECT_DELEGABLE),
  OT_ARRAY = (_RT_ARRAY | SDOBJECT_REF_COUNTED),
  OT_USERDATA = (_RT_USERDATA | SDOBJECT_REF_COUNTED | SDOBJECT_DELEGABLE),
  OT_CLOSURE = (_RT_CLOSURE | SDOBJECT_REF_COUNTED),
  OT_NATIVECLOSURE = (_RT_NATIVECLOSURE | SDOBJECT_REF_COUNTED),
  OT_GENERATOR = (_RT_GENERATOR | SDOBJECT_REF_COUNTED),
  // No property bit is set: the address is neither counted nor numeric, and the machine keeps
  // nothing alive through it. What it points to must be kept valid by native code.
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = (_RT_THREAD | SDOBJECT_REF_COUNTED),
  OT_FUNCPROTO = (_RT_FUNCPROTO | SDOBJECT_REF_COUNTED),
  OT_CLASS = (_RT_CLASS | SDOBJECT_REF_COUNTED),
  OT_INSTANCE = (_RT_INSTANCE | SDOBJECT_REF_COUNTED | SDOBJECT_DELEGABLE),
  OT_WEAKREF = (_RT_WEAKREF | SDOBJECT_REF_COUNTED),
  OT_OUTER = (_RT_OUTER | SDOBJECT_REF_COUNTED),
} SDObjectType;

// Yields 0x08000000 or 0, not 1 or 0. Use it as a condition; storing it in a byte would lose the
// bit.
#define ISREFCOUNTED(t) ((t) & SDOBJECT_REF_COUNTED)

struct SDRefCounted;
struct SDString;
struct SDTable;
struct SDArray;
struct SDUserData;
struct SDClosure;
struct SDNativeClosure;
struct SDGenerator;
struct SDFunctionProto;
struct SDClass;
struct SDInstance;
struct SDWeakRef;
struct SDOuter;
struct SDVM;
struct SDDelegable;
struct SDCollectable;

// All members share the same 8 bytes and carry no mark of their own, so the record's _type must be
// checked before one is read. Reading pTable from an integer record would treat the number as an
// address.
typedef union tagSDObjectValue
{
  SDInteger nInteger;
  SDFloat fFloat; // low 32 bits; the record's constructors zero the high half first
  // The whole payload as bits, for tests that ignore the type. It depends on the unused high half
  // of a float being zero; leftover bits there would make equal floats look different.
  SDUnsignedInteger raw;
  SDRefCounted *pRefCounted;
  SDString *pString;
  SDTable *pTable;
  SDArray *pArray;
  SDUserData *pUserData;
  SDClosure *pClosure;
  SDNativeClosure *pNativeClosure;
  SDGenerator *pGenerator;
  SDFunctionProto *pFunctionProto;
  SDClass *pClass;
  SDInstance *pInstance;
  SDWeakRef *pWeakRef;
  SDOuter *pOuter;
  SDVM *pThread;
  SDDelegable *pDelegable;
  SDUserPointer pUserPointer;
} SDObjectValue;

// A plain record: copying or dropping one leaves the reference count alone. A holder that outlives
// the stack slot it copied from must take a reference, or the pointer inside can dangle.
typedef struct tagSDObject
{
  SDObjectType _type;
  // Belongs to this reference and not to the object, so two records can name the same table while
  // only one of them may modify it. Copy the flags together with the value to keep that
  // restriction.
  uint8_t _flags;
  SDObjectValue _unVal;
} SDObject;

typedef SDVM *HSDORADIVVM;

// The return value is the number of results left on the stack: the native-call layer returns 1
// after pushing a result and 0 for a void function. To fail, a function returns what sd_throwerror
// gave it.
typedef SDInteger (*SDFUNCTION)(HSDORADIVVM);
typedef SDInteger (*SDRELEASEHOOK)(SDUserPointer, SDInteger size);
typedef void (*SDCOMPILERERROR)(HSDORADIVVM, const SDChar *desc, const SDChar *source, SDInteger line, SDInteger column,
  const SDChar *extra_info);
typedef void (*SDPRINTFUNCTION)(HSDORADIVVM, const SDChar *fmt, ...);

// Stream callbacks of compiled closures: (user pointer, data, size) -> bytes moved.
typedef SDInteger (*SDWRITEFUNC)(SDUserPointer, SDUserPointer, SDInteger);
typedef SDInteger (*SDREADFUNC)(SDUserPointer, SDUserPointer, SDInteger);
// Source feed of the compiler: the next character, 0 at the end.
typedef SDInteger (*SDLEXREADFUNC)(SDUserPointer);

// One row of a native function table; a row with a null name ends the table.
typedef struct tagSDRegFunction
{
  const SDChar *name;
  SDFUNCTION f;
  SDInteger nparamscheck;
  const SDChar *typemask;
} SDRegFunction;

// Fills the VM's root table with the base library.
void sd_base_register(HSDORADIVVM v);

// Embedding interface. Stack indices: i >= 1 from the frame base, i < 0 from the top. Every index and push is
// checked: a bad one is reported through the assertion hook and reads as null instead of touching memory.

struct SDAllocContextT;

// Names a class member by position instead of by key. sd_getmemberhandle fills it in, and
// sd_getbyhandle and sd_setbyhandle take it; _static is part of the address, so keep both fields
// together.
typedef struct tagSDMemberHandle
{
  SDBool _static;
  SDInteger _index;
} SDMemberHandle;

#define SD_VMSTATE_IDLE      0
#define SD_VMSTATE_RUNNING   1
#define SD_VMSTATE_SUSPENDED 2

// lifetime, hooks, switches
HSDORADIVVM sd_open(SDInteger initialstacksize);
HSDORADIVVM sd_newthread(HSDORADIVVM friendvm, SDInteger initialstacksize);
void sd_close(HSDORADIVVM v);
SDInteger sd_getvmstate(HSDORADIVVM v);
void sd_setforeignptr(HSDORADIVVM v, SDUserPointer p);
SDUserPointer sd_getforeignptr(HSDORADIVVM v);
void sd_setsharedforeignptr(HSDORADIVVM v, SDUserPointer p);
SDUserPointer sd_getsharedforeignptr(HSDORADIVVM v);
void sd_setvmreleasehook(HSDORADIVVM v, SDRELEASEHOOK hook);
SDRELEASEHOOK sd_getvmreleasehook(HSDORADIVVM v);
void sd_setsharedreleasehook(HSDORADIVVM v, SDRELEASEHOOK hook);
SDRELEASEHOOK sd_getsharedreleasehook(HSDORADIVVM v);
void sd_seterrorhandler(HSDORADIVVM v);
SDObject sd_geterrorhandler(HSDORADIVVM v);
void sd_setdebughook(HSDORADIVVM v);
void sd_setnativedebughook(HSDORADIVVM v, void (*hook)(HSDORADIVVM, SDInteger, const SDChar *, SDInteger, const SDChar *));
void sd_setprintfunc(HSDORADIVVM v, SDPRINTFUNCTION printfunc, SDPRINTFUNCTION errfunc);
SDPRINTFUNCTION sd_getprintfunc(HSDORADIVVM v);
SDPRINTFUNCTION sd_geterrorfunc(HSDORADIVVM v);
void sd_setcompilererrorhandler(HSDORADIVVM v, SDCOMPILERERROR f);
SDCOMPILERERROR sd_getcompilererrorhandler(HSDORADIVVM v);
void sd_enabledebuginfo(HSDORADIVVM v, SDBool enable);
void sd_lineinfo_in_expressions(HSDORADIVVM v, SDBool enable);
void sd_notifyallexceptions(HSDORADIVVM v, SDBool enable);
void sd_enablevartrace(HSDORADIVVM v, SDBool enable);
SDBool sd_isvatracesupported();
SDRESULT sd_tracevar(HSDORADIVVM v, const SDObject *container, const SDObject *key, SDChar *buf, int bufsize);
struct SDAllocContextT *sd_getallocctx(HSDORADIVVM v);
void *sd_malloc(struct SDAllocContextT *ctx, SDUnsignedInteger size);
void *sd_realloc(struct SDAllocContextT *ctx, void *p, SDUnsignedInteger oldsize, SDUnsignedInteger newsize);
// The caller must remember the size of each block, since both freeing and reallocating ask for it,
// and must pass the context that the block came from.
void sd_free(struct SDAllocContextT *ctx, void *p, SDUnsignedInteger size);
SDChar *sd_getscratchpad(HSDORADIVVM v, SDInteger minsize);

// stack and values
SDRESULT sd_aux_invalidtype(HSDORADIVVM v, SDObjectType type);
// The top is also the index of the last value: with a top of 3, indices 3 and -1 name the same
// slot. Inside a native function it starts as the number of values in the frame, the free
// variables included.
SDInteger sd_gettop(HSDORADIVVM v);
// Setting a top remembered earlier drops everything pushed since then, however many values a
// failed call left behind.
void sd_settop(HSDORADIVVM v, SDInteger newtop);
void sd_pop(HSDORADIVVM v, SDInteger nelemstopop);
void sd_poptop(HSDORADIVVM v);
void sd_remove(HSDORADIVVM v, SDInteger idx);
void sd_push(HSDORADIVVM v, SDInteger idx);
void sd_move(HSDORADIVVM dest, HSDORADIVVM src, SDInteger idx);
SDRESULT sd_reservestack(HSDORADIVVM v, SDInteger nsize);
SDInteger sd_cmp(HSDORADIVVM v);
void sd_pushnull(HSDORADIVVM v);
// A length of -1 stands for a NUL-terminated text.
void sd_pushstring(HSDORADIVVM v, const SDChar *s, SDInteger len);
void sd_pushinteger(HSDORADIVVM v, SDInteger n);
void sd_pushbool(HSDORADIVVM v, SDBool b);
void sd_pushfloat(HSDORADIVVM v, SDFloat f);
void sd_pushuserpointer(HSDORADIVVM v, SDUserPointer p);
void sd_pushthread(HSDORADIVVM v, HSDORADIVVM thread);
void sd_pushobject(HSDORADIVVM v, SDObject obj);
void sd_pushroottable(HSDORADIVVM v);
void sd_pushregistrytable(HSDORADIVVM v);
void sd_pushconsttable(HSDORADIVVM v);
SDRESULT sd_setroottable(HSDORADIVVM v);
SDRESULT sd_setconsttable(HSDORADIVVM v);
SDObjectType sd_gettype(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_typeof(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_tostring(HSDORADIVVM v, SDInteger idx);
void sd_tobool(HSDORADIVVM v, SDInteger idx, SDBool *b);
SDRESULT sd_getinteger(HSDORADIVVM v, SDInteger idx, SDInteger *i);
SDRESULT sd_getfloat(HSDORADIVVM v, SDInteger idx, SDFloat *f);
SDRESULT sd_getbool(HSDORADIVVM v, SDInteger idx, SDBool *b);
SDRESULT sd_getstring(HSDORADIVVM v, SDInteger idx, const SDChar **c);
SDRESULT sd_getstringandsize(HSDORADIVVM v, SDInteger idx, const SDChar **c, SDInteger *size);
SDRESULT sd_getthread(HSDORADIVVM v, SDInteger idx, HSDORADIVVM *thread);
SDRESULT sd_getuserpointer(HSDORADIVVM v, SDInteger idx, SDUserPointer *p);
SDInteger sd_getsize(HSDORADIVVM v, SDInteger idx);
SDHash sd_gethash(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getstackobj(HSDORADIVVM v, SDInteger idx, SDObject *po);
void sd_resetobject(SDObject *po);
const SDChar *sd_objtostring(const SDObject *o);
SDInteger sd_objtointeger(const SDObject *o);
SDFloat sd_objtofloat(const SDObject *o);
SDBool sd_objtobool(const SDObject *o);
SDUserPointer sd_objtouserpointer(const SDObject *o);

// containers and slots
void sd_newtable(HSDORADIVVM v);
void sd_newtableex(HSDORADIVVM v, SDInteger initialcapacity);
void sd_newarray(HSDORADIVVM v, SDInteger size);
SDUserPointer sd_newuserdata(HSDORADIVVM v, SDUnsignedInteger size);
// The typetag output may be null when the caller has no use for the tag.
SDRESULT sd_getuserdata(HSDORADIVVM v, SDInteger idx, SDUserPointer *p, SDUserPointer *typetag);
SDRESULT sd_arrayappend(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_arraypop(HSDORADIVVM v, SDInteger idx, SDBool pushval);
SDRESULT sd_arrayresize(HSDORADIVVM v, SDInteger idx, SDInteger newsize);
SDRESULT sd_arrayreverse(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_arrayremove(HSDORADIVVM v, SDInteger idx, SDInteger itemidx);
SDRESULT sd_arrayinsert(HSDORADIVVM v, SDInteger idx, SDInteger destpos);
SDRESULT sd_clear(HSDORADIVVM v, SDInteger idx);
// Expects the key on top and the container at idx, so after pushing the container and then the key
// idx is -2. On success the value takes the key's place at -1.
SDRESULT sd_get(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_get_noerr(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_set(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_newslot(HSDORADIVVM v, SDInteger idx, SDBool bstatic);
SDRESULT sd_deleteslot(HSDORADIVVM v, SDInteger idx, SDBool pushval);
SDRESULT sd_rawget(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_rawget_noerr(HSDORADIVVM v, SDInteger idx);
// Expects the key and then the value on top of the container, which makes idx -3 for a container
// pushed just before them.
SDRESULT sd_rawset(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_rawdeleteslot(HSDORADIVVM v, SDInteger idx, SDBool pushval);
// Expects the iterator on top, a null to begin with, and the container at idx. Each success adds a
// key and a value, which must be popped before the next call so that the iterator is on top again.
SDRESULT sd_next(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_setdelegate(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getdelegate(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getdefaultdelegate(HSDORADIVVM v, SDObjectType t);
SDRESULT sd_clone(HSDORADIVVM v, SDInteger idx);
void sd_weakref(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getweakrefval(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_freeze(HSDORADIVVM v, SDInteger idx);

// calls, errors, compilation, references, collection
SDRESULT sd_call(HSDORADIVVM v, SDInteger params, SDBool retval, SDBool raiseerror);
SDRESULT sd_tailcall(HSDORADIVVM v, SDInteger nparams);
SDRESULT sd_resume(HSDORADIVVM v, SDBool retval, SDBool raiseerror);
SDRESULT sd_suspendvm(HSDORADIVVM v);
SDRESULT sd_wakeupvm(HSDORADIVVM v, SDBool resumedret, SDBool retval, SDBool raiseerror, SDBool throwerror);
SDRESULT sd_getcallee(HSDORADIVVM v);
const SDChar *sd_getlocal(HSDORADIVVM v, SDUnsignedInteger level, SDUnsignedInteger idx);
SDRESULT sd_throwerror(HSDORADIVVM v, const SDChar *err);
SDRESULT sd_throwobject(HSDORADIVVM v);
void sd_reseterror(HSDORADIVVM v);
void sd_getlasterror(HSDORADIVVM v);
SDRESULT sd_compile(HSDORADIVVM v, SDLEXREADFUNC read, SDUserPointer p, const SDChar *sourcename, SDBool raiseerror,
  const SDObject *bindings);
SDRESULT sd_compilebuffer(HSDORADIVVM v, const SDChar *s, SDInteger size, const SDChar *sourcename, SDBool raiseerror,
  const SDObject *bindings);
SDInteger buf_lexfeed(SDUserPointer file);
SDRESULT sd_writeclosure(HSDORADIVVM v, SDWRITEFUNC writef, SDUserPointer up);
SDRESULT sd_readclosure(HSDORADIVVM v, SDREADFUNC readf, SDUserPointer up);
// Every reference taken here must be given back once through sd_release; a missing release keeps
// the object alive, and an extra one can free it under another holder.
void sd_addref(HSDORADIVVM v, SDObject *po);
SDBool sd_release(HSDORADIVVM v, SDObject *po);
SDUnsignedInteger sd_getrefcount(HSDORADIVVM v, SDObject *po);
SDUnsignedInteger sd_getvmrefcount(HSDORADIVVM v, const SDObject *po);
SDInteger sd_collectgarbage(HSDORADIVVM v);
SDRESULT sd_resurrectunreachable(HSDORADIVVM v);
SDRESULT sd_getreferencers(HSDORADIVVM v, SDObject *po);
SDRESULT sd_direct_get(HSDORADIVVM v, const SDObject *obj, const SDObject *key, SDObject *out, bool raw);
bool sd_direct_tobool(const SDObject *o);
bool sd_direct_cmp(HSDORADIVVM v, const SDObject *a, const SDObject *b, SDInteger *res);
SDRESULT sd_direct_getuserdata(const SDObject *obj, SDUserPointer *p, SDUserPointer *typetag);
// Moves the instance held by *inst to the class cls (a script reload replaced its class). The instance keeps its
// field values by index; fields the new class adds get its default values, fields it drops are released. When
// the instance's block cannot hold the new fields, *inst receives a rebuilt instance that takes the values, the
// user pointer and the release hook, and the record's reference (reference table) moves to it. Fails, changing
// nothing, when *inst is no instance, cls no class, or the classes reserve different native data sizes.
SDRESULT sd_direct_setinstanceclass(HSDORADIVVM v, SDObject *inst, const SDObject *cls);

// classes, instances, closures
SDRESULT sd_newclass(HSDORADIVVM v, SDBool hasbase);
SDBool sd_instanceof(HSDORADIVVM v);
SDRESULT sd_getbase(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getclass(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_createinstance(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_newmember(HSDORADIVVM v, SDInteger idx, SDBool bstatic);
SDRESULT sd_rawnewmember(HSDORADIVVM v, SDInteger idx, SDBool bstatic);
SDRESULT sd_setclassudsize(HSDORADIVVM v, SDInteger idx, SDInteger udsize);
SDRESULT sd_settypetag(HSDORADIVVM v, SDInteger idx, SDUserPointer typetag);
SDRESULT sd_gettypetag(HSDORADIVVM v, SDInteger idx, SDUserPointer *typetag);
SDRESULT sd_getobjtypetag(const SDObject *o, SDUserPointer *typetag);
SDRESULT sd_setinstanceup(HSDORADIVVM v, SDInteger idx, SDUserPointer p);
// With a typetag the call succeeds only if the instance's class or one of its bases carries that
// tag, which is what makes the cast of the returned pointer valid. A null typetag skips this
// check.
SDRESULT sd_getinstanceup(HSDORADIVVM v, SDInteger idx, SDUserPointer *p, SDUserPointer typetag);
void sd_setreleasehook(HSDORADIVVM v, SDInteger idx, SDRELEASEHOOK hook);
SDRELEASEHOOK sd_getreleasehook(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getmemberhandle(HSDORADIVVM v, SDInteger idx, SDMemberHandle *handle);
SDRESULT sd_getbyhandle(HSDORADIVVM v, SDInteger idx, const SDMemberHandle *handle);
SDRESULT sd_setbyhandle(HSDORADIVVM v, SDInteger idx, const SDMemberHandle *handle);
// Takes nfreevars values off the stack and keeps them in the closure. With an object, a name and
// one user data pushed, the call leaves the closure at -1, the name at -2 and the object at -3.
// When the closure runs, its free variables follow the arguments, so a single one is found at -1.
void sd_newclosure(HSDORADIVVM v, SDFUNCTION func, SDUnsignedInteger nfreevars);
SDRESULT sd_setparamscheck(HSDORADIVVM v, SDInteger nparamscheck, const SDChar *typemask);
SDRESULT sd_setnativeclosurename(HSDORADIVVM v, SDInteger idx, const SDChar *name);
SDRESULT sd_bindenv(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getclosureinfo(HSDORADIVVM v, SDInteger idx, SDInteger *nparams, SDInteger *nfreevars);
SDRESULT sd_getclosurename(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_setclosureroot(HSDORADIVVM v, SDInteger idx);
SDRESULT sd_getclosureroot(HSDORADIVVM v, SDInteger idx);
const SDChar *sd_getfreevariable(HSDORADIVVM v, SDInteger idx, SDUnsignedInteger nval);
SDRESULT sd_setfreevariable(HSDORADIVVM v, SDInteger idx, SDUnsignedInteger nval);
