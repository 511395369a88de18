// Reloading modules as a new generation: persisted state survives, code and exports are new, modules that
// are no longer reached are dropped.

#include "sdModulesEnv.h"

using namespace dravik_modules_test;

namespace
{
// Loads modules, reloads them with the same or changed files, and checks which state, exports and
// modules remain. The counter script is the common probe: "init" is printed when its persist
// initializer runs, and the run number tells surviving state from fresh state. Tests reload the
// whole set with reloadAll or start from one main file with reloadModule, then look at the
// manager's modules and prevModules. During a reload prevModules holds the outgoing generation,
// and it has to be empty before another reload may start.
const char *counter_module = "local st = persist(\"st\", function() { print(\"init\"); return {runs = 0} })\n"
                             "st.runs++\n"
                             "print(\"run \" + st.runs)\n"
                             "return st";
} // namespace

TEST_F(ModulesFixture, ReloadAllKeepsPersistedState)
{
  put("counter.nut", counter_module);
  // Main hands out a new table around the counter's state, so the identity of the wrapper and of
  // the state can be checked apart.
  put("main.nut", "import \"counter.nut\"\nreturn {c = counter}");
  Sdrat::Object first;
  String err;
  ASSERT_TRUE(require("main.nut", first, err, true, true));
  ASSERT_TRUE(mgr->reloadAll(err)) << err.str();
  EXPECT_EQ(std::string(err.str()), "");
  // The initializer ran once; the second generation found the stored table and raised runs from 1
  // to 2.
  EXPECT_EQ(printed(), (std::vector<std::string>{"init", "run 1", "run 2"}));
  ASSERT_EQ(modulesLoaded(), (std::vector<std::string>{p("counter.nut"), p("main.nut")}));
  EXPECT_TRUE(mgr->prevModules.empty());
  // the same state table, new exports of main, its name and root choice kept
  EXPECT_TRUE(slot(mgr->modules[1].exports, "c").IsSame(slot(first, "c")));
  EXPECT_FALSE(mgr->modules[1].exports.IsSame(first));
  EXPECT_EQ(mgr->modules[1].__name__, "__main__");
  EXPECT_TRUE(mgr->modules[1].useRealRoot);
  EXPECT_EQ(mgr->modules[0].__name__, p("counter.nut"));
}

TEST_F(ModulesFixture, ReloadModuleDropsWhatIsNoLongerRequired)
{
  // The table is held by keepref alone, so the weak reference turns null once the module's held
  // values are released.
  put("extra.nut", "::watch <- keepref({}).weakref()\nreturn 1"); // a weak slot reads as its object or null
  put("counter.nut", counter_module);
  put("main.nut", "require(\"counter.nut\")\nrequire(\"extra.nut\")\nprint(this == getroottable())");
  require("main.nut");
  Sdrat::Object ex;
  String err;
  put("main.nut", "require(\"counter.nut\")\nprint(this == getroottable())");
  ASSERT_TRUE(mgr->reloadModule(p("main.nut").c_str(), true, "__main__", ex, err)) << err.str();
  EXPECT_EQ(modulesLoaded(), (std::vector<std::string>{p("counter.nut"), p("main.nut")}));
  // The null result means that the snippet ran without an error. Its answer is left in the root
  // table, where the next line reads it.
  EXPECT_EQ(binddravik::exec_script_code("::gone <- ::watch == null"), nullptr);
  EXPECT_TRUE(SdoradivVM::GetRootTable()->GetBool("gone")) << "the dropped module's keepref values went with it";
  // The file of counter did not change, yet it ran again with its state kept.
  EXPECT_EQ(printed(), (std::vector<std::string>{"init", "run 1", "false", "run 2", "false"}));
}

TEST_F(ModulesFixture, ReloadModuleKeepsTheRootChoiceOfTheMainModuleOnly)
{
  put("dep.nut", "print(\"dep root \" + (this == getroottable()))");
  put("main.nut", "require(\"dep.nut\")\nprint(\"main root \" + (this == getroottable()))");
  Sdrat::Object ex;
  String err;
  ASSERT_TRUE(require("main.nut", ex, err, true, true));
  // The true here is not the root choice: the same arguments print false for main in the test
  // above. The choice made at the first load is carried over, while dep keeps a this of its own.
  ASSERT_TRUE(mgr->reloadModule(p("main.nut").c_str(), true, "__main__", ex, err));
  EXPECT_EQ(printed(), (std::vector<std::string>{"dep root false", "main root true", "dep root false", "main root true"}));
}

TEST_F(ModulesFixture, ReloadAllReportsEveryFailureAndGoesOn)
{
  put("a.nut", "return 1");
  put("b.nut", "return 2");
  put("c.nut", "return 3");
  require("a.nut");
  require("b.nut");
  require("c.nut");
  // One module now fails when run and another when compiled, with a sound one between them to show
  // that the reload does not stop at a failure.
  put("a.nut", "throw \"a broke\"");
  put("c.nut", "local = ");
  String err;
  EXPECT_FALSE(mgr->reloadAll(err));
  // A failure adds one line made of the file, a colon and the load error. The lines follow the
  // order in which the modules were first loaded.
  EXPECT_EQ(std::string(err.str()), p("a.nut") + ": Failed to run script " + p("a.nut") + " (" + p("a.nut") + ")\n" + p("c.nut") +
                                      ": Failed to compile file " + p("c.nut") + " (" + p("c.nut") + ")\n");
  // The old versions of the failed modules are not kept as a fallback.
  EXPECT_EQ(modulesLoaded(), std::vector<std::string>{p("b.nut")});
}

TEST_F(ModulesFixture, AFailedMainModuleLeavesWhatLoadedBeforeIt)
{
  put("dep.nut", "return 1");
  put("main.nut", "require(\"dep.nut\")\nreturn 2");
  require("main.nut");
  put("main.nut", "require(\"dep.nut\")\nthrow \"broken\"");
  Sdrat::Object ex;
  String err;
  EXPECT_FALSE(mgr->reloadModule(p("main.nut").c_str(), true, "__main__", ex, err));
  EXPECT_EQ(std::string(err.str()), "Failed to run script " + p("main.nut") + " (" + p("main.nut") + ")");
  // dep had finished before main threw, so it stays loaded.
  EXPECT_EQ(modulesLoaded(), std::vector<std::string>{p("dep.nut")});
  // The old generation is released after a failure too; otherwise the next reload would be
  // refused.
  EXPECT_TRUE(mgr->prevModules.empty());
}

TEST_F(ModulesFixture, AReloadStartedDuringAReloadIsRefused)
{
  // The hook lambda captures nothing, so it reaches the manager and passes its findings back
  // through statics.
  static SdModules *self = nullptr;
  static std::string nestedErr;
  static bool nestedOk = true;
  self = mgr.get();
  nestedErr.clear();
  put("a.nut", "return 1");
  require("a.nut");
  // Set after the first load, the hook fires just during the reload, once for the single module.
  // It is static to the manager class, and TearDown clears it.
  SdModules::beforeExecutionCb = [](HSDORADIVVM) {
    String e;
    nestedOk = self->reloadAll(e);
    nestedErr = e.str();
  };
  String err;
  // The refused inner call does not disturb the outer reload.
  EXPECT_TRUE(mgr->reloadAll(err));
  EXPECT_FALSE(nestedOk);
  EXPECT_EQ(nestedErr, "A module reload is already running");
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "prevModules.empty()");
  CheckCapture::asserts.clear();
  EXPECT_EQ(modulesLoaded(), std::vector<std::string>{p("a.nut")});
}
