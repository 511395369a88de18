/*
 * Gathers the pieces of one function while it is being compiled and turns them into a prototype at
 * the end. Instructions pass through AddInstruction, which folds a new one into its predecessor
 * where it can; registers are indexes into _vlocals, where a named entry is a local and an unnamed
 * one a temporary. Names of enclosing functions are resolved by climbing _parent and marking the
 * local that is reached. BuildProto comes last and copies the arrays, so locals have to be
 * released through SetStackSize before it for their debug records to be included. An exceeded
 * limit leaves through Error, which throws.
 */
#include "sdfuncstate.h"

#include "sdstate.h"
#include "sdtable.h"

#include <kernel/vestaAssert.h>

#include <stdio.h>

bool sd_compiler_merge_instructions = true;

void DumpLiteral(const SDObjectPtr &o)
{
  switch (sd_type(o))
  {
    case OT_STRING: printf("\"%s\"", _stringval(o)); break;
    case OT_FLOAT: printf("{%f}", double(_float(o))); break;
    case OT_INTEGER: printf("{%ld}", long(_integer(o))); break;
    case OT_BOOL: printf("%s", _integer(o) ? "true" : "false"); break;
    default: printf("(%s %p)", GetTypeName(o), (void *)_rawval(o)); break;
  }
}

SDFuncState::SDFuncState(SDSharedState *ss, SDFuncState *parent, SDLEXERRORFUNC efunc, void *ed) :
  _vlocals(ss->_alloc_ctx),
  _targetstack(ss->_alloc_ctx),
  _unresolvedbreaks(ss->_alloc_ctx),
  _unresolvedcontinues(ss->_alloc_ctx),
  _functions(ss->_alloc_ctx),
  _parameters(ss->_alloc_ctx),
  _outervalues(ss->_alloc_ctx),
  _instructions(ss->_alloc_ctx),
  _localvarinfos(ss->_alloc_ctx),
  _literals(SDTable::Create(ss, 0)),
  _strings(SDTable::Create(ss, 0)),
  _lineinfos(ss->_alloc_ctx),
  _parent(parent),
  _breaktargets(ss->_alloc_ctx),
  _continuetargets(ss->_alloc_ctx),
  _blockstacksizes(ss->_alloc_ctx),
  _defaultparams(ss->_alloc_ctx),
  _sharedstate(ss),
  _childstates(ss->_alloc_ctx),
  _errfunc(efunc),
  _errtarget(ed)
{
  _lang_features = parent ? parent->_lang_features : ss->defaultLangFeatures;
}

// Frees the children still present, as when an exception ends the compile early; each child does
// the same for its own.
SDFuncState::~SDFuncState()
{
  while (!_childstates.empty())
    PopChildState();
}

void SDFuncState::Error(const SDChar *err)
{
  if (_errfunc)
    _errfunc(_errtarget, err);
  throw SDCompileAbort{};
}

SDFuncState *SDFuncState::PushChildState(SDSharedState *ss)
{
  SDFuncState *child = sd_new<SDFuncState>(ss->_alloc_ctx, ss, this, _errfunc, _errtarget);
  _childstates.push_back(child);
  return child;
}

void SDFuncState::PopChildState()
{
  SDFuncState *child = _childstates.back();
  sd_delete(_sharedstate->_alloc_ctx, child);
  _childstates.pop_back();
}

SDInteger SDFuncState::GetNumericConstant(SDInteger cons) { return GetConstant(SDObjectPtr(cons)); }
SDInteger SDFuncState::GetNumericConstant(SDFloat cons) { return GetConstant(SDObjectPtr(cons)); }

// _literals maps each value to its index, so equal constants share one entry: a first "x" gets 0,
// "y" gets 1 and a second "x" gets 0 again. The limit keeps the index within the signed 32-bit
// operand1.
SDInteger SDFuncState::GetConstant(const SDObject &cons)
{
  SDObjectPtr val;
  if (_table(_literals)->Get(cons, val))
    return _integer(val);
  val = _nliterals;
  _table(_literals)->NewSlot(cons, val);
  _nliterals++;
  if (_nliterals > 2147483647)
    Error("internal compiler error: too many literals");
  return _integer(val);
}

// The entry in _strings holds a reference for as long as this state lives; the 1 stored with it is
// only a filler.
SDObjectPtr SDFuncState::CreateString(const SDChar *s, SDInteger len)
{
  SDObjectPtr ns(SDString::Create(_sharedstate, s, len));
  _table(_strings)->NewSlot(ns, SDObjectPtr(SDInteger(1)));
  return ns;
}

SDObjectPtr SDFuncState::CreateTable()
{
  SDObjectPtr nt(SDTable::Create(_sharedstate, 0));
  _table(_strings)->NewSlot(nt, SDObjectPtr(SDInteger(1)));
  return nt;
}

// Adds a slot without a name, which makes it a temporary. _stacksize is the highest count reached,
// so the limit is tested only when it would grow: the 257th slot raises the error.
SDInteger SDFuncState::AllocStackPos()
{
  SDInteger npos = SDInteger(_vlocals.size());
  _vlocals.push_back(SDLocalVarInfo());
  if (SDInteger(_vlocals.size()) > _stacksize)
  {
    if (_stacksize >= SD_MAX_FUNC_STACKSIZE)
      Error("internal compiler error: too many locals");
    _stacksize = SDInteger(_vlocals.size());
  }
  return npos;
}

// -1 asks for a new temporary; another value names an existing register, such as a local's, and
// takes no slot.
SDInteger SDFuncState::PushTarget(SDInteger n)
{
  if (n != -1)
  {
    _targetstack.push_back(n);
    return n;
  }
  n = AllocStackPos();
  _targetstack.push_back(n);
  return n;
}

// A named local keeps its slot, a temporary gives it up. The slot removed is the last one,
// whatever npos is, so temporaries have to be popped in the reverse order of their allocation.
SDInteger SDFuncState::PopTarget()
{
  SDUnsignedInteger npos = SDUnsignedInteger(_targetstack.back());
  VES_ASSERT(npos < _vlocals.size());
  if (npos < _vlocals.size())
  {
    SDLocalVarInfo &t = _vlocals[npos];
    if (sd_type(t._name) == OT_NULL)
      _vlocals.pop_back();
  }
  _targetstack.pop_back();
  return SDInteger(npos);
}

// For a result that nothing reads: if one of the opcodes below wrote it to the popped register,
// operand0 becomes 0xFF. Nothing is touched while _optimization bars rewriting the last
// instruction.
void SDFuncState::DiscardTarget()
{
  SDInteger discardedtarget = PopTarget();
  if (_instructions.empty() || !_optimization || !sd_compiler_merge_instructions)
    return;
  SDInstruction &pi = _instructions.back();
  switch (pi.op)
  {
    case OP_SET_SLOT:
    case OP_NEW_SLOT:
    case OP_SET_OUTER:
    case OP_CALL:
    case OP_NULL_SAFE_CALL:
      if (pi.operand0 == discardedtarget)
        pi.operand0 = 0xFF;
      break;
    default: break;
  }
}

// Only shrinks. Named slots leave a debug record that ends at the last instruction emitted;
// temporaries leave none.
void SDFuncState::SetStackSize(SDInteger n)
{
  SDInteger size = SDInteger(_vlocals.size());
  while (size > n)
  {
    size--;
    SDLocalVarInfo lvi = _vlocals.back();
    if (sd_type(lvi._name) != OT_NULL)
    {
      // The capture mark sits in _end_op, so it has to be read before the real end is stored
      // there.
      if (lvi._end_op == SDUnsignedInteger(-1))
        _outers--;
      lvi._end_op = SDUnsignedInteger(GetCurrentPos());
      _localvarinfos.push_back(lvi);
    }
    _vlocals.pop_back();
  }
}

// A slot past the end is no local, so a temporary popped before its instruction is added still
// passes IsTemporary in AddInstruction.
bool SDFuncState::IsLocal(SDUnsignedInteger stkpos)
{
  if (stkpos >= _vlocals.size())
    return false;
  return sd_type(_vlocals[stkpos]._name) != OT_NULL;
}

SDInteger SDFuncState::PushLocalVariable(const SDObject &name)
{
  SDInteger pos = SDInteger(_vlocals.size());
  // every register operand but operand1 is a byte: a 257th slot cannot be addressed
  if (pos >= SD_MAX_FUNC_STACKSIZE)
    Error("internal compiler error: too many locals");
  SDLocalVarInfo lvi;
  lvi._name = name;
  // The next instruction to be added: with 5 emitted, GetCurrentPos is 4 and the local starts at
  // 5.
  lvi._start_op = SDUnsignedInteger(GetCurrentPos() + 1);
  lvi._pos = SDUnsignedInteger(pos);
  _vlocals.push_back(lvi);
  if (SDInteger(_vlocals.size()) > _stacksize)
    _stacksize = SDInteger(_vlocals.size());
  return pos;
}

void SDFuncState::AddParameter(const SDObject &name)
{
  PushLocalVariable(name);
  _parameters.push_back(name);
}

// Searches from the newest slot down, so an inner local hides an outer one of the same name. Names
// are compared by address, which needs equal names to be one string object.
SDInteger SDFuncState::GetLocalVariable(const SDObject &name)
{
  SDInteger locals = SDInteger(_vlocals.size());
  while (locals >= 1)
  {
    SDLocalVarInfo &lvi = _vlocals[uint64_t(locals - 1)];
    if (sd_type(lvi._name) == OT_STRING && _string(lvi._name) == _string(name))
      return locals - 1;
    locals--;
  }
  return -1;
}

void SDFuncState::MarkLocalAsOuter(SDInteger pos)
{
  _vlocals[uint64_t(pos)]._end_op = SDUnsignedInteger(-1);
  _outers++;
}

// Counts the captured locals that SetStackSize(stacksize) would remove, so it has to be asked
// first.
SDInteger SDFuncState::CountOuters(SDInteger stacksize)
{
  SDInteger outers = 0;
  for (SDInteger k = SDInteger(_vlocals.size()) - 1; k >= stacksize; k--)
    if (_vlocals[uint64_t(k)]._end_op == SDUnsignedInteger(-1))
      outers++;
  return outers;
}

// Adds an entry to each function between the use and the owner. If A has x in slot 2 and C, inside
// B inside A, uses it, B (with no outers yet) gets outer 0 from local 2, and C gets an outer whose
// source is B's outer 0. Returns -1, adding nothing, when no enclosing function has the name.
SDInteger SDFuncState::GetOuterVariable(const SDObject &name)
{
  SDInteger outers = SDInteger(_outervalues.size());
  for (SDInteger i = 0; i < outers; i++)
    if (_string(_outervalues[uint64_t(i)]._name) == _string(name))
      return i;
  if (!_parent)
    return -1;
  SDInteger pos = _parent->GetLocalVariable(name);
  if (pos == -1)
  {
    pos = _parent->GetOuterVariable(name);
    if (pos == -1)
      return -1;
    _outervalues.push_back(SDOuterVar(name, SDObjectPtr(pos), otOUTER));
    return SDInteger(_outervalues.size()) - 1;
  }
  _parent->MarkLocalAsOuter(pos);
  _outervalues.push_back(SDOuterVar(name, SDObjectPtr(pos), otLOCAL));
  return SDInteger(_outervalues.size()) - 1;
}

void SDFuncState::AddLineInfos(SDInteger line, bool lineop, bool force)
{
  if (_lastline == line && !force)
    return;
  SDInteger n = SDInteger(_instructions.size());
  if (lineop)
  {
    // not an instruction merge: the switch that turns merges off must leave the lines a debugger is told
    if (!_instructions.empty() && _optimization && _instructions.back().op == OP_SOURCE_LINE)
    {
      _instructions.pop_back();
      if (!_lineinfos.empty())
        _lineinfos.pop_back();
      // The new marker takes the place of the removed one: with 10 instructions ending in a
      // marker, n becomes 9, its index.
      n--;
    }
    _optimization = true;
    _instructions.push_back(SDInstruction(OP_SOURCE_LINE, 0, line));
  }
  if (_lastline != line)
  {
    SDLineInfo li;
    li._line = line;
    li._op = n;
    _lineinfos.push_back(li);
  }
  _lastline = line;
}

// Operands other than operand1 are cut to a byte, so -1 is stored as 0xFF.
void SDFuncState::SetInstructionParams(SDInteger pos, SDInteger arg0, SDInteger arg1, SDInteger arg2, SDInteger arg3)
{
  SDInstruction &i = _instructions[uint64_t(pos)];
  i.operand0 = uint8_t(arg0);
  i.operand1 = int32_t(arg1);
  i.operand2 = uint8_t(arg2);
  i.operand3 = uint8_t(arg3);
}

void SDFuncState::SetInstructionParam(SDInteger pos, SDInteger arg, SDInteger val)
{
  SDInstruction &i = _instructions[uint64_t(pos)];
  switch (arg)
  {
    case 0: i.operand0 = uint8_t(val); break;
    case 1:
    case 4: i.operand1 = int32_t(val); break;
    case 2: i.operand2 = uint8_t(val); break;
    case 3: i.operand3 = uint8_t(val); break;
    default: break;
  }
}

// Compares i with the last instruction and, in most matches, rewrites that one and returns without
// adding, so positions do not advance. A cleared _optimization blocks a single merge, as the
// append sets it again.
void SDFuncState::AddInstruction(SDInstruction &i)
{
  SDInteger size = SDInteger(_instructions.size());
  if (size > 0 && _optimization && (sd_compiler_merge_instructions || i.op == OP_SOURCE_LINE))
  {
    SDInstruction &pi = _instructions[uint64_t(size - 1)];
    switch (i.op)
    {
      case OP_SOURCE_LINE:
        if (pi.op == OP_SOURCE_LINE)
        {
          _instructions.pop_back();
          if (!_lineinfos.empty())
            _lineinfos.pop_back();
        }
        break;
      case OP_LOAD_LITERAL:
        // The second index has to fit the byte operand3. Literal 3 into r5 and literal 4 into r6
        // become operands 5, 3, 6, 4.
        if (pi.op == OP_LOAD_LITERAL && i.operand1 <= 0xFF)
        {
          pi.op = OP_LOAD_TWO_LITERALS;
          pi.operand2 = i.operand0;
          pi.operand3 = uint8_t(i.operand1);
          return;
        }
        break;
      case OP_PREPARE_CALL:
        // The key's register is no longer written, so this is allowed only for a temporary; a
        // local would miss its value. The literal's index stays in operand1.
        if (pi.op == OP_LOAD_LITERAL && pi.operand0 == i.operand1 && IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          pi.op = OP_PREPARE_CALL_LITERAL_KEY;
          pi.operand0 = i.operand0;
          pi.operand2 = i.operand2;
          pi.operand3 = i.operand3;
          return;
        }
        break;
      case OP_GET_SLOT:
        if (pi.op == OP_LOAD_LITERAL && pi.operand0 == i.operand2 && IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          pi.op = OP_GET_LITERAL_KEY;
          pi.operand0 = i.operand0;
          pi.operand2 = uint8_t(i.operand1);
          pi.operand3 = i.operand3;
          return;
        }
        break;
      case OP_ADD:
      case OP_SUBTRACT:
        // `n - 1`: the integer is carried in the instruction (operand3 set). Only where the temporary it was
        // loaded into takes the result, so that no register is left holding anything else than before.
        if (pi.op == OP_LOAD_INT && i.operand3 == 0 && pi.operand0 == i.operand1 && pi.operand0 == i.operand0 &&
            i.operand2 != i.operand1 && IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          // Loading 1 into r4, followed by operands 4, 4, 2, becomes operands 4, 1, 2 with
          // operand3 set to 1.
          pi.op = i.op;
          pi.operand2 = i.operand2;
          pi.operand3 = 1;
          return;
        }
        break;
      case OP_COMPARE:
        // `n < 2`: a small integer is carried in the instruction (operand3's high bit), under the same rule;
        // small, so that a jump on the result still merges
        if (pi.op == OP_LOAD_INT && i.operand3 < 0x80 && pi.operand1 >= -128 && pi.operand1 <= 127 &&
            pi.operand0 == i.operand1 && pi.operand0 == i.operand0 && i.operand2 != i.operand1 &&
            IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          pi.op = OP_COMPARE;
          pi.operand2 = i.operand2;
          pi.operand3 = uint8_t(i.operand3 | 0x80);
          return;
        }
        break;
      case OP_COMPOUND_ARITH:
        // `v += x` of a member named by a literal: the literal's index goes in place of the key's register
        // (operand3's high bit), where the temporary that held the key takes the result
        if (pi.op == OP_LOAD_LITERAL && pi.operand1 <= 0xFF && i.operand3 < 0x80 && pi.operand0 == i.operand2 &&
            pi.operand0 == i.operand0 && SDInteger(pi.operand0) != (i.operand1 >> 16) &&
            SDInteger(pi.operand0) != (i.operand1 & 0xFFFF) && IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          // Saved before i overwrites pi. Both halves of operand1 were compared with the key's
          // register because the load of that register disappears.
          SDInteger lit = pi.operand1;
          pi = i;
          pi.operand2 = uint8_t(lit);
          pi.operand3 = uint8_t(i.operand3 | 0x80);
          return;
        }
        break;
      case OP_EQUAL:
      case OP_NOT_EQUAL:
        if (pi.op == OP_LOAD_LITERAL && pi.operand0 == i.operand1 && IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          pi.op = i.op;
          pi.operand0 = i.operand0;
          pi.operand2 = i.operand2;
          // operand1 keeps the literal's index instead of a register, and 0xFF in operand3 goes
          // with this form.
          pi.operand3 = 0xFF;
          return;
        }
        break;
      case OP_ARRAY_APPEND:
      {
        // The constant stays in operand1 as the load left it, and aat tells which kind of load it
        // was; -1 means no merge.
        SDInteger aat = -1;
        switch (pi.op)
        {
          case OP_LOAD_LITERAL: aat = APPEND_LITERAL; break;
          case OP_LOAD_INT: aat = APPEND_INT; break;
          case OP_LOAD_FLOAT: aat = APPEND_FLOAT; break;
          case OP_LOAD_BOOL: aat = APPEND_BOOL; break;
          default: break;
        }
        if (aat != -1 && pi.operand0 == i.operand1 && IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          pi.op = OP_ARRAY_APPEND;
          pi.operand0 = i.operand0;
          pi.operand2 = uint8_t(aat);
          pi.operand3 = 0xFF;
          return;
        }
        break;
      }
      case OP_COPY:
        switch (pi.op)
        {
          case OP_LOAD_LITERAL:
          case OP_LOAD_INT:
          case OP_LOAD_FLOAT:
          case OP_GET_SLOT:
          case OP_ADD:
          case OP_SUBTRACT:
          case OP_MULTIPLY:
          case OP_DIVIDE:
          case OP_MODULO:
          case OP_BITWISE:
          case OP_LOAD_BOOL:
            if (pi.operand0 == i.operand1)
            {
              // The result goes straight to the copy's target: an addition into r7 copied to r3
              // becomes an addition into r3. Merging is then barred once, so the next instruction
              // is added as it stands.
              pi.operand0 = i.operand0;
              _optimization = false;
              return;
            }
            break;
          default: break;
        }
        if (pi.op == OP_COPY)
        {
          pi.op = OP_COPY_TWO;
          pi.operand2 = i.operand0;
          pi.operand3 = uint8_t(i.operand1);
          return;
        }
        break;
      case OP_LOAD_NULLS:
        // Extends the run when the new register follows it: 2 nulls from r3 and one at r5 become 3
        // from r3.
        if (pi.op == OP_LOAD_NULLS && pi.operand0 + pi.operand1 == i.operand0)
        {
          pi.operand1 += 1;
          return;
        }
        break;
      case OP_JUMP_IF_FALSE:
        // the merged form keeps no compare result: only a jump on that very temporary may take it
        if (pi.op == OP_COMPARE && (pi.operand1 < 0xFF || (pi.operand3 & 0x80)) && pi.operand0 == i.operand0 &&
            IsTemporary(SDUnsignedInteger(pi.operand0)))
        {
          // The compared operand moves to operand0 first, as operand1 is needed for the jump
          // distance. A carried -1 becomes 0xFF there, told from a register by the high bit of
          // operand3.
          pi.op = OP_COMPARE_JUMP;
          pi.operand0 = uint8_t(pi.operand1); // a carried integer as its signed byte
          pi.operand1 = i.operand1;
          return;
        }
        break;
      case OP_RETURN:
        // A call right before the return of a value becomes a tail call, in nested functions only
        // and only if _returnexp lies before the call. The return is still added after it.
        if (_parent && i.operand0 != 0xFF && pi.op == OP_CALL && _returnexp < size - 1)
          pi.op = OP_TAIL_CALL;
        else if (pi.op == OP_CLOSE_OUTERS)
        {
          pi = i;
          return;
        }
        break;
      case OP_NEW_SLOT:
      case OP_SET_SLOT:
        if (i.operand0 == i.operand3)
          i.operand0 = 0xFF;
        break;
      case OP_SET_OUTER:
        if (i.operand0 == i.operand2)
          i.operand0 = 0xFF;
        break;
      default: break;
    }
  }
  _optimization = true;
  _instructions.push_back(i);
}

SDFunctionProto *SDFuncState::BuildProto()
{
  SDFunctionProto *f = SDFunctionProto::Create(_sharedstate, SDInteger(_instructions.size()), _nliterals,
    SDInteger(_parameters.size()), SDInteger(_functions.size()), SDInteger(_outervalues.size()), SDInteger(_lineinfos.size()),
    SDInteger(_localvarinfos.size()), SDInteger(_defaultparams.size()));
  SDObjectPtr hold(f);

  f->_sourcename = _sourcename;
  f->_stacksize = _stacksize;
  f->_sourcename_ptr = _sourcename_ptr;
  f->_bgenerator = _bgenerator;
  f->_name = _name;
  f->_docstring = _docstring;
  f->_lang_features = _lang_features;

  SDTable *lit = _table(_literals);
  // The table runs from value to index; here it is inverted, so the order of the nodes does not
  // matter.
  for (SDUnsignedInteger n = 0; n < lit->NodeCount(); n++)
  {
    SDTable::_HashNode &node = lit->_nodes[n];
    if (sd_type(node.val) == OT_INTEGER)
      f->_literals[_integer(node.val)] = node.key;
  }
  for (uint64_t i = 0; i < _functions.size(); i++)
    f->_functions[i] = _functions[i];
  for (uint64_t i = 0; i < _parameters.size(); i++)
    f->_parameters[i] = _parameters[i];
  for (uint64_t i = 0; i < _outervalues.size(); i++)
  {
    f->_outervalues[i]._type = _outervalues[i]._type;
    f->_outervalues[i]._name = _outervalues[i]._name;
    f->_outervalues[i]._src = _outervalues[i]._src;
  }
  for (uint64_t i = 0; i < _localvarinfos.size(); i++)
  {
    f->_localvarinfos[i]._name = _localvarinfos[i]._name;
    f->_localvarinfos[i]._start_op = _localvarinfos[i]._start_op;
    f->_localvarinfos[i]._end_op = _localvarinfos[i]._end_op;
    f->_localvarinfos[i]._pos = _localvarinfos[i]._pos;
  }
  // Has to be done before the jump pass below, which calls GetLine.
  for (uint64_t i = 0; i < _lineinfos.size(); i++)
    f->_lineinfos[i] = _lineinfos[i];
  for (uint64_t i = 0; i < _defaultparams.size(); i++)
    f->_defaultparams[i] = _defaultparams[i];
  for (uint64_t i = 0; i < _instructions.size(); i++)
    f->_instructions[i] = _instructions[i];
  // A jump to a return (the first arm of `c ? a : b` returned, an `if` before the end) is that return,
  // unless the two lie on different lines: a debug hook is told the line of the return it leaves by.
  if (sd_compiler_merge_instructions)
    for (SDInteger i = 0; i < f->_ninstructions; i++)
    {
      SDInstruction &ins = f->_instructions[i];
      // Offsets count from the next instruction: a jump at 4 with operand1 of 3 goes to 8.
      // Replacing one instruction by one leaves the other offsets right.
      SDInteger to = i + 1 + ins.operand1;
      if (ins.op == OP_JUMP && to >= 0 && to < f->_ninstructions && f->_instructions[to].op == OP_RETURN &&
          f->GetLine(&f->_instructions[i + 1]) == f->GetLine(&f->_instructions[to + 1]))
        ins = f->_instructions[to];
    }
  f->_varparams = _varparams;

  // Without the extra reference Null would free f; the plain decrement afterwards frees nothing.
  f->_uiRef++; // the caller takes the object without its holder
  hold.Null();
  f->_uiRef--;
  return f;
}
