#pragma once
// A script host with a module manager over a temporary folder of module files.

#include "tests/sdHostEnv.h"

#include <sdModules/sdModules.h>

#include <osApiWrappers/vestaLocalConv.h>

#include <filesystem>
#include <memory>

namespace dravik_modules_test
{
using namespace dravik_host_test;

struct ModulesFixture : public HostFixture
{
  std::unique_ptr<SdModules> mgr;
  HSDORADIVVM vm = nullptr;

  void SetUp() override
  {
    vd_init_local_conv(); // file names compare through the start-up's case tables
    HostFixture::SetUp();
    vm = binddravik::get_vm();
    mgr = std::make_unique<SdModules>(vm);
  }
  void TearDown() override
  {
    mgr.reset(); // its handles go before the VM
    EXPECT_EQ(sd_gettop(vm), 0);
    SdModules::beforeExecutionCb = SdModules::afterExecutionCb = nullptr;
    HostFixture::TearDown();
  }

  // Writes a module file, making its folders.
  void put(const std::string &rel, const std::string &text)
  {
    std::filesystem::create_directories(std::filesystem::path(dir.path(rel)).parent_path());
    dir.write(rel, text);
  }
  std::string p(const std::string &rel) const { return dir.path(rel); }

  // Loads a module as a host does; the exports land in ex, the error text in err.
  bool require(const std::string &rel, Sdrat::Object &ex, String &err, bool must_exist = true, bool real_root = false,
    const char *name = SdModules::__main__)
  {
    return mgr->requireModule(p(rel).c_str(), must_exist, real_root, name, ex, err);
  }
  Sdrat::Object require(const std::string &rel)
  {
    Sdrat::Object ex;
    String err;
    EXPECT_TRUE(require(rel, ex, err)) << err.str();
    return ex;
  }

  // The value's script string form.
  std::string text(const Sdrat::Object &o)
  {
    sd_pushobject(vm, o.GetObject());
    sd_tostring(vm, -1);
    const SDChar *s = "";
    sd_getstring(vm, -1, &s);
    std::string out = s;
    sd_pop(vm, 2);
    return out;
  }
  // The slot key of a table or instance value, read as a script would.
  Sdrat::Object slot(const Sdrat::Object &o, const char *key)
  {
    sd_pushobject(vm, o.GetObject());
    sd_pushstring(vm, key, -1);
    Sdrat::Object out;
    if (SD_SUCCEEDED(sd_get_noerr(vm, -2)))
    {
      out = Sdrat::Var<Sdrat::Object>(vm, -1).value;
      sd_pop(vm, 1);
    }
    sd_pop(vm, 1);
    return out;
  }
  std::string slotText(const Sdrat::Object &o, const char *key) { return text(slot(o, key)); }

  // The printed lines of the scripts, in order (the log records one message per print).
  std::vector<std::string> printed()
  {
    std::vector<std::string> out;
    for (auto &l : sdrl())
      out.push_back(l);
    return out;
  }
  bool logHas(int level, const std::string &textWanted) const
  {
    for (auto &l : logged)
      if (l.tag == level && l.text == textWanted)
        return true;
    return false;
  }
  std::vector<std::string> modulesLoaded() const
  {
    std::vector<std::string> out;
    for (auto &m : mgr->modules)
      out.push_back(m.fn);
    return out;
  }
};
} // namespace dravik_modules_test
