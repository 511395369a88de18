/*
 * Shared helpers for the stream tests: they record failed checks, provide a scratch folder, turn
 * stream exceptions into comparable text and decode little-endian numbers.
 */
#pragma once

#include <ioSys/genIo.h>
#include <ioSys/memIo.h>
#include <osApiWrappers/vestaFiles.h>
#include <kernel/vestaAssert.h>
#include <gtest/gtest.h>
#include <vestaTest/tempDir.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <stdlib.h>

// Records failed checks instead of raising the fatal path.
struct AssertCapture
{
  struct Failed
  {
    std::string cond, fmt;
    bool verify;
  };
  // Static because the handler is a plain function with no instance to write to; constructing a
  // new capture empties it.
  static inline std::vector<Failed> list;
  vgs_assertion_handler_t prev;

  AssertCapture() : prev(vgs_assertion_handler)
  {
    list.clear();
    vgs_assertion_handler = &handler;
  }
  ~AssertCapture() { vgs_assertion_handler = prev; }
  static bool handler(bool verify, const char *, int, const char *, const char *cond, const char *fmt, const VestaSafeArg *,
    int)
  {
    list.push_back({cond ? cond : "", fmt ? fmt : "", verify});
    return false;
  }
};

// Temporary folder removed at the end of the test.
struct TempDir : vesta_test::TempDir
{
  TempDir() : vesta_test::TempDir("vesta_streams_") {}
};

// Catches E alone, so an exception of another type still fails the test. Without an exception *pos
// keeps its old value.
template <class E, class F>
static std::string exception_text(F &&f, int *pos = nullptr)
{
  try
  {
    f();
  }
  catch (const E &e)
  {
    if (pos)
      *pos = e.fileOffset;
    return e.excDesc;
  }
  return "(no exception)";
}
#define LOAD_EXC(expr, pos) exception_text<IGenLoad::LoadException>([&] { expr; }, pos)
#define SAVE_EXC(expr, pos) exception_text<IGenSave::SaveException>([&] { expr; }, pos)

static inline uint32_t le32_at(const unsigned char *p)
{
  // The casts come before the shifts, since a byte of 0x80 shifted by 24 as an int would reach the
  // sign bit.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
