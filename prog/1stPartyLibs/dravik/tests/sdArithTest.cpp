/*
 * Runs small hand-assembled functions on a real VM and checks the values, types and error texts
 * that the arithmetic, bitwise, comparison, conversion, logical and increment opcodes give. Most
 * tests walk a table of cases: binary() supplies the bytecode, closure() wraps it, call() runs it,
 * and lastError() reads the message a failure left behind. Some checks skip bytecode and call VM
 * operations such as ARITH_OP or ObjCmp directly, and the last test runs both routes over the same
 * operands and compares them. The expected values rely on 64-bit integers and 32-bit floats.
 */
#include "sdAsm.h"
#include "sdLibEnv.h"

#include <limits>

using namespace dravik_test;

namespace
{
// The parameter type settles which kind of object is built, so Int(0) is an integer and Flt(1) a
// float whatever the type of the literal.
SDObjectPtr Int(SDInteger i) { return SDObjectPtr(i); }
SDObjectPtr Flt(SDFloat f) { return SDObjectPtr(f); }
} // namespace

TEST_F(VmFixture, IntegerAndFloatArithmetic)
{
  // MIN has no positive counterpart in two's complement, which makes it the operand that shows
  // overflow in division, modulo and negation.
  const SDInteger MIN = std::numeric_limits<SDInteger>::min(), MAX = std::numeric_limits<SDInteger>::max();
  // Integer division truncates toward zero and the remainder takes the sign of the left operand: 7
  // / -2 is -3, and 7 - (-3 * -2) leaves 1, while -7 % 2 is -1. In a mixed pair the integer
  // becomes a 32-bit float first, so 16777217 (2^24 + 1) plus 0.0f gives 16777216.
  struct Case
  {
    SDOpcode op;
    SDObjectPtr a, b;
    SDObjectType type;
    // One double serves both result types. The integer results in the table are small enough to be
    // exact in it; results at the ends of the range are compared as integers after the loop.
    double expect;
  } cases[] = {
    {OP_DIVIDE, Int(7), Int(-2), OT_INTEGER, -3},
    {OP_MODULO, Int(7), Int(-2), OT_INTEGER, 1},
    {OP_MODULO, Int(-7), Int(2), OT_INTEGER, -1},
    {OP_MODULO, Int(5), Int(-1), OT_INTEGER, 0},
    {OP_MODULO, Int(MIN), Int(-1), OT_INTEGER, 0},
    {OP_DIVIDE, Int(1), Flt(2.0f), OT_FLOAT, 0.5},
    {OP_ADD, Int(16777217), Flt(0.0f), OT_FLOAT, 16777216.0},
    {OP_MULTIPLY, Int(3), Int(4), OT_INTEGER, 12},
    {OP_SUBTRACT, Flt(0.5f), Int(2), OT_FLOAT, -1.5},
    {OP_MODULO, Flt(5.5f), Int(2), OT_FLOAT, 1.5},
    {OP_MODULO, Flt(-5.5f), Int(2), OT_FLOAT, -1.5},
  };
  for (Case &c : cases)
  {
    SDObjectPtr fn = closure(binary(c.op)), res;
    ASSERT_TRUE(call(fn, {c.a, c.b}, res)) << SDOpcodeName(c.op) << " " << lastError();
    // Stops on a wrong type, because the accessor used below is picked from the expected type and
    // not from the actual one.
    ASSERT_EQ(sd_type(res), c.type) << SDOpcodeName(c.op);
    if (c.type == OT_INTEGER)
      EXPECT_EQ(_integer(res), SDInteger(c.expect)) << SDOpcodeName(c.op);
    else
      EXPECT_EQ(_float(res), SDFloat(c.expect)) << SDOpcodeName(c.op);
  }
  // Integer overflow in an addition wraps around without an error, so MAX + 1 is MIN.
  SDObjectPtr add = closure(binary(OP_ADD)), res;
  ASSERT_TRUE(call(add, {Int(MAX), Int(1)}, res));
  EXPECT_EQ(_integer(res), MIN);
  // Register 0 holds `this` and register 1 the operand, so register 2 is the first free one for
  // the result. Negating MIN wraps back to MIN.
  ProtoDesc neg;
  neg.nparams = 2;
  neg.code = {I(OP_NEGATE, 2, 1), I(OP_RETURN, 1, 2)};
  ASSERT_TRUE(call(closure(neg), {Int(MIN)}, res));
  EXPECT_EQ(_integer(res), MIN);
}

TEST_F(VmFixture, DivisionErrors)
{
  const SDInteger MIN = std::numeric_limits<SDInteger>::min();
  // Only a zero divisor or an unfit operand type is refused, plus the one quotient that does not
  // fit: MIN / -1 would be 2^63. The remainder of that same pair is 0 and succeeds in the test
  // above. A divisor of -0.0f counts as zero.
  struct Case
  {
    SDOpcode op;
    SDObjectPtr a, b;
    const char *msg;
  } cases[] = {
    {OP_DIVIDE, Int(1), Int(0), "division by zero"},
    {OP_DIVIDE, Flt(1), Flt(0), "division by zero"},
    {OP_DIVIDE, Flt(1), Int(0), "division by zero"},
    {OP_DIVIDE, Int(MIN), Int(-1), "integer overflow"},
    {OP_MODULO, Int(1), Int(0), "integer modulo by zero"},
    {OP_MODULO, Flt(1), Flt(-0.0f), "float modulo by zero"},
    {OP_ADD, Int(1), SDObjectPtr(), "arith op + on between 'integer' and 'null'"},
    {OP_SUBTRACT, SDObjectPtr(true), Int(1), "arith op - on between 'bool' and 'integer'"},
    {OP_BITWISE, Flt(1), Int(1), "bitwise op between 'float' and 'integer'"},
  };
  for (Case &c : cases)
  {
    SDObjectPtr res;
    EXPECT_FALSE(call(closure(binary(c.op)), {c.a, c.b}, res, false));
    // The whole text is compared, which pins the operand type names and their left to right order
    // as well as the wording.
    EXPECT_EQ(lastError(), c.msg);
  }
  // outside OP_DIVIDE the general operation names the operand kind
  SDObjectPtr res;
  // ARITH_OP takes the operator as its character and the left operand first, whereas the opcodes
  // built by binary() carry the right operand first.
  EXPECT_FALSE(v->ARITH_OP('/', res, Int(1), Int(0)));
  EXPECT_EQ(lastError(), "integer division by zero");
  EXPECT_FALSE(v->ARITH_OP('/', res, Flt(1), Int(0)));
  EXPECT_EQ(lastError(), "float division by zero");
}

TEST_F(VmFixture, BitwiseShiftsModulo64)
{
  // Shift counts are taken modulo 64: shifting 1 left by 64 shifts by 0 and leaves 1, and 16
  // shifted right by -62 shifts by 2 and gives 4. BIT_SHR keeps the sign, so -8 becomes -4, while
  // BIT_USHR fills with zeros, so -8 shifted by 60 leaves its top four bits, 15.
  struct Case
  {
    BitWiseOP kind;
    SDInteger a, b, expect;
  } cases[] = {{BIT_SHL, 1, 64, 1}, {BIT_SHR, -8, 1, -4}, {BIT_USHR, -8, 60, 15}, {BIT_AND, 12, 10, 8}, {BIT_OR, 12, 10, 14},
    {BIT_XOR, 12, 10, 6}, {BIT_SHL, 1, 63, std::numeric_limits<SDInteger>::min()}, {BIT_SHR, 16, -62, 4}};
  for (Case &c : cases)
  {
    SDObjectPtr res;
    ASSERT_TRUE(call(closure(binary(OP_BITWISE, c.kind)), {Int(c.a), Int(c.b)}, res)) << lastError();
    EXPECT_EQ(_integer(res), c.expect) << c.kind << " " << c.a << " " << c.b;
  }
  SDObjectPtr res;
  // The raw kind 1 matches none of the bitwise operations, so it ends in the error for an unknown
  // kind.
  EXPECT_FALSE(v->BW_OP(1, res, Int(1), Int(1)));
  EXPECT_EQ(lastError(), "internal vm error bitwise op failed");
  // Bitwise not has a single operand, so binary() does not fit and the function is assembled by
  // hand: p1 is in register 1 and the result goes to register 2.
  ProtoDesc bnot;
  bnot.nparams = 2;
  bnot.code = {I(OP_BITWISE_NOT, 2, 1), I(OP_RETURN, 1, 2)};
  EXPECT_FALSE(call(closure(bnot), {Flt(1)}, res, false));
  EXPECT_EQ(lastError(), "attempt to perform a bitwise op on a float");
}

TEST_F(VmFixture, ComparisonAndEquality)
{
  // Null orders below an integer. An integer and a float are compared without rounding the
  // integer: as a 32-bit float 16777217 would become 16777216 and the pair would tie, yet
  // CMP_GREATER must hold.
  struct Case
  {
    SDObjectPtr a, b;
    CmpOP kind;
    bool expect;
  } cases[] = {
    {SDObjectPtr(), Int(1), CMP_LESS, true},
    {Int(1), SDObjectPtr(), CMP_GREATER, true},
    {Int(16777217), Flt(16777216.0f), CMP_GREATER, true},
    {Flt(2.5f), Int(2), CMP_GREATER_EQUAL, true},
    {Int(2), Flt(2.0f), CMP_LESS_EQUAL, true},
    {SDObjectPtr(true), SDObjectPtr(false), CMP_GREATER, true},
  };
  for (Case &c : cases)
  {
    SDObjectPtr res;
    ASSERT_TRUE(call(closure(binary(OP_COMPARE, c.kind)), {c.a, c.b}, res)) << lastError();
    EXPECT_EQ(sd_type(res), OT_BOOL);
    // A bool keeps its truth in the integer payload, so _integer can read it once the type has
    // been checked.
    EXPECT_EQ(_integer(res) != 0, c.expect) << GetTypeName(c.a) << " " << c.kind;
  }
  SDObjectPtr res;
  // The three-way kind answers with a signed integer instead of a bool. Only the sign is checked,
  // since the size of the number is not part of the rule tested.
  ASSERT_TRUE(call(closure(binary(OP_COMPARE, CMP_THREE_WAY)), {str("abc"), str("abd")}, res));
  EXPECT_LT(_integer(res), 0);
  // A string and an integer have no order, so the comparison fails, and its message quotes the two
  // values rather than their types.
  EXPECT_FALSE(call(closure(binary(OP_COMPARE, CMP_LESS)), {str("abc"), Int(3)}, res, false));
  EXPECT_EQ(lastError(), "comparison between 'abc' and '3'");

  // Equality crosses integer and float but does not round, so 16777217 differs from 16777216.0f. A
  // string never equals a number here, even "1" and 1. Two tables are equal only if they are the
  // same object, so two empty ones differ.
  struct Eq
  {
    SDObjectPtr a, b;
    bool equal;
  } eqs[] = {
    {Int(1), Flt(1.0f), true},
    {Int(16777217), Flt(16777216.0f), false},
    {Flt(0.0f), Flt(-0.0f), true},
    {str("1"), Int(1), false},
    {SDObjectPtr(SDTable::Create(ss, 0)), SDObjectPtr(SDTable::Create(ss, 0)), false},
    {str("same"), str("same"), true},
  };
  for (Eq &e : eqs)
  {
    ASSERT_TRUE(call(closure(binary(OP_EQUAL)), {e.a, e.b}, res));
    EXPECT_EQ(_integer(res) != 0, e.equal) << GetTypeName(e.a) << " == " << GetTypeName(e.b);
    // The opposite opcode runs on the same pair, so the two must stay exact negations of each
    // other.
    ASSERT_TRUE(call(closure(binary(OP_NOT_EQUAL)), {e.a, e.b}, res));
    EXPECT_EQ(_integer(res) != 0, !e.equal);
  }
  // 0.0 and -0.0 each order above the other
  SDInteger r1, r2;
  // These two are equal for OP_EQUAL, yet ObjCmp returns 1 in both directions. SortCmp, tested
  // further down, is the comparison held to a strict weak order over the same zeros.
  ASSERT_TRUE(v->ObjCmp(Flt(0.0f), Flt(-0.0f), r1));
  ASSERT_TRUE(v->ObjCmp(Flt(-0.0f), Flt(0.0f), r2));
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r2, 1);
}

TEST_F(VmFixture, StringConversionAndConcatenation)
{
  struct Case
  {
    SDObjectPtr v;
    const char *text;
  } cases[] = {{Flt(1.5f), "str1.5"}, {Flt(1e20f), "str1e+20"}, {Flt(0.1f), "str0.1"}, {Int(-42), "str-42"},
    {Int(0), "str0"}, {Int(INT64_MAX), "str9223372036854775807"}, {Int(INT64_MIN), "str-9223372036854775808"},
    {SDObjectPtr(true), "strtrue"}, {SDObjectPtr(), "strnull"}};
  for (Case &c : cases)
  {
    SDObjectPtr res;
    // A string on the left turns OP_ADD into concatenation, which makes it a probe for how the
    // right operand converts to text.
    ASSERT_TRUE(call(closure(binary(OP_ADD)), {str("str"), c.v}, res));
    EXPECT_STREQ(_stringval(res), c.text);
    // Compares pointers, not bytes: str() must find the very string object that the concatenation
    // produced, or string comparison by identity would break.
    EXPECT_EQ(_string(res), _string(str(c.text))) << "the result is the one string of its bytes";
  }
  // an integer on the left goes in as its digits as well
  struct LeftCase
  {
    SDInteger n;
    const char *s, *text;
  } left[] = {{7, "x", "7x"}, {-1, "", "-1"}, {INT64_MIN, "!", "-9223372036854775808!"}, {1234567890, "0", "12345678900"}};
  for (LeftCase &c : left)
  {
    SDObjectPtr res;
    ASSERT_TRUE(call(closure(binary(OP_ADD)), {Int(c.n), str(c.s)}, res));
    EXPECT_STREQ(_stringval(res), c.text);
    // EXPECT_STREQ stops at the first terminator, so the stored length is checked on its own.
    EXPECT_EQ(_string(res)->_len, SDInteger(strlen(c.text)));
  }
  SDObjectPtr res;
  // The flag has to be set on the descriptor before closure() sees it, because proto() copies it
  // into the function prototype; hence the lambda that is called on the spot.
  SDObjectPtr noconcat = closure([] {
    ProtoDesc p = binary(OP_ADD);
    p.flags = LF_NO_PLUS_CONCAT;
    return p;
  }());
  EXPECT_FALSE(call(noconcat, {str("a"), Int(1)}, res, false));
  EXPECT_EQ(lastError(), "'+' cannot be applied to string");
  // The flag bars only strings from '+'; two integers still add.
  ASSERT_TRUE(call(noconcat, {Int(2), Int(1)}, res));
  EXPECT_EQ(_integer(res), 3);

  // a _tostring that returns an integer falls back to the default form
  SDObjectPtr t(SDTable::Create(ss, 0)), del(SDTable::Create(ss, 0));
  ProtoDesc ts;
  ts.code = {I(OP_LOAD_INT, 1, 5), I(OP_RETURN, 1, 1)};
  // closure() copies the code, so ts can be changed and used again below without touching the
  // function already stored. Storing under the same key then replaces that function.
  _table(del)->NewSlot(str("_tostring"), closure(ts));
  _table(t)->SetDelegate(_table(del));
  ASSERT_TRUE(v->ToString(t, res));
  // rfind with position 0 is a prefix test; the address after 0x differs from run to run.
  EXPECT_EQ(std::string(_stringval(res)).rfind("(table : 0x", 0), 0u) << _stringval(res);
  ts.code = {I(OP_LOAD_LITERAL, 1, 0), I(OP_RETURN, 1, 1)};
  ts.literals = {str("custom")};
  _table(del)->NewSlot(str("_tostring"), closure(ts));
  ASSERT_TRUE(v->ToString(t, res));
  EXPECT_STREQ(_stringval(res), "custom");
}

TEST_F(VmFixture, TruthTypeofAndClone)
{
  // The resolved number packs two bits: 1 is set when the value is not a bool and 2 when it counts
  // as true. So false gives 0, true gives 2, a null or zero gives 1, and the integer 2 gives 3.
  struct Case
  {
    SDObjectPtr v;
    bool isfalse;
    int resolved;
  } cases[] = {{SDObjectPtr(), true, 1}, {SDObjectPtr(false), true, 0}, {SDObjectPtr(true), false, 2}, {Int(0), true, 1},
    {Flt(-0.0f), true, 1}, {str(""), false, 3}, {Int(2), false, 3}};
  for (Case &c : cases)
  {
    EXPECT_EQ(SDVM::IsFalse(c.v), c.isfalse) << GetTypeName(c.v);
    EXPECT_EQ(SDVM::ResolveBooleanResult(c.v), c.resolved);
  }
  SDObjectPtr res;
  ASSERT_TRUE(v->TypeOf(Flt(1), res));
  EXPECT_STREQ(_stringval(res), "float");
  // The null function pointer does no harm because this closure is only asked for its type and is
  // never called.
  ASSERT_TRUE(v->TypeOf(native(nullptr), res));
  EXPECT_STREQ(_stringval(res), "function");

  SDObjectPtr arr(SDArray::Create(ss, 0));
  _array(arr)->Append(Int(1));
  SDObjectPtr frozen(arr);
  // The flag belongs to this one reference; arr points to the same array and stays writable.
  frozen._flags = SDOBJ_FLAG_IMMUTABLE;
  ASSERT_TRUE(v->Clone(frozen, res));
  // Clone must make a new array with the same elements, and the immutable flag must not travel
  // with it.
  EXPECT_NE(_array(res), _array(arr));
  EXPECT_EQ(res._flags, 0) << "a copy is writable";
  EXPECT_EQ(_array(res)->Size(), 1);
  SDObjectPtr c(SDClass::Create(ss, nullptr));
  EXPECT_FALSE(v->Clone(c, res));
  EXPECT_EQ(lastError(), "cloning a class");
  ASSERT_TRUE(v->Clone(Int(3), res));
  EXPECT_EQ(_integer(res), 3);
}

TEST_F(VmFixture, LogicalOperatorsKeepTheDecidingOperand)
{
  // return p1 || p2 / p1 && p2
  auto logic = [&](SDOpcode op) {
    ProtoDesc p;
    p.nparams = 3;
    // When p1 decides the result, the logical opcode stores it in register 3 and skips the copy;
    // otherwise the copy puts p2 there. With 0 and "right", OR runs the copy and returns "right",
    // while AND skips it and returns 0, still an integer and not a bool.
    p.code = {I(op, 3, 1, 1), I(OP_COPY, 3, 2), I(OP_RETURN, 1, 3)};
    return closure(p);
  };
  SDObjectPtr res;
  ASSERT_TRUE(call(logic(OP_LOGICAL_OR), {Int(0), str("right")}, res));
  EXPECT_STREQ(_stringval(res), "right");
  ASSERT_TRUE(call(logic(OP_LOGICAL_AND), {Int(0), str("right")}, res));
  EXPECT_EQ(sd_type(res), OT_INTEGER);
  EXPECT_EQ(_integer(res), 0);
  ASSERT_TRUE(call(logic(OP_LOGICAL_OR), {Int(7), str("right")}, res));
  EXPECT_EQ(_integer(res), 7);

  ProtoDesc strict;
  strict.nparams = 2;
  // With this flag the operand has to be a real bool: the integer 1 is refused, while true is
  // negated to a payload of 0.
  strict.flags = LF_STRICT_BOOL;
  strict.code = {I(OP_LOGICAL_NOT, 2, 1), I(OP_RETURN, 1, 2)};
  EXPECT_FALSE(call(closure(strict), {Int(1)}, res, false));
  EXPECT_EQ(lastError(), "Expression type is integer, not bool as expected");
  ASSERT_TRUE(call(closure(strict), {SDObjectPtr(true)}, res));
  EXPECT_EQ(_integer(res), 0);

  // APPEND_BOOL keeps its payload; an opcode above 63 does nothing
  ProtoDesc app;
  // The value -1 is appended by two routes, as an immediate and through register 2. The unknown
  // opcode sits between the appends, so any effect it had on the array would show in the size or
  // the elements.
  app.code = {I(OP_NEW_OBJECT, 1, 0, 0, NEW_ARRAY), I(OP_ARRAY_APPEND, 1, 5, APPEND_BOOL), I(OP_ARRAY_APPEND, 1, -1, APPEND_INT),
    I(SDOpcode(64), 1, 0, 0, 0), I(OP_LOAD_INT, 2, -1), I(OP_ARRAY_APPEND, 1, 2, APPEND_FROM_STACK), I(OP_RETURN, 1, 1)};
  ASSERT_TRUE(call(closure(app), {}, res)) << lastError();
  ASSERT_EQ(_array(res)->Size(), 3);
  EXPECT_EQ(sd_type(_array(res)->_values[0]), OT_BOOL);
  EXPECT_EQ(_integer(_array(res)->_values[0]), 5);
  EXPECT_EQ(_integer(_array(res)->_values[1]), -1);
  EXPECT_EQ(_integer(_array(res)->_values[2]), -1);
}

TEST_F(VmFixture, IncrementsOfLocalsAndSlots)
{
  // p1++ as a post increment; ++p1; t.x++ and t.x += p2
  ProtoDesc p;
  p.nparams = 3;
  p.literals = {str("x")};
  // Traced with p1 = 10 and p2 = 3: r3 = 10 and p1 goes to 11, then back to 10; t.x starts at 10,
  // r6 takes 10 as t.x becomes 11, and 11 * 3 gives 33. The step travels in an 8-bit field, so -1
  // is stored as 255 and read back as signed. In the compound opcode the upper half of the packed
  // operand is the table's register, 4, and the lower half the value's, 2.
  p.code = {
    I(OP_POST_INCREMENT_LOCAL, 3, 1, 0, 1), // r3 = p1++
    I(OP_INCREMENT_LOCAL, 1, 1, 0, uint8_t(-1)), // --p1
    I(OP_NEW_OBJECT, 4, 0, 0, NEW_TABLE),
    I(OP_LOAD_LITERAL, 5, 0),
    I(OP_NEW_SLOT, 0xFF, 4, 5, 3), // t.x = old p1
    I(OP_POST_INCREMENT_SLOT, 6, 4, 5, 1), // r6 = t.x++
    I(OP_COMPOUND_ARITH, 7, (4 << 16) + 2, 5, '*'), // t.x *= p2
    I(OP_NEW_OBJECT, 3, 0, 0, NEW_ARRAY),
    I(OP_ARRAY_APPEND, 3, 1, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 3, 6, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 3, 7, APPEND_FROM_STACK),
    I(OP_RETURN, 1, 3),
  };
  // The code uses registers 0 to 7, so the default of 8 slots would leave none spare.
  p.stacksize = 10;
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(p), {SDObjectPtr(SDInteger(10)), SDObjectPtr(SDInteger(3))}, res)) << lastError();
  ASSERT_EQ(_array(res)->Size(), 3);
  EXPECT_EQ(_integer(_array(res)->_values[0]), 10); // 10 + 1 - 1
  EXPECT_EQ(_integer(_array(res)->_values[1]), 10); // old t.x
  EXPECT_EQ(_integer(_array(res)->_values[2]), 33); // (10 + 1) * 3
  // under no-plus-concat a string member refuses ++ but += still concatenates
  ProtoDesc q;
  q.nparams = 2;
  q.flags = LF_NO_PLUS_CONCAT;
  q.literals = {str("x")};
  // The concatenation comes first and the refused increment second. The failure does not undo the
  // earlier write, which is why the table holds "s1" afterwards.
  q.code = {I(OP_LOAD_LITERAL, 2, 0), I(OP_LOAD_INT, 3, 1), I(OP_COMPOUND_ARITH, 4, (1 << 16) + 3, 2, '+'),
    I(OP_INCREMENT_SLOT, 4, 1, 2, 1), I(OP_RETURN, 1, 4)};
  SDObjectPtr t(SDTable::Create(ss, 0));
  _table(t)->NewSlot(str("x"), str("s"));
  EXPECT_FALSE(call(closure(q), {t}, res, false));
  EXPECT_EQ(lastError(), "'+' cannot be applied to string");
  ASSERT_TRUE(_table(t)->Get(str("x"), res));
  EXPECT_STREQ(_stringval(res), "s1");
}

TEST_F(VmFixture, SortComparisonIsAStrictWeakOrder)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Mixes the values that usually upset an ordering: both zeros, two NaNs, an integer with no
  // exact 32-bit float, and its rounded float neighbour.
  std::vector<SDObjectPtr> vals = {Flt(0.0f), Flt(-0.0f), Flt(nan), Flt(nan), Int(0), Int(-3), Flt(2.5f), Int(16777217),
    Flt(16777216.0f), Flt(-std::numeric_limits<float>::infinity())};
  auto cmp = [&](const SDObjectPtr &a, const SDObjectPtr &b) {
    SDInteger r = 0;
    EXPECT_TRUE(v->SortCmp(a, b, r));
    return r;
  };
  for (auto &a : vals)
  {
    // A NaN must compare equal to itself here, unlike with the float operators.
    EXPECT_EQ(cmp(a, a), 0) << "irreflexive";
    for (auto &b : vals)
    {
      SDInteger ab = cmp(a, b), ba = cmp(b, a);
      EXPECT_EQ(ab < 0, ba > 0) << "antisymmetric";
      for (auto &c : vals)
        if (ab < 0 && cmp(b, c) < 0)
        {
          EXPECT_LT(cmp(a, c), 0) << "transitive";
        }
    }
  }
  // std::sort has undefined behaviour unless its predicate is a strict weak order, so the loops
  // above test those laws on the same values first.
  std::sort(vals.begin(), vals.end(), [&](const SDObjectPtr &a, const SDObjectPtr &b) { return cmp(a, b) < 0; });
  EXPECT_EQ(_float(vals.front()), -std::numeric_limits<float>::infinity());
  // Only a NaN differs from itself.
  EXPECT_NE(_float(vals.back()), _float(vals.back())) << "NaN sorts last";
}

TEST_F(VmFixture, RaisedMessagesAreCutAtFormatLengthPlus100)
{
  std::string longText(300, 'z');
  v->Raise_Error("x%s", longText.c_str());
  // The format "x%s" has 3 characters, so the buffer holds 103 with the terminator and 102
  // characters survive: the x and 101 of the 300 z's.
  EXPECT_EQ(lastError().size(), size_t(3 + 100 - 1)) << "buffer of strlen(format) + 100 with its terminator";
  v->Raise_Error("attempt to call '%s'", "instance");
  EXPECT_EQ(lastError(), "attempt to call 'instance'");
}

namespace
{
std::vector<std::string> scriptEvents;
SDInteger scriptHook(HSDORADIVVM v)
{
  // The hook reads its own arguments relative to the stack base, where slot 0 is `this`. Slot 1
  // carries the event as a character code, slot 3 the line and slot 4 the function name, which may
  // be something other than a string.
  SDObjectPtr &type = v->GetAt(v->_stackbase + 1), &line = v->GetAt(v->_stackbase + 3), &name = v->GetAt(v->_stackbase + 4);
  scriptEvents.push_back(std::string(1, char(_integer(type))) + ":" + std::to_string(_integer(line)) + ":" +
                         (sd_type(name) == OT_STRING ? _stringval(name) : "-"));
  // The first two calls fail on purpose, and the traced function must carry on regardless. The
  // third clears the hook while it is still running and returns normally.
  if (scriptEvents.size() == 3)
  {
    v->_debughook_closure.Null(); // removes itself
    return 0;
  }
  v->Raise_Error("hook failure is ignored");
  return SD_ERROR;
}
} // namespace

TEST_F(VmFixture, ScriptDebugHookRemovingItself)
{
  ProtoDesc p;
  p.name = "traced";
  p.code = {I(OP_SOURCE_LINE, 0, 3), I(OP_SOURCE_LINE, 0, 4), I(OP_SOURCE_LINE, 0, 5), I(OP_LOAD_INT, 1, 8), I(OP_RETURN, 1, 1)};
  p.lines = {{3, 0}, {4, 1}, {5, 2}};
  // The event list is a global that outlives a test, and the hook counts its entries to decide
  // when to stop.
  scriptEvents.clear();
  v->_debughook_closure = native(scriptHook);
  v->_debughook = true;
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(p), {}, res)) << lastError();
  EXPECT_EQ(_integer(res), 8);
  EXPECT_EQ(scriptEvents, (std::vector<std::string>{"c:3:traced", "l:3:traced", "l:4:traced"}));
  EXPECT_FALSE(v->_debughook);
}

// The loop answers integer and float pairs itself; over a grid of edge values (overflow, signed zeros, NaN,
// mixed and non-numeric pairs) every opcode gives exactly what the general operation gives, bit for bit,
// error for error.
TEST_F(VmFixture, FastPathsAgreeWithTheGeneralOperations)
{
  const SDInteger MIN = std::numeric_limits<SDInteger>::min(), MAX = std::numeric_limits<SDInteger>::max();
  const SDFloat NaN = std::numeric_limits<SDFloat>::quiet_NaN(), Inf = std::numeric_limits<SDFloat>::infinity();
  // Sixteen values make 256 ordered pairs for each operator.
  std::vector<SDObjectPtr> vals = {Int(0), Int(1), Int(-1), Int(7), Int(MAX), Int(MIN), Flt(0.0f), Flt(-0.0f), Flt(1.5f),
    Flt(-2.25f), Flt(NaN), Flt(Inf), Flt(16777216.0f), Int(16777217), str("s"), SDObjectPtr()};
  // Compares raw payloads, since float equality would treat 0.0 and -0.0 as the same and a NaN as
  // different from itself.
  auto same = [](const SDObjectPtr &x, const SDObjectPtr &y) {
    return sd_type(x) == sd_type(y) && _rawval(x) == _rawval(y) && x._flags == y._flags;
  };
  struct Arith
  {
    SDOpcode op;
    char c;
  } ariths[] = {{OP_ADD, '+'}, {OP_SUBTRACT, '-'}, {OP_MULTIPLY, '*'}};
  const CmpOP cmps[] = {CMP_GREATER, CMP_GREATER_EQUAL, CMP_LESS, CMP_LESS_EQUAL};
  for (const Arith &a : ariths)
  {
    SDObjectPtr fn = closure(binary(a.op));
    for (auto &x : vals)
      for (auto &y : vals)
      {
        SDObjectPtr viaOp, general;
        bool okOp = call(fn, {x, y}, viaOp, false);
        // The message has to be saved now, because the general operation that follows may
        // overwrite the VM's last error.
        std::string errOp = okOp ? "" : lastError();
        bool okGen = v->ARITH_OP(SDUnsignedInteger(a.c), general, x, y);
        std::string errGen = okGen ? "" : lastError();
        if (okGen && a.op == OP_ADD && (sd_type(x) == OT_STRING || sd_type(y) == OT_STRING))
          continue; // concatenation, covered by its own test
        EXPECT_EQ(okOp, okGen) << a.c << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        EXPECT_EQ(errOp, errGen) << a.c << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        if (okOp && okGen)
        {
          EXPECT_TRUE(same(viaOp, general)) << a.c << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        }
      }
  }
  for (CmpOP k : cmps)
  {
    SDObjectPtr cmp = closure(binary(OP_COMPARE, uint8_t(k)));
    // p1 <op> p2 through the compare-and-jump: 1 when it holds, 0 when it jumps
    ProtoDesc jp;
    jp.nparams = 3;
    // If the comparison fails, the jump passes over two instructions, the load of 1 and its
    // return, and lands on the load of 0.
    jp.code = {I(OP_COMPARE_JUMP, 2, 2, 1, k), I(OP_LOAD_INT, 3, 1), I(OP_RETURN, 1, 3), I(OP_LOAD_INT, 3, 0), I(OP_RETURN, 1, 3)};
    SDObjectPtr jump = closure(jp);
    for (auto &x : vals)
      for (auto &y : vals)
      {
        SDObjectPtr viaOp, viaJump, general;
        bool okGen = v->CMP_OP(k, x, y, general);
        std::string errGen = okGen ? "" : lastError();
        bool okOp = call(cmp, {x, y}, viaOp, false);
        EXPECT_EQ(okOp, okGen) << k << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        EXPECT_EQ(okOp ? "" : lastError(), errGen) << k << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        bool okJump = call(jump, {x, y}, viaJump, false);
        EXPECT_EQ(okJump, okGen) << k << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        if (okGen)
        {
          EXPECT_TRUE(same(viaOp, general)) << k << " " << LibFixture::show(x) << " " << LibFixture::show(y);
          // The jump version returns the integer 1 or 0 while the general operation gives a bool,
          // so only the payloads can be compared, not the types.
          EXPECT_EQ(_integer(viaJump), _integer(general)) << k << " " << LibFixture::show(x) << " " << LibFixture::show(y);
        }
      }
  }
}
