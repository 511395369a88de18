#pragma once
// Script source to tokens, one character of look-ahead; directives and interpolated strings included.

#include "sdobject.h"

// Token values; single characters are tokens of their own code.
enum SDToken : SDInteger
{
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL = 259,
  TK_INTEGER = 260,
  TK_FLOAT = 261,
  TK_BASE = 262,
  TK_DELETE = 263,
  TK_EQ = 264,
  TK_NE = 265,
  TK_LE = 266,
  TK_GE = 267,
  TK_SWITCH = 268,
  TK_AND = 270,
  TK_OR = 271,
  TK_IF = 272,
  TK_ELSE = 273,
  TK_WHILE = 274,
  TK_BREAK = 275,
  TK_FOR = 276,
  TK_DO = 277,
  TK_NULL = 278,
  TK_FOREACH = 279,
  TK_IN = 280,
  TK_NEWSLOT = 281,
  TK_LOCAL = 283,
  TK_CLONE = 284,
  TK_FUNCTION = 285,
  TK_RETURN = 286,
  TK_TYPEOF = 287,
  TK_PLUSEQ = 289,
  TK_MINUSEQ = 290,
  TK_CONTINUE = 291,
  TK_YIELD = 292,
  TK_TRY = 293,
  TK_CATCH = 294,
  TK_THROW = 295,
  TK_SHIFTL = 296,
  TK_SHIFTR = 297,
  TK_RESUME = 298,
  TK_DOUBLE_COLON = 299,
  TK_CASE = 300,
  TK_DEFAULT = 301,
  TK_THIS = 302,
  TK_PLUSPLUS = 303,
  TK_MINUSMINUS = 304,
  TK_3WAYSCMP = 305,
  TK_USHIFTR = 306,
  TK_CLASS = 307,
  TK_EXTENDS = 308,
  TK_CONSTRUCTOR = 310,
  TK_INSTANCEOF = 311,
  TK_VARPARAMS = 312,
  TK___LINE__ = 313,
  TK___FILE__ = 314,
  TK_TRUE = 315,
  TK_FALSE = 316,
  TK_MULEQ = 317,
  TK_DIVEQ = 318,
  TK_MODEQ = 319,
  TK_STATIC = 322,
  TK_ENUM = 323,
  TK_CONST = 324,
  TK_RAWCALL = 325,
  TK_NULLGETSTR = 326,
  TK_NULLGETOBJ = 327,
  TK_NULLCOALESCE = 328,
  TK_NULLCALL = 329,
  TK_DOCSTRING = 330,
  TK_GLOBAL = 331,
  TK_DIRECTIVE = 332,
  TK_READER_MACRO = 333,
  TK_NOT = 334
};

// Held as the current or previous token after a line break; never returned.
constexpr SDInteger TK_NEWLINE = 10;

// A read function returns this for a zero byte that is not the end of the text, so that such a byte
// is refused instead of ending the source early. No character code is negative, so no reader of wider
// units (UTF-16 gives 0x100 for a plain code unit) can return it by accident.
constexpr SDInteger SD_LEX_NUL_CHAR = -1;

// Thrown to abandon a compilation after its error has been reported.
struct SDCompileAbort
{};

typedef SDInteger (*SDLEXREADFUNC)(SDUserPointer);
// Receives every lexing error; when it returns, the lexer throws SDCompileAbort.
typedef void (*SDLEXERRORFUNC)(void *ud, const SDChar *msg);

struct SDLexerMacroState
{
  explicit SDLexerMacroState(SDAllocContextT *ctx) : macroStr(ctx), macroParams(ctx) {}
  void Reset()
  {
    active = false;
    savedReadF = nullptr;
    savedUserPointer = nullptr;
    savedCurrdata = 0;
    macroStrPos = 0;
  }
  static SDInteger macroReadF(SDUserPointer state);

  bool active = false;
  SDLEXREADFUNC savedReadF = nullptr;
  SDUserPointer savedUserPointer = nullptr;
  char savedCurrdata = 0;
  sdvector<char> macroStr;
  sdvector<char> macroParams;
  int macroStrPos = 0;
};

struct SDLexer
{
  explicit SDLexer(SDSharedState *ss);
  ~SDLexer();
  SDLexer(const SDLexer &) = delete;
  SDLexer &operator=(const SDLexer &) = delete;

  void Init(SDSharedState *ss, SDLEXREADFUNC rg, SDUserPointer up, SDLEXERRORFUNC efunc, void *ed);
  SDInteger Lex();
  const SDChar *Tok2Str(SDInteger tok);

  SDInteger _curtoken = -1;
  SDTable *_keywords = nullptr;
  SDLexerMacroState _macroState;
  SDInteger _prevtoken = -1;
  SDInteger _currentline = 1;
  SDInteger _tokenline = 1;
  SDInteger _currentcolumn = 0;
  const SDChar *_svalue = nullptr;
  SDInteger _nvalue = 0;
  SDFloat _fvalue = 0;
  SDLEXREADFUNC _readf = nullptr;
  SDUserPointer _up = nullptr;
  unsigned char _currdata = 0;
  SDSharedState *_sharedstate;
  sdvector<SDChar> _longstr;
  SDLEXERRORFUNC _errfunc = nullptr;
  void *_errtarget = nullptr;

  // Length of the last string literal or docstring (it may hold zero bytes).
  SDInteger StringLength() const { return SDInteger(_longstr.size()) - 1; }

private:
  SDInteger LexSingleToken();
  SDInteger ReadID();
  SDInteger GetIDType(const SDChar *s, SDInteger len);
  SDInteger ReadNumber();
  SDInteger ReadString(SDInteger ndelim, bool verbatim);
  SDInteger ProcessStringHexEscape(SDChar *dest, SDInteger maxdigits);
  SDInteger AddUTF8(SDUnsignedInteger ch);
  void LexBlockComment();
  void LexLineComment();
  SDInteger ReadDirective();
  bool ProcessReaderMacro();
  void AppendPosDirective(sdvector<char> &buf);
  void ExitReaderMacro();
  void Next();
  void Advance()
  {
    Next();
    _currentcolumn++;
  }
  SDInteger ReturnToken(SDInteger t)
  {
    _prevtoken = _curtoken;
    _curtoken = t;
    return t;
  }
  void Append(SDChar c) { _longstr.push_back(c); }
  void Terminate() { _longstr.push_back('\0'); }
  [[noreturn]] void Error(const SDChar *err);
};
