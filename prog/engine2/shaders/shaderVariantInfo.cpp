// Which programs and variants of the loaded dump were never used, and variant codes as text.
#include "shaderVariantInfo.h"

#include <kernel/vestaLog.h>

#include <stdarg.h>
#include <stdio.h>
#include <set>
#include <string>
#include <vector>

using namespace shaderbindump;

namespace
{
// Reports to the debug log which programs and variants of the loaded dump went unused, taking a
// negative entry in the dump's program id arrays as the sign of an unused program. For a class,
// the programs are gathered into sets for the totals, then list_table walks the static variant
// table and lets a callback choose and finish each row. The static callback starts a nested walk
// over the dynamic variants of a code that is partly used. The text decoders go the other way,
// from a variant index back to its codes, and share the same digit arithmetic.
const ScriptedShadersBinDump &bindump() { return shBinDump; }

// One piece of a report line: the log's line break is off, so the "\n" in the texts end the lines.
__attribute__((format(printf, 1, 2))) void piece(const char *fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  // The finished text goes in as an argument, so a percent sign inside it is not read as a format
  // again. Text over 1023 characters is cut.
  debug_("%s", buf);
}

// A code is a mixed-radix number with one digit per interval, and a digit has boundCount + 1
// values. With totalMul 4 and boundCount 2, code 9 gives (9 / 4) % 3 = 2.
int piece_value(const VariantTable::IntervalBind &b, unsigned code)
{
  return int((code / b.totalMul) % unsigned(bindump().intervals[b.intervalId].boundCount + 1));
}

// The last piece must carry the largest multiplier, since its range times that multiplier is taken
// as the size of the code space: totalMul 4 and boundCount 2 give 12 codes. A table without pieces
// has the single code 0.
unsigned code_count(const VariantTable &t)
{
  if (t.codePieces.empty())
    return 1;
  auto &last = t.codePieces[t.codePieces.size() - 1];
  return unsigned(bindump().intervals[last.intervalId].boundCount + 1) * last.totalMul;
}

// Sets make a program shared by several passes or variants count once. The unused sets are subsets
// of the full ones, which is what lets the report print them as a fraction.
struct ProgramSets
{
  std::set<int> vs, unusedVs, ps, unusedPs;

  void addRef(const ShaderCode::ShRef &r)
  {
    if (r.vprId != ShaderCode::INVALID_FSH_VPR_ID)
    {
      vs.insert(r.vprId);
      if (bindump().vprId[r.vprId] < 0)
        unusedVs.insert(r.vprId);
    }
    if (r.fshId != ShaderCode::INVALID_FSH_VPR_ID)
    {
      ps.insert(r.fshId);
      if (bindump().fshId[r.fshId] < 0)
        unusedPs.insert(r.fshId);
    }
  }
  void addPass(const ShaderCode::Passes &p)
  {
    for (auto &r : p.shRef)
    {
      // The first null reference ends the pass's list, and entries after it are not looked at.
      if (!r.ptr)
        break;
      addRef(*r.ptr);
    }
  }
  void addCode(const ShaderCode &c)
  {
    for (auto &p : c.passes)
      addPass(p);
  }
  static int kib(const std::set<int> &s, const Slice<Slice<uint32_t>> &code)
  {
    uint32_t bytes = 0;
    for (int i : s)
      bytes += code[i].size() * 4;
    // The bytes are summed before the shift, so small programs are not each rounded down to zero:
    // two of 600 bytes give 1K.
    return int(bytes >> 10);
  }
  int vsK() const { return kib(vs, bindump().vprCode); }
  int unusedVsK() const { return kib(unusedVs, bindump().vprCode); }
  int psK() const { return kib(ps, bindump().fshCode); }
  int unusedPsK() const { return kib(unusedPs, bindump().fshCode); }
  // "%dK/%dK in %d/%d VS, %dK/%dK in %d/%d PS"
  std::string usage() const
  {
    char buf[160];
    snprintf(buf, sizeof(buf), "%dK/%dK in %d/%d VS, %dK/%dK in %d/%d PS", unusedVsK(), vsK(), (int)unusedVs.size(),
      (int)vs.size(), unusedPsK(), psK(), (int)unusedPs.size(), (int)ps.size());
    return buf;
  }
};

// A stage that is absent does not count against the reference, so one with only a vertex program
// is used as soon as that program is.
bool ref_used(const ShaderCode::ShRef &r)
{
  auto &d = bindump();
  bool vsOk = r.vprId == ShaderCode::INVALID_FSH_VPR_ID || d.vprId[r.vprId] >= 0;
  bool psOk = r.fshId == ShaderCode::INVALID_FSH_VPR_ID || d.fshId[r.fshId] >= 0;
  return vsOk && psOk;
}

// One used reference is enough for the pass, and a pass whose first reference is null counts as
// unused.
bool pass_has_used_ref(const ShaderCode::Passes &p)
{
  for (auto &r : p.shRef)
  {
    if (!r.ptr)
      break;
    if (ref_used(*r.ptr))
      return true;
  }
  return false;
}

bool code_has_used_pass(const ShaderCode &c)
{
  for (auto &p : c.passes)
    if (pass_has_used_ref(p))
      return true;
  return false;
}

bool selected(const ShaderCode &c) { return (c.codeFlags & ShaderCode::CODEFLAG_SELECTED) != 0; }

// Local and global intervals print their name with L or G. Mode intervals have no variable name,
// so their nameId is compared with the mode constants instead.
void decode_variant_verbose(const VariantTable &t, unsigned code)
{
  auto &d = bindump();
  for (auto &b : t.codePieces)
  {
    const Interval &iv = d.intervals[b.intervalId];
    int v = piece_value(b, code);
    switch (iv.type)
    {
      case Interval::TYPE_LOCAL: piece("%s:%c=%d ", var_name(d, iv.nameId), 'L', v); break;
      case Interval::TYPE_GLOBAL: piece("%s:%c=%d ", var_name(d, iv.nameId), 'G', v); break;
      case Interval::TYPE_MODE:
        if (iv.nameId == Interval::MODE_2SIDED)
          piece("2SIDED=%d ", v);
        else if (iv.nameId == Interval::MODE_REAL2SIDED)
          piece("REAL2SIDED=%d ", v);
        else if (iv.nameId == Interval::MODE_LIGHTING)
          piece("LIGHTING=%d ", v);
        break;
      default: break;
    }
  }
  piece("\n");
}

// list_table starts a row only if pretest accepts the variant, and dump must then finish that row
// with a line break. The protected destructor prevents deletion through this base, as the
// callbacks live on the stack.
struct ILocalDumpVariantData2
{
  virtual bool pretest(unsigned variant) = 0;
  virtual void dump(unsigned variant, const VariantTable &t, unsigned code) = 0;

protected:
  ~ILocalDumpVariantData2() = default;
};

struct Entry
{
  unsigned first, last, variant;
};

void list_table(const VariantTable &t, int w, ILocalDumpVariantData2 &cb)
{
  std::vector<Entry> entries;
  unsigned n = code_count(t);
  // For the two key-based map types, the first half of mapData holds codes and the second half the
  // variants at the same positions.
  uint32_t keys = t.mapData.size() / 2;
  switch (t.mapType)
  {
    case VariantTable::MAPTYPE_EQUAL:
      for (unsigned c = 0; c < n; c++)
        entries.push_back({c, c, c});
      break;
    case VariantTable::MAPTYPE_LOOKUP:
      for (unsigned c = 0; c < n; c++)
        entries.push_back({c, c, t.mapData[c]});
      break;
    case VariantTable::MAPTYPE_QDIRECT:
      for (uint32_t k = 0; k < keys; k++)
        entries.push_back({t.mapData[k], t.mapData[k], t.mapData[keys + k]});
      break;
    case VariantTable::MAPTYPE_QLOOKUP:
      // the last key covers itself, as the lookup does
      for (uint32_t k = 0; k < keys; k++)
      {
        // A key covers the codes up to the one before the next key: with keys 0, 4, 10 the rows
        // are 0..3, 4..9 and 10..10.
        unsigned last = k + 1 < keys ? unsigned(t.mapData[k + 1]) - 1 : t.mapData[k];
        entries.push_back({t.mapData[k], last, t.mapData[keys + k]});
      }
      break;
    default: return;
  }
  bool skipped = false;
  for (auto &e : entries)
  {
    // The range check comes first because the static callback uses the variant as an array index
    // without checking it again.
    if (e.variant > 0xFFFD || !cb.pretest(e.variant))
    {
      skipped = true;
      continue;
    }
    // The dots are held back until another row is printed, so a skipped run at the end of the
    // table leaves no mark.
    if (skipped)
      piece("%*s    ....\n", w, "");
    skipped = false;
    if (t.mapType == VariantTable::MAPTYPE_QLOOKUP)
      piece("%*s%4d..%-4d -> %5d:   ", w, "", (int)e.first, (int)e.last, (int)e.variant);
    else
      piece("%*s%4d -> %5d:   ", w, "", (int)e.first, (int)e.variant);
    // For a range of codes the digits shown are those of its first code.
    for (auto &b : t.codePieces)
      piece("%d ", piece_value(b, e.first));
    cb.dump(e.variant, t, e.first);
  }
}

struct DumpDynVar final : ILocalDumpVariantData2
{
  const ShaderCode &code;
  std::set<unsigned> printed;
  explicit DumpDynVar(const ShaderCode &c) : code(c) {}

  bool pretest(unsigned d) override
  {
    if (d > 0xFFFD)
      return false;
    // A variant already printed is accepted again so that its other codes get a row too, which
    // dump closes with a dash.
    if (printed.count(d))
      return true;
    const ShaderCode::Passes &p = code.passes[d];
    // A pass without references has no program to report and is left out here, while the static
    // callback does list a code that contains one.
    if (!p.shRef[0].ptr)
      return false;
    // One unused program in any reference is enough to list the variant. This is stricter than
    // pass_has_used_ref, where one used reference clears the whole pass.
    for (auto &r : p.shRef)
    {
      if (!r.ptr)
        break;
      if ((r.ptr->vprId != ShaderCode::INVALID_FSH_VPR_ID && bindump().vprId[r.ptr->vprId] < 0) ||
          (r.ptr->fshId != ShaderCode::INVALID_FSH_VPR_ID && bindump().fshId[r.ptr->fshId] < 0))
        return true;
    }
    return false;
  }
  void dump(unsigned d, const VariantTable &t, unsigned c) override
  {
    if (!printed.insert(d).second)
    {
      piece("-\n");
      return;
    }
    piece("unused dynvariant: ");
    decode_variant_verbose(t, c);
  }
};

struct DumpStVar final : ILocalDumpVariantData2
{
  const ShaderClass &cls;
  std::set<unsigned> printed;
  explicit DumpStVar(const ShaderClass &c) : cls(c) {}

  bool pretest(unsigned v) override
  {
    if (printed.count(v))
      return true;
    const ShaderCode &c = cls.code[v];
    if (!selected(c))
      return true;
    // A selected code is listed as soon as one of its passes is empty or has no used reference,
    // even if its other passes are in use.
    for (auto &p : c.passes)
      if (!p.shRef[0].ptr || !pass_has_used_ref(p))
        return true;
    return false;
  }
  void dump(unsigned v, const VariantTable &t, unsigned code) override
  {
    if (!printed.insert(v).second)
    {
      piece("-\n");
      return;
    }
    const ShaderCode &c = cls.code[v];
    ProgramSets sets;
    sets.addCode(c);
    // When nothing in the code was used, a single line covers it and the dynamic variants are not
    // listed.
    if (!selected(c) || c.passes.empty() || !code_has_used_pass(c))
    {
      piece("unused statvariant (%s) ", sets.usage().c_str());
      decode_variant_verbose(t, code);
      return;
    }
    piece("(unused %s) ", sets.usage().c_str());
    decode_variant_verbose(t, code);
    // Dynamic variant numbers index this code's own passes, so the record of printed ones must
    // start afresh for each static variant.
    DumpDynVar dyn(c);
    list_table(c.dynVariants, 4, dyn);
  }
};
} // namespace

void shaderbindump::dumpUnusedVariants(const ShaderClass &cls)
{
  ProgramSets sets;
  bool used = false;
  for (auto &c : cls.code)
  {
    sets.addCode(c);
    // One selected code with a used pass makes the class used, but the program totals take in the
    // unselected codes as well.
    if (selected(c) && code_has_used_pass(c))
      used = true;
  }
  const char *name = cls.name.ptr ? cls.name.ptr : "";
  if (!used)
  {
    piece("--- unused shader[%d] %s (%dK in %d VS, %dK in %d PS)\n", cls.nameId, name, sets.unusedVsK(),
      (int)sets.unusedVs.size(), sets.unusedPsK(), (int)sets.unusedPs.size());
    return;
  }
  piece("--- shader[%d] %s (%s)\n", cls.nameId, name, sets.usage().c_str());
  DumpStVar st(cls);
  list_table(cls.stVariants, 0, st);
}

void dump_unused_shader_variants()
{
  debug("dumping unused shader variants");
  piece("\n");
  // One set spans all classes, so a program shared between classes counts once and the total can
  // be less than the sum of the class lines.
  ProgramSets total;
  for (auto &cls : bindump().classes)
  {
    for (auto &c : cls.code)
      total.addCode(c);
    shaderbindump::dumpUnusedVariants(cls);
  }
  debug("total unused %dK/%dK in %d/%d VS, %dK/%dK in %d/%d PS", total.unusedVsK(), total.vsK(), (int)total.unusedVs.size(),
    (int)total.vs.size(), total.unusedPsK(), total.psK(), (int)total.unusedPs.size(), (int)total.ps.size());
}

// Each piece adds name=value and a space, so the text ends in a space. No pieces give an empty
// string.
std::string shaderbindump::decodeVariantStr(const Slice<VariantTable::IntervalBind> &pieces, unsigned code)
{
  std::string s;
  char buf[256];
  for (auto &b : pieces)
  {
    snprintf(buf, sizeof(buf), "%s=%d ", var_name(bindump(), bindump().intervals[b.intervalId].nameId), piece_value(b, code));
    s += buf;
  }
  return s;
}

// Inverts the table by scanning it, since several codes can lead to one variant. The result is
// empty if no code does.
std::vector<int> shaderbindump::getVariantCodesForIdx(const VariantTable &t, unsigned variant)
{
  std::vector<int> codes;
  unsigned n = code_count(t);
  uint32_t keys = t.mapData.size() / 2;
  switch (t.mapType)
  {
    case VariantTable::MAPTYPE_EQUAL:
      if (variant < n)
        codes.push_back((int)variant);
      break;
    case VariantTable::MAPTYPE_LOOKUP:
      // The second bound keeps the scan inside mapData when it holds fewer entries than there are
      // codes.
      for (unsigned c = 0; c < n && c < t.mapData.size(); c++)
        if (t.mapData[c] == variant)
          codes.push_back((int)c);
      break;
    case VariantTable::MAPTYPE_QDIRECT:
      for (uint32_t k = 0; k < keys; k++)
        if (t.mapData[keys + k] == variant)
          codes.push_back(t.mapData[k]);
      break;
    case VariantTable::MAPTYPE_QLOOKUP:
      for (uint32_t k = 0; k < keys; k++)
      {
        // The scan goes on after a match because several keys may carry the same variant. With
        // keys 0, 4, 10, a match on the second adds codes 4 to 9.
        if (t.mapData[keys + k] != variant)
          continue;
        if (k + 1 == keys)
          codes.push_back(t.mapData[k]); // the last key covers itself
        else
          for (unsigned c = t.mapData[k]; c < t.mapData[k + 1]; c++)
            codes.push_back((int)c);
      }
      break;
    default: break;
  }
  return codes;
}

// Gives one indented line for each code that selects the variant, or an empty string if there is
// none.
std::string shaderbindump::decodeStaticVariants(const ShaderClass &cls, unsigned variant)
{
  std::string s;
  for (int code : getVariantCodesForIdx(cls.stVariants, variant))
    s += "  " + decodeVariantStr(cls.stVariants.codePieces, (unsigned)code) + "\n";
  return s;
}
