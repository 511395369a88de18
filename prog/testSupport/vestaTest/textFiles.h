#pragma once
// Whole-file and command-output reads for tests; standard library only, so any room's tests can use it.

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Reads a descriptor (a pipe from a child, say) to its end and closes it.
inline std::string read_fd_to_end(int fd)
{
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      s.append(buf, size_t(n));
  close(fd);
  return s;
}

// The lines of a text, without their line feeds; a last line without one counts too.
inline std::vector<std::string> split_text_lines(const std::string &s)
{
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size())
  {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos)
      nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}
