/*
 * Swaps the global assertion and fatal handlers for recorders while a CheckCapture object lives,
 * and puts the former ones back when it is destroyed.
 */
#pragma once

// Captures failed checks and fatal errors so that a test can look at them and go on.
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <string>
#include <vector>

struct CheckCapture
{
  // Static because captureless lambdas, which fit the plain function-pointer handlers, cannot
  // reach an object. All instances therefore share these lists, and constructing another one
  // clears them.
  static inline std::vector<std::string> conds;
  static inline std::vector<std::string> fatals;
  vgs_assertion_handler_t prevAssert;
  bool (*prevFatal)(const char *, const char *, const char *, int);

  CheckCapture() : prevAssert(vgs_assertion_handler), prevFatal(vgs_fatal_handler)
  {
    conds.clear();
    fatals.clear();
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *,
                              int) {
      conds.push_back(cond ? cond : "");
      return false;
    };
    vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
      fatals.push_back(msg ? msg : "");
      return false;
    };
  }
  ~CheckCapture()
  {
    vgs_assertion_handler = prevAssert;
    vgs_fatal_handler = prevFatal;
  }
  bool sawCond(const std::string &c) const
  {
    for (auto &s : conds)
      if (s == c)
        return true;
    return false;
  }
};
