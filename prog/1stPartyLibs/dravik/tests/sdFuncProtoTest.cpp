/*
 * Checks the memory layout and reference counts of function prototypes, closures, outers and
 * generators, plus the lookups of lines and locals. Objects are created directly, without running
 * script, and their arrays are filled by hand before a lookup or clone reads them. Expected counts
 * include the local holders of the test itself, so adding or dropping a local pointer changes the
 * numbers.
 */
#include "sdTestEnv.h"

#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdclosure.h>

using dravik_test::CheckedHeap;

namespace
{
// Copies the entries in after creation, because the block is sized from their number up front.
// Each entry is a line and the instruction it starts at.
SDFunctionProto *protoWithLines(SDSharedState *ss, std::vector<SDLineInfo> lines, SDInteger ninstr = 10)
{
  SDFunctionProto *f = SDFunctionProto::Create(ss, ninstr, 0, 0, 0, 0, SDInteger(lines.size()), 0, 0);
  for (size_t i = 0; i < lines.size(); i++)
    f->_lineinfos[i] = lines[i];
  return f;
}
} // namespace

TEST_F(CheckedHeap, GetLineGivesTheLastEntryBelowTheInstruction)
{
  SDObjectPtr fp(protoWithLines(ss, {{10, 0}, {11, 3}, {12, 5}, {20, 9}}));
  SDFunctionProto *f = _funcproto(fp);
  struct Case
  {
    int ip;
    SDInteger line;
  } cases[] = {{0, 10}, {1, 10}, {3, 10}, {4, 11}, {5, 11}, {6, 12}, {8, 12}, {9, 12}};
  // An entry counts from the instruction after its own: with {11, 3}, instruction 3 still gives 10
  // and 4 gives 11. Instruction 0 has no entry below it and falls back to the first one.
  for (const Case &c : cases)
    EXPECT_EQ(f->GetLine(f->_instructions + c.ip), c.line) << c.ip;

  SDObjectPtr none(protoWithLines(ss, {}));
  EXPECT_EQ(_funcproto(none)->GetLine(_funcproto(none)->_instructions + 2), -1) << "no line information";
  SDObjectPtr one(protoWithLines(ss, {{7, 0}}));
  EXPECT_EQ(_funcproto(one)->GetLine(_funcproto(one)->_instructions + 4), 7);
}

TEST_F(CheckedHeap, GetLocalWalksTheVisibleLocals)
{
  SDVM *v = openRootVM();
  SDObjectPtr fp(SDFunctionProto::Create(ss, 4, 0, 0, 0, 0, 0, 3, 0));
  SDFunctionProto *f = _funcproto(fp);
  // Each entry gives name, first and last visible instruction, and stack position. The sequence
  // number counts visible locals, so at instruction 1, where this and a are visible, index 2 finds
  // nothing.
  f->_localvarinfos[0] = {str("this"), 0, 3, 0};
  f->_localvarinfos[1] = {str("a"), 1, 3, 1};
  f->_localvarinfos[2] = {str("b"), 2, 2, 2};
  v->_stack[0] = SDInteger(100);
  v->_stack[1] = SDInteger(101);
  v->_stack[2] = SDInteger(102);
  v->_top = 3;
  EXPECT_STREQ(f->GetLocal(v, 0, 2, 2), "b");
  EXPECT_EQ(_integer(v->Top()), 102);
  v->Pop();
  EXPECT_STREQ(f->GetLocal(v, 0, 1, 1), "a");
  v->Pop();
  EXPECT_EQ(f->GetLocal(v, 0, 2, 1), nullptr) << "b is not visible at 1";
  EXPECT_EQ(f->GetLocal(v, 0, 4, 2), nullptr);
  EXPECT_EQ(v->_top, 3) << "nothing pushed";
  SDObjectPtr empty(SDFunctionProto::Create(ss, 1, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(_funcproto(empty)->GetLocal(v, 0, 0, 0), nullptr);
  v->_top = 0;
}

TEST_F(CheckedHeap, PrototypeIsOneBlockAndReleasesItsValues)
{
  int64_t used = sdmemtrace::mem_used;
  SDFunctionProto *f = SDFunctionProto::Create(ss, 3, 2, 1, 1, 1, 1, 1, 1);
  // The growth equals one block size, so the arrays share the object's allocation and cannot be
  // resized on their own.
  EXPECT_EQ(sdmemtrace::mem_used - used, int64_t(SDFunctionProto::BlockSize(3, 2, 1, 1, 1, 1, 1, 1)));
  EXPECT_EQ((char *)f->_instructions, (char *)f + sizeof(SDFunctionProto));
  EXPECT_EQ((char *)f->_literals, (char *)(f->_instructions + 3));
  EXPECT_LT((char *)f->_localvarinfos, (char *)f->_defaultparams);
  SDObjectPtr hold(f);
  SDObjectPtr lit = str("literal");
  f->_literals[0] = lit;
  f->_literals[1] = SDInteger(5);
  f->_parameters[0] = str("this");
  f->_functions[0] = SDFunctionProto::Create(ss, 1, 0, 0, 0, 0, 0, 0, 0);
  f->_outervalues[0] = SDOuterVar(str("up"), SDObjectPtr(SDInteger(1)), otLOCAL);
  f->_localvarinfos[0]._name = str("x");
  f->_name = str("fn");
  f->_sourcename = str("src.nut");
  // One count is lit, the other the literal slot; dropping hold destroys the prototype and must
  // give back the second.
  EXPECT_EQ(_string(lit)->_uiRef, 2u);
  hold.Null();
  EXPECT_EQ(_string(lit)->_uiRef, 1u);
}

TEST_F(CheckedHeap, ClosuresCountTheirPartsAndCopyForClassMembers)
{
  SDVM *v = openRootVM();
  SDObjectPtr fp(SDFunctionProto::Create(ss, 1, 0, 0, 0, 2, 0, 0, 1));
  SDWeakRef *root = _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0);
  SDObjectPtr c(SDClosure::Create(ss, _funcproto(fp), root));
  EXPECT_EQ(_funcproto(fp)->_uiRef, 2u);
  // root is a plain pointer and adds no count: the closure's is the single one here, and the
  // clone's makes two. Once both closures are gone the weak reference is freed and root must not
  // be read.
  EXPECT_EQ(root->_uiRef, 1u);
  EXPECT_EQ(_closure(c)->_base, nullptr);
  EXPECT_EQ(sd_type(_closure(c)->_outervalues[1]), OT_NULL);
  _closure(c)->_outervalues[0] = str("captured");
  _closure(c)->_defaultparams[0] = SDInteger(9);
  SDObjectPtr copy(_closure(c)->Clone());
  EXPECT_EQ(_closure(copy)->_root, root);
  EXPECT_EQ(root->_uiRef, 2u);
  EXPECT_STREQ(_stringval(_closure(copy)->_outervalues[0]), "captured");
  EXPECT_EQ(_integer(_closure(copy)->_defaultparams[0]), 9);
  copy.Null();
  c.Null();
  EXPECT_EQ(_funcproto(fp)->_uiRef, 1u);
  EXPECT_EQ(_table(v->_roottable)->_weakref, nullptr) << "the last closure dropped the weak reference";
}

TEST_F(CheckedHeap, NativeClosuresOutersAndGenerators)
{
  SDObjectPtr nc(SDNativeClosure::Create(ss, nullptr, 2));
  _nativeclosure(nc)->_outervalues[1] = str("free variable");
  _nativeclosure(nc)->_name = str("native");
  ASSERT_TRUE(CompileTypemask(_nativeclosure(nc)->_typecheck, "ti"));
  SDObjectPtr nc2(_nativeclosure(nc)->Clone());
  EXPECT_EQ(_nativeclosure(nc2)->_typecheck.size(), 2u);
  EXPECT_STREQ(_stringval(_nativeclosure(nc2)->_outervalues[1]), "free variable");

  SDObjectPtr slot(SDInteger(4));
  SDObjectPtr o(SDOuter::Create(ss, &slot));
  EXPECT_EQ(_outer(o)->_valptr, &slot);
  _outer(o)->_value = *_outer(o)->_valptr; // closing copies the value in
  _outer(o)->_valptr = &_outer(o)->_value;
  EXPECT_EQ(_integer(*_outer(o)->_valptr), 4);

  SDObjectPtr fp(SDFunctionProto::Create(ss, 1, 0, 0, 0, 0, 0, 0, 0));
  _funcproto(fp)->_bgenerator = true;
  SDVM *v = openRootVM();
  SDObjectPtr c(SDClosure::Create(ss, _funcproto(fp), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
  // The generator takes a count on its closure besides c's, and Kill gives it up at once while the
  // generator object still exists.
  SDObjectPtr g(SDGenerator::Create(ss, _closure(c)));
  EXPECT_EQ(_generator(g)->_state, SDGenerator::eRunning);
  EXPECT_EQ(_closure(c)->_uiRef, 2u);
  _generator(g)->Kill();
  EXPECT_EQ(_generator(g)->_state, SDGenerator::eDead);
  EXPECT_EQ(_closure(c)->_uiRef, 1u);
}
