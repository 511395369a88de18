// Expressions: precedence levels, names and constants, member access, calls, assignments and increments.

#include "sdcompiler.h"

#include "sdstate.h"
#include "sdtable.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

#include <string.h>

// Compiles expressions, and the statements built closely on them, by recursive descent: each
// precedence level calls the next tighter one and then loops or recurses on its own operators.
// Operands live on a register stack kept by _fs, where an instruction pops its inputs and pushes
// its result, and a complete expression leaves one register. _exprstate travels beside it and says
// what was just compiled: a value, a local, an outer variable, or an object and key not yet read.
// NeedGet looks at the following token to decide whether to read at once, so assignments, calls
// and increments can still reach the place itself.
#define _fs _funcstate

// Plain and compound operators share this mapping, so `a + b` and `a += b` on a variable use the
// same opcode.
SDOpcode SDCompiler::ChooseArithOpByToken(SDInteger tok)
{
  switch (tok)
  {
    case TK_PLUSEQ:
    case '+': return OP_ADD;
    case TK_MINUSEQ:
    case '-': return OP_SUBTRACT;
    case TK_MULEQ:
    case '*': return OP_MULTIPLY;
    case TK_DIVEQ:
    case '/': return OP_DIVIDE;
    case TK_MODEQ:
    case '%': return OP_MODULO;
    default: VES_ASSERT_FAIL("unknown arithmetic token %d", tok); return OP_ADD;
  }
}

// Takes object, key and value, pushed in that order, and leaves one result. With temporaries in
// registers 5, 6 and 7 the result lands in 5, because all three are popped before the push.
void SDCompiler::EmitDerefOp(SDOpcode op)
{
  SDInteger val = _fs->PopTarget();
  SDInteger key = _fs->PopTarget();
  SDInteger src = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), src, key, val);
}

// Turns an object and its key into one result; p3 carries access flags for reads and the step, 1
// or -1, for increments.
void SDCompiler::Emit2ArgsOP(SDOpcode op, SDInteger p3)
{
  SDInteger p2 = _fs->PopTarget();
  SDInteger p1 = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), p1, p2, p3);
}

// A negative target asks for a new register; otherwise the given one is overwritten and nothing is
// pushed.
void SDCompiler::EmitLoadConstInt(SDInteger value, SDInteger target)
{
  if (target < 0)
    target = _fs->PushTarget();
  // Values within these bounds fit into the instruction itself. Others, such as 3000000000 and
  // also -2147483648, go through the function's constants.
  if (value >= -2147483647 && value <= 2147483647)
    _fs->AddInstruction(OP_LOAD_INT, target, value);
  else
    _fs->AddInstruction(OP_LOAD_LITERAL, target, _fs->GetNumericConstant(value));
}

void SDCompiler::EmitLoadConstFloat(SDFloat value, SDInteger target)
{
  if (target < 0)
    target = _fs->PushTarget();
  int32_t bits;
  // The operand carries the bit pattern and not a converted number: in a 32-bit float 1.0 travels
  // as 0x3F800000. memcpy reads the bits without breaking the aliasing rules.
  memcpy(&bits, &value, sizeof(bits));
  _fs->AddInstruction(OP_LOAD_FLOAT, target, bits);
}

void SDCompiler::EmitLoadConstValue(const SDObjectPtr &value)
{
  switch (sd_type(value))
  {
    case OT_INTEGER: EmitLoadConstInt(_integer(value), -1); break;
    case OT_FLOAT: EmitLoadConstFloat(_float(value), -1); break;
    case OT_BOOL: _fs->AddInstruction(OP_LOAD_BOOL, _fs->PushTarget(), _integer(value) ? 1 : 0); break;
    default: _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(value)); break;
  }
}

// The type of the object is unknown while compiling, so a name found in the delegate of one
// built-in type is enough. The answer is fixed into the instruction as a flag; names added to a
// delegate later do not change code already compiled.
bool SDCompiler::IsDefaultDelegateMember(const SDObject &name)
{
  SDSharedState *ss = _vm->_sharedstate;
  const SDObjectPtr *delegates[] = {&ss->_table_default_delegate, &ss->_array_default_delegate, &ss->_string_default_delegate,
    &ss->_number_default_delegate, &ss->_generator_default_delegate, &ss->_closure_default_delegate,
    &ss->_thread_default_delegate, &ss->_class_default_delegate, &ss->_instance_default_delegate,
    &ss->_weakref_default_delegate, &ss->_userdata_default_delegate};
  SDObjectPtr dummy;
  for (const SDObjectPtr *d : delegates)
    if (sd_type(*d) == OT_TABLE && _table(*d)->Get(name, dummy))
      return true;
  return false;
}

// The value of each expression but the last is dropped, so one register remains however many
// commas there are.
void SDCompiler::CommaExpr(SDExpressionContext ctx)
{
  Expression(ctx);
  while (_token == ',')
  {
    _fs->PopTarget();
    Lex();
    Expression(ctx);
  }
}

// On entry the right-hand value is in the top register. Below it lie the local's register, or an
// object and key, or nothing at all for an outer variable, which is known only by pos.
void SDCompiler::EmitCompoundArith(SDInteger tok, SDInteger kind, SDInteger pos)
{
  SDOpcode op = ChooseArithOpByToken(tok);
  switch (kind)
  {
    case EXPR_LOCAL:
    {
      SDInteger v = _fs->PopTarget();
      SDInteger d = _fs->PopTarget();
      _fs->PushTarget(d);
      // Arithmetic instructions take the right operand first and the left one second, as in
      // BIN_EXP, so `x -= 3` computes x - 3 and writes it into the local's own register.
      _fs->AddInstruction(op, d, v, d, 0);
      _fs->_optimization = false;
      break;
    }
    case EXPR_OUTER:
    {
      SDInteger v = _fs->TopTarget();
      // The outer variable is read into a temporary, changed there and written back. Both
      // registers are popped first, yet t can still be read since only the new target is pushed.
      SDInteger t = _fs->PushTarget();
      _fs->AddInstruction(OP_GET_OUTER, t, pos);
      _fs->AddInstruction(op, t, v, t, 0);
      _fs->PopTarget();
      _fs->PopTarget();
      _fs->AddInstruction(OP_SET_OUTER, _fs->PushTarget(), pos, t);
      break;
    }
    case EXPR_SLOT:
    {
      SDInteger v = _fs->PopTarget();
      SDInteger k = _fs->PopTarget();
      SDInteger o = _fs->PopTarget();
      SDInteger opchar = tok == TK_PLUSEQ ? '+' : tok == TK_MINUSEQ ? '-' : tok == TK_MULEQ ? '*' : tok == TK_DIVEQ ? '/' : '%';
      // Five things must fit into four operands, so the object and value registers share one:
      // object 5 and value 7 become (5 << 16) | 7 = 327687.
      _fs->AddInstruction(OP_COMPOUND_ARITH, _fs->PushTarget(), (o << 16) | v, k, opchar);
      break;
    }
    default: break;
  }
}

// Starts with a fresh _exprstate and restores the caller's at the end, so an index or argument
// neither inherits no_fetch nor changes what the surrounding expression denotes. A caller
// therefore learns only that one register was pushed.
void SDCompiler::Expression(SDExpressionContext ctx)
{
  NestingGuard nest(this, "expression");
  SDExpressionContext savedContext = _expression_context;
  _expression_context = ctx;
  if (_vm->_sharedstate->_lineInfoInExpressions && _fs)
    _fs->AddLineInfos(_lex._prevtoken == TK_NEWLINE ? _lex._tokenline : _lex._currentline, _lineinfo, false);
  SDExpState es = _exprstate;
  _exprstate = SDExpState();
  LogicalNullCoalesceExp();

  switch (_token)
  {
    case '=':
    case TK_NEWSLOT:
    case TK_MINUSEQ:
    case TK_PLUSEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MODEQ:
    {
      SDInteger op = _token;
      SDInteger kind = _exprstate.kind;
      SDInteger pos = _exprstate.pos;
      if (kind == EXPR_VALUE)
        Error("can't assign expression");
      else if (kind == EXPR_BASE)
        Error("'base' cannot be modified");
      Lex();
      // The right side is a full expression, so `a = b = c` assigns from the right. It also gets
      // the same context, which carries the ban on '=' along.
      Expression(ctx);
      switch (op)
      {
        case TK_NEWSLOT:
          if (kind != EXPR_SLOT)
            Error("can't 'create' a local slot");
          EmitDerefOp(OP_NEW_SLOT);
          break;
        case '=':
          // Only plain '=' is refused in these contexts; `<-` and the compound forms pass. Error
          // does not return, so the cases do not run into each other.
          switch (ctx)
          {
            case CTX_IF: Error("'=' inside 'if' is forbidden");
            case CTX_SWITCH: Error("'=' inside switch is forbidden");
            case CTX_LOOP_CONDITION: Error("'=' inside loop condition is forbidden");
            case CTX_FUNCTION_ARG: Error("'=' inside function argument is forbidden");
            default: break;
          }
          switch (kind)
          {
            case EXPR_LOCAL:
            {
              SDInteger src = _fs->PopTarget();
              // The local's register stays on top and becomes the value of the assignment.
              SDInteger dst = _fs->TopTarget();
              _fs->AddInstruction(OP_COPY, dst, src);
              break;
            }
            case EXPR_OUTER:
            {
              SDInteger src = _fs->PopTarget();
              _fs->AddInstruction(OP_SET_OUTER, _fs->PushTarget(), pos, src);
              break;
            }
            case EXPR_SLOT: EmitDerefOp(OP_SET_SLOT); break;
            default: break;
          }
          break;
        default: EmitCompoundArith(op, kind, pos); break;
      }
      break;
    }
    case '?':
    {
      Lex();
      _fs->AddInstruction(OP_JUMP_IF_FALSE, _fs->PopTarget(), 0);
      SDInteger jzpos = _fs->GetCurrentPos();
      // Both branches must deliver their result in this one register, whichever of them runs,
      // hence the copies after each.
      SDInteger trg = _fs->PushTarget();
      Expression(ctx);
      SDInteger first = _fs->PopTarget();
      if (trg != first)
        _fs->AddInstruction(OP_COPY, trg, first);
      _fs->AddInstruction(OP_JUMP, 0, 0);
      SDInteger jmppos = _fs->GetCurrentPos();
      Expect(':');
      Expression(ctx);
      SDInteger second = _fs->PopTarget();
      if (trg != second)
        _fs->AddInstruction(OP_COPY, trg, second);
      // Offsets count from the instruction after the jump. With the conditional jump at 10, the
      // jump at 14 and the last instruction at 17, the offsets are 4 and 3: a false condition
      // continues at 15, the first branch at 18.
      _fs->SetInstructionParam(jmppos, 1, _fs->GetCurrentPos() - jmppos);
      _fs->SetInstructionParam(jzpos, 1, jmppos - jzpos);
      _fs->_optimization = false;
      break;
    }
    default: break;
  }
  _expression_context = savedContext;
  _exprstate = es;
}

// A name of an outer variable followed by an assignment (or, under no_fetch, by anything) is left unfetched
// with no register; an operator's operand needs its value. What follows then meets an expression, so
// `v * a = 1` is refused like any assignment to one.
void SDCompiler::FetchOperandOuter()
{
  if (_exprstate.kind == EXPR_OUTER)
  {
    _fs->AddInstruction(OP_GET_OUTER, _fs->PushTarget(), _exprstate.pos);
    _exprstate.kind = EXPR_VALUE;
  }
}

// The left operand is already in the top register and the token is still the operator. f compiles
// the next tighter level, and the caller's loop then groups to the left: `a - b - c` is (a - b) -
// c.
void SDCompiler::BIN_EXP(SDOpcode op, LevelFn f, SDInteger op3)
{
  Lex();
  SDExpState es = _exprstate;
  _exprstate = SDExpState();
  (this->*f)();
  FetchOperandOuter();
  _exprstate = es;
  // The right operand is popped first: `7 - 2` with 7 in register 5 and 2 in register 6 gives
  // target 5, operands 6 and 5.
  SDInteger op1 = _fs->PopTarget();
  SDInteger op2 = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), op1, op2, op3);
  _exprstate.kind = EXPR_VALUE;
}

// The instruction decides whether the right side is skipped; its jump offset is 0 until the right
// side is compiled. Calling the same level again groups to the right, so `a || b || c` is a || (b
// || c).
void SDCompiler::ShortCircuit(SDOpcode op, LevelFn self)
{
  SDInteger first = _fs->PopTarget();
  SDInteger trg = _fs->PushTarget();
  _fs->AddInstruction(op, trg, 0, first, 0);
  SDInteger jpos = _fs->GetCurrentPos();
  if (trg != first)
    _fs->AddInstruction(OP_COPY, trg, first);
  Lex();
  SDExpState es = _exprstate;
  _exprstate = SDExpState();
  (this->*self)();
  FetchOperandOuter();
  _exprstate = es;
  _fs->_optimization = false;
  SDInteger second = _fs->PopTarget();
  if (trg != second)
    _fs->AddInstruction(OP_COPY, trg, second);
  // A skipped right side continues at the next instruction, so two paths meet here. With the test
  // at 8 and the last instruction at 12 the offset is 4, which leads to 13.
  _fs->_optimization = false;
  _fs->SetInstructionParam(jpos, 1, _fs->GetCurrentPos() - jpos);
  _exprstate.kind = EXPR_VALUE;
}

void SDCompiler::LogicalNullCoalesceExp()
{
  LogicalOrExp();
  if (_token == TK_NULLCOALESCE)
    ShortCircuit(OP_NULL_COALESCE, &SDCompiler::LogicalNullCoalesceExp);
}

void SDCompiler::LogicalOrExp()
{
  LogicalAndExp();
  if (_token == TK_OR)
    ShortCircuit(OP_LOGICAL_OR, &SDCompiler::LogicalOrExp);
}

void SDCompiler::LogicalAndExp()
{
  BitwiseXorExp();
  for (;;)
  {
    switch (_token)
    {
      // The recursion has taken the rest of this level, so nothing is left to loop for. '|' shares
      // the level: `a && b | c` is a && (b | c), and `a | b && c` is (a | b) && c.
      case TK_AND: ShortCircuit(OP_LOGICAL_AND, &SDCompiler::LogicalAndExp); return;
      case '|': BIN_EXP(OP_BITWISE, &SDCompiler::BitwiseXorExp, BIT_OR); break;
      default: return;
    }
  }
}

void SDCompiler::BitwiseXorExp()
{
  BitwiseAndExp();
  while (_token == '^')
    BIN_EXP(OP_BITWISE, &SDCompiler::BitwiseAndExp, BIT_XOR);
}

void SDCompiler::BitwiseAndExp()
{
  EqExp();
  while (_token == '&')
    BIN_EXP(OP_BITWISE, &SDCompiler::EqExp, BIT_AND);
}

void SDCompiler::EqExp()
{
  CompExp();
  for (;;)
  {
    switch (_token)
    {
      case TK_EQ: BIN_EXP(OP_EQUAL, &SDCompiler::CompExp); break;
      case TK_NE: BIN_EXP(OP_NOT_EQUAL, &SDCompiler::CompExp); break;
      // The comparisons `<`, `>`, `<=`, `>=` and the three-way one share OP_COMPARE; the third
      // operand tells them apart.
      case TK_3WAYSCMP: BIN_EXP(OP_COMPARE, &SDCompiler::CompExp, CMP_THREE_WAY); break;
      default: return;
    }
  }
}

void SDCompiler::CompExp()
{
  ShiftExp();
  for (;;)
  {
    switch (_token)
    {
      case '>': BIN_EXP(OP_COMPARE, &SDCompiler::ShiftExp, CMP_GREATER); break;
      case '<': BIN_EXP(OP_COMPARE, &SDCompiler::ShiftExp, CMP_LESS); break;
      case TK_GE: BIN_EXP(OP_COMPARE, &SDCompiler::ShiftExp, CMP_GREATER_EQUAL); break;
      case TK_LE: BIN_EXP(OP_COMPARE, &SDCompiler::ShiftExp, CMP_LESS_EQUAL); break;
      case TK_IN: BIN_EXP(OP_HAS_SLOT, &SDCompiler::ShiftExp); break;
      case TK_INSTANCEOF: BIN_EXP(OP_INSTANCE_OF, &SDCompiler::ShiftExp); break;
      case TK_NOT:
      {
        Lex();
        if (_token != TK_IN)
          Error("'in' expected ");
        // `in` is now the current token, so BIN_EXP can treat it like the plain operator; the
        // result is then negated in a second instruction.
        BIN_EXP(OP_HAS_SLOT, &SDCompiler::ShiftExp);
        SDInteger src = _fs->PopTarget();
        _fs->AddInstruction(OP_LOGICAL_NOT, _fs->PushTarget(), src);
        return; // ends the level
      }
      default: return;
    }
  }
}

void SDCompiler::ShiftExp()
{
  PlusExp();
  for (;;)
  {
    switch (_token)
    {
      case TK_USHIFTR: BIN_EXP(OP_BITWISE, &SDCompiler::PlusExp, BIT_USHR); break;
      case TK_SHIFTL: BIN_EXP(OP_BITWISE, &SDCompiler::PlusExp, BIT_SHL); break;
      case TK_SHIFTR: BIN_EXP(OP_BITWISE, &SDCompiler::PlusExp, BIT_SHR); break;
      default: return;
    }
  }
}

void SDCompiler::PlusExp()
{
  MultExp();
  while (_token == '+' || _token == '-')
    BIN_EXP(ChooseArithOpByToken(_token), &SDCompiler::MultExp);
}

void SDCompiler::MultExp()
{
  PrefixedExpr();
  while (_token == '*' || _token == '/' || _token == '%')
    BIN_EXP(ChooseArithOpByToken(_token), &SDCompiler::PrefixedExpr);
}

// Decides from the token after a name or member whether to read it now. Assignments and calls get
// false because they need the object and key, or the outer variable, and not just the value.
bool SDCompiler::NeedGet()
{
  switch (_token)
  {
    case '=':
    case '(':
    case TK_NULLCALL:
    case TK_NEWSLOT:
    case TK_MODEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MINUSEQ:
    case TK_PLUSEQ: return false;
    case TK_PLUSPLUS:
    case TK_MINUSMINUS:
      // On a new line the `++` belongs to the next statement, so here the value is needed after
      // all unless no_fetch says otherwise.
      if (_lex._prevtoken != TK_NEWLINE)
        return false;
      break;
    default: break;
  }
  // Even under no_fetch the inner steps of a path must be read: in `delete a.b.c` the member b is
  // fetched because '.' follows, while c is left as object and key.
  return !_exprstate.no_fetch ||
         (_token == '.' || _token == '[' || _token == TK_NULLGETSTR || _token == TK_NULLGETOBJ);
}

void SDCompiler::PrefixedExpr()
{
  Factor();
  // Stays set for the rest of the chain: in `a?.b.c` the lookup of c tolerates null as well.
  bool nullsafe = false;
  for (;;)
  {
    switch (_token)
    {
      case '.':
      case TK_NULLGETSTR:
      case '[':
      case TK_NULLGETOBJ:
      {
        SDInteger flags = 0;
        if (_token == '.' || _token == TK_NULLGETSTR)
        {
          nullsafe = nullsafe || _token == TK_NULLGETSTR;
          Lex();
          SDObjectPtr idx = Expect(TK_IDENTIFIER);
          // Only names written after a dot get this flag; a key in brackets is computed at run
          // time and is not looked up here.
          if (IsDefaultDelegateMember(idx))
            flags |= ACCESS_DEFAULT_DELEGATE;
          _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(idx));
        }
        else
        {
          if (_lex._prevtoken == TK_NEWLINE)
            Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
          nullsafe = nullsafe || _token == TK_NULLGETOBJ;
          Lex();
          Expression(CTX_REGULAR);
          Expect(']');
        }
        if (nullsafe)
          flags |= ACCESS_NULL_SAFE;
        // A member of `base` is read at once and becomes a plain value. It can thus not be
        // assigned to, and in `base.f()` the call passes the current `this` and not the base
        // class.
        if (_exprstate.kind == EXPR_BASE)
        {
          Emit2ArgsOP(OP_GET_SLOT, flags);
          _exprstate.kind = EXPR_VALUE;
          _exprstate.pos = _fs->TopTarget();
        }
        else
        {
          if (NeedGet())
            Emit2ArgsOP(OP_GET_SLOT, flags);
          // The kind stays EXPR_SLOT even when the member was fetched. That does no harm to
          // assignments, since NeedGet has left object and key in place whenever one follows.
          _exprstate.kind = EXPR_SLOT;
        }
        break;
      }
      case TK_MINUSMINUS:
      case TK_PLUSPLUS:
      {
        if (_lex._prevtoken == TK_NEWLINE)
          return; // a ++ at the start of a line belongs to the next statement
        SDInteger diff = (_token == TK_MINUSMINUS) ? -1 : 1;
        Lex();
        switch (_exprstate.kind)
        {
          case EXPR_VALUE: Error("can't '++' or '--' an expression");
          case EXPR_BASE: Error("'base' cannot be modified");
          case EXPR_SLOT:
            if (_exprstate.no_fetch)
              Error("can't '++' or '--' an expression");
            Emit2ArgsOP(OP_POST_INCREMENT_SLOT, diff);
            break;
          case EXPR_LOCAL:
          {
            // The old value is the result and needs a register of its own: with x in register 2
            // and 5 free next, `x++` leaves the old value in 5 and changes 2.
            SDInteger src = _fs->PopTarget();
            _fs->AddInstruction(OP_POST_INCREMENT_LOCAL, _fs->PushTarget(), src, 0, diff);
            break;
          }
          case EXPR_OUTER:
          {
            // t1 keeps the old value as the result; t2 holds the copy that is incremented and
            // written back, and is then released.
            SDInteger t1 = _fs->PushTarget();
            SDInteger t2 = _fs->PushTarget();
            _fs->AddInstruction(OP_GET_OUTER, t2, _exprstate.pos);
            _fs->AddInstruction(OP_POST_INCREMENT_LOCAL, t1, t2, 0, diff);
            _fs->AddInstruction(OP_SET_OUTER, t2, _exprstate.pos, t2);
            _fs->PopTarget();
            break;
          }
          default: break;
        }
        _exprstate.kind = EXPR_VALUE;
        _exprstate.pos = -1;
        return;
      }
      case '(':
      case TK_NULLCALL:
      {
        nullsafe = nullsafe || _token == TK_NULLCALL;
        switch (_exprstate.kind)
        {
          case EXPR_SLOT:
            if (!nullsafe)
            {
              // A call wants the function in one register and `this` in the next. Temporaries for
              // object and key in 5 and 6 are replaced by function and `this` in the same two.
              SDInteger key = _fs->PopTarget();
              SDInteger table = _fs->PopTarget();
              SDInteger closure = _fs->PushTarget();
              SDInteger ttarget = _fs->PushTarget();
              _fs->AddInstruction(OP_PREPARE_CALL, closure, key, table, ttarget);
            }
            else
            {
              // The lookup overwrites the object's register with the function, so the object is
              // first saved above the key. With object 5, key 6 and copy 7, the function lands in
              // 5 and `this` is copied from 7 into 6; nothing is pushed over 7 in between.
              SDInteger self = _fs->GetUpTarget(1);
              SDInteger storedSelf = _fs->PushTarget();
              _fs->AddInstruction(OP_COPY, storedSelf, self);
              _fs->PopTarget();
              Emit2ArgsOP(OP_GET_SLOT, ACCESS_DEFAULT_DELEGATE | ACCESS_NULL_SAFE);
              SDInteger ttarget = _fs->PushTarget();
              _fs->AddInstruction(OP_COPY, ttarget, storedSelf);
            }
            break;
          case EXPR_OUTER:
            _fs->AddInstruction(OP_GET_OUTER, _fs->PushTarget(), _exprstate.pos);
            _fs->AddInstruction(OP_COPY, _fs->PushTarget(), 0);
            break;
          // A function that is not reached through a member is called with the caller's own
          // `this`, which is in register 0.
          default: _fs->AddInstruction(OP_COPY, _fs->PushTarget(), 0); break;
        }
        _exprstate.kind = EXPR_VALUE;
        Lex();
        FunctionCallArgs(false, nullsafe);
        break;
      }
      default: return;
    }
  }
}

// Resolves a name in a fixed order: the function's own name, local, outer variable, constant, and
// finally a member of `this`. The text is taken from the lexer before Lex replaces it.
void SDCompiler::Name()
{
  SDObjectPtr id;
  switch (_token)
  {
    case TK_IDENTIFIER: id = _fs->CreateString(_lex._svalue); break;
    case TK_THIS: id = _fs->CreateString("this"); break;
    default: id = _fs->CreateString("constructor"); break;
  }
  if (sd_type(_fs->_name) == OT_STRING && _string(_fs->_name) == _string(id))
  {
    if (_token != TK_IDENTIFIER || _fs->GetLocalVariable(id) >= 0)
      Error("Variable name %s conflicts with function name", _stringval(id));
    // The running function refers to itself without any lookup, so recursion works whatever it was
    // stored under. The kind remains EXPR_VALUE, which makes assigning to that name an error.
    _fs->AddInstruction(OP_LOAD_CALLEE, _fs->PushTarget(), 0);
    Lex();
    return;
  }
  // NeedGet judges by the token after the name, so the lexer has to move on before the lookups
  // below.
  Lex();

  SDInteger pos = _fs->GetLocalVariable(id);
  if (pos != -1)
  {
    // Pushes the variable's own register and copies nothing. Code that needs the value in a new
    // register has to copy it, as MoveIfCurrentTargetIsLocal does.
    _fs->PushTarget(pos);
    _exprstate.kind = EXPR_LOCAL;
    _exprstate.pos = pos;
    return;
  }
  pos = _fs->GetOuterVariable(id);
  if (pos != -1)
  {
    if (NeedGet())
    {
      _exprstate.pos = _fs->PushTarget();
      _fs->AddInstruction(OP_GET_OUTER, _exprstate.pos, pos);
    }
    else
    {
      // No register is pushed in this case; whoever handles EXPR_OUTER must read or write the
      // variable through pos.
      _exprstate.kind = EXPR_OUTER;
      _exprstate.pos = pos;
    }
    return;
  }
  SDObjectPtr constant;
  if (IsConstant(id, constant))
  {
    // enum members and fields of frozen tables are resolved now
    while (sd_type(constant) == OT_TABLE && sd_isimmutable(constant) && _token == '.')
    {
      Lex();
      SDObjectPtr member = Expect(TK_IDENTIFIER);
      SDObjectPtr next;
      if (!_table(constant)->Get(member, next))
        Error("invalid constant [%s in %s]", _stringval(member), _stringval(id));
      constant = next;
    }
    EmitLoadConstValue(constant);
    _exprstate.kind = EXPR_VALUE;
    return;
  }
  // With this feature on, an unknown name is a compile error; without it the name is taken as a
  // member of `this` and looked up at run time.
  if (_fs->_lang_features & LF_EXPLICIT_THIS)
    Error("Unknown variable [%s]", _stringval(id));
  _fs->PushTarget(0);
  _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
  if (NeedGet())
    Emit2ArgsOP(OP_GET_SLOT, 0);
  _exprstate.kind = EXPR_SLOT;
}

// Each element is appended and its register released before the next is compiled, so a long array
// needs no more registers than a short one. The count is filled into OP_NEW_OBJECT at the end.
void SDCompiler::ArrayLiteral()
{
  _fs->AddInstruction(OP_NEW_OBJECT, _fs->PushTarget(), 0, 0, NEW_ARRAY);
  SDInteger apos = _fs->GetCurrentPos();
  SDInteger key = 0;
  Lex();
  while (_token != ']')
  {
    if (key < 100)
      _fs->AddLineInfos(_lex._currentline, _lineinfo, false);
    Expression(CTX_REGULAR);
    if (_token == ',')
      Lex();
    SDInteger val = _fs->PopTarget();
    SDInteger array = _fs->TopTarget();
    _fs->AddInstruction(OP_ARRAY_APPEND, array, val, APPEND_FROM_STACK, 0);
    key++;
  }
  _fs->SetInstructionParam(apos, 1, key);
  Lex();
}

void SDCompiler::Factor()
{
  NestingGuard nest(this, "expression");
  // no_fetch is deliberately left as it is here: the operators that set it rely on it through the
  // whole chain that follows.
  _exprstate.kind = EXPR_VALUE;
  switch (_token)
  {
    case TK_STRING_LITERAL:
      _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(),
        _fs->GetConstant(_fs->CreateString(_lex._svalue, _lex.StringLength())));
      Lex();
      break;
    case TK_BASE:
      Lex();
      _fs->AddInstruction(OP_GET_BASE, _fs->PushTarget());
      _exprstate.kind = EXPR_BASE;
      _exprstate.pos = _fs->TopTarget();
      break;
    case TK_IDENTIFIER:
    case TK_CONSTRUCTOR:
    case TK_THIS: Name(); break;
    case TK_DOUBLE_COLON:
      _fs->AddInstruction(OP_LOAD_ROOT, _fs->PushTarget());
      _exprstate.kind = EXPR_SLOT;
      _exprstate.pos = -1;
      // The token is replaced and not consumed, so PrefixedExpr goes straight into its member
      // branch, which itself calls Lex to reach the name.
      _token = '.'; // the name that follows is a member of the root table
      break;
    case TK_NULL:
      _fs->AddInstruction(OP_LOAD_NULLS, _fs->PushTarget(), 1);
      Lex();
      break;
    case TK_INTEGER:
      EmitLoadConstInt(_lex._nvalue, -1);
      Lex();
      break;
    case TK_FLOAT:
      EmitLoadConstFloat(_lex._fvalue, -1);
      Lex();
      break;
    case TK_TRUE:
    case TK_FALSE:
      _fs->AddInstruction(OP_LOAD_BOOL, _fs->PushTarget(), _token == TK_TRUE ? 1 : 0);
      Lex();
      break;
    case '[': ArrayLiteral(); break;
    case '{':
      _fs->AddInstruction(OP_NEW_OBJECT, _fs->PushTarget(), 0, 0, NEW_TABLE);
      Lex();
      ParseTableOrClass(',', '}');
      break;
    case TK_FUNCTION: FunctionExp(false); break;
    case '@': FunctionExp(true); break;
    case TK_CLASS:
      Lex();
      ClassExp();
      break;
    case '-':
      Lex();
      switch (_token)
      {
        case TK_INTEGER:
          // The sign is folded into the literal, so in `-2.f()` the member belongs to -2. For
          // anything else the chain binds first: `-a.b` negates a.b.
          EmitLoadConstInt(SDInteger(0 - SDUnsignedInteger(_lex._nvalue)), -1);
          Lex();
          break;
        case TK_FLOAT:
          EmitLoadConstFloat(-_lex._fvalue, -1);
          Lex();
          break;
        default: UnaryOP(OP_NEGATE); break;
      }
      break;
    case '!':
      Lex();
      UnaryOP(OP_LOGICAL_NOT);
      break;
    case '~':
      Lex();
      if (_token == TK_INTEGER)
      {
        EmitLoadConstInt(~_lex._nvalue, -1);
        Lex();
        break;
      }
      UnaryOP(OP_BITWISE_NOT);
      break;
    case TK_TYPEOF:
      Lex();
      UnaryOP(OP_TYPE_OF);
      break;
    case TK_RESUME:
      Lex();
      UnaryOP(OP_RESUME);
      break;
    case TK_CLONE:
      Lex();
      UnaryOP(OP_CLONE);
      break;
    case TK_RAWCALL:
      Lex();
      Expect('(');
      // The callee and its `this` are read as ordinary arguments, so no registers are pushed for
      // them beforehand.
      FunctionCallArgs(true, false);
      break;
    case TK_MINUSMINUS:
    case TK_PLUSPLUS: PrefixIncDec(_token); break;
    case TK_DELETE:
    {
      Lex();
      SDExpState es = _exprstate;
      // Keeps the last member as an object and key, the pair OP_DELETE_SLOT needs.
      _exprstate.no_fetch = true;
      PrefixedExpr();
      if (_exprstate.kind == EXPR_VALUE)
        Error("can't delete an expression");
      if (_exprstate.kind == EXPR_BASE)
        Error("'base' cannot be modified"); // one register where an object and a key are needed
      if (_exprstate.kind != EXPR_SLOT)
        Error("cannot delete an (outer) local");
      Emit2ArgsOP(OP_DELETE_SLOT, 0);
      _exprstate.pos = es.pos;
      _exprstate.no_fetch = es.no_fetch;
      _exprstate.kind = EXPR_VALUE;
      break;
    }
    case '(':
      Lex();
      // Passing the current context on keeps '=' forbidden inside extra parentheses, as in `if ((a
      // = b))`.
      Expression(_expression_context);
      Expect(')');
      // Parentheses turn their content into a value: `(a) = 1` is refused, and `(a.b)()` passes
      // the current `this` instead of a.
      _exprstate.kind = EXPR_VALUE;
      break;
    case TK___LINE__:
      EmitLoadConstInt(_lex._currentline, -1);
      Lex();
      break;
    case TK___FILE__:
      _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(_sourcename));
      Lex();
      break;
    default: Error("expression expected");
  }
}

// The operand is a prefixed expression only, so `-a * b` is (-a) * b while `!a.f()` negates the
// result of the call.
void SDCompiler::UnaryOP(SDOpcode op)
{
  PrefixedExpr();
  FetchOperandOuter();
  SDInteger src = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), src);
  _exprstate.kind = EXPR_VALUE;
}

// Unlike the postfix form, the result is the new value, so a local can be changed in place and
// stay on top as its own result.
void SDCompiler::PrefixIncDec(SDInteger token)
{
  SDInteger diff = (token == TK_MINUSMINUS) ? -1 : 1;
  Lex();
  SDExpState es = _exprstate;
  _exprstate.no_fetch = true;
  PrefixedExpr();
  switch (_exprstate.kind)
  {
    case EXPR_VALUE: Error("can't '++' or '--' an expression");
    case EXPR_BASE: Error("'base' cannot be modified"); // one register where an object and a key are needed
    case EXPR_SLOT: Emit2ArgsOP(OP_INCREMENT_SLOT, diff); break;
    case EXPR_LOCAL:
    {
      SDInteger src = _fs->TopTarget();
      _fs->AddInstruction(OP_INCREMENT_LOCAL, src, src, 0, diff);
      break;
    }
    case EXPR_OUTER:
    {
      SDInteger tmp = _fs->PushTarget();
      _fs->AddInstruction(OP_GET_OUTER, tmp, _exprstate.pos);
      _fs->AddInstruction(OP_INCREMENT_LOCAL, tmp, tmp, 0, diff);
      _fs->AddInstruction(OP_SET_OUTER, tmp, _exprstate.pos, tmp);
      break;
    }
    default: break;
  }
  _exprstate = es;
  _exprstate.kind = EXPR_VALUE;
}

// Arguments must lie in consecutive registers, but a local is pushed as its own. For `f(x)` with x
// in 2 and 7 free next, the value is copied into 7.
void SDCompiler::MoveIfCurrentTargetIsLocal()
{
  SDInteger trg = _fs->TopTarget();
  if (_fs->IsLocal(SDUnsignedInteger(trg)))
  {
    trg = _fs->PopTarget();
    _fs->AddInstruction(OP_COPY, _fs->PushTarget(), trg);
  }
}

// Starts after the '('. For a normal call the function and `this` are already in the two top
// registers. Commas between arguments may be left out, but one before ')' is an error.
void SDCompiler::FunctionCallArgs(bool rawcall, bool nullcall)
{
  SDInteger nargs = 1; // `this`
  while (_token != ')')
  {
    Expression(CTX_FUNCTION_ARG);
    MoveIfCurrentTargetIsLocal();
    nargs++;
    if (_token == ',')
    {
      Lex();
      if (_token == ')')
        Error("expression expected, found ')'");
    }
  }
  Lex();
  if (rawcall)
  {
    // For `rawcall(f, self, a)` the count reaches 4: the initial 1 and three arguments. Taking off
    // 2 leaves self and a; one pop removes a, and the next two yield self as the stack base and f
    // as the function.
    if (nargs < 3)
      Error("rawcall requires at least 2 parameters (callee and this)");
    nargs -= 2;
  }
  for (SDInteger i = 0; i < nargs - 1; i++)
    _fs->PopTarget();
  SDInteger stackbase = _fs->PopTarget();
  SDInteger closure = _fs->PopTarget();
  SDInteger target = _fs->PushTarget();
  // 255 is 0xFF, which elsewhere marks an instruction without a target.
  VES_ASSERT(target < 255);
  _fs->AddInstruction(nullcall ? OP_NULL_SAFE_CALL : OP_CALL, target, closure, stackbase, nargs);
}

// Statements that carry expressions

void SDCompiler::ReturnStatement(bool isYield)
{
  if (isYield)
    _fs->_bgenerator = true;
  Lex();
  if (!IsEndOfStatement())
  {
    SDInteger retexp = _fs->GetCurrentPos() + 1;
    Expression(CTX_REGULAR);
    // The value is computed while the traps are still set, so an error in `return f()` inside a
    // try is caught there. A yield keeps its traps because the generator may be resumed inside the
    // try.
    if (!isYield && _fs->_traps > 0)
      _fs->AddInstruction(OP_POP_TRAPS, _fs->_traps, 0);
    _fs->_returnexp = retexp;
    // Taken before the pop, so the size still counts the register of the result; the order in
    // which call arguments are evaluated would not guarantee that.
    SDInteger stacksize = _fs->GetStackSize();
    _fs->AddInstruction(isYield ? OP_YIELD : OP_RETURN, 1, _fs->PopTarget(), stacksize);
  }
  else
  {
    if (!isYield && _fs->_traps)
      _fs->AddInstruction(OP_POP_TRAPS, _fs->_traps, 0);
    _fs->_returnexp = -1;
    _fs->AddInstruction(isYield ? OP_YIELD : OP_RETURN, 0xFF, 0, _fs->GetStackSize());
  }
}

void SDCompiler::LocalDeclStatement()
{
  Lex();
  if (_token == TK_FUNCTION || _token == TK_CLASS)
  {
    bool isFunction = _token == TK_FUNCTION;
    Lex();
    SDObjectPtr varname = Expect(TK_IDENTIFIER);
    CheckDuplicateLocalIdentifier(varname, isFunction ? "Function" : "Class", false);
    if (isFunction)
    {
      Expect('(');
      CreateFunction(varname, false);
      _fs->AddInstruction(OP_MAKE_CLOSURE, _fs->PushTarget(), SDInteger(_fs->_functions.size()) - 1, 0);
    }
    else
      ClassExp();
    // The value's register is released and then claimed by the new variable, so no copy is needed.
    // The name is declared only now, after the body or class has been compiled.
    _fs->PopTarget();
    _fs->PushLocalVariable(varname);
    return;
  }
  SDInteger bracket = 0;
  if (_token == '[' || _token == '{')
  {
    bracket = _token;
    Lex();
  }
  struct Declared
  {
    SDInteger reg, flags;
  };
  sdvector<Declared> declared(_vm->_sharedstate->_alloc_ctx);
  sdvector<SDObjectPtr> names(_vm->_sharedstate->_alloc_ctx);
  for (;;)
  {
    SDObjectPtr varname = Expect(TK_IDENTIFIER);
    CheckDuplicateLocalIdentifier(varname, "Local variable", false);
    SDInteger flags = 0;
    if (_token == '=')
    {
      Lex();
      Expression(CTX_REGULAR);
      // A temporary initializer already sits in the register the variable will get. For `local a =
      // b` the source is b's own register, so a gets a copy and the two do not share one.
      SDInteger src = _fs->PopTarget();
      SDInteger dest = _fs->PushTarget();
      if (dest != src)
        _fs->AddInstruction(OP_COPY, dest, src);
      // Matters only when unpacking: the default is already in the register, and a missing key
      // leaves it there. Without a default the flags are 0 and the lookup is an ordinary one.
      flags = ACCESS_NULL_SAFE | ACCESS_KEEP_ON_MISS;
    }
    else
      _fs->AddInstruction(OP_LOAD_NULLS, _fs->PushTarget(), 1);
    SDInteger reg = _fs->PopTarget();
    declared.push_back(Declared{reg, flags});
    names.push_back(varname);
    _fs->PushLocalVariable(varname);
    if (_token == ',')
    {
      Lex();
      continue;
    }
    if (!bracket)
      return;
    // Inside brackets the comma between names is optional; a plain declaration ends above when no
    // comma follows.
    if (_token == TK_IDENTIFIER)
      continue;
    break;
  }
  Expect(bracket == '[' ? ']' : '}');
  Expect('=');
  Expression(CTX_REGULAR);
  // The source stays in its register while a single key register is reused for every variable:
  // `[a, b]` reads keys 0 and 1, `{a, b}` reads "a" and "b".
  SDInteger src = _fs->TopTarget();
  SDInteger key = _fs->PushTarget();
  for (uint64_t i = 0; i < declared.size(); i++)
  {
    if (bracket == '[')
      EmitLoadConstInt(SDInteger(i), key);
    else
      _fs->AddInstruction(OP_LOAD_LITERAL, key, _fs->GetConstant(names[i]));
    _fs->AddInstruction(OP_GET_SLOT, declared[i].reg, src, key, declared[i].flags);
  }
  _fs->PopTarget();
  _fs->PopTarget();
}

// Both forms open a scope of their own, so a variable declared in the branch ends with it. A
// braced block is read here and not through Statement.
void SDCompiler::IfBlock()
{
  if (_token == '{')
  {
    SDScope saved = BeginScope();
    Lex();
    Statements();
    Expect('}');
    EndScope(saved, true);
  }
  else
  {
    SDScope saved = BeginScope();
    Statement();
    // A statement that ended in '}' or ';' needs no further separator before an `else` or the next
    // statement.
    if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
      OptionalSemicolon();
    EndScope(saved, true);
  }
}

void SDCompiler::IfStatement()
{
  Lex();
  Expect('(');
  Expression(CTX_IF);
  Expect(')');
  _fs->AddInstruction(OP_JUMP_IF_FALSE, _fs->PopTarget(), 0);
  SDInteger jnepos = _fs->GetCurrentPos();
  IfBlock();
  SDInteger endifblock = _fs->GetCurrentPos();
  if (_token == TK_ELSE)
  {
    _fs->AddInstruction(OP_JUMP, 0, 0);
    SDInteger jmppos = _fs->GetCurrentPos();
    Lex();
    IfBlock();
    _fs->SetInstructionParam(jmppos, 1, _fs->GetCurrentPos() - jmppos);
    // The extra 1 steps over the jump that ends the first block. With the test at 10, the block
    // ending at 14, the jump at 15 and the else part ending at 18, the offsets are 5 and 3,
    // leading to 16 and 19.
    _fs->SetInstructionParam(jnepos, 1, endifblock - jnepos + 1);
  }
  else
    _fs->SetInstructionParam(jnepos, 1, endifblock - jnepos);
}

