// Four-sided offsets (margins, paddings, picture insets) from an object's properties.
#include <veGUI/rendElemUtils.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/calculator.h>
#include <veGUI/propNames.h>
#include <kernel/vestaLog.h>

#include <unordered_set>

namespace vegui
{
namespace
{
// Collects up to four numbers per property and turns them into left, top, right and bottom.
// read_offsets_ext goes from general to specific, first the common property, then the two axes,
// then the single sides, and one that is present overrides what came before. read_values tells a
// missing property (false, nothing changes) from an unusable one (true with no values, which gives
// 0).
struct OffsetValues
{
  int v[4];
  int n = 0;
  bool bad = false; // present but nothing parsable
};
} // namespace

// A malformed offset is reported once per object and property; the sides it names stay at 0.
static void warn_bad_offset(Object *obj, int pid, const char *s)
{
  static std::unordered_set<uint64_t> warned;
  // The object's id goes into the upper 32 bits of the key and the property id into the lower.
  if (warned.insert((uint64_t(obj->uid) << 32) | uint32_t(pid)).second)
    logmessage(LOGLEVEL_WARN, "VGUI: bad offset value '%s' of '%s' ignored", s, get_prop_name_by_id(pid) ? get_prop_name_by_id(pid) : "?");
}

// The calculator answers 0 for a value it cannot parse; tell that apart from a real 0.
static bool first_value_parses(Calculator *calc, const char *s)
{
  int end = 0;
  while (s[end] && s[end] != ',' && s[end] != ':' && s[end] != ';')
    end++;
  if (end == 0)
    return false;
  Calculator::PpCoefs tmp;
  int pos = 0;
  return calc->parse(tmp, s, pos, end, 1.f);
}

static bool read_values(Object *obj, int pid, OffsetValues &out)
{
  // A negative id marks a property the caller does not use, as read_offsets does for the axes.
  if (pid < 0)
    return false;
  const char *s = obj->finalProps.getProp(pid);
  if (!s)
    return false;
  Calculator *calc = obj->scene->calc;
  const short *idx = calc->parseStrToCoefs(s);
  for (int i = 0; i < 4 && idx && idx[i] >= 0; i++, out.n++)
  {
    float f = 0;
    calc->calcComponent(s, i, obj, f);
    out.v[i] = Calculator::round(f);
  }
  // The first part is parsed again only when it came out as 0: a written "0" passes, while text
  // that does not parse is reported.
  if (*s && (out.n == 0 || (out.v[0] == 0 && !first_value_parses(calc, s))))
  {
    out.n = 0;
    out.bad = true;
    warn_bad_offset(obj, pid, s);
  }
  return true;
}

static bool store(short &dst, int v)
{
  // Compares after narrowing to short, so the result says whether the stored value changes.
  if (dst == (short)v)
    return false;
  dst = (short)v;
  return true;
}

bool read_offsets_ext(Object *obj, int pid_all, int pid_left, int pid_top, int pid_right, int pid_bottom, int pid_x,
  int pid_y, short &left, short &top, short &right, short &bottom)
{
  int L = 0, T = 0, R = 0, B = 0;
  OffsetValues a;
  if (read_values(obj, pid_all, a))
  {
    // Values 4, 8 give left and right 4, top and bottom 8; values 1, 2, 3 give 2 for both top and
    // bottom. An absent second value makes the first one count for all sides.
    int n = a.n;
    if (n >= 2 && a.v[1] == OFFSET_ABSENT)
      n = 1;
    if (n == 1)
      L = T = R = B = a.v[0];
    else if (n == 2)
      L = R = a.v[0], T = B = a.v[1];
    else if (n == 3)
      L = a.v[0], T = a.v[1], R = a.v[2], B = a.v[1];
    else if (n >= 4)
      L = a.v[0], T = a.v[1], R = a.v[2], B = a.v[3];
  }
  auto axis = [&](int pid, int &lo, int &hi) {
    OffsetValues x;
    if (!read_values(obj, pid, x))
      return;
    if (x.n == 0)
      lo = hi = 0;
    else
      lo = x.v[0], hi = (x.n >= 2 && x.v[1] != OFFSET_ABSENT) ? x.v[1] : x.v[0];
  };
  axis(pid_x, L, R);
  axis(pid_y, T, B);
  auto side = [&](int pid, int &d) {
    OffsetValues x;
    if (read_values(obj, pid, x))
      d = x.n ? x.v[0] : 0;
  };
  side(pid_left, L);
  side(pid_top, T);
  side(pid_right, R);
  side(pid_bottom, B);
  // The |= form calls store for the remaining sides even after a change is found; || would skip
  // them.
  bool changed = store(left, L);
  changed |= store(top, T);
  changed |= store(right, R);
  changed |= store(bottom, B);
  return changed;
}

bool read_offsets(Object *obj, int pid_all, int pid_left, int pid_top, int pid_right, int pid_bottom, short &left,
  short &top, short &right, short &bottom)
{
  return read_offsets_ext(obj, pid_all, pid_left, pid_top, pid_right, pid_bottom, -1, -1, left, top, right, bottom);
}

} // namespace vegui
