// Functions, lambdas, classes, table literals, constants and enums.

#include "sdcompiler.h"

#include "sdstate.h"
#include "sdtable.h"
#include "sdvm.h"

#include <stdio.h>
#include <string.h>

// Compiles functions, classes, table literals, constants and enums straight from the token stream,
// adding instructions to the function state that _fs names. CreateFunction builds a body in a
// child state and puts the finished prototype at the end of the enclosing _functions, so its
// callers add OP_MAKE_CLOSURE for the last index right afterwards. Tables and classes share one
// member loop, which expects the new object in the top register. Constant and enum values add no
// instructions here; they go into compile-time tables that name lookup reads later.
#define _fs _funcstate

// Call this with the opening '(' already consumed. It leaves no register pushed on the enclosing
// state; the caller pushes one for the closure.
void SDCompiler::CreateFunction(const SDObjectPtr &name, bool lambda)
{
  NestingGuard nest(this, "function");
  SDFuncState *funcstate = _fs->PushChildState(_vm->_sharedstate);
  funcstate->_name = name;
  // `this` is the first parameter of a function, which is why other code can name register 0 for
  // it.
  funcstate->AddParameter(_fs->CreateString("this"));
  funcstate->_sourcename = _sourcename;
  funcstate->_sourcename_ptr = _sourcename_cstr;
  SDInteger defparams = 0;
  while (_token != ')')
  {
    if (_token == TK_VARPARAMS)
    {
      if (defparams > 0)
        Error("function with default parameters cannot have variable number of parameters");
      funcstate->AddParameter(_fs->CreateString("vargv"));
      funcstate->_varparams = true;
      Lex();
      if (_token != ')')
        Error("expected ')'");
      break;
    }
    SDObjectPtr paramname = Expect(TK_IDENTIFIER);
    funcstate->AddParameter(paramname);
    if (_token == '=')
    {
      Lex();
      // _fs is still the enclosing state here, so a default value is evaluated where the closure
      // is made and not at each call. The child records only the register that holds it.
      Expression(CTX_REGULAR);
      funcstate->_defaultparams.push_back(_fs->TopTarget());
      defparams++;
    }
    else if (defparams > 0)
      Error("expected '='");
    if (_token == ',')
      Lex();
    else if (_token != ')')
      Error("expected ')' or ','");
  }
  Expect(')');
  // The registers are released but their values stay in place until something is pushed again, so
  // OP_MAKE_CLOSURE has to be the next instruction of the enclosing state.
  for (SDInteger n = 0; n < defparams; n++)
    _fs->PopTarget();

  SDFuncState *enclosing = _fs;
  _fs = funcstate;
  if (lambda)
  {
    _fs->AddLineInfos(LineForInfo(), _lineinfo, true);
    Expression(CTX_REGULAR);
    _fs->AddInstruction(OP_RETURN, 1, _fs->PopTarget());
  }
  else
    Statement(false);
  _fs->AddLineInfos(LineForInfo(), _lineinfo, true);
  // Ends a body that runs off its end; 0xFF stands for no return value, as in a plain `return`.
  _fs->AddInstruction(OP_RETURN, 0xFF);
  _fs->SetStackSize(0);
  SDObjectPtr func(_fs->BuildProto());
  _fs = enclosing;
  _fs->_functions.push_back(func);
  _fs->PopChildState();
}

void SDCompiler::FunctionExp(bool lambda)
{
  Lex();
  SDObjectPtr name;
  if (_token == TK_IDENTIFIER)
    name = Expect(TK_IDENTIFIER);
  else
  {
    const char *base = "unknown";
    if (sd_type(_sourcename) == OT_STRING)
    {
      base = _stringval(_sourcename);
      const char *slash = strrchr(base, '/'), *backslash = strrchr(base, '\\');
      const char *last = slash > backslash ? slash : backslash;
      if (last)
        base = last + 1;
    }
    char buf[128];
    snprintf(buf, sizeof(buf), "(%s:%d)", base, int(_lex._currentline));
    name = _fs->CreateString(buf);
  }
  Expect('(');
  CreateFunction(name, lambda);
  _fs->AddInstruction(OP_MAKE_CLOSURE, _fs->PushTarget(), SDInteger(_fs->_functions.size()) - 1, lambda ? 1 : 0);
}

void SDCompiler::FunctionStatement()
{
  Lex();
  SDObjectPtr id = Expect(TK_IDENTIFIER);
  // Register 0 is `this`, so the statement makes a slot there: object, key and closure are pushed
  // in the order EmitDerefOp takes them, and its one result is dropped.
  _fs->PushTarget(0);
  _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
  Expect('(');
  CreateFunction(id, false);
  _fs->AddInstruction(OP_MAKE_CLOSURE, _fs->PushTarget(), SDInteger(_fs->_functions.size()) - 1, 0);
  EmitDerefOp(OP_NEW_SLOT);
  _fs->PopTarget();
}

void SDCompiler::ClassExp()
{
  SDInteger base = -1;
  if (_token == TK_EXTENDS)
  {
    Lex();
    Expression(CTX_REGULAR);
    base = _fs->TopTarget();
  }
  Expect('{');
  // The base is popped before the class gets its register, so a temporary base in register 5 is
  // read from 5 and then replaced by the class in 5.
  if (base != -1)
    _fs->PopTarget();
  _fs->AddInstruction(OP_NEW_OBJECT, _fs->PushTarget(), base, 0, NEW_CLASS);
  ParseTableOrClass(';', '}');
}

void SDCompiler::ClassStatement()
{
  Lex();
  SDExpState es = _exprstate;
  // With no_fetch the last member of a path such as `a.b.C` is not read: its object and key stay
  // in two registers for OP_NEW_SLOT once the class is on top of them.
  _exprstate.no_fetch = true;
  PrefixedExpr();
  // `base` alone leaves one register where the new slot needs an object and a key
  if (_exprstate.kind == EXPR_VALUE || _exprstate.kind == EXPR_BASE)
    Error("invalid class name");
  if (_exprstate.kind != EXPR_SLOT)
    Error("cannot create a class in a local with the syntax(class <local>)");
  ClassExp();
  EmitDerefOp(OP_NEW_SLOT);
  _fs->PopTarget();
  _exprstate = es;
}

// Type and raw value must both match, so the integer 1 and the string "1" can stand side by side.
// The scan is linear, which makes the cost grow with the square of the member count.
void SDCompiler::CheckMemberUniqueness(SDObjectPtrVec &keys, const SDObjectPtr &key)
{
  for (uint64_t i = 0; i < keys.size(); i++)
  {
    const SDObjectPtr &k = keys[i];
    if (sd_type(k) == sd_type(key) && _rawval(k) == _rawval(key))
    {
      if (sd_type(key) == OT_STRING)
        Error("duplicate key '%s'", _stringval(key));
      Error("duplicate key");
    }
  }
  keys.push_back(key);
}

// The opening brace must be consumed and the object's OP_NEW_OBJECT must be the last instruction,
// because tpos remembers it for the count. The separator tells the two uses apart: ',' for a
// table, ';' for a class. Each case below leaves a key and a value in the two top registers.
void SDCompiler::ParseTableOrClass(SDInteger separator, SDInteger terminator)
{
  NestingGuard nest(this, "expression");
  SDInteger tpos = _fs->GetCurrentPos(), nkeys = 0;
  SDObjectPtrVec keys(_vm->_sharedstate->_alloc_ctx);
  while (_token != terminator)
  {
    bool isstatic = false;
    // Line info stops after the first hundred members, which bounds what a very long literal adds.
    if (nkeys < 100)
      _fs->AddLineInfos(_lex._currentline, _lineinfo, false);
    if (separator == ';' && _token == TK_STATIC)
    {
      isstatic = true;
      Lex();
    }
    switch (_token)
    {
      case TK_FUNCTION:
      case TK_CONSTRUCTOR:
      {
        SDInteger tk = _token;
        Lex();
        SDObjectPtr id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : _fs->CreateString("constructor");
        CheckMemberUniqueness(keys, id);
        Expect('(');
        _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
        CreateFunction(id, false);
        _fs->AddInstruction(OP_MAKE_CLOSURE, _fs->PushTarget(), SDInteger(_fs->_functions.size()) - 1, 0);
        break;
      }
      case '[':
      {
        Lex();
        // The literal is kept before Expression moves the lexer on. It is checked for duplicates
        // only if the whole key came to one load: `["a"]` is checked, `["a" + x]` is not. Integers
        // too large for OP_LOAD_INT arrive as OP_LOAD_LITERAL, hence both opcodes.
        SDObjectPtr literalKey;
        if (_token == TK_STRING_LITERAL)
          literalKey = _fs->CreateString(_lex._svalue, _lex.StringLength());
        else if (_token == TK_INTEGER)
          literalKey = SDObjectPtr(_lex._nvalue);
        uint64_t q = _fs->_instructions.size();
        Expression(CTX_REGULAR);
        if (sd_type(literalKey) != OT_NULL && _fs->_instructions.size() == q + 1 &&
            (_fs->_instructions.back().op == OP_LOAD_LITERAL || _fs->_instructions.back().op == OP_LOAD_INT))
          CheckMemberUniqueness(keys, literalKey);
        Expect(']');
        Expect('=');
        Expression(CTX_REGULAR);
        break;
      }
      case TK_STRING_LITERAL:
        if (separator == ',')
        {
          SDObjectPtr id = Expect(TK_STRING_LITERAL);
          CheckMemberUniqueness(keys, id);
          _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
          Expect(':');
          Expression(CTX_REGULAR);
          break;
        }
        [[fallthrough]];
      default:
      {
        SDObjectPtr id = Expect(TK_IDENTIFIER);
        CheckMemberUniqueness(keys, id);
        _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
        // In a table `{a, b}` means `{a = a, b = b}`. The name is looked up as local, outer
        // variable and constant, in that order; a member of `this` is not tried.
        bool shorthand =
          separator == ',' && (_token == TK_IDENTIFIER || _token == separator || _token == terminator || _token == '[');
        if (!shorthand)
        {
          Expect('=');
          Expression(CTX_REGULAR);
          break;
        }
        SDInteger pos = _fs->GetLocalVariable(id);
        SDObjectPtr constant;
        if (pos != -1)
          _fs->PushTarget(pos);
        else if ((pos = _fs->GetOuterVariable(id)) != -1)
          _fs->AddInstruction(OP_GET_OUTER, _fs->PushTarget(), pos);
        else if (IsConstant(id, constant))
          _fs->AddInstruction(OP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(constant));
        else
          Error("Invalid slot initializer '%s' - no such variable/constant or incorrect expression", _stringval(id));
        break;
      }
    }
    if (_token == separator)
      Lex();
    SDInteger val = _fs->PopTarget();
    SDInteger key = _fs->PopTarget();
    SDInteger table = _fs->TopTarget();
    if (separator == ',')
      _fs->AddInstruction(OP_NEW_SLOT, 0xFF, table, key, val);
    else
      _fs->AddInstruction(OP_NEW_CLASS_MEMBER, isstatic ? 2 : 0, table, key, val);
    nkeys++;
  }
  // Operand 1 of a table's OP_NEW_OBJECT takes the member count. For a class that operand is the
  // base register and must be left alone.
  if (separator == ',')
    _fs->SetInstructionParam(tpos, 1, nkeys);
  Lex();
}

SDObjectPtr SDCompiler::ExpectScalar()
{
  SDObjectPtr val;
  switch (_token)
  {
    case TK_INTEGER: val = SDObjectPtr(_lex._nvalue); break;
    case TK_FLOAT: val = SDObjectPtr(_lex._fvalue); break;
    case TK_STRING_LITERAL: val = _fs->CreateString(_lex._svalue, _lex.StringLength()); break;
    case TK_TRUE:
    case TK_FALSE: val = SDObjectPtr(_token == TK_TRUE); break;
    case '-':
      Lex();
      // Subtracting as unsigned makes the lowest integer wrap to itself, where signed negation
      // would overflow with undefined behaviour.
      if (_token == TK_INTEGER)
        val = SDObjectPtr(SDInteger(0 - SDUnsignedInteger(_lex._nvalue)));
      else if (_token == TK_FLOAT)
        val = SDObjectPtr(-_lex._fvalue);
      else
        Error("scalar expected : integer, float");
      break;
    default: Error("scalar expected : integer, float, or string");
  }
  Lex();
  return val;
}

void SDCompiler::ConstStatement(bool global)
{
  Lex();
  SDObjectPtr id = Expect(TK_IDENTIFIER);
  CheckDuplicateLocalIdentifier(id, "Constant", global);
  Expect('=');
  SDObjectPtr val = ExpectScalar();
  OptionalSemicolon();
  (global ? GlobalConstsTable() : GetScopedConstsTable())->NewSlot(id, val);
}

void SDCompiler::EnumStatement(bool global)
{
  Lex();
  SDObjectPtr id = Expect(TK_IDENTIFIER);
  CheckDuplicateLocalIdentifier(id, "Enum", global);
  Expect('{');
  SDObjectPtr table = _fs->CreateTable();
  // Counts only the members without a value of their own: `{a, b = 10, c}` gives a = 0, b = 10, c
  // = 1.
  SDInteger nval = 0;
  while (_token != '}')
  {
    SDObjectPtr key = Expect(TK_IDENTIFIER);
    SDObjectPtr val;
    if (_token == '=')
    {
      Lex();
      val = ExpectScalar();
    }
    else
      val = SDObjectPtr(nval++);
    _table(table)->NewSlot(key, val);
    if (_token == ',')
      Lex();
  }
  // The flag sits on this reference, so it is set before the table is stored under its name.
  // Name() resolves `E.a` during compilation only for tables that carry it.
  table._flags |= SDOBJ_FLAG_IMMUTABLE;
  (global ? GlobalConstsTable() : GetScopedConstsTable())->NewSlot(id, table);
  Lex();
}
