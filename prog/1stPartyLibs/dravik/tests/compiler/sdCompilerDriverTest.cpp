// The compiler's entry: units, directives and language flags, errors, scopes, constants and source names.

#include "sdCompilerEnv.h"

using namespace dravik_test;

namespace
{
typedef CompileFixture Driver;

// Gives null for anything that is not a prototype. A failed compile() returns a null value, so the
// tests assert on this result before they read any field.
SDFunctionProto *fp(const SDObjectPtr &p) { return sd_type(p) == OT_FUNCPROTO ? _funcproto(p) : nullptr; }

// Even a unit without statements becomes a callable main function: it has the implicit parameters
// this and vargv and ends in a return that carries no value.
TEST_F(Driver, EmptyUnitsReturnNothing)
{
  for (const char *text : {"", "// only a comment\n", "/* block */", "\n\n  \t", ";;", "{ }", "{ ; { } }"})
  {
    SDObjectPtr p = compile(text);
    ASSERT_NE(fp(p), nullptr) << text << ": " << lastError();
    EXPECT_EQ(disassemble(fp(p)), std::vector<std::string>{"OP_RETURN 255 0 0 0"}) << text;
    EXPECT_STREQ(_stringval(fp(p)->_name), "__main__");
    EXPECT_EQ(fp(p)->_nparameters, 2);
    EXPECT_STREQ(_stringval(fp(p)->_parameters[0]), "this");
    EXPECT_STREQ(_stringval(fp(p)->_parameters[1]), "vargv");
    EXPECT_TRUE(fp(p)->_varparams);
    EXPECT_STREQ(fp(p)->_sourcename_ptr, "test.nut");
  }
}

TEST_F(Driver, LineMarkersFollowTheSwitch)
{
  SDObjectPtr p = compile("\n\n", nullptr, "t.nut", true, true);
  ASSERT_NE(fp(p), nullptr);
  EXPECT_EQ(disassemble(fp(p)), (std::vector<std::string>{"OP_SOURCE_LINE 0 3 0 0", "OP_RETURN 255 0 0 0"}));
  p = compile("\n\n", nullptr, "t.nut", true, false);
  ASSERT_NE(fp(p), nullptr);
  EXPECT_EQ(fp(p)->_ninstructions, 1);
  EXPECT_EQ(fp(p)->_nlineinfos, 1) << "line records are kept either way";
}

// flags is the complete expected value of _lang_features, not a mask of bits to look for: -1 has
// every bit set, and ~LF_STRICT_BOOL has every bit but that one.
struct FlagCase
{
  const char *text;
  SDInteger flags;
};

// Directives apply in text order, starting from the shared default, which is 0 here. With #strict
// and then #relaxed-bool the flags go from 0 to -1 and then lose LF_STRICT_BOOL; in the opposite
// case #strict-bool sets the bit and #relaxed-bool clears it again, giving 0.
TEST_F(Driver, DirectivesSetTheFlags)
{
  const FlagCase cases[] = {
    {"#strict\n", -1},
    {"#strict\n#relaxed\n", 0},
    {"#strict\n#relaxed-bool\n", ~SDInteger(LF_STRICT_BOOL)},
    {"#strict-bool\n#relaxed-bool\n", 0},
    {"#strict-bool\n", LF_STRICT_BOOL},
    {"#no-root-fallback\n", LF_NO_ROOT_FALLBACK},
    {"#no-func-decl-sugar #no-class-decl-sugar", LF_NO_FUNC_DECL_SUGAR | LF_NO_CLASS_DECL_SUGAR},
    {"#no-plus-concat\n#explicit-this\n", LF_NO_PLUS_CONCAT | LF_EXPLICIT_THIS},
    {"#strict\n#implicit-root-fallback\n#allow-func-decl-sugar\n#allow-class-decl-sugar\n#allow-plus-concat\n#implicit-this\n",
      ~SDInteger(LF_NO_ROOT_FALLBACK | LF_NO_FUNC_DECL_SUGAR | LF_NO_CLASS_DECL_SUGAR | LF_NO_PLUS_CONCAT | LF_EXPLICIT_THIS)},
  };
  for (const FlagCase &c : cases)
  {
    SDObjectPtr p = compile(c.text);
    ASSERT_NE(fp(p), nullptr) << c.text << ": " << lastError();
    EXPECT_EQ(fp(p)->_lang_features, c.flags) << c.text;
  }
  EXPECT_EQ(ss->defaultLangFeatures, 0) << "plain directives leave the shared default alone";
}

// The steps share one VM and build on each other: a #default: directive changes both the unit that
// holds it and the default that later units start from.
TEST_F(Driver, DefaultDirectiveChangesLaterUnits)
{
  SDObjectPtr p = compile("#default:no-plus-concat\n");
  ASSERT_NE(fp(p), nullptr);
  EXPECT_EQ(fp(p)->_lang_features, LF_NO_PLUS_CONCAT);
  EXPECT_EQ(ss->defaultLangFeatures, LF_NO_PLUS_CONCAT);
  p = compile("");
  EXPECT_EQ(fp(p)->_lang_features, LF_NO_PLUS_CONCAT) << "a later unit starts from the default";
  // The default is still LF_NO_PLUS_CONCAT at this point. Strict turns every bit on, which covers
  // it, and relaxed-bool then takes one bit away.
  p = compile("#default:strict\n#default:relaxed-bool\n");
  EXPECT_EQ(ss->defaultLangFeatures, ~SDInteger(LF_STRICT_BOOL));
  p = compile("#relaxed\n");
  EXPECT_EQ(fp(p)->_lang_features, 0);
  EXPECT_EQ(ss->defaultLangFeatures, ~SDInteger(LF_STRICT_BOOL));
}

// Both directives have been read by the time the stray parenthesis on the third line fails the
// unit, so a new default may only last once its unit has compiled.
TEST_F(Driver, FailedUnitKeepsTheDefaults)
{
  EXPECT_EQ(compileError("#default:strict\n#default:explicit-this\n)"), "expression expected");
  EXPECT_EQ(ss->defaultLangFeatures, 0);
  SDObjectPtr p = compile("");
  EXPECT_EQ(fp(p)->_lang_features, 0);
}

// line and column are what the error handler receives. They tell where the lexer stood when the
// error was found, not where the bad text begins: "#strictx" reports column 8, its last character.
struct ErrorCase
{
  const char *text;
  const char *error;
  SDInteger line, column;
};

TEST_F(Driver, Errors)
{
  const ErrorCase cases[] = {
    {"#strictx\n", "unsupported directive", 1, 8},
    {"#default:strictx\n", "unsupported directive", 1, 16},
    {"#Strict\n", "unsupported directive", 1, 7},
    {"#default:pos:1:1\n", "unsupported directive", 1, 16},
    {"\n# \n", "unsupported directive", 2, 3},
    {"#pos:x\n", "expected line number after #pos:", 1, 6},
    {"#pos:12\n", "expected ':'", 1, 7},
    {"#pos:12:\n", "expected column number after #pos:<line>:", 1, 8},
    {"{\n", "expression expected", 2, 1},
    {"}", "expression expected", 1, 1},
    {"\n\n  \"abc", "unfinished string", 3, 7},
    {"; 1.2.3", "malformed number", 1, 5},
    {"{ 9223372036854775808 }", "integer constant too large", 1, 21},
  };
  for (const ErrorCase &c : cases)
  {
    // Counted afresh for each text, so that an error reported twice shows up as well as one not
    // reported at all.
    handlerCalls = 0;
    EXPECT_EQ(compileError(c.text), c.error) << c.text;
    EXPECT_EQ(handlerCalls, 1) << c.text;
    EXPECT_EQ(handlerMessage, c.error) << c.text;
    EXPECT_EQ(handlerLine, c.line) << c.text;
    EXPECT_EQ(handlerColumn, c.column) << c.text;
  }
}

TEST_F(Driver, PositionDirectiveMovesTheLexer)
{
  handlerCalls = 0;
  EXPECT_EQ(compileError("#pos:12:5 }"), "expression expected");
  EXPECT_EQ(handlerLine, 12);
  EXPECT_EQ(handlerColumn, 7) << "the column steps on from 5 over the blank and the brace";
  EXPECT_EQ(compileError("#pos:40:3junk }"), "expression expected") << "anything after the column is ignored";
  EXPECT_EQ(handlerLine, 40);
}

// A closing brace ends its statement, so two blocks may stand side by side. The last text checks
// that a directive placed between two statements still takes effect for the unit.
TEST_F(Driver, StatementEndRule)
{
  EXPECT_EQ(compileError("{ } { }"), "<compiled>");
  EXPECT_EQ(compileError("{ }\n#strict\n{ }"), "<compiled>") << "a directive on its own line keeps the line break";
  SDObjectPtr p = compile("{ }\n#strict-bool\n;");
  ASSERT_NE(fp(p), nullptr);
  EXPECT_EQ(fp(p)->_lang_features, LF_STRICT_BOOL);
}

// Turning raise off silences the handler only. The message is still stored, which is what callers
// that read lastError() depend on.
TEST_F(Driver, WithoutRaiseTheHandlerIsNotCalled)
{
  handlerCalls = 0;
  SDObjectPtr p = compile("}", nullptr, "x.nut", false);
  EXPECT_EQ(sd_type(p), OT_NULL);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_EQ(lastError(), "expression expected");
}

TEST_F(Driver, FailedCompileLeavesOutAlone)
{
  std::string text = "}";
  SDBufferReader reader{text.data(), SDInteger(text.size())};
  // A value that Compile would not produce by itself: had the failure cleared or replaced out, its
  // type would no longer be integer.
  SDObjectPtr out(SDInteger(42));
  EXPECT_FALSE(Compile(v, SDBufferReader::Read, &reader, nullptr, "x", out, true, false));
  EXPECT_EQ(sd_type(out), OT_INTEGER);
}

TEST_F(Driver, ZeroByteInTheSourceIsRefused)
{
  // The length must be given: built from the literal alone, the string would end at the zero byte
  // and leave "{ }", which compiles.
  EXPECT_EQ(compileError(std::string("{ }\0{", 5)), "zero byte in the source text");
}

TEST_F(Driver, LongMessagesAreCut)
{
  SDCompiler c(v, SDBufferReader::Read, nullptr, "x", false, false);
  std::string longName(400, 'n');
  // The text before the name takes 21 characters and the name 400, so the message cannot fit in
  // the 255 that are kept. The cut falls at the end, and the start that says what kind of name it
  // is survives.
  EXPECT_THROW(c.Error("%s name '%s' conflicts with function name", "Local variable", longName.c_str()), SDCompileAbort);
  EXPECT_EQ(strlen(c.ErrorText()), 255u);
  EXPECT_EQ(std::string(c.ErrorText()).substr(0, 21), "Local variable name '");
}

// The first two comparisons are between pointers, not texts: units compiled under equal names must
// share one string. A null name becomes an empty string, so _sourcename_ptr can be read without a
// null check.
TEST_F(Driver, SourceNamesAreShared)
{
  SDObjectPtr a = compile("", nullptr, "same.nut");
  SDObjectPtr b = compile("", nullptr, "same.nut");
  SDObjectPtr c = compile("", nullptr, "other.nut");
  SDObjectPtr d = compile("", nullptr, nullptr);
  EXPECT_EQ(fp(a)->_sourcename_ptr, fp(b)->_sourcename_ptr);
  EXPECT_NE(fp(a)->_sourcename_ptr, fp(c)->_sourcename_ptr);
  EXPECT_STREQ(fp(d)->_sourcename_ptr, "");
  EXPECT_STREQ(_stringval(fp(a)->_sourcename), "same.nut");
}

// Calls the compiler's scope and name checks directly, with an empty reader. The fixture owns both
// the compiler and the function state; a test that needs the latter creates it, stores it in fs
// and hands it to the compiler with SetFuncState.
struct ScopeFixture : public CompileFixture
{
  std::string text;
  SDBufferReader reader{nullptr, 0};
  SDCompiler *c = nullptr;
  SDFuncState *fs = nullptr;
  void SetUp() override
  {
    CompileFixture::SetUp();
    c = new SDCompiler(v, SDBufferReader::Read, &reader, "s.nut", false, false);
  }
  void TearDown() override
  {
    // The function state goes first because it was given the compiler as its error context, and
    // both go before the VM whose shared state they use. Where a test made no function state, fs
    // is null and the delete does nothing.
    delete fs;
    delete c;
    CompileFixture::TearDown();
  }
  // Gives an empty string when the name is free. A conflict arrives as an exception, and its text
  // is read from the compiler.
  std::string conflict(const char *name, const char *kind, bool global)
  {
    SDObjectPtr n = str(name);
    try
    {
      c->CheckDuplicateLocalIdentifier(n, kind, global);
    }
    catch (const SDCompileAbort &)
    {
      return c->ErrorText();
    }
    return "";
  }
};

TEST_F(ScopeFixture, BindingsAreConstantsOfTheUnit)
{
  SDObjectPtr bindings(SDTable::Create(ss, 0));
  _table(bindings)->NewSlot(str("x"), SDObjectPtr(SDInteger(5)));
  // Only the table value is marked, not the 5 inside it, so the immutable flag seen on the result
  // must have come from the table.
  bindings._flags |= SDOBJ_FLAG_IMMUTABLE;
  c->SetBindings(bindings);
  SDObjectPtr out;
  ASSERT_TRUE(c->IsConstant(str("x"), out));
  EXPECT_EQ(_integer(out), 5);
  EXPECT_TRUE(sd_isimmutable(out)) << "a frozen bindings table hands out frozen values";
  EXPECT_FALSE(c->IsConstant(str("y"), out));
}

TEST_F(ScopeFixture, NameConflicts)
{
  SDObjectPtr bindings(SDTable::Create(ss, 0));
  _table(bindings)->NewSlot(str("x"), SDObjectPtr(SDInteger(5)));
  c->SetBindings(bindings);
  // x lives in the unit's bindings and G in the constants shared by all units. The difference
  // matters below: a global declaration is refused for x but allowed for G.
  _table(ss->_consts)->NewSlot(str("G"), SDObjectPtr(SDInteger(1)));

  // the checks look at the function being compiled
  fs = new SDFuncState(ss, nullptr, SDCompiler::ThrowError, c);
  fs->_name = str("fn");
  fs->PushLocalVariable(str("loc"));
  c->SetFuncState(fs);

  EXPECT_EQ(conflict("loc", "Local variable", false), "Local variable name 'loc' conflicts with existing local variable");
  EXPECT_EQ(conflict("fn", "Function", false), "Function name 'fn' conflicts with function name");
  EXPECT_EQ(conflict("x", "Local variable", false), "Local variable name 'x' conflicts with existing constant/enum");
  EXPECT_EQ(conflict("x", "Constant", true), "Constant name 'x' conflicts with existing constant/enum");
  EXPECT_EQ(conflict("G", "Enum", false), "Enum name 'G' conflicts with existing constant/enum");
  EXPECT_EQ(conflict("G", "Constant", true), "") << "a global declaration may replace a global constant";
  EXPECT_EQ(conflict("free", "Class", false), "");
}

// Constants are looked up from the innermost scope outwards, so k reads 1 until the inner scope
// defines its own 2, and 1 again once that scope is closed. Each EndScope takes the value its
// BeginScope returned, and the scopes must close in reverse order.
TEST_F(ScopeFixture, ScopedConstantsShadowAndGo)
{
  fs = new SDFuncState(ss, nullptr, SDCompiler::ThrowError, c);
  c->SetFuncState(fs);
  SDScope outer = c->BeginScope();
  c->GetScopedConstsTable()->NewSlot(str("k"), SDObjectPtr(SDInteger(1)));
  SDScope inner = c->BeginScope();
  SDObjectPtr out;
  ASSERT_TRUE(c->IsLocalConstant(str("k"), out));
  EXPECT_EQ(_integer(out), 1);
  c->GetScopedConstsTable()->NewSlot(str("k"), SDObjectPtr(SDInteger(2)));
  ASSERT_TRUE(c->IsLocalConstant(str("k"), out));
  EXPECT_EQ(_integer(out), 2);
  c->EndScope(inner, true);
  ASSERT_TRUE(c->IsLocalConstant(str("k"), out));
  EXPECT_EQ(_integer(out), 1);
  c->EndScope(outer, true);
  EXPECT_FALSE(c->IsLocalConstant(str("k"), out));
}

// kept has register 0 and captured register 1, so the close instruction names 1 and leaves kept
// alone. The stack size drops back to 1 with the scope.
TEST_F(ScopeFixture, ClosingAScopeClosesCapturedLocals)
{
  fs = new SDFuncState(ss, nullptr, SDCompiler::ThrowError, c);
  c->SetFuncState(fs);
  fs->PushLocalVariable(str("kept"));
  SDScope s1 = c->BeginScope();
  SDInteger r = fs->PushLocalVariable(str("captured"));
  fs->MarkLocalAsOuter(r);
  c->EndScope(s1, true);
  EXPECT_EQ(disassemble(*fs), std::vector<std::string>{"OP_CLOSE_OUTERS 0 1 0 0"});
  EXPECT_EQ(fs->GetStackSize(), 1);

  SDScope s2 = c->BeginScope();
  fs->PushLocalVariable(str("plain"));
  c->EndScope(s2, true);
  SDScope s3 = c->BeginScope();
  r = fs->PushLocalVariable(str("body"));
  fs->MarkLocalAsOuter(r);
  // Passing false suppresses the close although body is captured, so the instruction count stays
  // at the one from the first scope.
  c->EndScope(s3, false);
  EXPECT_EQ(fs->_instructions.size(), 1u) << "no closing for uncaptured locals or a function body";
}
} // namespace
