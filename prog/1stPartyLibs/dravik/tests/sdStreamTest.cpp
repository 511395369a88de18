/*
 * Takes compiled closures through their byte stream and back, and checks that damaged or crafted
 * streams end in an error. The fixture builds one sample closure with many kinds of content,
 * writes it into a string through the byte callbacks and reads it back on the same VM. The tests
 * compare bytes, call results and fields, then cut, change or forge the stream, or make a write
 * fail. The write and read helpers leave the VM stack at the height they found it, so tests can
 * chain them. The fixed offsets in the refusal tests rest on the 22-byte header that the first
 * test pins.
 */
#include "sdAsm.h"
#include "sdStreamBytes.h"

#include <cstring>
#include <string>

using namespace dravik_test;

namespace
{
struct StreamFixture : public VmFixture
{
  // The countdown of the call tests, plus a nested function with an outer, locals, lines and literals of every kind.
  SDObjectPtr sample()
  {
    // Returns its single outer, which OP_MAKE_CLOSURE captures from the enclosing function. The
    // countdown never calls it; it is there to give the stream a nested prototype with an outer.
    ProtoDesc inner;
    inner.name = "inner";
    inner.nparams = 1;
    inner.outers = {SDOuterVar(str("n"), SDObjectPtr(SDInteger(1)), otLOCAL)};
    inner.code = {I(OP_GET_OUTER, 1, 0), I(OP_RETURN, 1, 1)};

    ProtoDesc p;
    p.nparams = 2;
    // Register 1 holds n. OP_COMPARE_JUMP jumps when n > 0 is false, which leads to the return of
    // 0; otherwise the OP_JUMP skips that return. The call passes register 0 on unchanged with n -
    // 1, and the result gets 1 added, so n = 2 gives 1 + (1 + 0) = 2.
    p.code = {
      I(OP_LOAD_INT, 2, 0),
      I(OP_COMPARE_JUMP, 2, 1, 1, CMP_GREATER),
      I(OP_JUMP, 0, 1),
      I(OP_RETURN, 1, 2),
      I(OP_LOAD_CALLEE, 3),
      I(OP_COPY, 4, 0),
      I(OP_LOAD_INT, 6, 1),
      I(OP_SUBTRACT, 5, 6, 1),
      I(OP_CALL, 3, 3, 4, 2),
      I(OP_LOAD_INT, 6, 1),
      I(OP_ADD, 3, 6, 3),
      I(OP_MAKE_CLOSURE, 7, 0),
      I(OP_RETURN, 1, 3),
    };
    SDObjectPtr b(true);
    // Sets the payload through its integer member, so the full integer reads 1 whichever bytes the
    // bool constructor filled.
    b._unVal.nInteger = 1;
    p.literals = {str("text"), SDObjectPtr(SDInteger(-7)), SDObjectPtr(1.25f), b, SDObjectPtr(), str("")};
    p.lines = {{1, 0}, {2, 4}, {3, 11}};
    p.defaults = {1};
    p.nparams = 2;
    p.functions = {proto(inner)};
    p.flags = LF_STRICT_BOOL;
    p.stacksize = 9;
    p.name = "countdown";
    SDObjectPtr c = closure(p);
    SDFunctionProto *f = _closure(c)->_function;
    // one local info, written position first
    SDFunctionProto *g = SDFunctionProto::Create(ss, f->_ninstructions, f->_nliterals, f->_nparameters, f->_nfunctions,
      f->_noutervalues, f->_nlineinfos, 1, f->_ndefaultparams);
    // Keeps the new prototype alive until the closure made at the end holds its own reference.
    SDObjectPtr hold(g);
    // Instructions and line infos are plain data and can be copied as bytes. Literals and
    // parameters are counted objects, so the loops below assign them; a byte copy would miss the
    // reference counts.
    memcpy((void *)g->_instructions, f->_instructions, size_t(f->_ninstructions) * sizeof(SDInstruction));
    for (SDInteger i = 0; i < f->_nliterals; i++)
      g->_literals[i] = f->_literals[i];
    for (SDInteger i = 0; i < f->_nparameters; i++)
      g->_parameters[i] = f->_parameters[i];
    // One nested function and one default parameter were given above, so index 0 covers both
    // arrays.
    g->_functions[0] = f->_functions[0];
    memcpy((void *)g->_lineinfos, f->_lineinfos, size_t(f->_nlineinfos) * sizeof(SDLineInfo));
    g->_defaultparams[0] = f->_defaultparams[0];
    // The values differ from one another (2, 1, 9), so a reader that mixes up the order of the
    // fields shows in the checks on position and end.
    g->_localvarinfos[0]._name = str("k");
    g->_localvarinfos[0]._pos = 2;
    g->_localvarinfos[0]._start_op = 1;
    g->_localvarinfos[0]._end_op = 9;
    g->_stacksize = f->_stacksize;
    g->_lang_features = f->_lang_features;
    g->_name = f->_name;
    g->_sourcename = f->_sourcename;
    // The closure takes a weak reference to the root table. The stream does not decide the root: a
    // closure read back gets the root of the VM that reads it.
    return SDObjectPtr(SDClosure::Create(ss, g, _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
  }

  // Writes a closure and returns the sink's bytes. Pass a sink to look at its write counts
  // afterwards; bytes are appended, so a sink that already holds data returns that too. A failed
  // write is reported, yet the pop still happens, because the closure stays on the stack either
  // way.
  std::string write(const SDObjectPtr &c, Bytes *out = nullptr)
  {
    Bytes local;
    Bytes &b = out ? *out : local;
    v->Push(c);
    EXPECT_EQ(sd_writeclosure(v, writeBytes, &b), SD_OK) << lastError();
    v->Pop();
    return b.data;
  }
  // Reads a stream; the closure, or null with the error left in the last error.
  SDObjectPtr read(const std::string &data, Bytes *in = nullptr)
  {
    Bytes local;
    Bytes &b = in ? *in : local;
    // Replaces the source's data and rewinds it, so a source can be used again; its count of reads
    // carries on.
    b.data = data;
    b.pos = 0;
    // Remembered to check that a failed read leaves nothing behind on the stack.
    SDInteger top = v->_top;
    if (SD_FAILED(sd_readclosure(v, readBytes, &b)))
    {
      EXPECT_EQ(v->_top, top);
      return SDObjectPtr();
    }
    // The counted copy has to be taken before the pop, which drops the stack's reference to the
    // closure.
    SDObjectPtr c = v->Top();
    v->Pop();
    return c;
  }
};

// Overwrites bytes in place in the host's byte order. It copies as bytes because the offsets used
// here, such as 10 and 26, are not aligned for the type. The caller must keep at + sizeof(T)
// within the string, and picks the width through T.
template <class T>
void put(std::string &s, size_t at, T val)
{
  memcpy(&s[at], &val, sizeof(T));
}
} // namespace

TEST_F(StreamFixture, StreamStartsWithTheFixedHeader)
{
  std::string s = write(sample());
  const unsigned char head[] = {0xFA, 0xFA, 0x52, 0x49, 0x44, 0x53, 0x01, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0, 0, 0, 0x54, 0x52,
    0x41, 0x50};
  // Stops the test here if the stream is too short, since the comparison below would read past its
  // end.
  ASSERT_GE(s.size(), sizeof(head));
  EXPECT_EQ(memcmp(s.data(), head, sizeof(head)), 0);
  const unsigned char tail[] = {0x4C, 0x49, 0x41, 0x54};
  EXPECT_EQ(memcmp(s.data() + s.size() - 4, tail, 4), 0);
}

TEST_F(StreamFixture, WriteReadWriteIsByteIdenticalAndRunsTheSame)
{
  SDObjectPtr c = sample();
  std::string first = write(c);
  SDObjectPtr back = read(first);
  ASSERT_EQ(sd_type(back), OT_CLOSURE) << lastError();
  // Byte equality also covers the fields that are not compared one by one below.
  EXPECT_EQ(write(back), first);

  SDObjectPtr r1, r2;
  // Each of the 25 levels with n > 0 adds 1 to the 0 of the last level. The recursion runs the
  // jumps, the call and the nested closure creation of the loaded code.
  ASSERT_TRUE(call(c, {SDObjectPtr(SDInteger(25))}, r1)) << lastError();
  ASSERT_TRUE(call(back, {SDObjectPtr(SDInteger(25))}, r2)) << lastError();
  EXPECT_EQ(_integer(r1), 25);
  EXPECT_EQ(_integer(r2), 25);

  SDFunctionProto *f = _closure(back)->_function;
  EXPECT_EQ(sd_type(f->_docstring), OT_NULL);
  EXPECT_STREQ(f->_sourcename_ptr, "test.nut");
  EXPECT_EQ(f->_lang_features, LF_STRICT_BOOL);
  EXPECT_EQ(f->_localvarinfos[0]._pos, 2u);
  EXPECT_EQ(f->_localvarinfos[0]._end_op, 9u);
  EXPECT_EQ(_closure(back)->_root->_obj._unVal.raw, v->_roottable._unVal.raw) << "the reading VM's root";
  EXPECT_EQ(sd_type(f->_literals[3]), OT_BOOL);
  EXPECT_FALSE(SDVM::IsFalse(f->_literals[3]));
  float expect = 1.25f;
  // Compares the bits of the float, so even a rounding in the last place would show.
  EXPECT_EQ(memcmp(&_float(f->_literals[2]), &expect, 4), 0);
}

TEST_F(StreamFixture, IntegerOperandIsReadAsAValueNotARegister)
{
  ProtoDesc p;
  // For n = 5: 5 - 100000 = -99995, and adding -7 gives -100002. That is not greater than -56, so
  // the jump lands on OP_COMPARE, where 5 against 300 gives -1. The byte 255 means -1, and -1 < -1
  // is false, so the last jump goes to the final return with -100002 still in register 2.
  p.nparams = 2;
  // (n - 100000 + -7 > 1000) ? 0 : ((n <=> 300) < -1 ? 1 : n - 100000 + -7), with every integer carried
  p.code = {I(OP_SUBTRACT, 2, 100000, 1, 1), I(OP_ADD, 2, -7, 2, 1), I(OP_COMPARE_JUMP, 200, 2, 2, CMP_GREATER | 0x80),
    I(OP_LOAD_INT, 2, 0), I(OP_RETURN, 1, 2), I(OP_COMPARE, 3, 300, 1, CMP_THREE_WAY | 0x80),
    I(OP_COMPARE_JUMP, 255, 1, 3, CMP_LESS | 0x80), I(OP_LOAD_INT, 2, 1), I(OP_RETURN, 1, 2)};
  SDObjectPtr back = read(write(closure(p)));
  ASSERT_EQ(sd_type(back), OT_CLOSURE) << lastError();
  SDObjectPtr r;
  ASSERT_TRUE(call(back, {SDObjectPtr(SDInteger(5))}, r)) << lastError();
  EXPECT_EQ(_integer(r), 5 - 100000 - 7) << "200 is the byte of -56, and -99002 is not greater";
}

TEST_F(StreamFixture, TwoReadsShareTheirStrings)
{
  std::string s = write(sample());
  SDObjectPtr a = read(s), b = read(s);
  ASSERT_EQ(sd_type(a), OT_CLOSURE);
  ASSERT_EQ(sd_type(b), OT_CLOSURE);
  // The prototypes are separate objects, but equal strings are interned in the shared state, so
  // both literals point to the same string.
  EXPECT_NE(_closure(a)->_function, _closure(b)->_function);
  EXPECT_EQ(_string(_closure(a)->_function->_literals[0]), _string(_closure(b)->_function->_literals[0]));
}

TEST_F(StreamFixture, EmptyBlocksAreWrittenButNotRead)
{
  ProtoDesc p;
  p.code = {I(OP_RETURN, 255, 0)};
  Bytes w;
  // Exactly two also says that the other empty lists of this closure cause no zero-size write.
  std::string s = write(closure(p), &w);
  // line infos, default parameters: empty blocks still written
  EXPECT_EQ(w.zeroWrites, 2);
  Bytes r2;
  r2.data = s;
  // every read asks for a positive size
  struct Counting
  {
    static SDInteger rd(SDUserPointer up, SDUserPointer p, SDInteger size)
    {
      // A reader that mirrored the writer's empty blocks would ask for 0 bytes here and fail.
      EXPECT_GT(size, 0);
      return readBytes(up, p, size);
    }
  };
  ASSERT_EQ(sd_readclosure(v, Counting::rd, &r2), SD_OK) << lastError();
  v->Pop();
}

TEST_F(StreamFixture, RefusedStreams)
{
  const std::string good = write(sample());
  struct Case
  {
    const char *what;
    std::string data;
    const char *error;
  };
  std::vector<Case> cases;
  // Starts from a fresh copy, so a case carries a single changed field of four bytes.
  auto mutated = [&](size_t at, uint32_t val) {
    std::string s = good;
    put(s, at, val);
    return s;
  };
  cases.push_back({"integer size 4", mutated(10, 4), "invalid or corrupted closure stream"});
  cases.push_back({"wrong mark", std::string("\xFA\xFB", 2) + good.substr(2), "invalid stream"});
  // The stream ends inside the two-byte mark, which has a shorter error text than a cut further
  // on.
  cases.push_back({"one byte", good.substr(0, 1), "io error"});
  // Twelve bytes end in the middle of the integer size field at offset 10.
  cases.push_back({"cut in the header", good.substr(0, 12), "io error, read function failure, the origin stream could be corrupted/trucated"});
  cases.push_back({"cut at the end", good.substr(0, good.size() - 2), "io error, read function failure, the origin stream could be corrupted/trucated"});
  // Lowers the first byte of the tag at offset 18 from 0x54 to 0x53 and keeps the other three.
  cases.push_back({"bad part tag", mutated(18, 0x50415253), "invalid or corrupted closure stream"});
  for (auto &c : cases)
  {
    SDObjectPtr r = read(c.data);
    EXPECT_EQ(sd_type(r), OT_NULL) << c.what;
    EXPECT_EQ(lastError(), c.error) << c.what;
  }
}

TEST_F(StreamFixture, CutInsideTheInstructionsIsAnIoError)
{
  ProtoDesc p;
  p.code = {I(OP_LOAD_INT, 1, 5), I(OP_LOAD_INT, 1, 6), I(OP_LOAD_INT, 1, 7), I(OP_RETURN, 1, 1)};
  std::string s = write(closure(p));
  // the instruction block lies before the functions tag, stack size, generator byte and varparams
  size_t end = s.size() - 4 - (4 + 8 + 1 + 8);
  // Takes 12 bytes off the instruction block, one and a half instructions of 8 bytes. Of the 32
  // bytes, 20 are left, so the cut falls inside the third instruction.
  SDObjectPtr r = read(s.substr(0, end - 12));
  EXPECT_EQ(sd_type(r), OT_NULL);
  EXPECT_EQ(lastError(), "io error, read function failure, the origin stream could be corrupted/trucated");
}

TEST_F(StreamFixture, WriteFailures)
{
  ProtoDesc inner;
  inner.outers = {SDOuterVar(str("x"), SDObjectPtr(SDInteger(1)), otLOCAL)};
  inner.code = {I(OP_RETURN, 255, 0)};
  SDObjectPtr c = closure(inner);
  Bytes b;
  v->Push(c);
  EXPECT_EQ(sd_writeclosure(v, writeBytes, &b), SD_ERROR);
  EXPECT_EQ(lastError(), "a closure with free variables bound cannot be serialized");
  // The check on free variables comes before the first byte, so the sink stays untouched.
  EXPECT_EQ(b.writes, 0);
  v->Pop();

  Bytes tagFails;
  // Makes the write of the two-byte mark at the start come back one byte short.
  tagFails.failWriteOfSize = 2;
  v->Push(sample());
  EXPECT_EQ(sd_writeclosure(v, writeBytes, &tagFails), SD_ERROR);
  EXPECT_EQ(lastError(), "io error");
  Bytes bodyFails;
  // The sample's outer function has 13 instructions of 8 bytes, so the write of 104 bytes is the
  // one that fails. Adding an instruction to the sample means changing this number.
  bodyFails.failWriteOfSize = 8 * 13; // the instruction block
  EXPECT_EQ(sd_writeclosure(v, writeBytes, &bodyFails), SD_ERROR);
  EXPECT_EQ(lastError(), "io error (write function failure)");
  EXPECT_EQ(sd_type(v->Top()), OT_CLOSURE) << "the closure stays on the stack";
  v->Pop();

  v->Push(SDObjectPtr(SDInteger(1)));
  EXPECT_EQ(sd_writeclosure(v, writeBytes, &b), SD_ERROR);
  EXPECT_EQ(lastError(), "wrong argument type, expected 'function' got '1'");
  v->Pop();

  ProtoDesc table;
  // The function itself could be written; its literal, a table, is what the writer refuses.
  table.literals = {SDObjectPtr(SDTable::Create(ss, 0))};
  table.code = {I(OP_RETURN, 255, 0)};
  v->Push(closure(table));
  EXPECT_EQ(sd_writeclosure(v, writeBytes, &b), SD_ERROR);
  EXPECT_EQ(lastError(), "cannot serialize a table");
  v->Pop();
}

// Operands that would reach outside the frame, the literals, the code or the outers are refused before anything runs.
TEST_F(StreamFixture, CraftedCodeIsRefused)
{
  struct Case
  {
    const char *what;
    std::vector<SDInstruction> code;
  };
  // The limits come from the loop below: registers 0 to 7 and literal 0. Many cases step just past
  // one of them. OP_LOAD_NULLS with 4 and 5 covers registers 4 to 8, and the call with base 6 and
  // 5 arguments reaches register 10.
  const std::vector<Case> cases = {
    {"register beyond the stack", {I(OP_LOAD_INT, 8, 1), I(OP_RETURN, 1, 1)}},
    {"returned register beyond the stack", {I(OP_RETURN, 1, 200)}},
    {"literal beyond the literals", {I(OP_LOAD_LITERAL, 1, 1), I(OP_RETURN, 1, 1)}},
    {"negative literal", {I(OP_LOAD_LITERAL, 1, -1), I(OP_RETURN, 1, 1)}},
    {"jump past the end", {I(OP_JUMP, 0, 5), I(OP_RETURN, 255, 0)}},
    {"jump before the start", {I(OP_JUMP, 0, -3), I(OP_RETURN, 255, 0)}},
    {"trap handler past the end", {I(OP_PUSH_TRAP, 1, 9), I(OP_RETURN, 255, 0)}},
    {"outer of a closure without outers", {I(OP_GET_OUTER, 1, 0), I(OP_RETURN, 1, 1)}},
    {"call arguments beyond the stack", {I(OP_CALL, 1, 0, 6, 5), I(OP_RETURN, 255, 0)}},
    {"nested function that is not there", {I(OP_MAKE_CLOSURE, 1, 0), I(OP_RETURN, 1, 1)}},
    {"huge array", {I(OP_NEW_OBJECT, 1, 0x7fffffff, 0, NEW_ARRAY), I(OP_RETURN, 1, 1)}},
    {"runs off the end", {I(OP_LOAD_INT, 1, 1)}},
    {"nulls beyond the stack", {I(OP_LOAD_NULLS, 4, 5), I(OP_RETURN, 255, 0)}},
    {"addition of a register beyond the stack", {I(OP_ADD, 1, 9, 1), I(OP_RETURN, 1, 1)}},
    {"addition with an unknown operand kind", {I(OP_ADD, 1, 1, 1, 2), I(OP_RETURN, 1, 1)}},
    {"subtraction from a register beyond the stack", {I(OP_SUBTRACT, 1, 1, 9, 1), I(OP_RETURN, 1, 1)}},
    {"comparison with a register beyond the stack", {I(OP_COMPARE, 1, 9, 1, CMP_LESS), I(OP_RETURN, 1, 1)}},
    {"comparison of an integer with a register beyond the stack", {I(OP_COMPARE, 1, 9, 9, CMP_LESS | 0x80), I(OP_RETURN, 1, 1)}},
    {"compound assignment with a literal key beyond the literals",
      {I(OP_COMPOUND_ARITH, 1, (1 << 16) | 2, 1, '+' | 0x80), I(OP_RETURN, 1, 1)}},
    {"conditional jump on a register beyond the stack",
      {I(OP_COMPARE_JUMP, 9, 0, 1, CMP_LESS), I(OP_RETURN, 1, 1)}},
  };
  for (auto &c : cases)
  {
    ProtoDesc p;
    p.stacksize = 8;
    p.literals = {SDObjectPtr(SDInteger(1))};
    p.code = c.code;
    // The write has to succeed, since the writer does not check operands; the refusal belongs to
    // the reader.
    std::string s = write(closure(p));
    SDObjectPtr r = read(s);
    EXPECT_EQ(sd_type(r), OT_NULL) << c.what;
    EXPECT_EQ(lastError(), "invalid or corrupted closure stream") << c.what;
  }
}

TEST_F(StreamFixture, CraftedCountsAndStringsAreRefused)
{
  const std::string good = write(sample());
  // source name object starts at 22: tag (4) and length (8)
  std::string s = good;
  put<SDInteger>(s, 26, -5);
  EXPECT_EQ(sd_type(read(s)), OT_NULL);
  EXPECT_EQ(lastError(), "invalid or corrupted closure stream");
  s = good;
  // A length of 2 to the power of 40 is far more than the stream holds. Here the refusal counts,
  // not its text.
  put<SDInteger>(s, 26, SDInteger(1) << 40);
  EXPECT_EQ(sd_type(read(s)), OT_NULL);
  // the literal count follows the name, a part tag and the flags
  s = good;
  // Skips the 9 characters of the name, the 4-byte part tag and the 8-byte flags to land on the
  // literal count.
  size_t at = good.find(std::string("countdown")) + 9 + 4 + 8;
  put<SDInteger>(s, at, SDInteger(1) << 40);
  EXPECT_EQ(sd_type(read(s)), OT_NULL);
  EXPECT_EQ(lastError(), "invalid or corrupted closure stream");
  s = good;
  // Replaces the type tag of the source name, so the reader meets a table where a string stood and
  // names that type in the error.
  put<uint32_t>(s, 22, uint32_t(OT_TABLE));
  EXPECT_EQ(sd_type(read(s)), OT_NULL);
  EXPECT_EQ(lastError(), "cannot serialize a table");
}

// Every single-byte change of a valid stream either loads or gives an error; none reaches memory it must not.
TEST_F(StreamFixture, EveryByteMutationIsSafe)
{
  const std::string good = write(sample());
  const unsigned char values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  int loaded = 0;
  for (size_t i = 0; i < good.size(); i++)
    for (unsigned char val : values)
    {
      std::string s = good;
      s[i] = char(val);
      SDObjectPtr r = read(s);
      if (sd_type(r) == OT_CLOSURE)
        loaded++;
    }
  // Some changes write the value a byte already has, such as 0x00 over a zero byte, so part of the
  // streams must still load.
  EXPECT_GT(loaded, 0);
  // Collects the assertions raised on the way without judging them, as a changed stream may raise
  // some.
  takeAsserts();
}
