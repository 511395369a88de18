/*
 * Redirects the process-wide hooks and resources that start-up code touches, so that a test can
 * inspect them and put them back. Constructing Captures empties the static lists and swaps in
 * handlers that append to them, and its destructor reinstalls the previous handlers, so instances
 * should nest rather than overlap. ScratchDir ties a temporary folder to its own lifetime.
 * CommandLine packs words into static storage and passes them to vgs_init_argv, so each call
 * replaces what the previous one pointed at.
 */
#pragma once

// Shared fixtures: a scratch folder, capture of log lines, failed checks and fatal errors, and a command
// line laid out as a process receives it.

#include <kernel/vestaArgv.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

struct Captures
{
  struct Line
  {
    int level;
    std::string text;
  };
  // Static because the handlers are lambdas without captures, converted to plain function
  // pointers, and cannot reach an instance. The lists outlive the object and are emptied by the
  // next constructor.
  static inline std::vector<Line> logs;
  static inline std::vector<std::string> asserts, fatals;

  // These initialisers read the current handlers before the constructor body replaces them. The
  // log callback has no such variable here, so its previous value comes from the setter's return.
  vgs_assertion_handler_t prevAssert = vgs_assertion_handler;
  bool (*prevFatal)(const char *, const char *, const char *, int) = vgs_fatal_handler;
  debug_log_callback_t prevLog;

  static std::string fmt(const char *f, const VestaSafeArg *a, int n)
  {
    char buf[4096];
    VestaSafeArg::print_fmt(buf, sizeof(buf), f ? f : "", a, n);
    return buf;
  }

  Captures()
  {
    logs.clear(), asserts.clear(), fatals.clear();
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *,
                              int) {
      asserts.push_back(cond ? cond : "");
      return false;
    };
    vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
      fatals.push_back(msg ? msg : "");
      return false; // carry on, as a test must
    };
    prevLog = debug_set_log_callback([](int level, const char *f, const void *arg, int anum, const char *, int) {
      // A line with a negative count is not recorded; for the others arg is read as an array of
      // anum VestaSafeArg.
      if (anum >= 0)
        logs.push_back({level, fmt(f, (const VestaSafeArg *)arg, anum)});
      return 1;
    });
  }
  ~Captures()
  {
    vgs_assertion_handler = prevAssert;
    vgs_fatal_handler = prevFatal;
    debug_set_log_callback(prevLog);
  }
  // Needs the same level and the whole text, whereas fatalHas accepts a fragment.
  static bool logged(int level, const std::string &text)
  {
    for (const Line &l : logs)
      if (l.level == level && l.text == text)
        return true;
    return false;
  }
  static bool fatalHas(const std::string &text)
  {
    for (const std::string &f : fatals)
      if (f.find(text) != std::string::npos)
        return true;
    return false;
  }
};

struct ScratchDir
{
  std::string path;
  ScratchDir()
  {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vesta_startup_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir()
  {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0)
      ADD_FAILURE() << cmd;
  }
  std::string file(const std::string &rel) const { return path + "/" + rel; }
  // Makes the folders in rel first: "a/b/c.txt" runs mkdir -p on a/b inside the scratch folder.
  // The path comes back even when opening failed, which is reported as a failed expectation.
  std::string write(const std::string &rel, const std::string &text) const
  {
    std::string p = file(rel);
    if (rel.find('/') != std::string::npos)
    {
      std::string cmd = "mkdir -p '" + p.substr(0, p.rfind('/')) + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
    FILE *f = fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f)
    {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
    return p;
  }
};

// A command line "prog <words...>" in one buffer, kept alive until the next call.
struct CommandLine
{
  static inline std::vector<char> arena;
  static inline std::vector<char *> ptrs;
  static void set(std::vector<std::string> words)
  {
    words.insert(words.begin(), "prog");
    arena.clear();
    // The extra byte copies each terminating zero: {"-a", "b"} becomes prog, -a and b, each
    // zero-terminated, in 10 bytes.
    for (const std::string &w : words)
      arena.insert(arena.end(), w.c_str(), w.c_str() + w.size() + 1);
    // Pointers are taken in a second pass, since growing the arena can move its storage.
    ptrs.clear();
    size_t at = 0;
    for (const std::string &w : words)
    {
      ptrs.push_back(arena.data() + at);
      at += w.size() + 1;
    }
    // The closing null stands at argv[argc] and is not counted in the size passed below.
    ptrs.push_back(nullptr);
    vgs_init_argv(int(words.size()), ptrs.data());
  }
};
