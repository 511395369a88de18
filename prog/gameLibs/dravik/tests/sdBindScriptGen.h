/*
 * Turns a byte string into script text by choosing statement templates and filling in their
 * placeholders, one byte for each choice. The same bytes give the same script, so a failing input
 * can be replayed. Statements share the variables g0 to g3, which lets a value made by one reach
 * the calls that follow.
 */
#pragma once
// Scripts over the engine bindings built from bytes: each statement comes from a table of binding calls with
// small numbers, names and earlier values filled in, and runs inside try/catch, so every script ends.

#include <stdint.h>
#include <stdio.h>
#include <string>

namespace dravik_bind_gen
{
// # picks one of the variables, N a small number and S a name from a to c. Adding or moving a row
// changes the script that existing byte strings produce, since the row is chosen by remainder.
inline const char *const STATEMENTS[] = {
  "g# = Point2(N, N)",
  "g# = Point3(N, N, N)",
  "g# = Color3(N, N, N)",
  "g# = Color4(N, N, N, N)",
  "g# = TMatrix()",
  "g# = BBox2(N, N, N, N)",
  "g# = BSphere3(Point3(N, N, N), N)",
  "g# = BezierSpline([Point3(N, N, N), Point3(N, N, N), Point3(N, N, N)])",
  "g# = DataBlock()",
  "g# = g# + g#",
  "g# = g# - g#",
  "g# = g# * g#",
  "g# = g# * N",
  "g# = g# % g#",
  "g# = -g#",
  "g# = g#[N]",
  "g#[N] = g#",
  "g# = g#.S",
  "g#.S = g#",
  "g#.S <- g#",
  "g#.S = N",
  "g#.S <- null",
  "g# = g# % \"S\"",
  "g# = g#.addBlock(\"S\")",
  "g# = g#.addNewBlock(\"S\")",
  "g#.removeBlock(\"S\")",
  "g#.removeParam(\"S\")",
  "g#.clearData()",
  "g#.setFrom(g#)",
  "g# = DataBlock(g#)",
  "g#.setInt(\"S\", N * 1000000000)",
  "g# = g#.getBlock(N)",
  "g# = g#.getParamValue(N)",
  "foreach (k, x in g#) g# = x",
  "g#.normalize()",
  "g# = g#.norm()",
  "g# = g#.inverse()",
  "g# = g#.getPoint(N)",
  "g#.inflate(N)",
  "g# = g#.center()",
  "g# = g#.c",
  "g#.c = g#",
  "g#.x = N",
  "g# = math.makeTM(g#, N)",
  "g# = math.gauss_rnd(N)",
  "g# = math.norm_s_ang(N)",
  "g# = loc(\"S\", {S = g#})",
  "g# = null",
  "collectgarbage()",
};
constexpr int STATEMENT_COUNT = int(sizeof(STATEMENTS) / sizeof(STATEMENTS[0]));

inline std::string build(const uint8_t *data, size_t size)
{
  std::string src = "local g0 = null, g1 = null, g2 = null, g3 = null\n";
  size_t pos = 0;
  // Gives 0 once the bytes run out, so a statement begun with the last byte is still completed.
  auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  while (pos < size)
  {
    const char *t = STATEMENTS[next() % STATEMENT_COUNT];
    std::string stmt;
    for (const char *c = t; *c; c++)
    {
      if (*c == '#')
        stmt += char('0' + next() % 4);
      else if (*c == 'N' && (c[1] < 'A' || c[1] > 'Z'))
      {
        char buf[16];
        // The signed byte divided by 8 gives -16 to 15, so indexes fall both inside and outside
        // the valid ranges. Byte 200 is -56 and becomes -7.
        snprintf(buf, sizeof(buf), "%d", int(int8_t(next())) / 8);
        stmt += buf;
      }
      else if (*c == 'S' && (c[1] < 'A' || c[1] > 'Z'))
        stmt += char('a' + next() % 3);
      else
        stmt += *c;
    }
    // A try for each statement lets the rest of the script run after one fails.
    src += "try { " + stmt + " } catch (e) {}\n";
  }
  return src;
}
} // namespace dravik_bind_gen
