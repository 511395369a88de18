// Import headers in module files: modules and their fields bound as frozen compile-time names, the header
// blanked so that the code keeps its lines and directives, and the errors of resolving the imports.

#include "sdModulesEnv.h"

#include <algorithm>

using namespace dravik_modules_test;

namespace
{
// Loads script modules that open with import headers and compares their exports, printed lines and
// error texts with exact expectations. The fixture adds three module files to the base set-up, so
// that a test writes its own main file beside them and names them by relative path. After a load,
// the results are read back through printed(), modulesLoaded() and the error string. The manager
// and the folder's contents are made anew per test, so a module loaded in one test has to run
// again in the next.
struct ImportFixture : public ModulesFixture
{
  void SetUp() override
  {
    ModulesFixture::SetUp();
    // The print makes a run of util visible in the log; a second such line would mean that the
    // module was not served from the loaded ones.
    put("lib/util.nut", "print(\"util \" + __name__)\nreturn {a = 1, b = 2, list = [3], add = @(x, y) x + y}");
    put("ui/button.nut", "return {kind = \"button\"}");
    put("arr.nut", "return [1, 2]");
  }
  std::string fails(const std::string &file, const std::string &text)
  {
    put(file, text);
    Sdrat::Object ex;
    String err;
    // The expectation is not fatal: should the load succeed, the empty or unexpected text still
    // goes back to the caller, whose comparison then fails too.
    EXPECT_FALSE(require(file, ex, err)) << text;
    return err.str();
  }
};
} // namespace

TEST_F(ImportFixture, ImportsBindModulesAndFields)
{
  Sdrat::Table native(vm);
  sd_pushobject(vm, native.GetObject());
  sd_pushstring(vm, "hello", -1);
  sd_pushstring(vm, "native hello", -1);
  // Index -3 is the table, which lies below the key and the value. The call takes those two off
  // the stack and leaves the table for the pop that follows; TearDown expects an empty stack.
  sd_newslot(vm, -3, SDFalse);
  sd_pop(vm, 1);
  ASSERT_TRUE(mgr->addNativeModuleSv("vesta.greet", native));
  // Without an alias the binding takes its name from the module: "ui/button.nut" gives button, and
  // "vesta.greet" gives vesta_greet, with the dot turned into an underscore.
  put("main.nut", "import \"ui/button.nut\"\n"
                  "import \"vesta.greet\"\n"
                  "from \"lib/util.nut\" import a, b as c\n"
                  "from \"lib/util.nut\" as u import add\n"
                  "print(button.kind + \" \" + vesta_greet.hello + \" \" + a + \" \" + c + \" \" + add(a, c))\n"
                  "print(\"button\" in getroottable())\n"
                  "return __LINE__");
  Sdrat::Object ex = require("main.nut");
  // util prints once although two import lines name it, and the bound name button does not leak
  // into the root table.
  EXPECT_EQ(printed(), (std::vector<std::string>{"util " + p("lib/util.nut"), "button native hello 1 2 3", "false"}));
  EXPECT_EQ(text(ex), "7") << "lines after the header are those of the file";
  // Modules are listed as they finish, so the imported ones come before main. The native module
  // has no entry here.
  EXPECT_EQ(modulesLoaded(), (std::vector<std::string>{p("ui/button.nut"), p("lib/util.nut"), p("main.nut")}));
}

TEST_F(ImportFixture, ImportedValuesAreFrozen)
{
  put("main.nut", "from \"lib/util.nut\" import list\nimport \"lib/util.nut\" as u\n"
                  "local uu = u, l = list\n" // written directly, the compiler refuses the assignment already
                  "try { uu.a = 5 } catch (e) { print(e) }\n"
                  "try { l[0] = 9 } catch (e) { print(e) }\n"
                  "print(u.a + \" \" + list[0])\n"
                  "local m = require(\"lib/util.nut\")\nm.a = 7\nprint(uu.a + \" \" + u.a)");
  require("main.nut");
  auto lines = printed();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "trying to modify immutable 'table'");
  EXPECT_EQ(lines[2], "trying to modify immutable 'array'");
  EXPECT_EQ(lines[3], "1 3");
  // require gives the same table, not frozen; a field of the constant itself was read when compiling
  EXPECT_EQ(lines[4], "7 1");
}

TEST_F(ImportFixture, StarImportsEverySlotOfATable)
{
  put("main.nut", "from \"lib/util.nut\" import *\nprint(a + b + list[0])");
  require("main.nut");
  // The sum is 1 + 2 + 3. The last line is taken because util's print comes before it.
  EXPECT_EQ(printed().back(), "6");
  EXPECT_EQ(fails("star_arr.nut", "\nfrom \"arr.nut\" import *"), p("star_arr.nut") + ":1:6: module 'arr.nut' export is not a table");
}

TEST_F(ImportFixture, HeaderBlankingKeepsNewlinesAndDirectives)
{
  // the directive between the imports stays in force: the function statement is refused
  put("sugar.nut", "import \"ui/button.nut\" // why\n#no-func-decl-sugar\n/* note\n */ import \"arr.nut\";\nfunction f() {}");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(require("sugar.nut", ex, err));
  // The returned text names just the file. What the compiler objected to goes to the log, which is
  // read next.
  EXPECT_EQ(std::string(err.str()), "Failed to compile file " + p("sugar.nut") + " (" + p("sugar.nut") + ")");
  std::vector<std::string> lines = sdrl();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(p("sugar.nut") + " line = (5) column = (", 0), 0u) << lines[0];
  // without the directive the same module compiles
  put("plain.nut", "import \"ui/button.nut\" // why\n/* note\n */ import \"arr.nut\";\nfunction f() { return button.kind }\nreturn f()");
  Sdrat::Object plain = require("plain.nut");
  EXPECT_EQ(text(plain), "button");
}

TEST_F(ImportFixture, ResolutionErrors)
{
  struct Case
  {
    const char *file;
    std::string text, err;
  };
  // The mark %F stands for the full path of the case's file, known only at run time. A position
  // points at the offending name where there is one: nope sits on the second line after two
  // spaces, hence 1:3. The clash through a star has no name in the text to point at, so it carries
  // the line alone.
  std::vector<Case> cases = {
    {"dup.nut", "import \"arr.nut\" as x\nimport \"ui/button.nut\" as x", "%F:1:8: Duplicate field 'x' in imported bindings"},
    {"req.nut", "from \"lib/util.nut\" import a as require", "%F:0:28: Duplicate field 'require' in imported bindings"},
    {"nofield.nut", "from \"lib/util.nut\" import a,\n  nope", "%F:1:3 no field 'nope' in module 'lib/util.nut' exports"},
    {"nested.nut", "from \"lib/util.nut\" import list.x", "Nested fields import is not supported yet"},
    {"missing.nut", "import \"gone.nut\"", "Script file gone.nut (gone.nut) not found"},
    {"starclash.nut", "from \"lib/util.nut\" import a\nfrom \"lib/util.nut\" import *", "%F:1: Duplicate field 'a' in imported bindings"},
    {"syntax.nut", "\n\nfrom \"x\" import", "line 2, col 16: expected identifier"},
  };
  for (auto &c : cases)
  {
    std::string want = c.err;
    // Some of the texts hold no path and are compared as they stand.
    if (size_t at = want.find("%F"); at != std::string::npos)
      want.replace(at, 2, p(c.file));
    EXPECT_EQ(fails(c.file, c.text), want) << c.file;
  }
  // a failed import runs no code of the module
  std::vector<std::string> loaded = modulesLoaded();
  EXPECT_TRUE(std::find(loaded.begin(), loaded.end(), p("dup.nut")) == loaded.end());
}

TEST_F(ImportFixture, ImportsResolveAgainstTheImportingFileAndCatchCycles)
{
  // The name "util.nut" is found beside deep.nut as lib/util.nut; there is no such file next to
  // main.nut.
  put("lib/deep.nut", "import \"util.nut\"\nreturn util.b");
  put("main.nut", "import \"lib/deep.nut\"\nreturn deep");
  EXPECT_EQ(text(require("main.nut")), "2");
  put("c1.nut", "import \"c2.nut\"\nreturn 1");
  put("c2.nut", "import \"c1.nut\"\nreturn 2");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(require("c1.nut", ex, err));
  // CheckCapture records the fatal message, so control returns here and the load can report its
  // failure.
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_NE(CheckCapture::fatals[0].find("\n * " + p("c1.nut") + "\n * " + p("c2.nut")), std::string::npos);
  EXPECT_EQ(std::string(err.str()), "Circular references error");
  // A name left in the running chain would make a later load of that file look like a cycle.
  EXPECT_TRUE(mgr->runningScripts.empty());
}

// A module tree checked in as text, loaded and then reloaded as a whole; the printed lines must be those
// of the checked-in output.
TEST_F(ImportFixture, GoldenModuleTree)
{
  const std::string src = std::string(VESTA_TEST_SRC_DIR) + "/golden";
  std::filesystem::copy(src + "/app", p("app"), std::filesystem::copy_options::recursive);
  Sdrat::Table host(vm);
  sd_pushobject(vm, host.GetObject());
  sd_pushstring(vm, "version", -1);
  sd_pushinteger(vm, 3);
  sd_newslot(vm, -3, SDFalse);
  sd_pop(vm, 1);
  // The host module has to be registered before the load, as the tree's imports are resolved at
  // that point.
  ASSERT_TRUE(mgr->addNativeModuleSv("vesta.test", host));
  Sdrat::Object ex;
  String err;
  ASSERT_TRUE(require("app/main.nut", ex, err)) << err.str();
  ASSERT_TRUE(mgr->reloadAll(err)) << err.str();
  std::string out;
  // The lines of the first load and of the reload are joined in order, so the expected output
  // covers both passes.
  for (auto &l : printed())
    out += l + "\n";
  std::string golden;
  read_whole_file(src + "/app.out", golden);
  EXPECT_EQ(out, golden);
}
