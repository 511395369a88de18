#pragma once
// One-pass compiler: script source to the prototype of its main function.

#include "sdfuncstate.h"
#include "sdlexer.h"

// Zero-terminated strings that live as long as their VM (prototypes keep their source name so).
struct SDConstStringsCollection
{
  explicit SDConstStringsCollection(SDAllocContextT *ctx) : _strings(ctx) {}
  ~SDConstStringsCollection();
  SDConstStringsCollection(const SDConstStringsCollection &) = delete;
  SDConstStringsCollection &operator=(const SDConstStringsCollection &) = delete;
  const char *perpetuate(const char *s);

  sdvector<char *> _strings;
};

// The VM's collection, made on first use; freed with the VM.
SDConstStringsCollection *sd_const_strings(SDVM *vm);
void sd_release_const_strings(SDVM *vm);

// Reads a text of known size; a zero byte before its end is passed on as SD_LEX_NUL_CHAR.
struct SDBufferReader
{
  const SDChar *buf;
  SDInteger size;
  SDInteger pos = 0;
  static SDInteger Read(SDUserPointer up);
};

// Compiles one unit; on failure out is untouched and the VM's last error holds the message.
bool Compile(SDVM *vm, SDLEXREADFUNC rg, SDUserPointer up, const SDObject *bindings, const SDChar *sourcename,
  SDObjectPtr &out, bool raiseerror, bool lineinfo);

// Compiles a text buffer without raising, with line info as the shared state asks: the base library's
// compile hook.
bool CompileBuffer(SDVM *vm, const SDChar *src, SDInteger len, const SDChar *sourcename, SDObjectPtr &out);

struct SDScope
{
  SDInteger stacksize = 0;
};

// A loop or switch: the jumps of break and continue made inside it wait for their targets.
struct SDBreakable
{
  SDInteger breaks = 0, continues = 0;
  bool hasContinue = false;
};

// What the expression just compiled denotes.
enum SDExprKind : SDInteger
{
  EXPR_VALUE = 1,
  EXPR_SLOT = 2,
  EXPR_BASE = 3,
  EXPR_LOCAL = 4,
  EXPR_OUTER = 5
};

struct SDExpState
{
  SDInteger kind = EXPR_VALUE;
  SDInteger pos = -1;
  bool no_fetch = false;
};

enum SDExpressionContext
{
  CTX_REGULAR = 0,
  CTX_IF = 1,
  CTX_SWITCH = 2,
  CTX_LOOP_CONDITION = 3,
  CTX_FUNCTION_ARG = 4
};

// Nesting that a source text may have, counted in parser levels: a parenthesis takes two (the factor and
// the expression inside), a lambda or a table three, a block one. A level costs at most about 1.5 KiB of
// native stack in an instrumented build and far less otherwise, so the limit keeps a compilation
// well inside the smallest thread stack of 256 KiB.
constexpr SDInteger SD_MAX_SOURCE_NESTING = 96;

class SDCompiler
{
public:
  SDCompiler(SDVM *v, SDLEXREADFUNC rg, SDUserPointer up, const SDChar *sourcename, bool raiseerror, bool lineinfo);
  ~SDCompiler();
  SDCompiler(const SDCompiler &) = delete;
  SDCompiler &operator=(const SDCompiler &) = delete;

  void SetBindings(const SDObject &bindings);
  bool Compile(SDObjectPtr &o);

  SDInteger Lex();
  SDObjectPtr Expect(SDInteger tok);
  [[noreturn]] void Error(const SDChar *s, ...) __attribute__((format(printf, 2, 3)));
  static void ThrowError(void *ud, const SDChar *s);

  bool IsEndOfStatement();
  void OptionalSemicolon();
  SDScope BeginScope();
  void EndScope(const SDScope &saved, bool closeOuters);

  SDTable *GetScopedConstsTable();
  bool IsLocalConstant(const SDObject &name, SDObjectPtr &e);
  bool IsConstant(const SDObject &name, SDObjectPtr &e);
  void CheckDuplicateLocalIdentifier(const SDObject &name, const SDChar *desc, bool ignore_global_consts);

  void Statement(bool closeFrame = true);
  void Statements();
  void ReturnStatement(bool isYield);
  void LocalDeclStatement();
  void IfStatement();
  void IfBlock();
  void WhileStatement();
  void DoWhileStatement();
  void ForStatement();
  void ForEachStatement();
  void SwitchStatement();
  void TryCatchStatement();
  void BreakContinueStatement(bool isBreak);
  void FunctionStatement();
  void ClassStatement();
  void ConstStatement(bool global);
  void EnumStatement(bool global);
  void CreateFunction(const SDObjectPtr &name, bool lambda);
  void FunctionExp(bool lambda);
  void ClassExp();
  void ParseTableOrClass(SDInteger separator, SDInteger terminator);
  void CheckMemberUniqueness(SDObjectPtrVec &keys, const SDObjectPtr &key);

  void CommaExpr(SDExpressionContext ctx);
  void Expression(SDExpressionContext ctx);
  void LogicalNullCoalesceExp();
  void LogicalOrExp();
  void LogicalAndExp();
  void BitwiseXorExp();
  void BitwiseAndExp();
  void EqExp();
  void CompExp();
  void ShiftExp();
  void PlusExp();
  void MultExp();
  void PrefixedExpr();
  void Factor();

  const char *ErrorText() const { return _errorbuf; }
  SDFuncState *FuncState() const { return _funcstate; }
  void SetFuncState(SDFuncState *fs) { _funcstate = fs; }
  SDLexer &Lexer() { return _lex; }

private:
  typedef void (SDCompiler::*LevelFn)();
  SDBreakable BeginBreakable(bool hasContinue);
  void EndBreakable(const SDBreakable &b, SDInteger continueTarget);
  void BIN_EXP(SDOpcode op, LevelFn f, SDInteger op3 = 0);
  void ShortCircuit(SDOpcode op, LevelFn self);
  void UnaryOP(SDOpcode op);
  void FetchOperandOuter();
  void PrefixIncDec(SDInteger token);
  void FunctionCallArgs(bool rawcall, bool nullcall);
  void MoveIfCurrentTargetIsLocal();
  bool NeedGet();
  void Name();
  void ArrayLiteral();
  void EmitDerefOp(SDOpcode op);
  void Emit2ArgsOP(SDOpcode op, SDInteger p3 = 0);
  void EmitLoadConstInt(SDInteger value, SDInteger target);
  void EmitLoadConstFloat(SDFloat value, SDInteger target);
  void EmitCompoundArith(SDInteger tok, SDInteger kind, SDInteger pos);
  void EmitLoadConstValue(const SDObjectPtr &value);
  SDObjectPtr ExpectScalar();
  SDInteger LineForInfo() { return _lex._prevtoken == TK_NEWLINE ? _lex._tokenline : _lex._currentline; }
  SDTable *GlobalConstsTable();
  bool IsDefaultDelegateMember(const SDObject &name);
  SDOpcode ChooseArithOpByToken(SDInteger tok);
  void ExecuteDirective(const SDChar *text);
  void ApplyDirective(const SDChar *name, bool isDefault);

  const char *_sourcename_cstr;
  SDInteger _token = 0;
  SDFuncState *_funcstate = nullptr;
  SDObjectPtr _sourcename;
  SDLexer _lex;
  SDLEXREADFUNC _readf;
  SDUserPointer _readup;
  bool _lineinfo;
  bool _raiseerror;
  SDExpState _exprstate;
  SDScope _scope;
  SDExpressionContext _expression_context = CTX_REGULAR;
  char _errorbuf[256];
  SDVM *_vm;
  SDObjectPtrVec _scopedconsts;
  int _num_initial_bindings = 0;
  // "#default:" changes, kept back until the unit compiles so that a failed unit leaves the defaults alone
  bool _defaultChanged = false;
  SDInteger _newDefaultFlags = 0;
  // "global const" and "global enum" of this unit, held back for the same reason
  SDObjectPtr _pendingGlobals;

  // The parser recurses once per nested expression or statement: levels open now, against the limit.
  SDInteger _nesting = 0;
  struct NestingGuard
  {
    SDCompiler *c;
    NestingGuard(SDCompiler *comp, const SDChar *what) : c(comp)
    {
      if (++c->_nesting > SD_MAX_SOURCE_NESTING)
      {
        c->_nesting--;
        c->Error("%s too deeply nested", what);
      }
    }
    ~NestingGuard() { c->_nesting--; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
  };
};
