// Instruction emission and its merge rules, literals, slots, captured names and the built prototype.

#include "sdCompilerEnv.h"

using namespace dravik_test;

namespace
{
// Each test hands instructions straight to the emitter, with no source text or parser involved,
// and compares the disassembly. A line of it is the opcode name and its four arguments, so merges
// show up as fewer lines or as changed arguments.
struct FuncState : public CheckedHeap
{
  std::string err;
  SDFuncState *fs = nullptr;
  void SetUp() override
  {
    CheckedHeap::SetUp();
    // Errors reported by the state land in err, which the limit tests read after catching
    // SDCompileAbort.
    fs = sd_new<SDFuncState>(ctx, ss, nullptr, LexerFixture::recordError, &err);
    fs->_parent = nullptr;
  }
  void TearDown() override
  {
    // The state goes first, while the context it was allocated from is still up; the base class is
    // torn down last.
    sd_delete(ctx, fs);
    // The switch is a global that outlives the test. MergingSwitchedOff clears it, and without
    // this reset the tests run after it would see no merged instructions.
    sd_compiler_merge_instructions = true;
    CheckedHeap::TearDown();
  }
  SDObjectPtr name(const char *s) { return fs->CreateString(s); }
  std::vector<std::string> code() { return disassemble(*fs); }
  void emit(SDOpcode op, SDInteger a0 = 0, SDInteger a1 = 0, SDInteger a2 = 0, SDInteger a3 = 0)
  {
    fs->AddInstruction(op, a0, a1, a2, a3);
  }
};

TEST_F(FuncState, LiteralPairs)
{
  emit(OP_LOAD_LITERAL, 2, 1);
  emit(OP_LOAD_LITERAL, 3, 255);
  emit(OP_LOAD_LITERAL, 4, 1);
  emit(OP_LOAD_LITERAL, 5, 256);
  EXPECT_EQ(code(), (std::vector<std::string>{"OP_LOAD_TWO_LITERALS 2 1 3 255", "OP_LOAD_LITERAL 4 1 0 0",
                      "OP_LOAD_LITERAL 5 256 0 0"}))
    << "a pair does not take a third load, and the second of a pair needs a byte index";
}

TEST_F(FuncState, LiteralIndexAbove255StaysSeparate)
{
  emit(OP_LOAD_LITERAL, 2, 1);
  emit(OP_LOAD_LITERAL, 3, 256);
  EXPECT_EQ(code(), (std::vector<std::string>{"OP_LOAD_LITERAL 2 1 0 0", "OP_LOAD_LITERAL 3 256 0 0"}));
}

// The local sits in register 0 and the temporary above it. Loading literal 5 into the temporary
// and using that as the key folds into one OP_GET_LITERAL_KEY carrying the 5, and the load
// disappears. The load into the local must survive, because later code can still read the
// variable.
TEST_F(FuncState, LiteralKeyOnlyFromTemporaries)
{
  SDInteger local = fs->PushLocalVariable(name("k"));
  SDInteger tmp = fs->PushTarget();
  emit(OP_LOAD_LITERAL, tmp, 5);
  emit(OP_GET_SLOT, 3, 0, tmp, 0);
  emit(OP_LOAD_LITERAL, local, 5);
  emit(OP_GET_SLOT, 3, 0, local, 0);
  EXPECT_EQ(code(), (std::vector<std::string>{"OP_GET_LITERAL_KEY 3 5 0 0", "OP_LOAD_LITERAL 0 5 0 0", "OP_GET_SLOT 3 0 0 0"}));
}

TEST_F(FuncState, ArithmeticIntoLocalThroughCopy)
{
  SDInteger local = fs->PushLocalVariable(name("x"));
  SDInteger tmp = fs->PushTarget();
  emit(OP_ADD, tmp, 2, 3);
  // This copy emits nothing: the addition is retargeted from the temporary to register 0, the
  // local, giving OP_ADD 0 2 3.
  emit(OP_COPY, local, tmp);
  emit(OP_COPY, 4, local); // merging was suspended by the folded copy
  emit(OP_COPY, 6, 7);
  EXPECT_EQ(code(), (std::vector<std::string>{"OP_ADD 0 2 3 0", "OP_COPY_TWO 4 0 6 7"}))
    << "the copy after the fold stays apart from the addition; the next one merges again";
}

TEST_F(FuncState, IntegerOperandOnlyFromTemporaries)
{
  SDInteger local = fs->PushLocalVariable(name("n"));
  emit(OP_LOAD_INT, local, 1);
  // Register 0 is a named local here. With a temporary in register 0 the same kind of pair does
  // fold, as the OP_LOAD_INT and OP_ADD rows of PairsOfTheTable show.
  emit(OP_ADD, local, local, 3);
  EXPECT_EQ(code(), (std::vector<std::string>{"OP_LOAD_INT 0 1 0 0", "OP_ADD 0 0 3 0"}))
    << "a local keeps the integer it was given";
}

TEST_F(FuncState, ThreeCopies)
{
  emit(OP_COPY, 1, 2);
  emit(OP_COPY, 3, 4);
  // OP_COPY_TWO has no room left in its four arguments, so the third copy starts a new instruction
  // that could itself take a partner.
  emit(OP_COPY, 5, 6);
  EXPECT_EQ(code(), (std::vector<std::string>{"OP_COPY_TWO 1 2 3 4", "OP_COPY 5 6 0 0"}));
}

TEST_F(FuncState, PairsOfTheTable)
{
  // One row is an instruction already emitted (p), the one that follows it (i), and the listing
  // expected for the two together.
  struct Case
  {
    SDInstruction p, i;
    std::vector<std::string> want;
  };
  // Whether a load may vanish depends on its register being a temporary, so t has to stay pushed
  // for the whole table.
  SDInteger t = fs->PushTarget(); // register 0 is a temporary
  // A folded operand replaces the register number, and another argument tells the two apart. For
  // comparisons and compound arithmetic that is bit 0x80: CMP_LESS is 3, so an immediate gives 128
  // + 3 = 131, and '-' is 45, giving 173. In OP_ARRAY_APPEND the third argument tells literal (1),
  // integer (2), float (3) and bool (4) apart. A target of 255 means no result is stored, as when
  // OP_SET_SLOT would write register 4 back into register 4. OP_LOAD_NULLS 9 1 serves as a
  // neighbour that does not merge.
  const Case cases[] = {
    {I(OP_LOAD_LITERAL, t, 7), I(OP_PREPARE_CALL, 4, t, 2, 5), {"OP_PREPARE_CALL_LITERAL_KEY 4 7 2 5"}},
    {I(OP_LOAD_LITERAL, t, 7), I(OP_EQUAL, 4, t, 2), {"OP_EQUAL 4 7 2 255"}},
    {I(OP_LOAD_LITERAL, t, 7), I(OP_NOT_EQUAL, 4, t, 2), {"OP_NOT_EQUAL 4 7 2 255"}},
    {I(OP_LOAD_LITERAL, t, 7), I(OP_ARRAY_APPEND, 3, t), {"OP_ARRAY_APPEND 3 7 1 255"}},
    {I(OP_LOAD_INT, t, -9), I(OP_ARRAY_APPEND, 3, t), {"OP_ARRAY_APPEND 3 -9 2 255"}},
    {I(OP_LOAD_FLOAT, t, 1065353216), I(OP_ARRAY_APPEND, 3, t), {"OP_ARRAY_APPEND 3 1065353216 3 255"}},
    {I(OP_LOAD_BOOL, t, 1), I(OP_ARRAY_APPEND, 3, t), {"OP_ARRAY_APPEND 3 1 4 255"}},
    {I(OP_LOAD_NULLS, 2, 1), I(OP_LOAD_NULLS, 3, 1), {"OP_LOAD_NULLS 2 2 0 0"}},
    {I(OP_LOAD_NULLS, 2, 1), I(OP_LOAD_NULLS, 4, 1), {"OP_LOAD_NULLS 2 1 0 0", "OP_LOAD_NULLS 4 1 0 0"}},
    {I(OP_COMPARE, 5, 3, 2, CMP_LESS), I(OP_JUMP_IF_FALSE, 5, 9), {"OP_COMPARE_JUMP 3 9 2 3"}},
    {I(OP_COMPARE, 5, 255, 2, CMP_LESS), I(OP_JUMP_IF_FALSE, 5, 9),
      {"OP_COMPARE 5 255 2 3", "OP_JUMP_IF_FALSE 5 9 0 0"}},
    {I(OP_CLOSE_OUTERS, 0, 3), I(OP_RETURN, 1, 2), {"OP_RETURN 1 2 0 0"}},
    {I(OP_LOAD_NULLS, 9, 1), I(OP_NEW_SLOT, 4, 1, 2, 4), {"OP_LOAD_NULLS 9 1 0 0", "OP_NEW_SLOT 255 1 2 4"}},
    {I(OP_LOAD_NULLS, 9, 1), I(OP_SET_SLOT, 4, 1, 2, 4), {"OP_LOAD_NULLS 9 1 0 0", "OP_SET_SLOT 255 1 2 4"}},
    {I(OP_LOAD_NULLS, 9, 1), I(OP_SET_OUTER, 4, 1, 4), {"OP_LOAD_NULLS 9 1 0 0", "OP_SET_OUTER 255 1 4 0"}},
    {I(OP_LOAD_NULLS, 9, 1), I(OP_GET_OUTER, 4, 1, 4), {"OP_LOAD_NULLS 9 1 0 0", "OP_GET_OUTER 4 1 4 0"}},
    // an integer as the second operand of + and -, into the temporary that held it
    {I(OP_LOAD_INT, t, -7), I(OP_SUBTRACT, t, t, 2), {"OP_SUBTRACT 0 -7 2 1"}},
    {I(OP_LOAD_INT, t, 3), I(OP_ADD, t, t, 2), {"OP_ADD 0 3 2 1"}},
    {I(OP_LOAD_INT, t, 3), I(OP_ADD, 4, t, 2), {"OP_LOAD_INT 0 3 0 0", "OP_ADD 4 0 2 0"}},
    {I(OP_LOAD_INT, t, 3), I(OP_ADD, t, 2, t), {"OP_LOAD_INT 0 3 0 0", "OP_ADD 0 2 0 0"}},
    {I(OP_LOAD_INT, t, 3), I(OP_ADD, t, t, t), {"OP_LOAD_INT 0 3 0 0", "OP_ADD 0 0 0 0"}},
    {I(OP_LOAD_INT, t, 3), I(OP_MULTIPLY, t, t, 2), {"OP_LOAD_INT 0 3 0 0", "OP_MULTIPLY 0 0 2 0"}},
    {I(OP_LOAD_LITERAL, t, 3), I(OP_ADD, t, t, 2), {"OP_LOAD_LITERAL 0 3 0 0", "OP_ADD 0 0 2 0"}},
    // a small integer compared with, as a byte; 128 does not fit it
    {I(OP_LOAD_INT, t, -128), I(OP_COMPARE, t, t, 2, CMP_LESS), {"OP_COMPARE 0 -128 2 131"}},
    {I(OP_LOAD_INT, t, 127), I(OP_COMPARE, t, t, 2, CMP_THREE_WAY), {"OP_COMPARE 0 127 2 133"}},
    {I(OP_LOAD_INT, t, 128), I(OP_COMPARE, t, t, 2, CMP_LESS), {"OP_LOAD_INT 0 128 0 0", "OP_COMPARE 0 0 2 3"}},
    {I(OP_LOAD_INT, t, 1), I(OP_COMPARE, 5, t, 2, CMP_LESS), {"OP_LOAD_INT 0 1 0 0", "OP_COMPARE 5 0 2 3"}},
    {I(OP_LOAD_INT, t, 1), I(OP_COMPARE, t, 2, t, CMP_LESS), {"OP_LOAD_INT 0 1 0 0", "OP_COMPARE 0 2 0 3"}},
    {I(OP_COMPARE, t, -2, 2, CMP_LESS | 0x80), I(OP_JUMP_IF_FALSE, t, 9), {"OP_COMPARE_JUMP 254 9 2 131"}},
    // the key of a compound assignment as a literal; the self and the value registers must be others
    {I(OP_LOAD_LITERAL, t, 9), I(OP_COMPOUND_ARITH, t, (1 << 16) | 2, t, '-'), {"OP_COMPOUND_ARITH 0 65538 9 173"}},
    {I(OP_LOAD_LITERAL, t, 256), I(OP_COMPOUND_ARITH, t, (1 << 16) | 2, t, '-'),
      {"OP_LOAD_LITERAL 0 256 0 0", "OP_COMPOUND_ARITH 0 65538 0 45"}},
    {I(OP_LOAD_LITERAL, t, 9), I(OP_COMPOUND_ARITH, 3, (1 << 16) | 2, t, '-'),
      {"OP_LOAD_LITERAL 0 9 0 0", "OP_COMPOUND_ARITH 3 65538 0 45"}},
    {I(OP_LOAD_LITERAL, t, 9), I(OP_COMPOUND_ARITH, t, (1 << 16) | t, t, '-'),
      {"OP_LOAD_LITERAL 0 9 0 0", "OP_COMPOUND_ARITH 0 65536 0 45"}},
  };
  for (const Case &c : cases)
  {
    // Each row starts from an empty listing with merging enabled, so nothing left by the previous
    // row can pair with p or keep it from merging.
    fs->_instructions.resize(0);
    fs->_optimization = true;
    // Copies are passed in, so the failure message below still names the opcodes as the row lists
    // them.
    SDInstruction p = c.p, i = c.i;
    fs->AddInstruction(p);
    fs->AddInstruction(i);
    EXPECT_EQ(code(), c.want) << SDOpcodeName(c.p.op) << " + " << SDOpcodeName(c.i.op);
  }
}

TEST_F(FuncState, TailCallOnlyInNestedFunctions)
{
  // _returnexp is the instruction index where the returned expression begins, or -1 for a return
  // without a value. A call becomes a tail call only if it lies at or after that index.
  fs->_returnexp = 0;
  emit(OP_LOAD_NULLS, 9, 1);
  emit(OP_CALL, 3, 2, 3, 1);
  emit(OP_RETURN, 1, 3);
  EXPECT_EQ(code().at(1), "OP_CALL 3 2 3 1") << "the main function keeps its call";

  SDFuncState *child = fs->PushChildState(ss);
  child->_returnexp = 0;
  child->AddInstruction(OP_LOAD_NULLS, 9, 1);
  child->AddInstruction(OP_CALL, 3, 2, 3, 1);
  child->AddInstruction(OP_RETURN, 1, 3);
  // The OP_RETURN stays behind the tail call; only the opcode of the call changes.
  EXPECT_EQ(disassemble(*child), (std::vector<std::string>{"OP_LOAD_NULLS 9 1 0 0", "OP_TAIL_CALL 3 2 3 1", "OP_RETURN 1 3 0 0"}));

  // a call statement, then a return whose value needed no instruction: the call lies before the expression
  child->_instructions.resize(0);
  child->AddInstruction(OP_CALL, 255, 2, 3, 1);
  // The call is instruction 0 and the expression starts at 1, so the call's result is not what is
  // returned and it must remain an ordinary call.
  child->_returnexp = 1;
  child->AddInstruction(OP_RETURN, 1, 0);
  EXPECT_EQ(disassemble(*child), (std::vector<std::string>{"OP_CALL 255 2 3 1", "OP_RETURN 1 0 0 0"}));

  // a return without value keeps the call too
  child->_instructions.resize(0);
  child->_returnexp = -1;
  child->AddInstruction(OP_LOAD_NULLS, 9, 1);
  child->AddInstruction(OP_CALL, 3, 2, 3, 1);
  child->AddInstruction(OP_RETURN, 255);
  EXPECT_EQ(disassemble(*child).at(1), "OP_CALL 3 2 3 1");
  fs->PopChildState();
}

TEST_F(FuncState, MergingSwitchedOff)
{
  sd_compiler_merge_instructions = false;
  emit(OP_COPY, 1, 2);
  emit(OP_COPY, 3, 4);
  emit(OP_LOAD_LITERAL, 2, 1);
  emit(OP_LOAD_LITERAL, 3, 1);
  // With merging on, these four would shrink to two: one OP_COPY_TWO and one OP_LOAD_TWO_LITERALS.
  EXPECT_EQ(code().size(), 4u);
}

TEST_F(FuncState, LineMarkers)
{
  fs->AddLineInfos(3, true);
  fs->AddLineInfos(4, true);
  EXPECT_EQ(code(), std::vector<std::string>{"OP_SOURCE_LINE 0 4 0 0"});
  ASSERT_EQ(fs->_lineinfos.size(), 1u);
  EXPECT_EQ(fs->_lineinfos[0]._line, 4);
  EXPECT_EQ(fs->_lineinfos[0]._op, 0);

  fs->AddLineInfos(4, true); // same line, not forced: nothing
  EXPECT_EQ(code().size(), 1u);
  emit(OP_LOAD_NULLS, 1, 1);
  fs->AddLineInfos(5, false); // records only
  EXPECT_EQ(code().size(), 2u);
  ASSERT_EQ(fs->_lineinfos.size(), 2u);
  EXPECT_EQ(fs->_lineinfos[1]._op, 2);
  fs->AddLineInfos(5, false, true); // forced on the same line adds no second record
  EXPECT_EQ(fs->_lineinfos.size(), 2u);
}

TEST_F(FuncState, DiscardTargetDropsTheResult)
{
  SDInteger t = fs->PushTarget();
  emit(OP_LOAD_NULLS, 9, 1);
  emit(OP_CALL, t, 2, 3, 1);
  fs->DiscardTarget();
  EXPECT_EQ(code().back(), "OP_CALL 255 2 3 1");
  EXPECT_EQ(fs->GetStackSize(), 0);

  SDInteger local = fs->PushLocalVariable(name("x"));
  // Pushing an existing register as target takes no new slot, so discarding it must not release
  // the local either.
  fs->PushTarget(local);
  emit(OP_ADD, local, 1, 2);
  fs->DiscardTarget();
  EXPECT_EQ(code().back(), "OP_ADD 0 1 2 0") << "only the listed opcodes lose their target";
  EXPECT_EQ(fs->GetStackSize(), 1) << "a named slot stays";
}

TEST_F(FuncState, Literals)
{
  EXPECT_EQ(fs->GetNumericConstant(SDInteger(5)), 0);
  EXPECT_EQ(fs->GetNumericConstant(SDFloat(5)), 1) << "an integer and a float of the same size differ";
  EXPECT_EQ(fs->GetConstant(name("a")), 2);
  EXPECT_EQ(fs->GetConstant(str("a")), 2) << "equal strings share one literal";
  // Literal indices follow first insertion and never move: five lookups in this test yield three
  // entries.
  EXPECT_EQ(fs->GetNumericConstant(SDInteger(5)), 0);
  EXPECT_EQ(fs->_nliterals, 3);
}

TEST_F(FuncState, TooManyTemporaries)
{
  // Registers 0 to 255 are all handed out; the 257th request is the one that fails.
  for (int i = 0; i < 256; i++)
    fs->PushTarget();
  EXPECT_EQ(fs->_stacksize, 256);
  EXPECT_THROW(fs->PushTarget(), SDCompileAbort);
  EXPECT_EQ(err, "internal compiler error: too many locals");
}

TEST_F(FuncState, TooManyNamedLocals)
{
  char buf[16];
  for (int i = 0; i < 256; i++)
  {
    snprintf(buf, sizeof(buf), "v%d", i);
    fs->PushLocalVariable(name(buf));
  }
  EXPECT_THROW(fs->PushLocalVariable(name("one_more")), SDCompileAbort);
  EXPECT_EQ(err, "internal compiler error: too many locals");
  // Cleared so that the next check proves AddParameter reported the error itself; parameters and
  // locals share one limit.
  err.clear();
  EXPECT_THROW(fs->AddParameter(name("param")), SDCompileAbort);
  EXPECT_EQ(err, "internal compiler error: too many locals");
}

TEST_F(FuncState, OuterVariablesThroughLevels)
{
  SDObjectPtr x = name("x");
  // Occupies register 0 so that x gets register 1, which cannot be confused with the outer index 0
  // checked further down.
  fs->PushLocalVariable(name("a"));
  SDInteger reg = fs->PushLocalVariable(x);
  SDFuncState *middle = fs->PushChildState(ss);
  SDFuncState *inner = middle->PushChildState(ss);
  // The lookup walks outwards and captures x at each level on the way back. The middle function
  // takes it from a local of its parent (otLOCAL, source register 1), the inner one from the
  // middle function's captured values (otOUTER, source index 0).
  EXPECT_EQ(inner->GetOuterVariable(x), 0);
  ASSERT_EQ(middle->_outervalues.size(), 1u);
  EXPECT_EQ(middle->_outervalues[0]._type, otLOCAL);
  EXPECT_EQ(_integer(middle->_outervalues[0]._src), reg);
  ASSERT_EQ(inner->_outervalues.size(), 1u);
  EXPECT_EQ(inner->_outervalues[0]._type, otOUTER);
  EXPECT_EQ(_integer(inner->_outervalues[0]._src), 0);
  EXPECT_EQ(fs->_outers, 1);
  EXPECT_EQ(fs->CountOuters(0), 1);
  EXPECT_EQ(inner->GetOuterVariable(x), 0) << "found again among its own";
  EXPECT_EQ(middle->_outervalues.size(), 1u);
  EXPECT_EQ(inner->GetOuterVariable(name("nowhere")), -1);

  // Dropping the locals ends their capture and moves them into _localvarinfos from the top down,
  // so x is recorded before a.
  fs->SetStackSize(0);
  EXPECT_EQ(fs->_outers, 0);
  ASSERT_EQ(fs->_localvarinfos.size(), 2u);
  EXPECT_TRUE(_string(fs->_localvarinfos[0]._name) == _string(x));
  // the child states go with the parent
}

TEST_F(FuncState, BuildProtoCopiesEverything)
{
  fs->_name = name("f");
  fs->_sourcename = name("src.nut");
  fs->AddParameter(name("this"));
  fs->AddParameter(name("p"));
  fs->GetConstant(name("lit"));
  // A value beyond 32 bits shows that integer literals keep their full width in the prototype.
  fs->GetNumericConstant(SDInteger(1) << 40);
  fs->AddLineInfos(2, false);
  emit(OP_LOAD_LITERAL, 2, 1);
  fs->_defaultparams.push_back(7);
  fs->_lang_features = LF_STRICT_BOOL;
  fs->_varparams = true;
  // Must come before BuildProto: locals reach _localvarinfos only when they leave the stack, and
  // the prototype is expected to list both parameters.
  fs->SetStackSize(0);
  SDObjectPtr fp(fs->BuildProto());
  SDFunctionProto *f = _funcproto(fp);
  EXPECT_STREQ(_stringval(f->_name), "f");
  EXPECT_EQ(f->_nparameters, 2);
  EXPECT_EQ(f->_nliterals, 2);
  EXPECT_STREQ(_stringval(f->_literals[0]), "lit");
  EXPECT_EQ(_integer(f->_literals[1]), SDInteger(1) << 40);
  EXPECT_EQ(f->_nlocalvarinfos, 2);
  EXPECT_EQ(f->_nlineinfos, 1);
  EXPECT_EQ(f->_lineinfos[0]._line, 2);
  EXPECT_EQ(f->_ndefaultparams, 1);
  EXPECT_EQ(f->_defaultparams[0], 7);
  // The prototype gets the highest stack size reached, two parameters, although the stack has been
  // emptied by now.
  EXPECT_EQ(f->_stacksize, 2);
  EXPECT_EQ(f->_lang_features, LF_STRICT_BOOL);
  EXPECT_TRUE(f->_varparams);
  EXPECT_EQ(disassemble(f), std::vector<std::string>{"OP_LOAD_LITERAL 2 1 0 0"});
}
} // namespace
