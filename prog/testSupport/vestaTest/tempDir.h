#pragma once
// A scratch folder for one test; standard library only, so any room's tests can use it.

#include <stdio.h>
#include <stdlib.h>
#include <filesystem>
#include <string>
#include <system_error>

#include "textFiles.h"

namespace vesta_test
{
// A fresh folder /tmp/<prefix>XXXXXX (root stays empty when none could be made), removed with
// everything in it at the end.
class TempDir
{
public:
  explicit TempDir(const char *prefix = "vesta_test_")
  {
    // A plain buffer: GCC 12 at -O2 takes the concatenated std::string for a short one and warns of a
    // false out-of-bounds copy (-Warray-bounds) in every test that makes a folder.
    char tmpl[4096];
    if (snprintf(tmpl, sizeof(tmpl), "/tmp/%sXXXXXX", prefix) < (int)sizeof(tmpl) && mkdtemp(tmpl))
      root = tmpl;
  }
  ~TempDir()
  {
    std::error_code ec;
    if (!root.empty())
      std::filesystem::remove_all(root, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string path(const std::string &rel) const { return root + "/" + rel; }
  // Writes data as the whole file rel; a file that cannot be created is left out quietly.
  void write(const std::string &rel, const std::string &data) const
  {
    FILE *f = fopen(path(rel).c_str(), "wb");
    if (!f)
      return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  // The text of rel, empty when it cannot be read.
  std::string read(const std::string &rel) const
  {
    std::string out;
    read_whole_file(path(rel), out);
    return out;
  }

  std::string root;
};
} // namespace vesta_test
