/*
 * Shared helpers for the codec tests: capture of failed checks and fatal errors, repeatable sample
 * data, shell commands and an input stream over a string. FailCapture swaps the two global
 * handlers for its lifetime and puts the old ones back, so a test declares it before the streams
 * it watches; their destructors then still run under it. load_exc turns a load exception into its
 * text, so that a test can compare it in one line.
 */
#pragma once

#include <ioSys/genIo.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <gtest/gtest.h>
#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <stdio.h>
#include <stdlib.h>

// Records failed checks and fatal errors instead of ending the process; the calls then return.
struct FailCapture
{
  struct Failed
  {
    std::string cond, fmt;
  };
  // Static because the handlers are plain functions without an object to write to. The lists are
  // therefore shared, and constructing another FailCapture empties them.
  static inline std::vector<Failed> asserts;
  static inline std::vector<std::string> fatals;
  vgs_assertion_handler_t prevAssert;
  bool (*prevFatal)(const char *, const char *, const char *, int);

  FailCapture() : prevAssert(vgs_assertion_handler), prevFatal(vgs_fatal_handler)
  {
    asserts.clear();
    fatals.clear();
    vgs_assertion_handler = &onAssert;
    vgs_fatal_handler = &onFatal;
  }
  ~FailCapture()
  {
    vgs_assertion_handler = prevAssert;
    vgs_fatal_handler = prevFatal;
  }
  static bool onAssert(bool, const char *, int, const char *, const char *cond, const char *fmt, const VestaSafeArg *, int)
  {
    asserts.push_back({cond ? cond : "", fmt ? fmt : ""});
    return false;
  }
  static bool onFatal(const char *msg, const char *, const char *, int)
  {
    fatals.push_back(msg ? msg : "");
    return false;
  }
  static bool hasAssert(const std::string &cond)
  {
    for (auto &a : asserts)
      if (a.cond == cond)
        return true;
    return false;
  }
  static bool hasFatal(const std::string &part)
  {
    for (auto &f : fatals)
      if (f.find(part) != std::string::npos)
        return true;
    return false;
  }
};

struct TempDir : vesta_test::TempDir
{
  TempDir() : vesta_test::TempDir("vesta_codecs_") {}
};

// Compressible but not trivial: words from a small vocabulary with random bytes between.
static inline std::string sample_data(size_t n, unsigned seed = 1)
{
  // The longest word has 8 characters, so the loop overshoots n by at most 7 and the 16 spare
  // bytes prevent a reallocation; the resize then cuts the last word. Equal n and seed give equal
  // bytes, as the output of mt19937 is fixed by the standard.
  static const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "texture ", "script ", "\n"};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n)
  {
    if (rng() % 5 == 0)
      s.push_back(char(rng()));
    else
      s += words[rng() % 7];
  }
  s.resize(n);
  return s;
}

static inline bool have_tool(const char *name)
{
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

static inline int run_cmd(const std::string &cmd) { return system(cmd.c_str()); }

template <class F>
static std::string load_exc(F &&f, int *pos = nullptr)
{
  // Only LoadException is caught, so anything else still reaches the test framework. pos is left
  // untouched when nothing is thrown.
  try
  {
    f();
  }
  catch (const IGenLoad::LoadException &e)
  {
    if (pos)
      *pos = e.fileOffset;
    return e.excDesc;
  }
  return "(no exception)";
}

// An input stream over a string that counts how it is used; seekrel is bounded by the data.
class StrLoad : public InPlaceMemLoadCB
{
public:
  explicit StrLoad(const std::string &s) : InPlaceMemLoadCB(s.data(), int(s.size())) {}
};

