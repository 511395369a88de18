/*
 * Turns a plain description of a function into something the VM can run: proto() copies a
 * ProtoDesc into a new function prototype, closure() binds that to the VM's root table, and call()
 * pushes the arguments, runs the closure and checks that the stack is level again. The fixture
 * opens a root VM in SetUp, and its helpers work on that one VM. The descriptor is copied and not
 * kept, so a test may change it and build another closure.
 */
#pragma once
// Hand-assembled functions for the interpreter tests, and a VM to run them on.

#include "sdTestEnv.h"

#include <sdoradiv/sdarray.h>
#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdclosure.h>

#include <string>
#include <vector>

namespace dravik_test
{
typedef SDInstruction I;

struct ProtoDesc
{
  std::vector<SDInstruction> code;
  std::vector<SDObjectPtr> literals;
  // Parameters fill the first registers, so the first free one is number nparams.
  SDInteger nparams = 1; // `this` counts
  // Must cover the highest register the code names; nothing here checks that.
  SDInteger stacksize = 8;
  bool varparams = false;
  bool generator = false;
  std::vector<SDInteger> defaults; // stack positions of the default values
  std::vector<SDObjectPtr> functions;
  std::vector<SDOuterVar> outers;
  std::vector<SDLineInfo> lines;
  SDInteger flags = 0;
  const char *name = "f";
};

struct VmFixture : public CheckedHeap
{
  SDVM *v = nullptr;
  void SetUp() override
  {
    CheckedHeap::SetUp();
    v = openRootVM(256);
  }

  SDObjectPtr proto(const ProtoDesc &p)
  {
    SDFunctionProto *f = SDFunctionProto::Create(ss, SDInteger(p.code.size()), SDInteger(p.literals.size()), p.nparams,
      SDInteger(p.functions.size()), SDInteger(p.outers.size()), SDInteger(p.lines.size()), 0, SDInteger(p.defaults.size()));
    // Takes ownership at once, so the raw pointer stays valid while the rest is filled in.
    SDObjectPtr hold(f);
    for (size_t i = 0; i < p.code.size(); i++)
      f->_instructions[i] = p.code[i];
    for (size_t i = 0; i < p.literals.size(); i++)
      f->_literals[i] = p.literals[i];
    for (SDInteger i = 0; i < p.nparams; i++)
      f->_parameters[i] = str(i ? ("p" + std::to_string(i)).c_str() : "this");
    for (size_t i = 0; i < p.functions.size(); i++)
      f->_functions[i] = p.functions[i];
    for (size_t i = 0; i < p.outers.size(); i++)
      f->_outervalues[i] = p.outers[i];
    for (size_t i = 0; i < p.lines.size(); i++)
      f->_lineinfos[i] = p.lines[i];
    for (size_t i = 0; i < p.defaults.size(); i++)
      f->_defaultparams[i] = p.defaults[i];
    f->_stacksize = p.stacksize;
    f->_varparams = p.varparams;
    f->_bgenerator = p.generator;
    f->_lang_features = p.flags;
    f->_name = str(p.name);
    f->_sourcename = str("test.nut");
    return hold;
  }
  SDObjectPtr closure(const ProtoDesc &p)
  {
    SDObjectPtr fp = proto(p);
    return SDObjectPtr(SDClosure::Create(ss, _funcproto(fp), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
  }
  SDObjectPtr native(SDFUNCTION f, SDInteger nparamscheck = 0, const char *mask = nullptr, const char *name = "native")
  {
    SDObjectPtr nc(SDNativeClosure::Create(ss, f, 0));
    _nativeclosure(nc)->_nparamscheck = nparamscheck;
    _nativeclosure(nc)->_name = str(name);
    if (mask)
    {
      EXPECT_TRUE(CompileTypemask(_nativeclosure(nc)->_typecheck, mask));
    }
    return nc;
  }
  // Calls with `this` = the root table unless the arguments start with their own.
  bool call(const SDObjectPtr &fn, std::vector<SDObjectPtr> args, SDObjectPtr &res, bool raise = true, bool withThis = false)
  {
    if (!withThis)
      args.insert(args.begin(), v->_roottable);
    SDInteger base = v->_top;
    for (auto &a : args)
      v->Push(a);
    SDObjectPtr f(fn);
    bool ok = v->Call(f, SDInteger(args.size()), base, res, raise);
    // Call leaves the arguments in place, even when it fails, so they are removed here.
    v->Pop(SDInteger(args.size()));
    EXPECT_EQ(v->_top, base);
    return ok;
  }
  std::string lastError() const
  {
    // A script may throw any value; one that is not a string is shown as its type name in angle
    // brackets.
    if (sd_type(v->_lasterror) == OT_STRING)
      return _stringval(v->_lasterror);
    return std::string("<") + GetTypeName(v->_lasterror) + ">";
  }
  void TearDown() override
  {
    v = nullptr;
    CheckedHeap::TearDown();
  }
};

// `return p1 <op> p2` for a binary opcode (operand1 right, operand2 left).
inline ProtoDesc binary(SDOpcode op, uint8_t kind = 0)
{
  ProtoDesc p;
  p.nparams = 3;
  // The last field selects the variant for opcodes that have several, such as the comparison or
  // bitwise kind.
  p.code = {I(op, 3, 2, 1, kind), I(OP_RETURN, 1, 3)};
  return p;
}
} // namespace dravik_test
