// Hot reload: changed run files run again after 1.3 s of accumulated time, and registered function handles
// and class instances follow the new code.

#include "sdHostEnv.h"

#include <osApiWrappers/vestaLocalConv.h>

#include <filesystem>

#include <sys/time.h>

using namespace dravik_host_test;

namespace
{
// Rewrites scripts in the temporary folder and passes elapsed time to check_changed_script_files
// by hand, so no test has to wait on the real clock.
struct HotReloadFixture : public HostFixture
{
  void SetUp() override
  {
    vd_init_local_conv(); // file names compare through the start-up's case tables
    HostFixture::SetUp();
  }
  // File time in seconds for the next write. It grows by 10 each time, so two edits within one
  // real second still differ.
  int stamp = 1000000000;
  // Writes the file with a modification time of its own, so a rewrite is seen as a change.
  void edit(const std::string &rel, const std::string &text)
  {
    // The write has to come before utimes, because writing sets the modification time to the
    // present.
    dir.write(rel, text);
    struct timeval tv[2] = {{stamp, 0}, {stamp, 0}};
    stamp += 10;
    utimes(dir.path(rel).c_str(), tv);
  }
  bool run(const std::string &rel) { return binddravik::run_script(dir.path(rel).c_str()); }
  // Follows the keys down from the root table. The handle keeps the object found at that moment,
  // so a lookup after a reload needs a new call.
  SdoradivObject rootPath(std::initializer_list<const char *> keys)
  {
    SdoradivObject o = *SdoradivVM::GetRootTable();
    for (const char *k : keys)
      o = o.GetValue(k);
    return o;
  }
  // Calls a function handle with the root table as this and returns its integer result.
  SDInteger call(const SdoradivObject &f)
  {
    HSDORADIVVM v = binddravik::get_vm();
    // The call leaves the function and possibly a result on the stack; going back to this height
    // removes them whether or not it succeeded.
    SDInteger top = sd_gettop(v);
    sd_pushobject(v, f.GetObjectHandle());
    sd_pushroottable(v);
    // Stays -1 if the call fails or returns something other than an integer.
    SDInteger r = -1;
    if (SD_SUCCEEDED(sd_call(v, 1, SDTrue, SDTrue)))
      sd_getinteger(v, -1, &r);
    sd_settop(v, top);
    return r;
  }
  bool logHas(int level, const std::string &text) const
  {
    for (auto &l : logged)
      if (l.tag == level && l.text == text)
        return true;
    return false;
  }
};
} // namespace

TEST_F(HotReloadFixture, ChecksWaitForTheInterval)
{
  // n counts runs: 1 after the first, and 1 + 10 = 11 after exactly one run of the edited text.
  edit("a.nut", "::n <- (\"n\" in getroottable() ? ::n : 0) + 1");
  ASSERT_TRUE(run("a.nut"));
  edit("a.nut", "::n <- (\"n\" in getroottable() ? ::n : 0) + 10");
  // The times add up over calls: 0.5 + 0.7 = 1.2 is below the 1.3 interval, and the next 0.1
  // reaches it.
  EXPECT_FALSE(binddravik::check_changed_script_files(0.5f));
  EXPECT_FALSE(binddravik::check_changed_script_files(0.7f));
  EXPECT_EQ(rootInt("n"), 1) << "1.2 s: not looked at yet";
  EXPECT_TRUE(binddravik::check_changed_script_files(0.1f));
  EXPECT_EQ(rootInt("n"), 11);
  EXPECT_TRUE(logHas(LOGLEVEL_DEBUG, "--- 1 script(s) reloaded"));
  // a new interval from 0; nothing changed since
  logged.clear();
  // A whole interval passes, so the file is looked at again and found unchanged.
  EXPECT_FALSE(binddravik::check_changed_script_files(1.3f));
  EXPECT_FALSE(logHas(LOGLEVEL_DEBUG, "--- 1 script(s) reloaded"));
  EXPECT_EQ(rootInt("n"), 11);
}

TEST_F(HotReloadFixture, RegisteredFunctionsFollowTheNewCode)
{
  edit("ui.nut", "::ui <- {panels = {main = {onClick = function() { return 1 }}}}\n"
                 "::__hidden <- {f = function() { return 5 }}\n"
                 "::shared <- function() { return 3 }\n::deep <- {g = ::shared}");
  ASSERT_TRUE(run("ui.nut"));
  // onClick and again hold the same function but are separate handles. A reload writes the new
  // function into the registered handle itself, so each is registered by its own address.
  SdoradivObject onClick = rootPath({"ui", "panels", "main", "onClick"}), again = onClick, shared = rootPath({"shared"});
  SdoradivObject hidden = rootPath({"__hidden", "f"});
  binddravik::register_reloadable_function(&onClick);
  binddravik::register_reloadable_function(&again);
  binddravik::register_reloadable_function(&shared);
  binddravik::register_reloadable_function(&hidden); // only under a "__" key: not followed
  EXPECT_TRUE(logHas(LOGLEVEL_DEBUG, "[SD] script function not found for reloading"));

  edit("ui.nut", "::ui <- {panels = {main = {onClick = function() { return 2 }}}}\n"
                 "::__hidden <- {f = function() { return 6 }}\n"
                 "::shared <- function() { return 4 }\n::deep <- {g = function() { return 40 }}");
  ASSERT_TRUE(binddravik::check_changed_script_files(2.0f));
  EXPECT_EQ(call(onClick), 2);
  EXPECT_EQ(call(again), 2);
  EXPECT_EQ(call(shared), 4) << "found at the root level before the deeper slot";
  // No path was found for it at registration, so it keeps the old function although the file now
  // has one that returns 6.
  EXPECT_EQ(call(hidden), 5);

  // Takes away one of the two registrations for the same function; the reload below must still
  // update onClick and leave again as it is.
  binddravik::unregister_reloadable_function(&again);
  edit("ui.nut", "::ui <- {panels = {main = {onClick = function() { return 7 }}}}\n::shared <- function() { return 8 }");
  ASSERT_TRUE(binddravik::check_changed_script_files(2.0f));
  EXPECT_EQ(call(onClick), 7) << "still held once after one of two registrations went";
  EXPECT_EQ(call(again), 2);
  // The registrations refer to these local handles, so they must go before the handles leave scope
  // and before TearDown closes the VM.
  binddravik::unregister_reloadable_function(&onClick);
  binddravik::unregister_reloadable_function(&shared);
  binddravik::unregister_reloadable_function(&hidden);
}

TEST_F(HotReloadFixture, ALostPathIsReportedAndTheOldFunctionKept)
{
  edit("m.nut", "::tools <- {f = function() { return 1 }}");
  ASSERT_TRUE(run("m.nut"));
  SdoradivObject f = rootPath({"tools", "f"});
  binddravik::register_reloadable_function(&f);
  // The new table has no f, so the recorded path tools.f leads nowhere after the reload.
  edit("m.nut", "::tools <- {g = function() { return 2 }}");
  ASSERT_TRUE(binddravik::check_changed_script_files(2.0f));
  EXPECT_TRUE(logHas(LOGLEVEL_ERR, "[SD] script function 'tools.f' not found after reloading"));
  // The handle holds its own reference, so the old function can still be called although no table
  // names it.
  EXPECT_EQ(call(f), 1);
  edit("m.nut", "::tools <- {f = 5}");
  ASSERT_TRUE(binddravik::check_changed_script_files(2.0f));
  EXPECT_EQ(call(f), 1) << "a slot of another kind is lost too";
  binddravik::unregister_reloadable_function(&f);
  // A lost path is logged as an error and does not count as a failed check.
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(HotReloadFixture, InstancesMoveToTheReloadedClass)
{
  edit("cls.nut", "class Widget { x = 1; function get() { return x } }\n::lib <- {Widget = Widget}\n"
                  "::w <- Widget()\n::w.x = 5");
  ASSERT_TRUE(run("cls.nut"));
  SdoradivObject inst = rootPath({"w"});
  SDObject rec = inst.GetObjectHandle();
  // rec is a plain struct that owns no reference. This one keeps the instance alive while it is
  // registered and is paired with the sd_release at the end.
  sd_addref(binddravik::get_vm(), &rec);
  binddravik::register_reloadable_class_instance(&rec);

  // more fields than the instance was made with: it gets them, with the old values kept by position
  edit("cls.nut", "class Widget { x = 1; y = 20; z = 30; function get() { return x * 100 + y + z } }\n::lib <- {Widget = Widget}");
  ASSERT_TRUE(binddravik::check_changed_script_files(2.0f));
  ASSERT_EQ(rec._type, OT_INSTANCE);
  SdoradivObject now(rec);
  SdoradivObject get = now.GetValue("get");
  HSDORADIVVM v = binddravik::get_vm();
  sd_pushobject(v, get.GetObjectHandle());
  // The instance is pushed as this, so get reads the fields of the moved object.
  sd_pushobject(v, rec);
  SDInteger r = 0;
  ASSERT_EQ(sd_call(v, 1, SDTrue, SDTrue), SD_OK);
  sd_getinteger(v, -1, &r);
  // Removes the function and its result.
  sd_pop(v, 2);
  // x keeps 5 from the old instance, while y and z take the new defaults: 5 * 100 + 20 + 30 = 550.
  EXPECT_EQ(r, 550);
  EXPECT_EQ(now.GetInt("z"), 30);

  // the record's class follows further reloads too
  edit("cls.nut", "class Widget { x = 1; function get() { return -x } }\n::lib <- {Widget = Widget}");
  ASSERT_TRUE(binddravik::check_changed_script_files(2.0f));
  SdoradivObject cls = rootPath({"lib", "Widget"});
  sd_pushobject(v, rec);
  sd_getclass(v, -1);
  SDObject c;
  sd_getstackobj(v, -1, &c);
  // Comparing the raw pointers shows that the instance belongs to the very class object now in
  // lib, not to an equal copy.
  EXPECT_EQ(c._unVal.raw, cls.GetObjectHandle()._unVal.raw);
  sd_pop(v, 2);

  // Unregistering comes first, so that no registration names an object whose reference is already
  // given up.
  binddravik::unregister_reloadable_class_instance(&rec);
  sd_release(v, &rec);
}

TEST_F(HotReloadFixture, AFileReplacedByAFolderIsAReadError)
{
  edit("gone.nut", "::v <- 1");
  ASSERT_TRUE(run("gone.nut"));
  std::filesystem::remove(dir.path("gone.nut"));
  // A folder now has the script's name, so the path still exists but cannot be read as a file.
  std::filesystem::create_directory(dir.path("gone.nut"));
  binddravik::sdoradiv_error_handler = hostHook;
  EXPECT_FALSE(run("gone.nut"));
  EXPECT_TRUE(logHas(LOGLEVEL_ERR, "failed to read script file " + dir.path("gone.nut")));
  // the change is tried once, not again at every later check
  logged.clear();
  // The result is true although reading fails: the change was noticed and acted on. The next check
  // sees nothing new and returns false.
  EXPECT_TRUE(binddravik::check_changed_script_files(2.0f));
  EXPECT_TRUE(logHas(LOGLEVEL_ERR, "failed to read script file " + dir.path("gone.nut")));
  EXPECT_FALSE(binddravik::check_changed_script_files(2.0f));
}

TEST_F(HotReloadFixture, SearchesEndInTablesThatReferToEachOther)
{
  // a and b hold each other and a also holds itself, so a search that did not remember visited
  // tables would never end.
  edit("loop.nut", "::a <- {}\n::b <- {a = ::a}\n::a.b <- ::b\n::a.self <- ::a");
  ASSERT_TRUE(run("loop.nut"));
  SdoradivObject f;
  // The function is returned to C++ and stored in no table, so the search cannot stop early at a
  // match and has to meet the loops.
  ASSERT_EQ(binddravik::exec_script_code("return function() { return 0 }", &f), nullptr);
  binddravik::register_reloadable_function(&f);
  EXPECT_TRUE(logHas(LOGLEVEL_DEBUG, "[SD] script function not found for reloading"));
}

TEST_F(HotReloadFixture, RecordsMustBeGoneBeforeTheVmCloses)
{
  edit("f.nut", "::f <- function() { return 1 }");
  ASSERT_TRUE(run("f.nut"));
  SdoradivObject f = rootPath({"f"});
  binddravik::register_reloadable_function(&f);
  // One function is still registered, so closing must raise exactly one check.
  binddravik::close_vm(true);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "!reloadable_functions.count()");
  // Cleared because this assert is expected and TearDown would report it as a failure.
  CheckCapture::asserts.clear();
  // with no VM open the handles let go without touching the closed machine
  binddravik::unregister_reloadable_function(&f);
  f.Reset();
  // TearDown closes the VM again, so one is opened for it.
  binddravik::init_vm(0);
}
