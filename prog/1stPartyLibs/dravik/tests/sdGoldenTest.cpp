// Golden scripts: each tests/golden/<name>.nut runs with the standard libraries and must print
// exactly tests/golden/<name>.out. They need the compiler, which reaches the libraries through
// the compile hook; without it they are skipped.

#include "sdLibEnv.h"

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
  std::string dir = std::string(VESTA_TEST_SRC_DIR) + "/golden";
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

TEST_F(LibFixture, GoldenScripts)
{
  std::vector<std::string> scripts = goldenScripts();
  ASSERT_FALSE(scripts.empty());
  if (!sdlib_compile_hook)
    GTEST_SKIP() << "no compiler in this build";
  v->Push(v->_roottable);
  sdstd_register_mathlib(v);
  sdstd_register_stringlib(v);
  sdstd_register_bloblib(v);
  v->Pop();
  ss->_printfunc = collect;
  ss->_errorfunc = collect;
  for (auto &base : scripts)
  {
    std::string src = slurp(base + ".nut"), want = slurp(base + ".out");
    SDObjectPtr fn, res;
    out.clear();
    ASSERT_TRUE(sdlib_compile_hook(v, src.data(), SDInteger(src.size()), base.c_str(), fn)) << base << ": " << lastError();
    if (!call(fn, {}, res, false))
      out += "ERROR: " + lastError() + "\n";
    EXPECT_EQ(out, want) << base;
  }
}
