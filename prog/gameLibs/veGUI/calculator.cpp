/*
 * Turns style expressions such as `50%pw - 10px` into linear coefficients and evaluates them
 * against an object. A string is split into up to four components; each is parsed into a PpCoefs,
 * normalised by finishBuild and stored once in coefs, while strTable maps the pooled string
 * pointer to the indexes. The strTo and diffStr conversions go through calcComponent, which parses
 * on the first request and later only looks up and evaluates. Root sizes are baked in while
 * parsing, so onRootSizeChanged has to drop the string table.
 */
#include <veGUI/calculator.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/cssEntry.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <veGUI/guiUtils.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
using PP = Calculator::PpCoefs;
using EP = Calculator::PpCoefs::ExtraParent;

// Constants that name each other ('@a' = '@b', '@b' = '@a') would recurse without end.
static constexpr int MAX_PARSE_DEPTH = 32;

void PP::set0()
{
  for (EP *e = extra; e;)
  {
    EP *n = e->next;
    delete e;
    e = n;
  }
  extra = nullptr;
  w = h = pw = ph = fw = fh = c = 0;
  flags = 0;
}

// Makes a deep copy, one new node per level, so both sides can free their chains. The source must
// be another object, because set0 empties the target before the source is read.
void PP::copyFrom(const PP &s)
{
  set0();
  w = s.w, h = s.h, pw = s.pw, ph = s.ph, fw = s.fw, fh = s.fh, c = s.c;
  flags = s.flags;
  EP **tail = &extra;
  for (const EP *e = s.extra; e; e = e->next)
  {
    *tail = new EP(*e);
    (*tail)->next = nullptr;
    tail = &(*tail)->next;
  }
}

void PP::moveFrom(PP &s)
{
  if (&s == this)
    return;
  set0();
  w = s.w, h = s.h, pw = s.pw, ph = s.ph, fw = s.fw, fh = s.fh, c = s.c;
  flags = s.flags;
  extra = s.extra;
  // Detach the chain first: set0 on the source would otherwise delete nodes that now belong here.
  s.extra = nullptr;
  s.set0();
}

void PP::scale(float k)
{
  w *= k, h *= k, pw *= k, ph *= k, fw *= k, fh *= k, c *= k;
  for (EP *e = extra; e; e = e->next)
    for (float &v : e->k)
      v *= k;
}

// Chains are added level by level, but a chain with F_SELF starts at the object itself and one
// without it at the parent, so the two must be lined up first. For `p.w + margin.left` the left
// chain gets an empty self level in front, and the margin lands there instead of on the parent.
bool PP::add(const PP &b, float sign)
{
  w += sign * b.w, h += sign * b.h, pw += sign * b.pw, ph += sign * b.ph;
  fw += sign * b.fw, fh += sign * b.fh, c += sign * b.c;
  const EP *be = b.extra;
  if (be)
  {
    bool aSelf = (flags & F_SELF) != 0, bSelf = (b.flags & F_SELF) != 0;
    if (bSelf && !aSelf)
    {
      // Align the levels: an empty self level goes in front of a's chain.
      EP *s = new EP;
      s->next = extra;
      extra = s;
      flags |= F_SELF;
    }
    EP **slot = &extra;
    if (aSelf && !bSelf)
    {
      if (!*slot)
        *slot = new EP;
      slot = &(*slot)->next;
    }
    for (; be; be = be->next)
    {
      if (!*slot)
        *slot = new EP;
      for (int i = 0; i < EP::COUNT; i++)
        (*slot)->k[i] += sign * be->k[i];
      slot = &(*slot)->next;
    }
  }
  flags |= b.flags;
  return true;
}

// A product stays linear only if one side is a constant, so `pw*ph` fails. For `2*pw` this holds 2
// and b holds pw: b is moved in, left empty, and the result scaled by 2.
bool PP::mul(PP &b)
{
  if (b.flags == 0)
  {
    scale(b.c);
    return true;
  }
  if (flags == 0)
  {
    float k = c;
    moveFrom(b);
    scale(k);
    return true;
  }
  return false;
}

bool PP::pct(PP &b)
{
  if (!mul(b))
    return false;
  scale(0.01f);
  return true;
}

bool PP::div(const PP &b)
{
  if (b.flags != 0 || fabsf(b.c) < 1e-6f)
    return false;
  scale(1.f / b.c);
  return true;
}

// Rounds down, not toward zero: 7\2 gives 3 and -7\2 gives -4. Floor is not linear, so both sides
// must be constants, as for imm_max and imm_min.
bool PP::imm_div_floor(const PP &b)
{
  if (flags != 0 || b.flags != 0 || fabsf(b.c) < 1e-6f)
    return false;
  c = floorf(c / b.c);
  return true;
}

bool PP::imm_max(const PP &b)
{
  if (flags != 0 || b.flags != 0)
    return false;
  c = c > b.c ? c : b.c;
  return true;
}

bool PP::imm_min(const PP &b)
{
  if (flags != 0 || b.flags != 0)
    return false;
  c = c < b.c ? c : b.c;
  return true;
}

// Brings a parsed result to one normal form, so that equals can find duplicates. Must run before
// addCoefs.
void PP::finishBuild()
{
  bool self = extra && (flags & F_SELF);
  // A single parent level with nothing but width and height needs no chain: `p.w` ends up with the
  // same coefficients as `pw`.
  if (extra && !self && !extra->next)
  {
    bool onlySize = true;
    for (int i = EP::POS_X; i < EP::COUNT; i++)
      if (extra->k[i] != 0.f)
        onlySize = false;
    if (onlySize)
    {
      pw += extra->k[EP::WIDTH];
      ph += extra->k[EP::HEIGHT];
      delete extra;
      extra = nullptr;
    }
  }
  // The order here must match the flag bits. Flags are rebuilt from the values: `pw - pw` leaves
  // 0, loses its flag and becomes a plain constant. Tiny remainders become exact zeros, since
  // equals compares bits.
  float *v[6] = {&w, &h, &pw, &ph, &fw, &fh};
  flags = 0;
  for (int i = 0; i < 6; i++)
  {
    if (fabsf(*v[i]) < 1e-6f)
      *v[i] = 0.f;
    else
      flags |= 1u << i;
  }
  if (extra)
    flags |= F_CHAIN | (self ? (uint32_t)F_SELF : 0u);
}

// memcmp reads seven floats from w on, so w, h, pw, ph, fw, fh and c must stay adjacent members.
bool PP::equals(const PP &b) const
{
  if (flags != b.flags || memcmp(&w, &b.w, sizeof(float) * 7) != 0)
    return false;
  const EP *x = extra, *y = b.extra;
  for (; x && y; x = x->next, y = y->next)
    if (memcmp(x->k, y->k, sizeof(x->k)) != 0)
      return false;
  return !x && !y;
}

// A missing render element or parent leaves its terms out of the sum. This is not a pure read:
// spring terms also set flags on the object.
float PP::calcMore(Object *obj) const
{
  float v = c;
  if (!obj)
    return v;
  IRenderElem *re = obj->rendElem;
  if (re)
    v += w * (float)re->width + h * (float)re->height;
  Object *par = obj->parent;
  if (flags & (F_PW | F_PH))
  {
    IRenderElem *pre = par ? par->rendElem : nullptr;
    if (pre)
    {
      // The position property decides what pw and ph measure. For 0, a parent scroll box of 200
      // with paddings of 10 and 10, no offset and own margins of 5 and 5 gives 170. Values 2 and 3
      // take the parent's full size, others the scroll box less padding.
      int pos = (int)obj->stProps.getProp(PROPID_POSITION, 0);
      float cw, ch;
      if (pos == 0)
      {
        int ofs = get_scroll_cont_area_offset(par);
        cw = (float)(get_scroll_box_x(par) - pre->paddingL - pre->paddingR - ofs);
        ch = (float)(get_scroll_box_y(par) - pre->paddingT - pre->paddingB - ofs);
        if (re)
        {
          cw -= (float)(re->marginL + re->marginR);
          ch -= (float)(re->marginT + re->marginB);
        }
      }
      else if (pos == 2 || pos == 3)
      {
        cw = (float)pre->width;
        ch = (float)pre->height;
      }
      else
      {
        cw = (float)(get_scroll_box_x(par) - pre->paddingL - pre->paddingR);
        ch = (float)(get_scroll_box_y(par) - pre->paddingT - pre->paddingB);
      }
      v += pw * cw + ph * ch;
    }
  }
  if (flags & (F_FW | F_FH))
  {
    if (flags & F_FW)
    {
      if (par)
        v += fw * (float)par->stProps.getProp(PROPID_WIDTH_SPRING, 0);
      obj->stProps.stFlags |= OBJFLAG_SPRING_W;
    }
    if (flags & F_FH)
    {
      if (par)
        v += fh * (float)par->stProps.getProp(PROPID_HEIGHT_SPRING, 0);
      obj->stProps.stFlags |= OBJFLAG_SPRING_H;
    }
    if (!par && obj->scene)
      obj->scene->markChanged();
  }
  if (flags & F_CHAIN)
  {
    const EP *e = extra;
    // The self level carries only paddings and margins; the object's own size is in w and h. The
    // pointer order must follow the k indexes from PAD_L on.
    if (e && (flags & F_SELF))
    {
      if (re)
      {
        const int16_t *pm[8] = {&re->paddingL, &re->paddingT, &re->paddingR, &re->paddingB, &re->marginL, &re->marginT,
          &re->marginR, &re->marginB};
        for (int i = 0; i < 8; i++)
          v += e->k[EP::PAD_L + i] * (float)*pm[i];
      }
      e = e->next;
    }
    // Node and ancestor advance together, also past an ancestor without a render element. `p.p.w`
    // has its coefficient in the second node and so reads the grandparent; levels beyond the root
    // add nothing.
    for (Object *a = par; e && a; e = e->next, a = a->parent)
    {
      IRenderElem *ae = a->rendElem;
      if (!ae)
        continue;
      const int32_t vals32[4] = {ae->width, ae->height, ae->x, ae->y};
      for (int i = 0; i < 4; i++)
        v += e->k[i] * (float)vals32[i];
      const int16_t *pm[8] = {&ae->paddingL, &ae->paddingT, &ae->paddingR, &ae->paddingB, &ae->marginL, &ae->marginT,
        &ae->marginR, &ae->marginB};
      for (int i = 0; i < 8; i++)
        v += e->k[EP::PAD_L + i] * (float)*pm[i];
    }
  }
  return v;
}

Calculator::Calculator(ObjScene &s) : coefs(uimem), strTable(uimem), scene(s) {}

Calculator::~Calculator()
{
  for (PP *p : coefs)
    delete p;
  coefs.clear();
  strTable.clear();
}

// Halves go up: 2.5 gives 3 and -2.5 gives -2. NaN gives 0, and sizes from 9.2e18 on are clamped
// before they can overflow int64_t. In between only the low 32 bits remain, so 4278190080 becomes
// -16777216.
int Calculator::round(float v)
{
  double r = floor((double)v + 0.5);
  if (!(r == r))
    return 0;
  if (r >= 9.2e18 || r <= -9.2e18)
    return r > 0 ? INT32_MAX : INT32_MIN;
  return (int)(int32_t)(int64_t)r; // '#' colours above 0x7FFFFFFF keep their bit pattern
}

// Returns the index of an equal entry or stores a copy, so the caller keeps f. Indexes are held as
// short, hence the limit; calcComponent reads -1 as an absent component.
int Calculator::addCoefs(PP &f)
{
  for (intptr_t i = 0; i < coefs.size(); i++)
    if (coefs[i]->equals(f))
      return (int)i;
  if (coefs.size() >= 0x7FFF)
  {
    VES_ASSERT_FAIL("too many distinct expressions (%d)", (int)coefs.size());
    return -1;
  }
  PP *p = new PP;
  p->copyFrom(f);
  return (int)coefs.push_back(p);
}

static bool starts(const char *s, const char *prefix, int &len)
{
  len = (int)strlen(prefix);
  return strncmp(s, prefix, len) == 0;
}

// 'x' and 'y' forms set both sides of their axis.
static bool parse_side(const char *s, int base_l, int &consumed, int idx[2])
{
  static const struct
  {
    const char *name;
    int a, b;
  } sides[] = {{"left", 0, -1}, {"top", 1, -1}, {"right", 2, -1}, {"bottom", 3, -1}, {"x", 0, 2}, {"y", 1, 3}};
  for (auto &sd : sides)
  {
    int l;
    if (starts(s, sd.name, l))
    {
      consumed = l;
      idx[0] = base_l + sd.a;
      idx[1] = sd.b >= 0 ? base_l + sd.b : -1;
      return true;
    }
  }
  return false;
}

// Called after the first `p.` has been consumed, so the chain starts with a node for the parent.
// `p.p.w` yields an empty node and then one with WIDTH = m. F_SELF stays off, which tells add and
// calcMore where the chain starts.
bool Calculator::parseChain(PP &out, const char *text, int &pos, float m)
{
  out.set0();
  out.extra = new EP;
  out.flags = PP::F_CHAIN;
  EP *deep = out.extra;
  for (;;)
  {
    int l;
    if (starts(text + pos, "parent.", l) || starts(text + pos, "p.", l))
    {
      pos += l;
      deep->next = new EP;
      deep = deep->next;
      continue;
    }
    break;
  }
  // The first matching prefix wins, so long names stand before their short forms: with `h` ahead
  // of `height`, the letters `eight` would be left over.
  static const struct
  {
    const char *name;
    int a, b;
  } names[] = {{"margin.left", EP::MARGIN_L, -1}, {"margin.top", EP::MARGIN_T, -1}, {"margin.right", EP::MARGIN_R, -1},
    {"margin.bottom", EP::MARGIN_B, -1}, {"margin.x", EP::MARGIN_L, EP::MARGIN_R}, {"margin.y", EP::MARGIN_T, EP::MARGIN_B},
    {"padding.left", EP::PAD_L, -1}, {"padding.top", EP::PAD_T, -1}, {"padding.right", EP::PAD_R, -1},
    {"padding.bottom", EP::PAD_B, -1}, {"padding.x", EP::PAD_L, EP::PAD_R}, {"padding.y", EP::PAD_T, EP::PAD_B},
    {"height", EP::HEIGHT, -1}, {"width", EP::WIDTH, -1}, {"h", EP::HEIGHT, -1}, {"w", EP::WIDTH, -1},
    {"pos.x", EP::POS_X, -1}, {"pos.y", EP::POS_Y, -1}};
  for (auto &n : names)
  {
    int l;
    if (starts(text + pos, n.name, l))
    {
      pos += l;
      deep->k[n.a] = m;
      if (n.b >= 0)
        deep->k[n.b] = m;
      break;
    }
  }
  return true;
}

// Leaves the result in a; b may be emptied. op is reset to -1, which marks its place as free for
// setOp and settle.
bool Calculator::doOperation(PP &a, PP &b, int &op)
{
  bool ok = true;
  switch (op)
  {
    case 0: ok = a.add(b); break;
    case 1: ok = a.sub(b); break;
    case 10: ok = a.pct(b); break;
    case 20: ok = a.mul(b); break;
    case 21: ok = a.div(b); break;
    case 22: ok = a.imm_div_floor(b); break;
    case -9: ok = a.imm_max(b); break;
    case -10: ok = a.imm_min(b); break;
    default: break;
  }
  op = -1;
  return ok;
}

// The tens digit is the binding strength: 0 for sums, 1 for percent, 2 for products and divisions.
static int prec(int op) { return op / 10; }

// Works left to right with at most three operands waiting. After the third, settle reduces them to
// two: in `1 + 2*3` the product binds tighter, so 2 and 3 become 6, and the final step adds 1 to
// get 7. An unknown word or a non-linear operation returns false. A limit of 0 means up to the
// terminator.
bool Calculator::parse(PP &out, const char *text, int &pos, int limit, float multiplier)
{
  if (parseDepth >= MAX_PARSE_DEPTH)
    return false;
  struct DepthGuard
  {
    int &d;
    explicit DepthGuard(int &x) : d(x) { d++; }
    ~DepthGuard() { d--; }
  } guard(parseDepth);

  PP slot[3];
  int n = 0, op0 = -1, op1 = -1;
  float m = multiplier;
  bool afterOperand = false; // an operator may follow
  auto setOp = [&](int op) {
    if (op0 == -1)
      op0 = op;
    else
      op1 = op;
    afterOperand = false;
  };
  // Two operands with no operator between them are multiplied, so `0.5 pw` is a product. On equal
  // strength the left pair goes first: `10 - 2 - 3` becomes 8 and -3, then 5.
  auto settle = [&]() -> bool {
    if (op0 == -1 && n > 1)
      op0 = 20;
    if (n == 3)
    {
      if (op1 == -1)
        op1 = 20;
      if (prec(op0) < prec(op1))
      {
        if (!doOperation(slot[1], slot[2], op1))
          return false;
      }
      else
      {
        if (!doOperation(slot[0], slot[1], op0))
          return false;
        slot[1].moveFrom(slot[2]);
        op0 = op1;
        op1 = -1;
      }
      n = 2;
    }
    return true;
  };
  auto pushed = [&]() -> bool {
    n++;
    m = 1.f;
    afterOperand = true;
    return settle();
  };

  for (;;)
  {
    if (limit && pos >= limit)
      break;
    char ch = text[pos];
    if (!ch || ch == ')')
      break;

    if ((ch >= '0' && ch <= '9') || ch == '.')
    {
      // Only digits and '.' belong to a number: "1e5" and "0x10" end at the letter.
      int e = pos;
      while ((text[e] >= '0' && text[e] <= '9') || text[e] == '.')
        e++;
      if (limit && e > limit)
        e = limit;
      // The copy keeps strtod from reading on into the letters. In `1.2.3` it stops at 1.2, yet
      // pos moves past the whole run.
      char buf[64];
      int l = e - pos < (int)sizeof(buf) - 1 ? e - pos : (int)sizeof(buf) - 1;
      memcpy(buf, text + pos, l);
      buf[l] = 0;
      slot[n].set0();
      slot[n].c = (float)strtod(buf, nullptr) * m;
      pos = e;
      if (!pushed())
        return false;
      continue;
    }
    if (ch == '(')
    {
      pos++;
      slot[n].set0();
      if (!parse(slot[n], text, pos, limit, 1.f))
        return false;
      slot[n].scale(m);
      if (text[pos] == ')')
        pos++;
      if (!pushed())
        return false;
      continue;
    }
    if (ch == '+' || ch == '-' || ch == '*' || ch == '/' || ch == '\\')
    {
      pos++;
      // Minus is a sign on the next operand and the operation itself is a sum. This also makes
      // `2*-3` work: after the `*` only the sign flips, and no operator is added.
      if (ch == '-')
        m = -m;
      if (afterOperand)
      {
        setOp(ch == '+' || ch == '-' ? 0 : ch == '*' ? 20 : ch == '/' ? 21 : 22);
        if (!settle())
          return false;
      }
      continue;
    }
    if (ch == '%')
    {
      pos++;
      if (afterOperand)
      {
        // The percent sign pushes a 1 as well, so `50%` alone is 0.5. In `50% pw` the 1 is first
        // multiplied by pw, as a product binds tighter, and then 50 percent of that is taken.
        setOp(10);
        slot[n].set0();
        slot[n].c = 1.f;
        n++;
        afterOperand = true;
        if (!settle())
          return false;
      }
      continue;
    }
    if (ch == ',' || ch == ':' || ch == ';' || ch == ' ' || ch == '\t')
    {
      pos++;
      continue;
    }
    int l;
    if (afterOperand && (starts(text + pos, "$max ", l) || starts(text + pos, "$min ", l)))
    {
      setOp(text[pos + 2] == 'a' ? -9 : -10);
      pos += l;
      if (!settle())
        return false;
      continue;
    }
    if (starts(text + pos, "px", l))
    {
      pos += l;
      continue;
    }
    PP &o = slot[n];
    bool unit = true;
    // Each term sets its flag together with its coefficient, since mul and div tell constants from
    // terms by the flags alone. Root sizes are plain constants and leave the flags at 0.
    if (starts(text + pos, "sw", l))
      o.set0(), o.c = (float)rootWidth * m;
    else if (starts(text + pos, "pw", l))
      o.set0(), o.pw = m, o.flags = PP::F_PW;
    else if (starts(text + pos, "fw", l))
      o.set0(), o.fw = m, o.flags = PP::F_FW;
    else if (starts(text + pos, "sh", l))
      o.set0(), o.c = (float)rootHeight * m;
    else if (starts(text + pos, "ph", l))
      o.set0(), o.ph = m, o.flags = PP::F_PH;
    else if (starts(text + pos, "fh", l))
      o.set0(), o.fh = m, o.flags = PP::F_FH;
    else if (starts(text + pos, "p.", l) || starts(text + pos, "parent.", l))
    {
      pos += l;
      parseChain(o, text, pos, m);
      l = 0;
    }
    else if (ch == 'h')
      o.set0(), o.h = m, o.flags = PP::F_H, l = 1;
    else if (ch == 'w')
      o.set0(), o.w = m, o.flags = PP::F_W, l = 1;
    else
      unit = false;
    if (unit)
    {
      pos += l;
      if (!pushed())
        return false;
      continue;
    }
    if (ch == '@')
    {
      int e = pos + 1;
      while ((text[e] >= 'a' && text[e] <= 'z') || (text[e] >= 'A' && text[e] <= 'Z') || (text[e] >= '0' && text[e] <= '9') ||
             text[e] == '_')
        e++;
      if (limit && e > limit)
        e = limit;
      char name[256];
      int nl = e - pos - 1 < (int)sizeof(name) - 1 ? e - pos - 1 : (int)sizeof(name) - 1;
      memcpy(name, text + pos + 1, nl);
      name[nl] = 0;
      const char *val = consts && nl > 0 ? find_css_const(*consts, name) : nullptr;
      if (!val)
      {
        pos++; // an unknown name pushes nothing; its letters are read on
        continue;
      }
      // The value is parsed as a group of its own: with `2+3` behind the name, `2*@name` gives 10.
      int vp = 0;
      o.set0();
      if (!parse(o, val, vp, 0, 1.f))
        return false;
      o.scale(m);
      pos = e;
      if (!pushed())
        return false;
      continue;
    }
    bool side = false;
    static const int bases[2] = {EP::MARGIN_L, EP::PAD_L};
    for (int base : bases)
    {
      if (side || !starts(text + pos, base == EP::MARGIN_L ? "margin." : "padding.", l))
        continue;
      int consumed, idx[2];
      if (parse_side(text + pos + l, base, consumed, idx))
      {
        o.set0();
        o.extra = new EP;
        o.extra->k[idx[0]] = m;
        if (idx[1] >= 0)
          o.extra->k[idx[1]] = m;
        o.flags = PP::F_CHAIN | PP::F_SELF;
        pos += l + consumed;
        side = true;
      }
    }
    if (side)
    {
      if (!pushed())
        return false;
      continue;
    }
    debug("<%s>", text + pos);
    return false;
  }

  if (n >= 2 && !doOperation(slot[0], slot[1], op0))
    return false;
  out.moveFrom(slot[0]);
  return true;
}

// The cache is keyed by address, not by text, so only strings owned by the scene's pool may enter.
// The returned pointer leads into strTable and holds only until that table changes, for example
// when the next new string is inserted.
const short *Calculator::parseStrToCoefs(const char *str)
{
  static const short none[4] = {-1, -1, -1, -1};
  if (!scene.strTable || !str || !scene.strTable->isInPool(str))
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "scene.getStrTable()->hasPtr(str)", nullptr))
      VES_DEBUG_BREAK();
    return none; // never cache a pointer that the pool does not own
  }
  intptr_t lo = 0, hi = strTable.size();
  while (lo < hi)
  {
    intptr_t mid = (lo + hi) / 2;
    if (strTable[mid].str < str)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < strTable.size() && strTable[lo].str == str)
    return strTable[lo].idx;

  StrEntry ne{str, {-1, -1, -1, -1}};
  int len = (int)strlen(str);
  int start = 0;
  // Text after the fourth component is ignored. `10,,20` gives 10, 0 and 20, as an empty middle
  // part still gets an index, while absent components keep -1.
  for (int comp = 0; comp < 4; comp++)
  {
    int end = start;
    while (end < len && str[end] != ',' && str[end] != ':' && str[end] != ';')
      end++;
    PP f;
    const char *hash = (const char *)memchr(str + start, '#', end - start);
    if (hash)
    {
      unsigned u = 0;
      // At most eight hex digits are read, and a minus ahead of the hash negates: `#FF` is 255 and
      // `-#FF` is -255.
      int ret = sscanf(hash, "#%08X", &u);
      VES_ASSERT(ret == 1);
      if (ret == 1)
      {
        f.c = (float)u;
        if (memchr(str + start, '-', hash - (str + start)))
          f.c = -f.c;
      }
    }
    else if (end > start)
    {
      PP tmp;
      int p = 0;
      if (parse(tmp, str + start, p, end - start, 1.f))
        f.moveFrom(tmp);
      else
        VES_ASSERT_FAIL("error parsing <%s>, start=%d", str, start);
    }
    f.finishBuild();
    ne.idx[comp] = (short)addCoefs(f);
    if (end >= len || end + 1 >= len)
      break; // a separator at the very end adds no component
    start = end + 1;
  }
  strTable.insert(lo, 1, &ne);
  return strTable[lo].idx;
}

// value is set to 0 before any test, so callers may ignore the result, as strToIPoint2 does for y.
// comp must be 0 to 3.
bool Calculator::calcComponent(const char *str, int comp, Object *obj, float &value)
{
  value = 0.f;
  if (!str)
    return false;
  const short *idx = parseStrToCoefs(str);
  if (idx[comp] < 0)
    return false;
  const PP &f = *coefs[idx[comp]];
  value = f.flags == 0 ? f.c : f.calcMore(obj);
  return true;
}

int Calculator::strToInt(const char *str, Object *obj)
{
  float v;
  return calcComponent(str, 0, obj, v) ? round(v) : 0;
}

IPoint2 Calculator::strToIPoint2(const char *str, Object *obj)
{
  float x, y;
  if (!calcComponent(str, 0, obj, x))
    return IPoint2(0, 0);
  calcComponent(str, 1, obj, y);
  return IPoint2(round(x), round(y));
}

// The difference is taken before rounding: 10.4 and 9.6 give 1, while rounding each first would
// give 0.
int Calculator::diffStrToInt(const char *a, const char *b, Object *obj)
{
  float va, vb;
  calcComponent(a, 0, obj, va);
  calcComponent(b, 0, obj, vb);
  return round(va - vb);
}

IPoint2 Calculator::diffStrToIPoint2(const char *a, const char *b, Object *obj)
{
  float ax = 0, ay = 0, bx = 0, by = 0;
  if (calcComponent(a, 0, obj, ax))
    calcComponent(a, 1, obj, ay);
  if (calcComponent(b, 0, obj, bx))
    calcComponent(b, 1, obj, by);
  return IPoint2(round(ax - bx), round(ay - by));
}

void Calculator::onRootSizeChanged()
{
  scene.errorMessageF(ObjScene::MSG_INFO, "onRootSizeChanged(%d,%d)", rootWidth, rootHeight);
  strTable.clear();
}

// Adds each text to the pool again and takes the new address as its key, so the old texts must
// still be readable here. The coefficient indexes stay valid and nothing is parsed again. The
// table is then sorted anew, because the lookup is a binary search over addresses.
bool Calculator::regatherStrTable()
{
  for (StrEntry &e : strTable)
  {
    const char *s = scene.strTable->addStr(e.str && *e.str ? e.str : "");
    if (!s)
      return false;
    e.str = s;
  }
  // Equal texts meet in one pooled copy: keep the first entry of each.
  for (intptr_t i = 1; i < strTable.size(); i++)
    for (intptr_t j = i; j > 0 && strTable[j - 1].str > strTable[j].str; j--)
    {
      StrEntry t = strTable[j];
      strTable[j] = strTable[j - 1];
      strTable[j - 1] = t;
    }
  // After the sort equal keys are neighbours. Going backwards, an erase shifts only entries that
  // were already checked.
  for (intptr_t i = strTable.size() - 1; i > 0; i--)
    if (strTable[i].str == strTable[i - 1].str)
      strTable.erase(i);
  return true;
}
} // namespace vegui
