#pragma once
// Scalar types and the plain value record of the Dravik script machine.

#include <stddef.h>
#include <stdint.h>

typedef int64_t SDInteger;
typedef uint64_t SDUnsignedInteger;
typedef uint64_t SDHash;
typedef float SDFloat;
typedef char SDChar;
typedef void *SDUserPointer;
typedef int64_t SDRESULT;
typedef uint64_t SDBool;

#define SD_OK    (0)
#define SD_ERROR (-1)
#define SD_FAILED(res)    ((res) < 0)
#define SD_SUCCEEDED(res) ((res) >= 0)

#define SDTrue  (1)
#define SDFalse (0)

// Low 24 bits: one bit per type; high byte: property bits.
#define SDOBJECT_REF_COUNTED 0x08000000
#define SDOBJECT_NUMERIC     0x04000000
#define SDOBJECT_DELEGABLE   0x02000000
#define SDOBJECT_CANBEFALSE  0x01000000

#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) ((type) & _RT_MASK)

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

typedef enum tagSDObjectType : uint32_t
{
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
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = (_RT_THREAD | SDOBJECT_REF_COUNTED),
  OT_FUNCPROTO = (_RT_FUNCPROTO | SDOBJECT_REF_COUNTED),
  OT_CLASS = (_RT_CLASS | SDOBJECT_REF_COUNTED),
  OT_INSTANCE = (_RT_INSTANCE | SDOBJECT_REF_COUNTED | SDOBJECT_DELEGABLE),
  OT_WEAKREF = (_RT_WEAKREF | SDOBJECT_REF_COUNTED),
  OT_OUTER = (_RT_OUTER | SDOBJECT_REF_COUNTED),
} SDObjectType;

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

typedef union tagSDObjectValue
{
  SDInteger nInteger;
  SDFloat fFloat; // low 32 bits; the record's constructors zero the high half first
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

typedef struct tagSDObject
{
  SDObjectType _type;
  uint8_t _flags;
  SDObjectValue _unVal;
} SDObject;

typedef SDVM *HSDORADIVVM;

typedef SDInteger (*SDFUNCTION)(HSDORADIVVM);
typedef SDInteger (*SDRELEASEHOOK)(SDUserPointer, SDInteger size);
typedef void (*SDCOMPILERERROR)(HSDORADIVVM, const SDChar *desc, const SDChar *source, SDInteger line, SDInteger column,
  const SDChar *extra_info);
typedef void (*SDPRINTFUNCTION)(HSDORADIVVM, const SDChar *fmt, ...);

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
