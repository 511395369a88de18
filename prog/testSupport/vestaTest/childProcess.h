#pragma once
// Helpers shared by the test programs of every room (found as <vestaTest/...>).

#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "textFiles.h"

// Runs body in a forked child and returns its exit status (-1 when it did not exit normally).
template <class F>
inline int run_in_child(F body)
{
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0)
  {
    body();
    _exit(77);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The file's text, empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
  std::string s;
  read_whole_file(path, s);
  return s;
}

inline std::string make_temp_dir()
{
  char tmpl[] = "/tmp/vesta_test_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}
