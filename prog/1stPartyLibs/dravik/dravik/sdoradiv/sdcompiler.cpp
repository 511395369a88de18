#include "sdcompiler.h"

#include "sdclosure.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Perpetual strings

SDConstStringsCollection::~SDConstStringsCollection()
{
  for (uint64_t i = 0; i < _strings.size(); i++)
    memfree_anywhere(_strings[i]);
}

const char *SDConstStringsCollection::perpetuate(const char *s)
{
  if (!s)
    s = "";
  for (uint64_t i = _strings.size(); i > 0; i--)
    if (!strcmp(_strings[i - 1], s))
      return _strings[i - 1];
  size_t len = strlen(s);
  char *copy = (char *)memalloc(len + 1);
  memcpy(copy, s, len + 1);
  _strings.push_back(copy);
  return copy;
}

SDConstStringsCollection *sd_const_strings(SDVM *vm)
{
  if (!vm->_const_strings)
    vm->_const_strings = sd_new<SDConstStringsCollection>(vm->_sharedstate->_alloc_ctx, vm->_sharedstate->_alloc_ctx);
  return vm->_const_strings;
}

void sd_release_const_strings(SDVM *vm)
{
  if (vm->_const_strings)
    sd_delete(vm->_sharedstate->_alloc_ctx, vm->_const_strings);
  vm->_const_strings = nullptr;
}

SDInteger SDBufferReader::Read(SDUserPointer up)
{
  SDBufferReader *r = (SDBufferReader *)up;
  if (r->pos >= r->size)
    return 0;
  SDChar c = r->buf[r->pos++];
  return c ? SDInteger((unsigned char)c) : SD_LEX_NUL_CHAR;
}

// Compiler state

SDCompiler::SDCompiler(SDVM *v, SDLEXREADFUNC rg, SDUserPointer up, const SDChar *sourcename, bool raiseerror, bool lineinfo) :
  _lex(v->_sharedstate), _lineinfo(lineinfo), _raiseerror(raiseerror), _vm(v), _scopedconsts(v->_sharedstate->_alloc_ctx)
{
  _errorbuf[0] = 0;
  _sourcename = SDObjectPtr(SDString::Create(v->_sharedstate, sourcename ? sourcename : ""));
  _sourcename_cstr = sd_const_strings(v)->perpetuate(sourcename);
  _readf = rg;
  _readup = up;
}

SDCompiler::~SDCompiler() = default;

void SDCompiler::SetBindings(const SDObject &bindings)
{
  VES_ASSERT_RETURN(sd_type(bindings) == OT_TABLE);
  _scopedconsts.push_back(SDObjectPtr(bindings)); // the flags byte comes along: a frozen table stays frozen
  _num_initial_bindings = 1;
}

void SDCompiler::ThrowError(void *ud, const SDChar *s)
{
  SDCompiler *c = (SDCompiler *)ud;
  c->Error("%s", s);
}

void SDCompiler::Error(const SDChar *s, ...)
{
  va_list vl;
  va_start(vl, s);
  vsnprintf(_errorbuf, sizeof(_errorbuf), s, vl);
  va_end(vl);
  throw SDCompileAbort{};
}

SDInteger SDCompiler::Lex()
{
  _token = _lex.Lex();
  while (_token == TK_DIRECTIVE)
  {
    SDInteger prev = _lex._prevtoken;
    ExecuteDirective(_lex._svalue);
    _token = _lex.Lex();
    if (prev == TK_NEWLINE)
      _lex._prevtoken = TK_NEWLINE;
  }
  return _token;
}

static bool read_decimal(const char *&s, SDInteger &out)
{
  if (*s < '0' || *s > '9')
    return false;
  SDInteger v = 0;
  for (; *s >= '0' && *s <= '9'; s++)
    v = v * 10 + (*s - '0');
  out = v;
  return true;
}

void SDCompiler::ExecuteDirective(const SDChar *text)
{
  static const char posPrefix[] = "pos:";
  static const char defaultPrefix[] = "default:";
  if (!strncmp(text, posPrefix, sizeof(posPrefix) - 1))
  {
    const char *s = text + sizeof(posPrefix) - 1;
    SDInteger line = 0, col = 0;
    if (!read_decimal(s, line))
      Error("expected line number after #pos:");
    if (*s != ':')
      Error("expected ':'");
    s++;
    if (!read_decimal(s, col))
      Error("expected column number after #pos:<line>:");
    _lex._currentline = line;
    _lex._currentcolumn = col;
    return;
  }
  if (!strncmp(text, defaultPrefix, sizeof(defaultPrefix) - 1))
    ApplyDirective(text + sizeof(defaultPrefix) - 1, true);
  else
    ApplyDirective(text, false);
}

void SDCompiler::ApplyDirective(const SDChar *name, bool isDefault)
{
  struct FlagDirective
  {
    const char *set, *clear;
    SDInteger bit;
  };
  static const FlagDirective flags[] = {{"strict-bool", "relaxed-bool", LF_STRICT_BOOL},
    {"no-root-fallback", "implicit-root-fallback", LF_NO_ROOT_FALLBACK},
    {"no-func-decl-sugar", "allow-func-decl-sugar", LF_NO_FUNC_DECL_SUGAR},
    {"no-class-decl-sugar", "allow-class-decl-sugar", LF_NO_CLASS_DECL_SUGAR},
    {"no-plus-concat", "allow-plus-concat", LF_NO_PLUS_CONCAT}, {"explicit-this", "implicit-this", LF_EXPLICIT_THIS}};

  SDInteger setMask = 0, clearMask = 0;
  if (!strcmp(name, "strict"))
    setMask = ~SDInteger(0);
  else if (!strcmp(name, "relaxed"))
    clearMask = ~SDInteger(0);
  else
  {
    bool found = false;
    for (const FlagDirective &f : flags)
    {
      if (!strcmp(name, f.set))
        setMask = f.bit;
      else if (!strcmp(name, f.clear))
        clearMask = f.bit;
      else
        continue;
      found = true;
      break;
    }
    if (!found)
      Error("unsupported directive");
  }
  _funcstate->_lang_features = (_funcstate->_lang_features | setMask) & ~clearMask;
  if (isDefault)
  {
    if (!_defaultChanged)
      _newDefaultFlags = _vm->_sharedstate->defaultLangFeatures;
    _newDefaultFlags = (_newDefaultFlags | setMask) & ~clearMask;
    _defaultChanged = true;
  }
}

SDObjectPtr SDCompiler::Expect(SDInteger tok)
{
  if (_token != tok && !(tok == TK_IDENTIFIER && _token == TK_CONSTRUCTOR))
  {
    if (tok > 255)
    {
      switch (tok)
      {
        case TK_IDENTIFIER: Error("expected '%s'", "IDENTIFIER");
        case TK_STRING_LITERAL: Error("expected '%s'", "STRING_LITERAL");
        case TK_INTEGER: Error("expected '%s'", "INTEGER");
        case TK_FLOAT: Error("expected '%s'", "FLOAT");
        default:
        {
          const SDChar *name = _lex.Tok2Str(tok);
          Error("expected '%s'", name ? name : "?");
        }
      }
    }
    Error("expected '%c'", int(tok));
  }
  SDObjectPtr ret;
  switch (tok)
  {
    case TK_IDENTIFIER: ret = _funcstate->CreateString(_lex._svalue); break;
    case TK_STRING_LITERAL: ret = _funcstate->CreateString(_lex._svalue, _lex.StringLength()); break;
    case TK_INTEGER: ret = SDObjectPtr(_lex._nvalue); break;
    case TK_FLOAT: ret = SDObjectPtr(_lex._fvalue); break;
    default: break;
  }
  Lex();
  return ret;
}

bool SDCompiler::IsEndOfStatement()
{
  return _lex._prevtoken == TK_NEWLINE || _token == 0 || _token == '}' || _token == ';';
}

void SDCompiler::OptionalSemicolon()
{
  if (_token == ';')
  {
    Lex();
    return;
  }
  if (!IsEndOfStatement())
    Error("end of statement expected (; or lf)");
}

SDScope SDCompiler::BeginScope()
{
  SDScope saved = _scope;
  _scope.stacksize = _funcstate->GetStackSize();
  _scopedconsts.push_back(SDObjectPtr());
  return saved;
}

void SDCompiler::EndScope(const SDScope &saved, bool closeOuters)
{
  SDInteger oldouters = _funcstate->_outers;
  if (_funcstate->GetStackSize() != _scope.stacksize)
  {
    _funcstate->SetStackSize(_scope.stacksize);
    if (closeOuters && oldouters != _funcstate->_outers)
      _funcstate->AddInstruction(OP_CLOSE_OUTERS, 0, _scope.stacksize);
  }
  _scope = saved;
  _scopedconsts.pop_back();
}

SDTable *SDCompiler::GetScopedConstsTable()
{
  VES_ASSERT(!_scopedconsts.empty());
  SDObjectPtr &consts = _scopedconsts.top();
  if (sd_type(consts) != OT_TABLE)
    consts = SDObjectPtr(SDTable::Create(_vm->_sharedstate, 0));
  return _table(consts);
}

bool SDCompiler::IsLocalConstant(const SDObject &name, SDObjectPtr &e)
{
  for (uint64_t i = _scopedconsts.size(); i > 0; i--)
  {
    const SDObjectPtr &tbl = _scopedconsts[i - 1];
    if (sd_type(tbl) == OT_TABLE && _table(tbl)->Get(name, e))
    {
      if (sd_isimmutable(tbl))
        e._flags |= SDOBJ_FLAG_IMMUTABLE;
      return true;
    }
  }
  return false;
}

SDTable *SDCompiler::GlobalConstsTable()
{
  if (sd_type(_pendingGlobals) != OT_TABLE)
    _pendingGlobals = SDObjectPtr(SDTable::Create(_vm->_sharedstate, 0));
  return _table(_pendingGlobals);
}

bool SDCompiler::IsConstant(const SDObject &name, SDObjectPtr &e)
{
  if (IsLocalConstant(name, e))
    return true;
  if (sd_type(_pendingGlobals) == OT_TABLE && _table(_pendingGlobals)->Get(name, e))
    return true;
  return _table(_vm->_sharedstate->_consts)->Get(name, e);
}

void SDCompiler::CheckDuplicateLocalIdentifier(const SDObject &name, const SDChar *desc, bool ignore_global_consts)
{
  if (_funcstate->GetLocalVariable(name) >= 0)
    Error("%s name '%s' conflicts with existing local variable", desc, _stringval(name));
  if (sd_type(_funcstate->_name) == OT_STRING && _string(_funcstate->_name) == _string(name))
    Error("%s name '%s' conflicts with function name", desc, _stringval(name));
  SDObjectPtr constant;
  bool isConst = ignore_global_consts ? IsLocalConstant(name, constant) : IsConstant(name, constant);
  if (isConst)
    Error("%s name '%s' conflicts with existing constant/enum", desc, _stringval(name));
}

// Statements

void SDCompiler::Statements()
{
  while (_token != '}' && _token != TK_DEFAULT && _token != TK_CASE)
  {
    Statement();
    if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
      OptionalSemicolon();
  }
}

void SDCompiler::Statement(bool closeFrame)
{
  NestingGuard nest(this, "statement");
  _funcstate->AddLineInfos(_lex._currentline, _lineinfo);
  switch (_token)
  {
    case ';': Lex(); break;
    case '{':
    {
      SDScope saved = BeginScope();
      Lex();
      Statements();
      Expect('}');
      EndScope(saved, closeFrame);
      break;
    }
    case TK_IF: IfStatement(); break;
    case TK_WHILE: WhileStatement(); break;
    case TK_DO: DoWhileStatement(); break;
    case TK_FOR: ForStatement(); break;
    case TK_FOREACH: ForEachStatement(); break;
    case TK_SWITCH: SwitchStatement(); break;
    case TK_TRY: TryCatchStatement(); break;
    case TK_BREAK: BreakContinueStatement(true); break;
    case TK_CONTINUE: BreakContinueStatement(false); break;
    case TK_LOCAL: LocalDeclStatement(); break;
    case TK_RETURN: ReturnStatement(false); break;
    case TK_YIELD: ReturnStatement(true); break;
    case TK_FUNCTION:
      if (_funcstate->_lang_features & LF_NO_FUNC_DECL_SUGAR)
        Error("Syntactic sugar for declaring functions as fields is disabled");
      FunctionStatement();
      break;
    case TK_CLASS:
      if (_funcstate->_lang_features & LF_NO_CLASS_DECL_SUGAR)
        Error("Syntactic sugar for declaring classes as fields is disabled");
      ClassStatement();
      break;
    case TK_ENUM: EnumStatement(false); break;
    case TK_CONST: ConstStatement(false); break;
    case TK_GLOBAL:
      Lex();
      if (_token == TK_CONST)
        ConstStatement(true);
      else if (_token == TK_ENUM)
        EnumStatement(true);
      else
        Error("global can be applied to const and enum only");
      break;
    case TK_DOCSTRING:
      if (sd_type(_funcstate->_docstring) != OT_NULL)
        Error("function already has a docstring");
      _funcstate->_docstring = _funcstate->CreateString(_lex._svalue, _lex.StringLength());
      Lex();
      break;
    case TK_THROW:
      Lex();
      Expression(CTX_REGULAR);
      _funcstate->AddInstruction(OP_THROW, _funcstate->PopTarget());
      break;
    default:
      Expression(CTX_REGULAR);
      _funcstate->DiscardTarget();
      break;
  }
  _funcstate->_optimization = false;
}

bool SDCompiler::Compile(SDObjectPtr &o)
{
  SDSharedState *ss = _vm->_sharedstate;
  _scopedconsts.push_back(SDObjectPtr());
  SDFuncState funcstate(ss, nullptr, ThrowError, this);
  funcstate._name = SDObjectPtr(SDString::Create(ss, "__main__"));
  _funcstate = &funcstate;
  _funcstate->AddParameter(_funcstate->CreateString("this"));
  _funcstate->AddParameter(_funcstate->CreateString("vargv"));
  _funcstate->_varparams = true;
  _funcstate->_sourcename = _sourcename;
  _funcstate->_sourcename_ptr = _sourcename_cstr;
  SDInteger stacksize = _funcstate->GetStackSize();
  try
  {
    _lex.Init(ss, _readf, _readup, ThrowError, this); // reads the first character, which may already be refused
    Lex();
    while (_token > 0)
    {
      Statement();
      if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
        OptionalSemicolon();
    }
    _funcstate->SetStackSize(stacksize);
    _funcstate->AddLineInfos(_lex._currentline, _lineinfo, true);
    _funcstate->AddInstruction(OP_RETURN, 0xFF);
    _funcstate->SetStackSize(0);
    o = SDObjectPtr(_funcstate->BuildProto());
  }
  catch (const SDCompileAbort &)
  {
    if (_raiseerror && ss->_compilererrorhandler)
      ss->_compilererrorhandler(_vm, _errorbuf, sd_type(_sourcename) == OT_STRING ? _stringval(_sourcename) : "unknown",
        _lex._currentline, _lex._currentcolumn, nullptr);
    _vm->_lasterror = SDObjectPtr(SDString::Create(ss, _errorbuf));
    _funcstate = nullptr;
    return false;
  }
  _funcstate = nullptr;
  if (_defaultChanged)
    ss->defaultLangFeatures = _newDefaultFlags;
  if (sd_type(_pendingGlobals) == OT_TABLE)
  {
    SDTable *pending = _table(_pendingGlobals);
    for (SDUnsignedInteger i = 0; i < pending->NodeCount(); i++)
      if (sd_type(pending->_nodes[i].key) != OT_NULL)
        _table(ss->_consts)->NewSlot(pending->_nodes[i].key, pending->_nodes[i].val);
  }
  VES_ASSERT(_scopedconsts.size() == uint64_t(1 + _num_initial_bindings));
  return true;
}

bool Compile(SDVM *vm, SDLEXREADFUNC rg, SDUserPointer up, const SDObject *bindings, const SDChar *sourcename,
  SDObjectPtr &out, bool raiseerror, bool lineinfo)
{
  SDCompiler p(vm, rg, up, sourcename, raiseerror, lineinfo);
  if (bindings)
    p.SetBindings(*bindings);
  return p.Compile(out);
}

bool CompileBuffer(SDVM *vm, const SDChar *src, SDInteger len, const SDChar *sourcename, SDObjectPtr &out)
{
  SDBufferReader reader{src, len};
  SDObjectPtr proto;
  if (!Compile(vm, SDBufferReader::Read, &reader, nullptr, sourcename, proto, false, _ss(vm)->_debuginfo))
    return false;
  if (sd_type(vm->_roottable) != OT_TABLE)
  {
    vm->Raise_Error("invalid root table");
    return false;
  }
  // A closure over the root table, as the embedding interface makes them.
  SDWeakRef *root = _table(vm->_roottable)->GetWeakRef(_ss(vm)->_alloc_ctx, OT_TABLE, 0);
  out = SDObjectPtr(SDClosure::Create(_ss(vm), _funcproto(proto), root));
  return true;
}
