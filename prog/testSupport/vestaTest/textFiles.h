#pragma once
// Whole-file and command-output reads for tests; standard library only, so any room's tests can use it.

#include <stdio.h>
#include <string>

// Appends everything left in f to out.
inline void append_stream(FILE *f, std::string &out)
{
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
}

// Reads the whole file into out; false (out untouched) when it cannot be opened.
inline bool read_whole_file(const std::string &path, std::string &out)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  append_stream(f, out);
  fclose(f);
  return true;
}

// Runs cmd through the shell and returns its standard output; status gets pclose()'s result
// (-1 when the command could not be started).
inline std::string run_command(const std::string &cmd, int *status = nullptr)
{
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
  {
    if (status)
      *status = -1;
    return out;
  }
  append_stream(p, out);
  int rc = pclose(p);
  if (status)
    *status = rc;
  return out;
}
