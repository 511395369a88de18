/*
 * Supplies the fixture that file tests derive from: a private folder on disk, helpers that take
 * names relative to it, and a recorder for failed assertions. SetUp makes the folder and swaps in
 * the recorder, and TearDown undoes both, so a derived TearDown has to call this one. The helpers
 * reach the disk through the system and the standard library, which gives tests a view independent
 * of the vf_ functions they check.
 */
#pragma once

#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <kernel/vestaAssert.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// A fresh folder tree per test; base paths and hooks are reset around each test.
class FilesTest : public ::testing::Test
{
protected:
  std::string root;

  struct Failed
  {
    std::string cond, fmt;
    bool verify;
  };
  // Static because the handler is a plain function pointer with no context argument; it outlives
  // one test, so SetUp empties it.
  static inline std::vector<Failed> asserts;
  static bool captureAssert(bool verify, const char *, int, const char *, const char *cond, const char *fmt,
    const VestaSafeArg *, int)
  {
    asserts.push_back({cond ? cond : "", fmt ? fmt : "", verify});
    return false;
  }
  vgs_assertion_handler_t prevHandler = nullptr;

  void SetUp() override
  {
    vd_init_local_conv();
    char tmpl[] = "/tmp/vesta_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    vd_clear_base_paths();
    asserts.clear();
    // The old handler is saved before it is replaced, since TearDown puts it back.
    prevHandler = vgs_assertion_handler;
    vgs_assertion_handler = &captureAssert;
    resetHooks();
  }
  void TearDown() override
  {
    vd_clear_base_paths();
    resetHooks();
    vgs_assertion_handler = prevHandler;
    std::string cmd = "rm -rf '" + root + "'";
    (void)!system(cmd.c_str());
  }
  static void resetHooks()
  {
    ves_on_file_pre_open = nullptr;
    ves_on_file_open = nullptr;
    ves_on_file_close = nullptr;
    ves_on_file_not_found = nullptr;
    ves_on_read_beyond_eof_cb = nullptr;
    ves_on_read_error_cb = nullptr;
    ves_on_file_was_erased = nullptr;
    rofs_first_priority = true;
  }

  std::string path(const std::string &rel) const { return root + "/" + rel; }
  void mkdirs(const std::string &rel) const
  {
    std::string cmd = "mkdir -p '" + path(rel) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void writeFile(const std::string &rel, const std::string &data) const
  {
    std::ofstream f(path(rel), std::ios::binary);
    f << data;
  }
  std::string readFile(const std::string &rel) const { return readAbs(path(rel)); }
  static std::string readAbs(const std::string &p)
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool isDir(const std::string &rel) const
  {
    struct stat st;
    return stat(path(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool exists(const std::string &rel) const { return access(path(rel).c_str(), F_OK) == 0; }
  // Callers end rel with a slash, as in "b1/"; an empty rel gives the root folder with its slash.
  void addBase(const std::string &rel) const { ASSERT_TRUE(vd_add_base_path((root + "/" + rel).c_str())); }
};
