/*
 * Defines the instruction record of the register machine, its opcode numbers and the small enums
 * that go with them. One macro list of name and number pairs is expanded into the enum here and
 * into the name table behind SDOpcodeName, SDOpcodeByName and SDDisassemble. Instructions are
 * stored byte for byte, so the numbers and the field order are part of the stored format and
 * cannot be changed alone.
 */
#pragma once
// The 8-byte instruction of the register machine and its opcodes.

#include <sdoradiv.h>

enum CmpOP
{
  CMP_GREATER = 0,
  CMP_GREATER_EQUAL = 2,
  CMP_LESS = 3,
  CMP_LESS_EQUAL = 4,
  CMP_THREE_WAY = 5
};

enum BitWiseOP
{
  BIT_AND = 0,
  BIT_OR = 2,
  BIT_XOR = 3,
  BIT_SHL = 4,
  BIT_SHR = 5,
  BIT_USHR = 6
};

enum NewObjectType
{
  NEW_TABLE = 0,
  NEW_ARRAY = 1,
  NEW_CLASS = 2
};

enum AppendArrayType
{
  APPEND_FROM_STACK = 0,
  APPEND_LITERAL = 1,
  APPEND_INT = 2,
  APPEND_FLOAT = 3,
  APPEND_BOOL = 4
};

// Separate bits, so values combine: ACCESS_DEFAULT_DELEGATE | ACCESS_KEEP_ON_MISS is 5. A further
// one has to be 8.
enum MemberAccessBits
{
  ACCESS_DEFAULT_DELEGATE = 1,
  ACCESS_NULL_SAFE = 2,
  ACCESS_KEEP_ON_MISS = 4
};

// The codes have to run from 0 upward in list order without gaps: the enum takes the number, but
// the name table is filled by position, so two swapped rows would make SDOpcodeName return the
// wrong name.
#define SD_OPCODES(X)                   \
  X(OP_SOURCE_LINE, 0)                  \
  X(OP_LOAD_LITERAL, 1)                 \
  X(OP_LOAD_INT, 2)                     \
  X(OP_LOAD_FLOAT, 3)                   \
  X(OP_LOAD_TWO_LITERALS, 4)            \
  X(OP_TAIL_CALL, 5)                    \
  X(OP_CALL, 6)                         \
  X(OP_PREPARE_CALL, 7)                 \
  X(OP_PREPARE_CALL_LITERAL_KEY, 8)     \
  X(OP_GET_LITERAL_KEY, 9)              \
  X(OP_COPY, 10)                        \
  X(OP_NEW_SLOT, 11)                    \
  X(OP_DELETE_SLOT, 12)                 \
  X(OP_SET_SLOT, 13)                    \
  X(OP_GET_SLOT, 14)                    \
  X(OP_EQUAL, 15)                       \
  X(OP_NOT_EQUAL, 16)                   \
  X(OP_ADD, 17)                         \
  X(OP_SUBTRACT, 18)                    \
  X(OP_MULTIPLY, 19)                    \
  X(OP_DIVIDE, 20)                      \
  X(OP_MODULO, 21)                      \
  X(OP_BITWISE, 22)                     \
  X(OP_RETURN, 23)                      \
  X(OP_LOAD_NULLS, 24)                  \
  X(OP_LOAD_ROOT, 25)                   \
  X(OP_LOAD_BOOL, 26)                   \
  X(OP_COPY_TWO, 27)                    \
  X(OP_JUMP, 28)                        \
  X(OP_COMPARE_JUMP, 29)                \
  X(OP_JUMP_IF_FALSE, 30)               \
  X(OP_SET_OUTER, 31)                   \
  X(OP_GET_OUTER, 32)                   \
  X(OP_NEW_OBJECT, 33)                  \
  X(OP_ARRAY_APPEND, 34)                \
  X(OP_COMPOUND_ARITH, 35)              \
  X(OP_INCREMENT_SLOT, 36)              \
  X(OP_INCREMENT_LOCAL, 37)             \
  X(OP_POST_INCREMENT_SLOT, 38)         \
  X(OP_POST_INCREMENT_LOCAL, 39)        \
  X(OP_COMPARE, 40)                     \
  X(OP_HAS_SLOT, 41)                    \
  X(OP_INSTANCE_OF, 42)                 \
  X(OP_LOGICAL_AND, 43)                 \
  X(OP_LOGICAL_OR, 44)                  \
  X(OP_NEGATE, 45)                      \
  X(OP_LOGICAL_NOT, 46)                 \
  X(OP_BITWISE_NOT, 47)                 \
  X(OP_MAKE_CLOSURE, 48)                \
  X(OP_YIELD, 49)                       \
  X(OP_RESUME, 50)                      \
  X(OP_FOREACH_NEXT, 51)                \
  X(OP_FOREACH_GENERATOR_CHECK, 52)     \
  X(OP_CLONE, 53)                       \
  X(OP_TYPE_OF, 54)                     \
  X(OP_PUSH_TRAP, 55)                   \
  X(OP_POP_TRAPS, 56)                   \
  X(OP_THROW, 57)                       \
  X(OP_NEW_CLASS_MEMBER, 58)            \
  X(OP_GET_BASE, 59)                    \
  X(OP_CLOSE_OUTERS, 60)                \
  X(OP_NULL_COALESCE, 61)               \
  X(OP_NULL_SAFE_CALL, 62)              \
  X(OP_LOAD_CALLEE, 63)

// One byte wide to match the op field of SDInstruction, so codes cannot go past 255.
enum SDOpcode : uint8_t
{
#define SD_OPCODE_ENUM(name, code) name = code,
  SD_OPCODES(SD_OPCODE_ENUM)
#undef SD_OPCODE_ENUM
};

// Kept by hand as one more than the last code, 63. It sizes the name table: a count larger than
// the list leaves null names that SDOpcodeByName hands to strcmp, a smaller one does not compile.
constexpr int SD_OPCODE_COUNT = 64;

// Byte order as stored: operand1 (i32), op, operand0, operand2, operand3.
struct SDInstruction
{
  SDInstruction() = default;
  // Narrows without a check: operand1 keeps 32 bits, the others 8, so 256 in a0 is stored as 0 and
  // -1 as 255.
  SDInstruction(SDOpcode o, SDInteger a0 = 0, SDInteger a1 = 0, SDInteger a2 = 0, SDInteger a3 = 0) :
    operand1(int32_t(a1)), op(uint8_t(o)), operand0(uint8_t(a0)), operand2(uint8_t(a2)), operand3(uint8_t(a3))
  {}

  // Four bytes first, then four single ones, which gives 8 bytes without padding.
  int32_t operand1 = 0;
  uint8_t op = 0;
  uint8_t operand0 = 0;
  uint8_t operand2 = 0;
  uint8_t operand3 = 0;
};
static_assert(sizeof(SDInstruction) == 8, "instructions are stored byte for byte");

// "OP_CALL", or null for a code above 63.
const char *SDOpcodeName(unsigned op);
// The opcode of a name, or -1.
int SDOpcodeByName(const char *name);
// One line "NAME operand0 operand1 operand2 operand3"; an unknown code prints as "OP_<n>". Returns the length.
int SDDisassemble(const SDInstruction &i, char *buf, int bufsize);
