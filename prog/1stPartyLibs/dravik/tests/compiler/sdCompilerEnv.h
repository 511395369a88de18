/*
 * Turns script text into values that tests can compare: token lists from the lexer, instruction
 * listings from a finished prototype or from a function state still being built, and prototypes or
 * error messages from whole compilations. Lexing errors arrive through a callback that fills the
 * result, followed by an exception that ends the loop. Compile errors go to a handler on the
 * shared state, which writes into the fixture that the static pointer names, so only one compile
 * fixture may be live at a time.
 */
#pragma once
// Lexing and compiling script text in tests: token streams as text, code through the disassembler.

#include "tests/sdAsm.h"

#include <sdoradiv/sdcompiler.h>
#include <sdoradiv/sdfuncstate.h>
#include <sdoradiv/sdlexer.h>

#include <string>
#include <vector>

namespace dravik_test
{
struct LexResult
{
  std::vector<std::string> tokens; // "<token>" or "<token>:<value>", with "@line:column" at the token's end
  std::string error;               // empty when the text lexed to its end
};

struct LexerFixture : public CheckedHeap
{
  // ud is the error string of the LexResult being filled; lex() passes it to Init along with this
  // function.
  static void recordError(void *ud, const SDChar *msg) { *(std::string *)ud = msg; }

  static std::string describe(SDLexer &lex, SDInteger t)
  {
    std::string s = std::to_string(t);
    switch (t)
    {
      case TK_IDENTIFIER:
      case TK_DIRECTIVE: s += ":" + std::string(lex._svalue); break;
      case TK_STRING_LITERAL:
      // Built with its length, since a literal may contain a zero byte and the text would
      // otherwise stop there.
      case TK_DOCSTRING: s += ":" + std::string(lex._svalue, size_t(lex.StringLength())); break;
      case TK_INTEGER: s += ":" + std::to_string(lex._nvalue); break;
      case TK_FLOAT:
      {
        char buf[32];
        snprintf(buf, sizeof(buf), "%g", double(lex._fvalue));
        s += std::string(":") + buf;
        break;
      }
      default: break;
    }
    return s;
  }

  // withPos adds "@line:column" (the lexer's position after the token) to every token.
  LexResult lex(const std::string &text, bool withPos = false)
  {
    LexResult r;
    SDBufferReader reader{text.data(), SDInteger(text.size())};
    SDLexer lexer(ss);
    try
    {
      lexer.Init(ss, SDBufferReader::Read, &reader, recordError, &r.error);
      // The bound keeps a lexer that no longer advances from hanging the whole test run.
      for (int guard = 0; guard < 10000; guard++)
      {
        SDInteger t = lexer.Lex();
        if (t == 0)
          break;
        std::string d = describe(lexer, t);
        if (withPos)
          d += "@" + std::to_string(lexer._currentline) + ":" + std::to_string(lexer._currentcolumn);
        r.tokens.push_back(d);
      }
    }
    catch (const SDCompileAbort &)
    {
      // An empty error stands for a complete run, so an abort without a message needs a text of
      // its own.
      if (r.error.empty())
        r.error = "<aborted without message>";
    }
    return r;
  }
};

inline std::vector<std::string> disassemble(const SDFunctionProto *f)
{
  std::vector<std::string> out;
  char buf[96];
  for (SDInteger i = 0; i < f->_ninstructions; i++)
  {
    SDDisassemble(f->_instructions[i], buf, sizeof(buf));
    out.push_back(buf);
  }
  return out;
}

inline std::vector<std::string> disassemble(const SDFuncState &fs)
{
  std::vector<std::string> out;
  char buf[96];
  for (uint64_t i = 0; i < fs._instructions.size(); i++)
  {
    SDDisassemble(fs._instructions[i], buf, sizeof(buf));
    out.push_back(buf);
  }
  return out;
}

struct CompileFixture : public VmFixture
{
  std::string handlerMessage;
  SDInteger handlerLine = -1, handlerColumn = -1;
  int handlerCalls = 0;
  static CompileFixture *current;

  void SetUp() override
  {
    VmFixture::SetUp();
    current = this;
    // The lambda captures nothing and reaches the fixture through current, which therefore has to
    // be set before anything is compiled.
    ss->_compilererrorhandler = [](HSDORADIVVM, const SDChar *desc, const SDChar *, SDInteger line, SDInteger column,
                                  const SDChar *) {
      current->handlerMessage = desc;
      current->handlerLine = line;
      current->handlerColumn = column;
      current->handlerCalls++;
    };
  }
  void TearDown() override
  {
    current = nullptr;
    VmFixture::TearDown();
  }

  // The main prototype, or null with the error in lastError().
  SDObjectPtr compile(const std::string &text, const SDObject *bindings = nullptr, const char *name = "test.nut",
    bool raise = true, bool lineinfo = false)
  {
    SDBufferReader reader{text.data(), SDInteger(text.size())};
    SDObjectPtr out;
    if (!Compile(v, SDBufferReader::Read, &reader, bindings, name, out, raise, lineinfo))
      return SDObjectPtr();
    return out;
  }
  std::string compileError(const std::string &text)
  {
    SDObjectPtr p = compile(text);
    // Success gets its own text, so that a script expected to fail shows up in the comparison
    // instead of returning whatever lastError() still holds.
    if (sd_type(p) != OT_NULL)
      return "<compiled>";
    return lastError();
  }
};
// inline allows this definition in a header that several test sources include.
inline CompileFixture *CompileFixture::current = nullptr;
} // namespace dravik_test
