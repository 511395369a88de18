// Module loading: resolution relative to the requiring file, one run per file, native modules, persist,
// keepref, __name__ and the errors of each step.

#include "sdModulesEnv.h"

#include <sdrat/sdratTable.h>

using namespace dravik_modules_test;

// Writes small scripts into the temporary folder, loads them through the manager and checks
// exports, printed lines, error texts and the manager's own lists. The host names a file by its
// full path, and the requires inside a script are then resolved from the file being run. The
// manager tracks the chain under execution in runningScripts and the finished modules in modules,
// where a dependency therefore stands before the module that asked for it. Details of compile and
// run errors go to the log, while the returned string names the failing step and file.
TEST_F(ModulesFixture, RequiresResolveAgainstTheRequiringFile)
{
  put("main.nut", "local a = require(\"lib/a.nut\")\nprint(\"main \" + a.name + \" \" + a.dep)\nreturn a");
  put("lib/a.nut", "local b = require(\"b.nut\")\nprint(\"a\")\nreturn {name = \"a\", dep = b.name}");
  put("lib/b.nut", "print(\"lib/b\")\nreturn {name = \"lib/b\"}");
  // This file must stay unused at first: resolving from main's folder instead of lib/ would print
  // "top b".
  put("b.nut", "print(\"top b\")\nreturn {name = \"top b\"}");
  Sdrat::Object ex = require("main.nut");
  EXPECT_EQ(printed(), (std::vector<std::string>{"lib/b", "a", "main a lib/b"}));
  EXPECT_EQ(modulesLoaded(), (std::vector<std::string>{p("lib/b.nut"), p("lib/a.nut"), p("main.nut")}));
  // The chain is unwound after a load, or a later require of the same file would be taken for a
  // cycle.
  EXPECT_TRUE(mgr->runningScripts.empty());
  // a name that is not next to the requiring file is taken as given (here relative to the current folder)
  put("lib/c.nut", "return require(\"" + p("b.nut") + "\")");
  EXPECT_EQ(slotText(require("lib/c.nut"), "name"), "top b");
}

TEST_F(ModulesFixture, AFileRunsOnceUnderEverySpelling)
{
  put("m.nut", "print(\"ran\")\nreturn {}");
  // Without a return statement the module exports null.
  put("n.nut", "print(\"n\")");
  put("main.nut", "local a = require(\"m.nut\"), b = require(\"./sub/../m.nut\")\n"
                  "print(a == b)\nprint(require(\"n.nut\") == null)\nprint(require(\"./n.nut\") == null)\nreturn a");
  // Makes the folder sub exist, so that the spelling "./sub/../m.nut" is a real path.
  put("sub/keep", "");
  Sdrat::Object ex = require("main.nut");
  Sdrat::Object again = require("m.nut");
  // The host's request by full path meets the same entry as the script's relative ones.
  EXPECT_TRUE(again.IsSame(ex));
  // null exports are cached like any value: n.nut ran once
  EXPECT_EQ(printed(), (std::vector<std::string>{"ran", "true", "n", "true", "true"}));
}

TEST_F(ModulesFixture, NameAndThisOfModules)
{
  put("main.nut", "::seenThis <- this\nprint(__name__)\nreturn require(\"dep.nut\")");
  put("dep.nut", "print(__name__)\nprint(this == getroottable())\nreturn __name__");
  Sdrat::Object ex;
  String err;
  ASSERT_TRUE(require("main.nut", ex, err, true, true));
  EXPECT_EQ(printed(), (std::vector<std::string>{"__main__", p("dep.nut"), "false"}));
  EXPECT_EQ(text(ex), p("dep.nut"));
  // dep comes first because it finished while main was still running. A module required by a
  // script is named by its path, whereas the host's load uses the default name "__main__".
  EXPECT_EQ(mgr->modules[0].__name__, p("dep.nut"));
  EXPECT_EQ(mgr->modules[1].__name__, "__main__");
  EXPECT_TRUE(mgr->modules[1].useRealRoot);
  // With the real root chosen, this in the module is the root table itself and not a copy or a
  // child of it.
  EXPECT_TRUE(mgr->modules[1].moduleThis.IsSame(Sdrat::Object(vm, SdoradivVM::GetRootTable()->GetObjectHandle())));
  // asked again with another root choice: reported, the loaded module is returned all the same
  Sdrat::Object again;
  ASSERT_TRUE(require("main.nut", again, err, true, false));
  EXPECT_TRUE(again.IsSame(ex));
  EXPECT_TRUE(logHas(LOGLEVEL_ERR, "require('" + p("main.nut") + "') called with different argument 'use_real_root'"));
}

TEST_F(ModulesFixture, ModuleApiNamesAreConstantsOfTheModule)
{
  // The functions can be called in the module and yet are absent from the root table, because they
  // are bound as constants when it is compiled.
  put("m.nut", "print(\"require\" in getroottable())\nprint(\"persist\" in getroottable())\n"
               "print(typeof require + \" \" + typeof require_optional + \" \" + typeof persist + \" \" + typeof keepref)");
  require("m.nut");
  EXPECT_EQ(printed(), (std::vector<std::string>{"false", "false", "function function function function"}));
  // A local of that name would clash with the constant, so the module is refused at compile time.
  put("shadow.nut", "local require = 1");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(require("shadow.nut", ex, err));
  EXPECT_EQ(std::string(err.str()), "Failed to compile file " + p("shadow.nut") + " (" + p("shadow.nut") + ")");
  bool conflict = false;
  for (auto &l : sdrl())
    conflict |= l.find("Local variable name 'require' conflicts with existing constant/enum") != std::string::npos;
  EXPECT_TRUE(conflict);
}

TEST_F(ModulesFixture, PersistKeepsMutableStateOnly)
{
  // The counter n shows how often initializers ran. The first persist makes it 1 and the second
  // finds "state" stored, so it stays 1. The first "num" leaves n alone, and the second raises it
  // to 2 before its value is refused.
  put("m.nut", "local n = 0\n"
               "local s1 = persist(\"state\", function() { n++; return {count = 0} })\n"
               "local s2 = persist(\"state\", function() { n++; return {count = 100} })\n"
               "s1.count++\n"
               "print(\"> \" + (s1 == s2) + \" \" + n)\n"
               "try { persist(\"num\", @() 5) } catch (e) { print(\"> \" + e) }\n"
               "try { persist(\"num\", function() { n++; return 6 }) } catch (e) { print(\"> \" + e + \" \" + n) }\n"
               "function initBad() { throw \"inner\" }\n"
               "try { persist(\"bad\", initBad) } catch (e) { print(\"> \" + e) }\n"
               "local held = {}\n"
               "print(\"> \" + (keepref(held) == held))\n"
               "return s1");
  Sdrat::Object ex = require("m.nut");
  std::vector<std::string> got;
  bool namedInitializer = false;
  for (auto &l : printed())
  {
    // The log also receives messages of the host, so the script marks its own lines with "> ",
    // which is cut off here.
    if (l.rfind("> ", 0) == 0)
      got.push_back(l.substr(2));
    // The log names the function that threw; the error the script catches does not.
    namedInitializer |= l == "Failed to call sdoradiv function initBad\n";
  }
  // a refused value is not stored: the next call runs its initializer again
  EXPECT_EQ(got, (std::vector<std::string>{"true 1", "Persist 'num' is not mutable, probably an error",
                   "Persist 'num' is not mutable, probably an error 2", "Failed to call initializer", "true"}));
  EXPECT_TRUE(namedInitializer);
  // The stored table began at 0 and was raised once. The value 100 of the second initializer was
  // never made.
  EXPECT_EQ(slotText(ex, "count"), "1");
  sd_pushobject(vm, mgr->modules[0].refHolder.GetObject());
  // The single entry is the table given to keepref.
  EXPECT_EQ(sd_getsize(vm, -1), 1);
  sd_pop(vm, 1);
}

TEST_F(ModulesFixture, NativeModules)
{
  {
    std::string name = "game.settings"; // freed before the lookup: the registry keeps its own copy
    Sdrat::Table t(vm);
    sd_pushobject(vm, t.GetObject());
    sd_pushstring(vm, "volume", -1);
    sd_pushinteger(vm, 7);
    sd_newslot(vm, -3, SDFalse);
    sd_pop(vm, 1);
    EXPECT_TRUE(mgr->addNativeModuleSv(name, t));
    // Overwrites the characters in place at the same length, so a registry that had kept a view of
    // the name would no longer find "game.settings".
    name.assign(name.size(), 'x');
    // The first table stays registered when a name is used twice. The ending .nut is kept for
    // script files, and an empty name is refused as well.
    EXPECT_FALSE(mgr->addNativeModuleSv("game.settings", t));
    EXPECT_FALSE(mgr->addNativeModuleSv("bad.nut", t));
    EXPECT_FALSE(mgr->addNativeModuleSv("", t));
  }
  EXPECT_TRUE(logHas(LOGLEVEL_ERR, "Native module 'game.settings' is already registered"));
  EXPECT_TRUE(logHas(LOGLEVEL_ERR, "Bad native module name 'bad.nut' (should not ends with '.nut')"));
  mgr->registerBaseLibs();
  mgr->registerSystemLib();
  mgr->registerIoLib();
  // The libraries bring five modules: blob, io, math, string and system. With game.settings that
  // makes six. The list module sdoradiv.native_modules can be required but is not counted.
  EXPECT_EQ(mgr->nativeModules.size(), 6u);
  put("m.nut", "print(require(\"game.settings\").volume)\n"
               "print(typeof require(\"math\").sqrt + \" \" + typeof require(\"string\").regexp + \" \" + typeof require(\"io\").file)\n"
               "local names = require(\"sdoradiv.native_modules\")\nnames.sort()\nprint(\", \".join(names))\n"
               "print(require_optional(\"no.such\") == null)\n"
               "try { require(\"no.such\") } catch (e) { print(e) }");
  require("m.nut");
  EXPECT_EQ(printed(), (std::vector<std::string>{"7", "function class class", "blob, game.settings, io, math, string, system",
                         "true", "Script module 'no.such' not found"}));
}

TEST_F(ModulesFixture, NamesWithoutTheExtension)
{
  // The file exists, but without the .nut ending the name is not looked up on disk.
  put("plain", "return 1");
  put("folder/x.nut", "");
  put("m.nut", "print(require_optional(\"plain\") == null)\ntry { require(\"plain\") } catch (e) { print(e) }\n"
               "print(require_optional(\"gone.nut\") == null)\ntry { require(\"gone.nut\") } catch (e) { print(e) }");
  require("m.nut");
  // The ending decides the wording: a name without it is reported as a module, one with it as a
  // file.
  EXPECT_EQ(printed(), (std::vector<std::string>{"true", "Script module 'plain' not found", "true",
                         "Script file gone.nut (gone.nut) not found"}));
  // Requests that found nothing leave no entry behind; the single module is m.nut.
  EXPECT_TRUE(mgr->modules.size() == 1);
}

TEST_F(ModulesFixture, NamesWithoutTheExtensionWhenAllowed)
{
  // The second argument permits script names without the ending. The new manager is built before
  // the old one is released, so for a moment both exist on the same VM.
  mgr = std::make_unique<SdModules>(vm, true);
  put("plain", "return \"plain file\"");
  put("folder/x.nut", "");
  put("m.nut", "print(require(\"plain\"))\nprint(require_optional(\"folder\") == null)");
  require("m.nut");
  // "folder" next to m.nut is a folder: it is not taken, and as given it names no readable module
  EXPECT_EQ(printed(), (std::vector<std::string>{"plain file", "true"}));
}

TEST_F(ModulesFixture, ACycleIsFatalWithTheWholeChain)
{
  put("a.nut", "return require(\"b.nut\")");
  put("b.nut", "return require(\"c.nut\")");
  put("c.nut", "return require(\"a.nut\")");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(require("a.nut", ex, err));
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  // The message gives the name as the script wrote it, then the full path, then the chain from the
  // outermost file to the one that closed the cycle.
  EXPECT_EQ(CheckCapture::fatals[0], "Required script a.nut (" + p("a.nut") +
                                       ") is currently being executed, possible circular require() call.\nrequire() stack:\n * " +
                                       p("a.nut") + "\n * " + p("b.nut") + "\n * " + p("c.nut"));
  // The require sits in the body of the script, so the cycle surfaces as a failed run of the
  // outermost file. A cycle through import headers gives a text of its own.
  EXPECT_EQ(std::string(err.str()), "Failed to run script " + p("a.nut") + " (" + p("a.nut") + ")");
  // None of the three files finished, so none is kept.
  EXPECT_TRUE(mgr->modules.empty());
  EXPECT_TRUE(mgr->runningScripts.empty());
}

TEST_F(ModulesFixture, FailuresGiveTheirTexts)
{
  struct Case
  {
    const char *file;
    const char *text;
    std::string err;
  };
  std::vector<Case> cases = {
    {"syntax.nut", "local x = = 1", "Failed to compile file %F (%F)"},
    {"throws.nut", "throw \"boom\"", "Failed to run script %F (%F)"},
    {"header.nut", "import \"a.nut\" as 5", "line 0, col 19: expected identifier"},
    {"missing.nut", nullptr, "Script file %F (%F) not found"},
    {"folder.nut", nullptr, "Failed to read script file %F (%F)"},
  };
  // Writing a file below it makes folder.nut a folder: the path exists but cannot be read as a
  // script, which gives a different text from a missing file.
  put("folder.nut/inside", "");
  for (auto &c : cases)
  {
    // A null text means that no file is written for the case.
    if (c.text)
      put(c.file, c.text);
    std::string want = c.err;
    // The mark can occur twice in a text, so the search is repeated until none is left.
    for (size_t at; (at = want.find("%F")) != std::string::npos;)
      want.replace(at, 2, p(c.file));
    Sdrat::Object ex;
    String err;
    EXPECT_FALSE(require(c.file, ex, err)) << c.file;
    EXPECT_EQ(std::string(err.str()), want) << c.file;
    EXPECT_TRUE(ex.IsNull());
  }
  EXPECT_TRUE(mgr->modules.empty());
  // an optional module that is missing is no failure
  Sdrat::Object ex;
  String err;
  EXPECT_TRUE(require("missing.nut", ex, err, false));
  EXPECT_TRUE(ex.IsNull());
  // The error text is filled although the call succeeded. Callers must go by the returned value
  // and not by whether the string is empty.
  EXPECT_EQ(std::string(err.str()), "Script file " + p("missing.nut") + " (" + p("missing.nut") + ") not found");
}

TEST_F(ModulesFixture, AFailedModuleRunsAgainWhenAskedAgain)
{
  // The count lives in the root table and so outlasts the failed run: the first run sets 1 and
  // throws, the second sets 2 and returns it.
  put("flaky.nut", "::tries <- (\"tries\" in getroottable() ? ::tries : 0) + 1\nif (::tries < 2) throw \"not yet\"\nreturn ::tries");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(require("flaky.nut", ex, err));
  // A failed module is not remembered, neither as loaded nor as broken.
  EXPECT_TRUE(require("flaky.nut", ex, err));
  EXPECT_EQ(text(ex), "2");
}

TEST_F(ModulesFixture, ExecutionHooksSurroundEachRun)
{
  static std::vector<std::string> calls;
  // The static vector outlives a test run, so calls of an earlier run in the same process are
  // dropped.
  calls.clear();
  SdModules::beforeExecutionCb = [](HSDORADIVVM) { calls.push_back("before"); };
  SdModules::afterExecutionCb = [](HSDORADIVVM) { calls.push_back("after"); };
  put("a.nut", "return require(\"b.nut\")");
  put("b.nut", "throw \"no\"");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(require("a.nut", ex, err));
  // The hooks nest like the runs: a before, b before, b after, a after. The after hook is called
  // even when the script throws, so work begun in the before hook can be ended there.
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "before", "after", "after"}));
}

TEST_F(ModulesFixture, ImagesOnlyWhenTheRealFileSystemIsOff)
{
  put("m.nut", "return 1");
  SdModules::tryOpenFilesFromRealFS = false;
  Sdrat::Object ex;
  String err;
  bool ok = require("m.nut", ex, err);
  // The switch is static and TearDown does not reset it. It is restored before the checks, as the
  // following tests load their files from disk.
  SdModules::tryOpenFilesFromRealFS = true;
  EXPECT_FALSE(ok);
  // The file is on disk, but with the switch off it is reported as if it did not exist.
  EXPECT_EQ(std::string(err.str()), "Script file " + p("m.nut") + " (" + p("m.nut") + ") not found");
}
