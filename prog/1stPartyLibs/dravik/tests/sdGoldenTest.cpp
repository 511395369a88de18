// Golden scripts: each tests/golden/<name>.nut runs with the standard libraries and must print
// exactly tests/golden/<name>.out. They need the compiler, which reaches the libraries through
// the compile hook; without it they are skipped.

#include "sdLibEnv.h"
#include "sdStreamBytes.h"

#include <sdstdlib/sdstdlib.h>
#include <sdstdlib/sdstdstream.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>

using namespace dravik_test;

namespace
{
std::string out;
void collect(HSDORADIVVM, const SDChar *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char buf[4096];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  out += buf;
}

std::string slurp(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> goldenScripts()
{
  std::vector<std::string> names;
  // One literal: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
  std::string dir = VESTA_TEST_SRC_DIR "/golden";
  if (DIR *d = opendir(dir.c_str()))
  {
    while (dirent *e = readdir(d))
    {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nut") == 0)
        names.push_back(dir + "/" + n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

struct Golden : public LibFixture
{
  void SetUp() override
  {
    LibFixture::SetUp();
    v->Push(v->_roottable);
    sdstd_register_mathlib(v);
    sdstd_register_stringlib(v);
    sdstd_register_bloblib(v);
    v->Pop();
    ss->_printfunc = collect;
    ss->_errorfunc = collect;
  }

  // Compiles each script, lets through() turn its closure into the one to run, and compares what it prints.
  template <class F>
  void runAll(F through)
  {
    std::vector<std::string> scripts = goldenScripts();
    ASSERT_FALSE(scripts.empty());
    for (auto &base : scripts)
    {
      std::string src = slurp(base + ".nut"), want = slurp(base + ".out");
      SDObjectPtr fn, res;
      ASSERT_TRUE(sdlib_compile_hook(v, src.data(), SDInteger(src.size()), base.c_str(), fn)) << base << ": " << lastError();
      SDObjectPtr run = through(base, fn);
      if (sd_type(run) != OT_CLOSURE)
        continue;
      out.clear();
      if (!call(run, {}, res, false))
        out += "ERROR: " + lastError() + "\n";
      EXPECT_EQ(out, want) << base;
    }
  }

  std::string writeStream(const SDObjectPtr &c)
  {
    Bytes b;
    v->Push(c);
    EXPECT_EQ(sd_writeclosure(v, writeBytes, &b), SD_OK) << lastError();
    v->Pop();
    return b.data;
  }
};

TEST_F(Golden, GoldenScripts)
{
  if (!sdlib_compile_hook)
    GTEST_SKIP() << "no compiler in this build";
  runAll([](const std::string &, const SDObjectPtr &fn) { return fn; });
}

// Written, read back and written again: the same bytes, and the closure read back prints the same.
TEST_F(Golden, GoldenScriptsThroughTheStream)
{
  if (!sdlib_compile_hook)
    GTEST_SKIP() << "no compiler in this build";
  runAll([this](const std::string &base, const SDObjectPtr &fn) {
    std::string first = writeStream(fn);
    Bytes in;
    in.data = first;
    if (SD_FAILED(sd_readclosure(v, readBytes, &in)))
    {
      ADD_FAILURE() << base << ": " << lastError();
      return SDObjectPtr();
    }
    SDObjectPtr back = v->Top();
    v->Pop();
    EXPECT_EQ(writeStream(back), first) << base;
    return back;
  });
}

// With a collection before every native call, every script prints the same.
TEST_F(Golden, GoldenScriptsUnderCollectionStress)
{
  if (!sdlib_compile_hook)
    GTEST_SKIP() << "no compiler in this build";
  ss->_gc_stress = true;
  runAll([](const std::string &, const SDObjectPtr &fn) { return fn; });
  ss->_gc_stress = false;
}
