// Diagnostics of the loaded dump: invalid-variant marks, the class and variable listings, the names of
// state-code opcodes and channel and variable types, and the class selected for debugging.
#include "shaderDumpInfo.h"
#include "stateBlockStCode.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

using namespace shaderbindump;

namespace
{
// Indexed by class, with each inner list kept sorted and free of duplicates, as the binary search
// in markInvalidVariant requires.
std::vector<std::vector<int32_t>> invalid_marks;
// Position of the class selected for debugging, -1 for none. It moves together with
// shClassUnderDebug.
int debug_class_pos = -1;

// One piece of a listing: pieces join into lines by the newlines of their formats.
template <class... A>
void piece(const char *fmt, const A &...a)
{
  // A piece longer than 511 characters is cut, which is why long rows are printed in several
  // pieces.
  char buf[512];
  snprintf(buf, sizeof(buf), fmt, a...);
  // The finished text goes through "%s", so a percent sign in a name is not taken for a format.
  debug_("%s", buf);
}

const char *var_name_of(const VarList &l, uint32_t idx)
{
  return idx < l.v.size() ? var_name(shBinDump, l.v[idx].nameId) : "?";
}

// "  %d: [public ]name[id]= value\n" of one variable record.
std::string var_description(uint32_t i, const Var &v)
{
  char buf[384];
  int n = snprintf(buf, sizeof(buf), "  %d: %s%s[%d]= ", (int)i, v.isPublic ? "public " : "", var_name(shBinDump, v.nameId), (int)v.nameId);
  // snprintf returns the length the full text would have had, so a cut prefix is limited to the
  // 383 characters really stored, and an error gives an empty one. The copy also frees buf for the
  // value.
  std::string s(buf, n > 0 ? std::min<size_t>(n, sizeof(buf) - 1) : 0);
  switch (v.type)
  {
    case SHVT_INT: snprintf(buf, sizeof(buf), "int(%d)\n", v.valRef<int32_t>()); break;
    case SHVT_REAL: snprintf(buf, sizeof(buf), "real(%.3f)\n", v.valRef<float>()); break;
    case SHVT_COLOR4:
    {
      // The reference is to the first of four consecutive floats.
      const float *c = &v.valRef<float>();
      snprintf(buf, sizeof(buf), "color4((%f, %f, %f, %f))\n", c[0], c[1], c[2], c[3]);
      break;
    }
    case SHVT_TEXTURE: snprintf(buf, sizeof(buf), "tex(%d)\n", v.valRef<TexValue>().id); break;
    case SHVT_BUFFER: snprintf(buf, sizeof(buf), "buf(%d)\n", v.valRef<TexValue>().id); break;
    default: snprintf(buf, sizeof(buf), "unknown type: %d\n", (int)v.type); break;
  }
  return s + buf;
}

// Number of combined codes, taken from the last piece as its value count times its multiplier. Two
// pieces with 2 and 3 values have multipliers 1 and 2, which gives 3 * 2 = 6. This relies on the
// last piece having the greatest multiplier. Without pieces there is a single code if there is any
// target.
uint32_t code_count(const VariantTable &t, uint32_t targets)
{
  if (t.codePieces.empty())
    return targets ? 1 : 0;
  const auto &last = t.codePieces[t.codePieces.size() - 1];
  if (last.intervalId >= shBinDump.intervals.size())
    return 0;
  return uint32_t(shBinDump.intervals[last.intervalId].boundCount + 1) * last.totalMul;
}

// Bounds split the number line, so boundCount bounds make one value more. An unknown interval
// counts as 1, which makes its digit 0 in the table rows and keeps the modulo from dividing by
// zero.
int value_count(uint16_t interval_id)
{
  return interval_id < shBinDump.intervals.size() ? shBinDump.intervals[interval_id].boundCount + 1 : 1;
}

void dump_pass_ref(int i, const ShaderCode::ShRef *r)
{
  // 0xFFFF marks an absent id and is printed as -1, the same as for a null reference.
  auto idx = [](uint16_t v) { return v == 0xFFFF ? -1 : (int)v; };
  if (r)
    piece(" shref[%d]=(v%d,p%d,s%d,s%d)", i, idx(r->vprId), idx(r->fshId), idx(r->stcodeId), idx(r->stblkcodeId));
  else
    piece(" shref[%d]=(v%d,p%d,s%d,s%d)", i, -1, -1, -1, -1);
}

// Finishes a row that dump_variant_table began. For a class table there is no code and the row
// just ends; for a code table the target is a pass. The two special targets are handled before
// passes is indexed.
void dump_row_target(const ShaderCode *code, uint32_t target)
{
  if (!code)
  {
    piece("\n");
    return;
  }
  if (target == VARIANT_EMPTY)
    return piece("NULL\n");
  if (target == VARIANT_NONE || target >= code->passes.size())
    return piece("not found\n");
  const ShaderCode::Passes &p = code->passes[target];
  piece("dvc=%d gvm=%d ", (int)p.dynVarCode.size(), (int)p.globVarCapture.size());
  // Reference 0 is printed even when null, so a pass row shows at least one; the other three
  // appear when present.
  dump_pass_ref(0, p.shRef[0].ptr);
  for (int i = 1; i < 4; i++)
    if (p.shRef[i].ptr)
      dump_pass_ref(i, p.shRef[i].ptr);
  if (code->suppBlocks.ptr)
  {
    piece(" supports:");
    // The list is picked by pass number and ends at 0xFFFF. A missing list and an empty one print
    // the same.
    const uint16_t *l = code->suppBlocks.ptr[target].ptr;
    if (!l || *l == 0xFFFF)
      piece(" no block");
    else
      for (; *l != 0xFFFF; l++)
        piece(" %04X", *l);
  }
  piece("\n");
}

// The table of a class (code null, targets are code records) or of a code (targets are its passes).
void dump_variant_table(const VariantTable &t, int d, uint32_t targets, const ShaderCode *code)
{
  uint32_t u = code_count(t, targets);
  switch (t.mapType)
  {
    case VariantTable::MAPTYPE_EQUAL: piece("[EQUAL, %d->%d]:\n", (int)u, (int)targets); break;
    case VariantTable::MAPTYPE_LOOKUP: piece("[LOOKUP, %d->%d]:\n", (int)u, (int)targets); break;
    // The middle number is the size of the whole map, keys and targets together, so it is twice
    // the number of entries.
    case VariantTable::MAPTYPE_QDIRECT: piece("[QDIRECT, %d->%d->%d]:\n", (int)u, (int)t.mapData.size(), (int)targets); break;
    case VariantTable::MAPTYPE_QLOOKUP: piece("[QLOOKUP, %d->%d->%d]:\n", (int)u, (int)t.mapData.size(), (int)targets); break;
    default: return;
  }
  for (uint32_t k = 0; k < t.codePieces.size(); k++)
  {
    const auto &cp = t.codePieces[k];
    // The width argument with an empty string prints d spaces; the nested table of a code is
    // indented this way.
    piece("%*scp[%d]: MUL=%d  ", d, "", (int)k, (int)cp.totalMul);
    if (cp.intervalId >= shBinDump.intervals.size())
    {
      piece("\n");
      continue;
    }
    const Interval &iv = shBinDump.intervals[cp.intervalId];
    if (iv.type == Interval::TYPE_MODE)
    {
      if (iv.nameId == Interval::MODE_2SIDED)
        piece("mode 2SIDED: 0..1\n");
      else if (iv.nameId == Interval::MODE_REAL2SIDED)
        piece("mode REAL2SIDED: 0..1\n");
      continue;
    }
    if (iv.type == Interval::TYPE_LOCAL || iv.type == Interval::TYPE_GLOBAL)
      piece("%s[%d] %s, 0..%u\n", var_name(shBinDump, iv.nameId), (int)iv.nameId, iv.type == Interval::TYPE_LOCAL ? "local" : "global",
        (unsigned)iv.boundCount);
    piece("%*sintervals: ", d + 2, "");
    // A bound is the exclusive upper end of its range, and what no bound covers falls into the
    // last one. Two bounds print as [0], [1] and [2]other, three values in all.
    for (int j = 0; j < iv.boundCount; j++)
      piece("[%d] < %.3f, ", j, iv.bounds.ptr[j]);
    piece("[%d]other\n", (int)iv.boundCount);
  }
  piece("\n%*sTable:\n", d, "");
  // Splits a combined code back into one value per piece: divide by the multiplier, then take the
  // remainder by the value count. With multipliers 1 and 2 and counts 2 and 3, code 5 gives 5 % 2
  // = 1 and 5 / 2 % 3 = 2. A multiplier of 0 prints 0 instead of dividing.
  auto values = [&](uint32_t c) {
    for (const auto &cp : t.codePieces)
      piece("%d ", (int)((cp.totalMul ? c / cp.totalMul : 0) % (uint32_t)value_count(cp.intervalId)));
  };
  const Slice<uint16_t> &m = t.mapData;
  switch (t.mapType)
  {
    case VariantTable::MAPTYPE_EQUAL:
    case VariantTable::MAPTYPE_LOOKUP:
      for (uint32_t r = 0; r < u; r++)
      {
        // In an EQUAL table the code is itself the target. In a LOOKUP table it indexes the map,
        // and a code past its end counts as not found.
        uint32_t target = t.mapType == VariantTable::MAPTYPE_EQUAL ? r : (r < m.size() ? m[r] : VARIANT_NONE);
        piece("%*s%4d -> %5d:   ", d + 2, "", (int)r, (int)target);
        values(r);
        dump_row_target(code, target);
      }
      break;
    case VariantTable::MAPTYPE_QDIRECT:
    {
      // The first half of the map holds the codes and the second half their targets: {3, 7, 0, 1}
      // means 3 -> 0 and 7 -> 1.
      uint32_t n = m.size() / 2;
      for (uint32_t j = 0; j < n; j++)
      {
        piece("%*s%4d -> %5d:   ", d + 2, "", (int)m[j], (int)m[n + j]);
        values(m[j]);
        dump_row_target(code, m[n + j]);
      }
      break;
    }
    case VariantTable::MAPTYPE_QLOOKUP:
    {
      // the last key closes the range before it: it has no row of its own
      uint32_t n = m.size() / 2;
      // A key opens a range that ends just before the next key: keys 0, 4, 9 with targets 2, 5
      // print 0..3 -> 2 and 4..8 -> 5. Writing the test as j + 1 < n keeps an empty map from
      // wrapping, as n - 1 would.
      for (uint32_t j = 0; j + 1 < n; j++)
      {
        piece("%*s%4d..%-4d -> %5d:   ", d + 2, "", (int)m[j], (int)m[j + 1] - 1, (int)m[n + j]);
        // The values shown are those of the first code in the range; the others differ in at least
        // one piece.
        values(m[j]);
        dump_row_target(code, m[n + j]);
      }
      break;
    }
  }
}
} // namespace

namespace shaderbindump
{
const ShaderClass *shClassUnderDebug = nullptr;

// Returns true just for a pair not yet recorded, so a caller can tell a first occurrence from a
// repeat. A negative class index records nothing.
bool markInvalidVariant(int class_idx, uint16_t a, uint16_t b)
{
  if (class_idx < 0)
    return false;
  // Grows past the index asked for, by half the size or at least two, so rising class indexes do
  // not resize each time: class 10 with 10 lists makes 15.
  if ((size_t)class_idx >= invalid_marks.size())
    invalid_marks.resize(std::max<size_t>(class_idx + 1, invalid_marks.size() + std::max<size_t>(invalid_marks.size() / 2, 2)));
  std::vector<int32_t> &s = invalid_marks[class_idx];
  // Packs a into the upper half and b into the lower, so (1, 2) becomes 0x00010002. From a =
  // 0x8000 on the mark is negative, which does no harm: search and insertion use the same signed
  // order.
  int32_t mark = int32_t(uint32_t(a) << 16 | b);
  auto it = std::lower_bound(s.begin(), s.end(), mark);
  if (it != s.end() && *it == mark)
    return false;
  s.insert(it, mark);
  return true;
}

// Growth leaves empty lists for classes without marks, so the presence of a list is not enough and
// its content is tested too.
bool hasShaderInvalidVariants(int class_idx)
{
  return class_idx >= 0 && (size_t)class_idx < invalid_marks.size() && !invalid_marks[class_idx].empty();
}

void resetInvalidVariantMarks()
{
  invalid_marks.clear();
  // clear alone would keep the outer vector's capacity; this asks for it to be released.
  invalid_marks.shrink_to_fit();
}

void dumpVars(const VarList &vars)
{
  for (uint32_t i = 0; i < vars.v.size(); i++)
    piece("%s", var_description(i, vars.v[i]).c_str());
}

void dumpShaderInfo(const ShaderClass &cls)
{
  piece("--- shader[%d] %s dump:\n local vars(%d):", cls.nameId, cls.name.ptr ? cls.name.ptr : "", cls.localVars.size());
  dumpVars(cls.localVars);
  piece("\n static init(%d):\n", (int)(cls.initCode.size() / 2));
  // The init code is a series of pairs, a variable index followed by an instruction word. The test
  // on i + 1 leaves out an unpaired last word.
  for (uint32_t i = 0; i + 1 < cls.initCode.size(); i += 2)
  {
    uint32_t var = cls.initCode[i], word = cls.initCode[i + 1];
    // The low byte is the opcode and the twelve bits above it the texture index: 0x310 prints
    // texture[3].
    if ((word & 0xFF) == 16)
      piece("  %s <- texture[%u]\n", var_name_of(cls.localVars, var), (word >> 8) & 0xFFF);
    else
      piece("  unsupported opcode=%08x, var=%s\n", word, var_name_of(cls.localVars, var));
  }
  piece("\n static variant table");
  // Static variants choose one of the class's code records, so the targets are counted from
  // cls.code and no code is passed. The dynamic table below chooses among the passes of one code.
  dump_variant_table(cls.stVariants, 2, cls.code.size(), nullptr);
  for (uint32_t i = 0; i < cls.code.size(); i++)
  {
    const ShaderCode &c = cls.code[i];
    piece("  code[%d]: passes=%d initCode=%d, channels=%d, varSize=%d, lmOfs=%d, codeFlags=0x%08x vertexStride=%d\n", (int)i,
      (int)c.passes.size(), (int)c.initCode.size(), (int)c.channel.size(), (int)c.varSize, (int)c.lmOfs, (int)c.codeFlags,
      (int)c.vertexStride);
    piece("   stvarmap(%d):\n", (int)c.stVarMap.size());
    // An entry packs the variable's index in its low half and its offset in the high half:
    // 0x00100002 puts variable 2 at offset 16. shcod_dump searches the same pairs to name a
    // material read.
    for (uint32_t m : c.stVarMap)
      piece("    [%u] %s  -> %u\n", m & 0xFFFF, var_name_of(cls.localVars, m & 0xFFFF), m >> 16);
    piece("\n  vertex channels(%d):\n", (int)c.channel.size());
    for (uint32_t k = 0; k < c.channel.size(); k++)
    {
      const ShaderChannelId &ch = c.channel[k];
      piece("   %d: %s: %s%d [%d] %d/%d\n", (int)k, ShUtils::channel_type_name(ch.t), ShUtils::channel_usage_name(ch.u), ch.ui, ch.mod,
        ch.vbu, ch.vbui);
    }
    piece("\n   dynamic variant table");
    dump_variant_table(c.dynVariants, 4, c.passes.size(), &c);
  }
  piece("--- end of dump ---\n");
}
} // namespace shaderbindump

const char *ShUtils::shcod_tokname(int op)
{
  // The position in the table is the opcode number, so entries must not be moved or left out; a
  // null holds the place of a number without a name.
  static const char *const names[68] = {"GET_GVEC", "GET_GREAL", "GET_GTEX", "GET_GINT", "GET_GINT(real)", "IMM_REAL1", "IMM_SVEC1",
    "IMM_REAL", "IMM_VEC", "GET_VEC", "GET_REAL", "GET_TEX", "GET_INT", "GET_INT(real)", "VPR_CONST", "FSH_CONST", "TEXTURE", "G_TM",
    "VPR_ARRAY", "MUL_REAL", "DIV_REAL", "ADD_REAL", "SUB_REAL", "GET_CHANNEL", "COPY_REAL", "MUL_VEC", "DIV_VEC", "ADD_VEC",
    "SUB_VEC", "MAKE_VEC", "COPY_VEC", "LVIEW", "WTM", "SET_GVEC", "SET_GREAL", "SET_GINT", "CALL_FUNCTION", "CULL", "COLORWRITE",
    "ZBIAS", "ZWRITE", "ZWRITE_IMM", "ZTEST", "SLOPEZBIAS", "NOBLEND", "BLEND", "NOABLEND", "ABLEND", nullptr, "ATESTFUNC", nullptr,
    "STENCIL/OFF", "STENCIL/ON", "INVERSE", nullptr, nullptr, "STATIC_BLOCK", "BLK_ICODE_LEN", "DIFFUSE", "EMISSIVE", "SPECULAR",
    "AMBIENT", nullptr, "CS_CONST", "TEXTURE_VS", "BUFFER", "CONST_BUFFER", "GET_GBUF"};
  // The range test protects the index. Numbers outside the table and those with a null entry are
  // logged and give "?", so the result can go straight to a format.
  if (op >= 0 && op < 68 && names[op])
    return names[op];
  char num[16];
  snprintf(num, sizeof(num), "%d", op);
  logerr("unkonwn <%s>", num);
  return "?";
}

const char *ShUtils::fsh_version(int level)
{
  static const char *const names[] = {"ffp", "1.1", "1.3", "1.4", "2.0", "2.B", "2.A", "3.0", "4.0", "4.1", "5.0"};
  bool ver = level >= 0 && level <= 10;
  VES_ASSERT(ver);
  // Unlike the other name functions here this one can return null, after the assertion, so a
  // caller has to test the result before printing it.
  return ver ? names[level] : nullptr;
}

const char *ShUtils::channel_type_name(int type)
{
  static const char *const names[] = {"float1", "float2", "float3", "float4", "e3dcolor", "ubyte4", "short2", "short4", nullptr,
    "short2n", "short4n", "ushort2n", "ushort4n", "udec3", "dec3n", "half2", "half4"};
  // A type is its table index shifted left by 16: 0x00020000 is "float3". Any bit in the low half
  // makes it unknown, and the index is checked before the table is read for its gap.
  if (type < 0 || (type & 0xFFFF) || (type >> 16) > 16 || !names[type >> 16])
    return "???";
  return names[type >> 16];
}

const char *ShUtils::channel_usage_name(int usage)
{
  static const char *const names[] = {"pos", "norm", "vcol", "tc", "lightmap", "extra"};
  return usage >= 0 && usage < 6 ? names[usage] : "???";
}

const char *ShUtils::shader_var_type_name(int type)
{
  static const char *const names[] = {"int", "real", "color4", "texture", "buffer", "int4"};
  return type >= 0 && type < 6 ? names[type] : "???";
}

void debug_next_shader()
{
  int last = (int)shBinDump.classes.size() - 1;
  // Stays on the last class instead of wrapping round. In an empty dump last is -1, equal to the
  // starting position, so nothing is selected.
  if (debug_class_pos >= last)
    return;
  debug_class_pos++;
  shClassUnderDebug = &shBinDump.classes[debug_class_pos];
  debug("Selected shader for debug: '%s'", shClassUnderDebug->name.ptr);
}

void debug_prev_shader()
{
  if (debug_class_pos < 0)
    return;
  debug_class_pos--;
  // Stepping back from class 0 deselects. So does a position beyond the present class list, which
  // can remain if the dump now has fewer classes.
  if (debug_class_pos < 0 || (uint32_t)debug_class_pos >= shBinDump.classes.size())
  {
    debug_class_pos = -1;
    shClassUnderDebug = nullptr;
    debug("Deselected shader for debug");
    return;
  }
  shClassUnderDebug = &shBinDump.classes[debug_class_pos];
  debug("Selected shader: '%s'", shClassUnderDebug->name.ptr);
}

// Prints one line per instruction and changes nothing. For the opcodes exec_stcode also runs, the
// operand words skipped here must match those skipped there, or the listing loses step. Variables
// are named when a list is given and the index or offset is found in it; otherwise the raw numbers
// are shown.
void ShUtils::shcod_dump(const Slice<uint32_t> &cod, const VarList *globals, const VarList *locals, const Slice<uint32_t> &static_map,
  bool header)
{
  using namespace shaderopcode;
  if (header)
    debug("dump shcode (%p)-----", (const void *)cod.data());
  const uint32_t n = cod.size();
  auto word = [&](uint32_t i) { return i < n ? cod[i] : 0u; }; // a word cut off by the end reads as 0
  auto reg = [&](uint32_t i) { return i < n ? cod[i] : 0u; };
  // Index of the first instruction after the init part announced by SHCOD_BLK_ICODE_LEN; the
  // maximum value means none is pending.
  uint32_t initEnd = UINT32_MAX;
  char buf[512];
  for (uint32_t i = 0; i < n; i++)
  {
    if (i == initEnd)
    {
      debug("   ---");
      initEnd = UINT32_MAX;
    }
    const uint32_t w = cod[i], o = op(w);
    const char *tok = shcod_tokname((int)o);
    std::string line;
    snprintf(buf, sizeof(buf), "%4d: %s: ", (int)i, tok);
    line = buf;
    const uint32_t P = getOp2p1(w), Q = getOp2p2(w), X = getOp3p1(w), Y = getOp3p2(w), Z = getOp3p3(w), H = getOp2p2_16(w);
    const Var *var = nullptr;
    switch (o)
    {
      case SHCOD_GET_GVEC:
      case SHCOD_GET_GREAL:
      case SHCOD_GET_GTEX:
      case SHCOD_GET_GINT:
      case SHCOD_GET_GINT_TOREAL:
      case SHCOD_SET_GVEC:
      case SHCOD_SET_GREAL:
      case SHCOD_SET_GINT:
      case SHCOD_GET_GBUF:
        if (globals && Q < globals->v.size())
          var = &globals->v[Q];
        snprintf(buf, sizeof(buf), "reg=%d var_ofs=%d", (int)P, (int)Q);
        break;
      case SHCOD_GET_VEC:
      case SHCOD_GET_REAL:
      case SHCOD_GET_TEX:
      case SHCOD_GET_INT:
      case SHCOD_GET_INT_TOREAL:
        // The instruction holds an offset and not a variable index, so the map is searched
        // backwards from offset to variable, and the first match is taken.
        if (locals)
          for (uint32_t m : static_map)
            if ((m >> 16) == Q && (m & 0xFFFF) < locals->v.size())
            {
              var = &locals->v[m & 0xFFFF];
              break;
            }
        snprintf(buf, sizeof(buf), "reg=%d var_ofs=%d", (int)P, (int)Q);
        break;
      case SHCOD_IMM_REAL1:
      case SHCOD_IMM_SVEC1:
      {
        uint32_t bits = H << 16;
        float f;
        memcpy(&f, &bits, 4);
        if (o == SHCOD_IMM_REAL1)
          snprintf(buf, sizeof(buf), "reg=%d val=%.4f", (int)X, f);
        else
          snprintf(buf, sizeof(buf), "reg=%d val=%.4f %.4f %.4f %.4f", (int)X, f, f, f, f);
        break;
      }
      case SHCOD_IMM_REAL:
      {
        uint32_t bits = word(i + 1);
        float f;
        memcpy(&f, &bits, 4);
        snprintf(buf, sizeof(buf), "reg=%d val=%.4f", (int)H, f);
        i += 1;
        break;
      }
      case SHCOD_IMM_VEC:
      {
        float f[4];
        for (int k = 0; k < 4; k++)
        {
          uint32_t bits = word(i + 1 + k);
          memcpy(&f[k], &bits, 4);
        }
        snprintf(buf, sizeof(buf), "reg=%d val=%.4f %.4f %.4f %.4f", (int)H, f[0], f[1], f[2], f[3]);
        i += 4;
        break;
      }
      case SHCOD_VPR_CONST:
      case SHCOD_FSH_CONST:
      case SHCOD_TEXTURE:
      case 62:
      case SHCOD_CS_CONST:
      case SHCOD_TEXTURE_VS: snprintf(buf, sizeof(buf), "ind=%d ofs=%d", (int)P, (int)Q); break;
      case SHCOD_G_TM: snprintf(buf, sizeof(buf), "type=%d  dest vpr_const[%u]", (int)X, H); break;
      case SHCOD_VPR_ARRAY: snprintf(buf, sizeof(buf), "reg=%u count=%u", P, Q); break;
      case SHCOD_MUL_REAL:
      case SHCOD_DIV_REAL:
      case SHCOD_ADD_REAL:
      case SHCOD_SUB_REAL:
      case SHCOD_MUL_VEC:
      case SHCOD_DIV_VEC:
      case SHCOD_ADD_VEC:
      case SHCOD_SUB_VEC: snprintf(buf, sizeof(buf), "dest=%d left=%d right=%d", (int)X, (int)Y, (int)Z); break;
      case SHCOD_GET_CHANNEL: snprintf(buf, sizeof(buf), "dest=%d src=%d cc=%d", (int)X, (int)Y, (int)Z); break;
      case SHCOD_COPY_REAL:
      case SHCOD_COPY_VEC: snprintf(buf, sizeof(buf), "dest=%d src=%d", (int)P, (int)Q); break;
      case SHCOD_MAKE_VEC:
      {
        uint32_t nw = word(i + 1);
        snprintf(buf, sizeof(buf), "out=%d r=%d %d %d %d", (int)X, (int)Y, (int)Z, (int)(nw & 0xFFFF), (int)(nw >> 16));
        i += 1;
        break;
      }
      case SHCOD_LVIEW:
      case SHCOD_WTM:
      case SHCOD_INVERSE: snprintf(buf, sizeof(buf), "reg=%u  c=%u", P, Q); break;
      case SHCOD_CALL_FUNCTION:
      {
        snprintf(buf, sizeof(buf), "func=%d out=%d", (int)X, (int)Y);
        line += buf;
        buf[0] = 0;
        // Stops at the end of the code when operands are cut off. They are added to line one at a
        // time, as their number is not bounded by the size of buf.
        for (uint32_t k = 0; k < Z && i + 1 + k < n; k++)
        {
          char a[32];
          snprintf(a, sizeof(a), " in=%d", (int)reg(i + 1 + k));
          line += a;
        }
        i += Z;
        break;
      }
      case SHCOD_CULL:
      case SHCOD_COLORWRITE:
      case SHCOD_ZWRITE_IMM:
      case SHCOD_ZTEST:
      case 50:
        // Three encodings share these opcodes. A top byte of 0 means a plain value, a set top bit
        // a register in bits 16 to 30, so 0x80050000 prints reg=5, and anything else an indexed
        // four-bit value.
        if ((w >> 24) == 0)
          snprintf(buf, sizeof(buf), "val=0x%X", H);
        else if (w & 0x80000000u)
          snprintf(buf, sizeof(buf), "reg=%d", (int)((w >> 16) & 0x7FFF));
        else
          snprintf(buf, sizeof(buf), "val[%d]=0x%X", (int)Z - 1, (w >> 16) & 0xF);
        break;
      case SHCOD_ZBIAS:
      case SHCOD_ZWRITE:
      case SHCOD_SLOPEZBIAS:
      case 48: snprintf(buf, sizeof(buf), "reg=%u", H); break;
      case SHCOD_NOBLEND:
      case SHCOD_NOABLEND:
      case SHCOD_STENCIL_OFF: buf[0] = 0; break;
      case SHCOD_BLEND:
      case SHCOD_ABLEND: snprintf(buf, sizeof(buf), "s=%d d=%d", (int)P, (int)Q); break;
      case SHCOD_ATESTFUNC: snprintf(buf, sizeof(buf), "val=%d", (int)H); break;
      case SHCOD_STENCIL_ON:
      {
        uint32_t nw = word(i + 1);
        snprintf(buf, sizeof(buf), "func=%d ref=%d fail=%d zfail=%d pass=%d", (int)X, (int)Y, (int)Z, (int)(nw & 0xFFFF), (int)(nw >> 16));
        i += 1;
        break;
      }
      case SHCOD_STATIC_BLOCK:
      {
        uint32_t nw = word(i + 1);
        snprintf(buf, sizeof(buf), "texCnt=%u vsCnt=%u psCnt=%u texBase=%d vsBase=%d psBase=%d", X, Y, Z, (int)((nw >> 16) & 0xFF),
          (int)((nw >> 8) & 0xFF), (int)(nw & 0xFF));
        i += 1;
        break;
      }
      case SHCOD_BLK_ICODE_LEN:
        snprintf(buf, sizeof(buf), " %d opcodes", (int)H);
        // The length counts the words that follow this one: at index 0 with 5 opcodes the
        // separator is printed before index 6.
        initEnd = i + 1 + H;
        break;
      case SHCOD_BUFFER:
      case SHCOD_CONST_BUFFER:
      {
        uint32_t st = getOpStageSlot_Stage(w);
        snprintf(buf, sizeof(buf), "stage = %s slot=%d ofs=%d", st == 0 ? "cs" : st == 1 ? "ps" : st == 2 ? "vs" : "?",
          (int)getOpStageSlot_Slot(w), (int)getOpStageSlot_Reg(w));
        break;
      }
      default: snprintf(buf, sizeof(buf), " opcode=%08X", w); break;
    }
    if (var)
    {
      // The index is recovered by subtracting the start of the list that var points into. Choosing
      // that list by range relies on the five material reads having consecutive opcode numbers.
      std::string d = var_description(uint32_t(var - (o >= SHCOD_GET_VEC && o <= SHCOD_GET_INT_TOREAL ? locals : globals)->v.begin()), *var);
      // The description ends its own line for dumpVars, whereas here debug ends it, so the newline
      // is dropped.
      if (!d.empty() && d.back() == '\n')
        d.pop_back();
      snprintf(buf, sizeof(buf), "reg=%d var_ofs=%d  |", (int)P, (int)Q);
      line += buf;
      line += d;
    }
    else
      line += buf;
    debug("%s", line.c_str());
  }
  if (header)
    debug("dump shcode ok--");
}
