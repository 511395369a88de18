// Writes compiled shader dumps from descriptions. Every record is placed 8-aligned after the fixed
// part; offsets are from the first byte of the header.
#include "shdumpWriter.h"
#include <shaders/spvBinaryWriter.h>

#include <zlib.h>

#include <string.h>
#include <algorithm>
#include <map>
#include <stdexcept>

namespace mkshdump
{
namespace
{
// Turns a description into one block of bytes: a fixed part of 0x110 bytes, then variable-length
// records that refer to each other by offset. Child data is written before the record that points
// to it, because its offset is known only once it is placed. Slices in the fixed part are filled
// in along the way, and the size goes in last. The GUI builder makes such a description, in which
// passes, state code and variables refer to each other by index, so the order of insertion
// matters. Packing and deliberate breaking work on the finished bytes.
constexpr uint32_t FIXED_END = 0x110;

struct Out
{
  std::vector<uint8_t> b = std::vector<uint8_t>(FIXED_END, 0);

  uint32_t put(const void *data, size_t n)
  {
    // Rounds the end up to a multiple of 8 with zero bytes, for example 0x113 to 0x118. The offset
    // is taken after the padding and before the data is added.
    b.resize((b.size() + 7) & ~size_t(7));
    uint32_t at = (uint32_t)b.size();
    b.insert(b.end(), (const uint8_t *)data, (const uint8_t *)data + n);
    return at;
  }
  template <class T>
  uint32_t putVec(const std::vector<T> &v)
  {
    // An empty list writes nothing and yields 0, so callers must store its count as well to tell
    // it from a real offset.
    return v.empty() ? 0 : put(v.data(), v.size() * sizeof(T));
  }
  // The extra byte keeps the terminating zero in the dump.
  uint32_t putName(const std::string &s) { return put(s.c_str(), s.size() + 1); }
};

// A record under construction: fields written at byte offsets.
struct Rec
{
  std::vector<uint8_t> b;
  // All bytes start at zero, so fields that are not set, such as the second half of a 16-byte
  // slice, read as zero.
  explicit Rec(size_t n) : b(n, 0) {}
  template <class T>
  void at(size_t ofs, T v)
  {
    // Copying bytes lets a field stand at any offset, whatever its alignment. The caller must keep
    // ofs + sizeof(T) within the record.
    memcpy(&b[ofs], &v, sizeof(T));
  }
  void slice(size_t ofs, uint32_t where, uint32_t count)
  {
    // An empty slice is eight zero bytes, even when the caller passes a computed offset.
    at<uint32_t>(ofs, count ? where : 0);
    at<uint32_t>(ofs + 4, count);
  }
  // Signed so that -1 can mark an absent target; a slice uses zero for that instead.
  void ref(size_t ofs, int32_t where) { at<int32_t>(ofs, where); }
};

// The counterpart of Rec::slice for the fixed part. It takes the vector and not a pointer, because
// the put in the caller's argument may move the storage; the address is formed only after that.
void set_slice(std::vector<uint8_t> &b, size_t ofs, uint32_t where, uint32_t count)
{
  uint32_t w[2] = {count ? where : 0, count};
  memcpy(&b[ofs], w, 8);
}

// Textures count as 16 bytes like colours, although only their first four bytes hold the id.
uint32_t value_size(uint8_t type) { return type == VT_INT || type == VT_REAL ? 4 : 16; }

// Good for one write(), since the output buffer is a member and only grows. The description is
// held by reference and must outlive the writer.
struct Writer
{
  const DumpDesc &d;
  Out out;
  std::vector<std::string> names;

  explicit Writer(const DumpDesc &dd) : d(dd), names(var_names(dd)) {}

  int nameId(const std::string &n)
  {
    // The binary search needs the sorted list from var_names. The position found is the id stored
    // in variables and intervals, so a name outside the list throws rather than getting a wrong
    // id.
    auto it = std::lower_bound(names.begin(), names.end(), n);
    if (it == names.end() || *it != n)
      throw std::runtime_error("unknown variable name " + n);
    return int(it - names.begin());
  }

  // A table of slices of u32 words.
  uint32_t wordTables(const std::vector<std::vector<uint32_t>> &t)
  {
    // The word lists go out first and their places are remembered, then the table of 16-byte
    // entries follows as one contiguous record.
    std::vector<std::pair<uint32_t, uint32_t>> at;
    for (auto &w : t)
      at.emplace_back(out.putVec(w), (uint32_t)w.size());
    Rec r(16 * t.size());
    for (size_t i = 0; i < t.size(); i++)
      r.slice(16 * i, at[i].first, at[i].second);
    return t.empty() ? 0 : out.put(r.b.data(), r.b.size());
  }

  // Each value is written before the table of 16-byte records that points to it. A record holds
  // the value's offset at 0, the name id at 8, the type at 10 and the public flag at 11. The order
  // of the list is kept, so an index into it stays valid in state code.
  uint32_t vars(const std::vector<VarDesc> &v)
  {
    Rec r(16 * v.size());
    for (size_t i = 0; i < v.size(); i++)
    {
      uint32_t val = out.put(v[i].value.data(), value_size(v[i].type));
      r.ref(16 * i, (int32_t)val);
      r.at<uint16_t>(16 * i + 8, (uint16_t)nameId(v[i].name));
      r.at<uint8_t>(16 * i + 10, v[i].type);
      r.at<uint8_t>(16 * i + 11, v[i].isPublic ? 1 : 0);
    }
    return v.empty() ? 0 : out.put(r.b.data(), r.b.size());
  }

  void table(Rec &r, size_t ofs, const VariantTableDesc &t)
  {
    r.slice(ofs, out.putVec(t.mapData), (uint32_t)t.mapData.size());
    // Pieces are flattened to pairs of 16-bit numbers, but the count stored is that of pairs: {{0,
    // 1}, {1, 2}} becomes four numbers with count 2.
    std::vector<uint16_t> pieces;
    for (auto &p : t.pieces)
    {
      pieces.push_back(p.interval);
      pieces.push_back(p.totalMul);
    }
    r.slice(ofs + 16, out.putVec(pieces), (uint32_t)t.pieces.size());
    r.at<int32_t>(ofs + 32, t.mapType);
  }

  // Pass records of one code, written as a run of the class's pass storage.
  void passes(Rec &storage, size_t first, const std::vector<PassDesc> &p)
  {
    for (size_t i = 0; i < p.size(); i++)
    {
      size_t ofs = (first + i) * 64;
      // A pass record has room for four references of 8 bytes each. Unused slots get -1, because
      // zero would look like an offset.
      for (size_t k = 0; k < 4; k++)
      {
        if (k < p[i].refs.size())
        {
          const ShRefDesc &s = p[i].refs[k];
          uint16_t w[5] = {s.vpr, s.fsh, s.stcode, s.stblkcode, s.renderState};
          storage.ref(ofs + 8 * k, (int32_t)out.put(w, sizeof(w)));
        }
        else
          storage.ref(ofs + 8 * k, -1);
      }
      storage.slice(ofs + 32, out.putVec(p[i].dynVarCode), (uint32_t)p[i].dynVarCode.size());
      // As with the pieces, two numbers go in for each capture while the slice counts captures.
      std::vector<int32_t> cap;
      for (auto &c : p[i].globVarCapture)
      {
        cap.push_back(c.first);
        cap.push_back(c.second);
      }
      storage.slice(ofs + 48, out.putVec(cap), (uint32_t)p[i].globVarCapture.size());
    }
  }

  std::vector<uint8_t> write()
  {
    std::vector<uint8_t> &b = out.b;
    // Sorted copies leave the description as it was. From here on a class's index is its place by
    // name, and the name table, the class records and the support lists must all use this same
    // order.
    std::vector<ClassDesc> classes = d.classes;
    std::sort(classes.begin(), classes.end(), [](auto &a, auto &c) { return strcmp(a.name.c_str(), c.name.c_str()) < 0; });
    std::vector<BlockDesc> blocks = d.blocks;
    std::sort(blocks.begin(), blocks.end(), [](auto &a, auto &c) { return strcmp(a.name.c_str(), c.name.c_str()) < 0; });

    // Block support lists come first so that codes can point into them.
    std::vector<std::pair<uint32_t, uint32_t>> supportLists; // per code with lists: (entries offset, count)
    std::vector<std::pair<uint32_t, uint32_t>> supportAt;
    for (auto &cls : classes)
      for (auto &code : cls.code)
      {
        if (code.suppBlocks.empty())
          continue;
        Rec refs(8 * code.suppBlocks.size());
        for (size_t i = 0; i < code.suppBlocks.size(); i++)
        {
          std::vector<uint16_t> l = code.suppBlocks[i];
          // Each support list ends with 0xFFFF, as its reference carries no length.
          l.push_back(0xFFFF);
          refs.ref(8 * i, (int32_t)out.putVec(l));
        }
        // One entry per code that has lists, in class and code order. The class loop further down
        // consumes the entries in that order.
        supportAt.emplace_back(out.put(refs.b.data(), refs.b.size()), (uint32_t)code.suppBlocks.size());
      }
    {
      Rec t(16 * supportAt.size());
      for (size_t i = 0; i < supportAt.size(); i++)
        t.slice(16 * i, supportAt[i].first, supportAt[i].second);
      set_slice(b, 0x100, supportAt.empty() ? 0 : out.put(t.b.data(), t.b.size()), (uint32_t)supportAt.size());
    }

    std::vector<uint8_t> rs;
    for (auto &r : d.renderStates)
      rs.insert(rs.end(), r.begin(), r.end());
    // The count is in records of 24 bytes, not in bytes: two states give 48 bytes and count 2.
    set_slice(b, 0x10, out.putVec(rs), (uint32_t)d.renderStates.size());
    set_slice(b, 0x20, wordTables(d.stcode), (uint32_t)d.stcode.size());
    set_slice(b, 0x30, wordTables(d.vprCode), (uint32_t)d.vprCode.size());
    set_slice(b, 0x40, wordTables(d.fshCode), (uint32_t)d.fshCode.size());
    // One id of -1 for each program.
    std::vector<int32_t> vprId(d.vprCode.size(), -1), fshId(d.fshCode.size(), -1);
    set_slice(b, 0x50, out.putVec(vprId), (uint32_t)vprId.size());
    set_slice(b, 0x60, out.putVec(fshId), (uint32_t)fshId.size());

    Rec iv(16 * d.intervals.size());
    for (size_t i = 0; i < d.intervals.size(); i++)
    {
      const IntervalDesc &x = d.intervals[i];
      iv.ref(16 * i, x.bounds.empty() ? -1 : (int32_t)out.putVec(x.bounds));
      // This field has two meanings: the mode for type 0, otherwise the id of the interval's
      // variable. var_names leaves out type 0 for the same reason.
      iv.at<uint16_t>(16 * i + 8, x.type == 0 ? x.mode : (uint16_t)nameId(x.var));
      iv.at<uint8_t>(16 * i + 10, x.type);
      // The number of bounds is kept in one byte, so an interval can have at most 255.
      iv.at<uint8_t>(16 * i + 11, (uint8_t)x.bounds.size());
    }
    set_slice(b, 0x70, d.intervals.empty() ? 0 : out.put(iv.b.data(), iv.b.size()), (uint32_t)d.intervals.size());

    Rec vm(8 * names.size());
    for (size_t i = 0; i < names.size(); i++)
      vm.ref(8 * i, (int32_t)out.putName(names[i]));
    set_slice(b, 0x80, names.empty() ? 0 : out.put(vm.b.data(), vm.b.size()), (uint32_t)names.size());
    set_slice(b, 0x90, vars(d.globals), (uint32_t)d.globals.size());

    // Maps a name id to a global's index: the id in the low 16 bits, the index in the high 16. Id
    // 3 and global 1 give 0x10003. The globals themselves are not sorted, hence this list ordered
    // by id.
    std::vector<uint32_t> gv;
    for (size_t g = 0; g < d.globals.size(); g++)
      gv.push_back(uint32_t(nameId(d.globals[g].name)) | uint32_t(g) << 16);
    std::sort(gv.begin(), gv.end(), [](uint32_t a, uint32_t c) { return (a & 0xFFFF) < (c & 0xFFFF); });
    set_slice(b, 0xB0, out.putVec(gv), (uint32_t)gv.size());
    // At least 8 registers are declared, even when the description asks for fewer.
    uint32_t regs = std::max<uint32_t>(d.maxRegCount, 8);
    memcpy(&b[0xC4], &regs, 4);

    Rec cn(8 * classes.size());
    for (size_t i = 0; i < classes.size(); i++)
      cn.ref(8 * i, (int32_t)out.putName(classes[i].name));
    set_slice(b, 0xC8, classes.empty() ? 0 : out.put(cn.b.data(), cn.b.size()), (uint32_t)classes.size());

    size_t supportIdx = 0;
    Rec cr(136 * classes.size());
    for (size_t c = 0; c < classes.size(); c++)
    {
      const ClassDesc &cls = classes[c];
      size_t base = 136 * c;
      size_t passCount = 0;
      for (auto &code : cls.code)
        passCount += code.passes.size();
      // All passes of a class share one run of 64-byte records, and each code refers to a part of
      // it.
      Rec storage(64 * passCount);
      std::vector<size_t> firstPass;
      size_t at = 0;
      for (auto &code : cls.code)
      {
        firstPass.push_back(at);
        passes(storage, at, code.passes);
        at += code.passes.size();
      }
      // The run can be placed only now, after passes() has written the referenced data and filled
      // in the offsets.
      uint32_t storageAt = passCount ? out.put(storage.b.data(), storage.b.size()) : 0;

      Rec codes(120 * cls.code.size());
      for (size_t k = 0; k < cls.code.size(); k++)
      {
        const CodeDesc &code = cls.code[k];
        size_t o = 120 * k;
        table(codes, o, code.dyn);
        // With codes of two and three passes, firstPass is 0 and 2, so the second code's slice
        // starts 128 bytes into the run.
        codes.slice(o + 0x28, storageAt + uint32_t(64 * firstPass[k]), (uint32_t)code.passes.size());
        codes.slice(o + 0x38, out.putVec(code.stVarMap), (uint32_t)code.stVarMap.size());
        // Six numbers per channel; the slice counts channels.
        std::vector<int32_t> ch;
        for (auto &x : code.channels)
          ch.insert(ch.end(), {x.u, x.ui, x.t, x.vbu, x.vbui, x.mod});
        codes.slice(o + 0x48, out.putVec(ch), (uint32_t)code.channels.size());
        codes.slice(o + 0x58, out.putVec(code.initCode), (uint32_t)code.initCode.size());
        codes.at<int16_t>(o + 0x68, code.varSize);
        codes.at<int16_t>(o + 0x6A, code.lmOfs);
        codes.at<int16_t>(o + 0x6C, code.codeFlags);
        codes.at<int16_t>(o + 0x6E, code.vertexStride);
        // The index advances only for codes with support lists, just as supportAt was filled.
        // Skipping or reordering codes in one loop alone would attach the wrong lists.
        codes.ref(o + 0x70, code.suppBlocks.empty() ? -1 : (int32_t)supportAt[supportIdx++].first);
      }
      cr.slice(base + 0x00, cls.code.empty() ? 0 : out.put(codes.b.data(), codes.b.size()), (uint32_t)cls.code.size());
      table(cr, base + 0x10, cls.st);
      cr.slice(base + 0x38, vars(cls.locals), (uint32_t)cls.locals.size());
      cr.at<int32_t>(base + 0x60, (int32_t)c);
      cr.at<int32_t>(base + 0x64, cls.vprArrayStart);
      cr.slice(base + 0x68, storageAt, (uint32_t)passCount);
      cr.slice(base + 0x78, out.putVec(cls.initCode), (uint32_t)cls.initCode.size());
    }
    set_slice(b, 0xD8, classes.empty() ? 0 : out.put(cr.b.data(), cr.b.size()), (uint32_t)classes.size());

    Rec bn(8 * blocks.size()), br(24 * blocks.size());
    for (size_t i = 0; i < blocks.size(); i++)
    {
      bn.ref(8 * i, (int32_t)out.putName(blocks[i].name));
      std::vector<uint16_t> acc = blocks[i].accepted;
      // The accepted list ends with 0xFFFF like the support lists, since the block record stores
      // only its offset.
      acc.push_back(0xFFFF);
      br.at<uint16_t>(24 * i + 0, blocks[i].layerMask);
      br.at<uint16_t>(24 * i + 2, blocks[i].layerValue);
      br.at<uint16_t>(24 * i + 4, blocks[i].requiredMask);
      br.at<int16_t>(24 * i + 8, blocks[i].codeIndex);
      br.at<int16_t>(24 * i + 10, (int16_t)i);
      br.ref(24 * i + 16, (int32_t)out.putVec(acc));
    }
    set_slice(b, 0xE8, blocks.empty() ? 0 : out.put(bn.b.data(), bn.b.size()), (uint32_t)blocks.size());
    uint32_t blocksAt = blocks.empty() ? 0 : out.put(br.b.data(), br.b.size());
    memcpy(&b[0xF8], &blocksAt, 4); // all eight bytes zero: no block records

    // The size leaves out the 16-byte header itself, so it can be computed only after the final
    // padding: 0x200 bytes in all give 0x1F0.
    b.resize((b.size() + 7) & ~size_t(7));
    uint32_t hdr[4] = {0x53505356, 0x706D7564, 0x38000000, uint32_t(b.size() - 16)};
    memcpy(b.data(), hdr, sizeof(hdr));
    return b;
  }
};

void add_name(std::vector<std::string> &n, const std::string &s) { n.push_back(s); }
} // namespace

VarDesc int_var(const std::string &name, int32_t v)
{
  VarDesc d{name, VT_INT, false, {}};
  // Fills the first four bytes; the empty braces above leave the other twelve at zero.
  memcpy(d.value.data(), &v, 4);
  return d;
}
VarDesc real_var(const std::string &name, float v)
{
  VarDesc d{name, VT_REAL, false, {}};
  memcpy(d.value.data(), &v, 4);
  return d;
}
VarDesc color_var(const std::string &name, float r, float g, float b, float a)
{
  VarDesc d{name, VT_COLOR4, false, {}};
  float c[4] = {r, g, b, a};
  memcpy(d.value.data(), c, 16);
  return d;
}
VarDesc tex_var(const std::string &name, int32_t id)
{
  VarDesc d{name, VT_TEXTURE, false, {}};
  memcpy(d.value.data(), &id, 4);
  return d;
}

// Collects the names of globals, locals and named intervals. A name used in several places gets
// one id, which is how an interval finds the variable it tests. Adding a name can shift the ids of
// those sorted after it.
std::vector<std::string> var_names(const DumpDesc &d)
{
  std::vector<std::string> n;
  for (auto &v : d.globals)
    add_name(n, v.name);
  for (auto &c : d.classes)
    for (auto &v : c.locals)
      add_name(n, v.name);
  for (auto &i : d.intervals)
    if (i.type != 0)
      add_name(n, i.var);
  std::sort(n.begin(), n.end(), [](auto &a, auto &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  // unique drops only neighbouring duplicates, so it relies on the sort above.
  n.erase(std::unique(n.begin(), n.end()), n.end());
  return n;
}

// Gives the same ids as the writer, but returns -1 for an unknown name instead of throwing.
int var_name_id(const DumpDesc &d, const std::string &name)
{
  auto n = var_names(d);
  auto it = std::find(n.begin(), n.end(), name);
  return it == n.end() ? -1 : int(it - n.begin());
}

std::vector<uint8_t> write_dump(const DumpDesc &d) { return Writer(d).write(); }

std::vector<uint8_t> pack_dump(const std::vector<uint8_t> &plain)
{
  // An upper limit for the buffer; compress2 replaces n with the length actually used, and the
  // resize below trims to it.
  uLongf n = compressBound(plain.size());
  std::vector<uint8_t> z(16 + n);
  if (compress2(z.data() + 16, &n, plain.data(), plain.size(), 9) != Z_OK)
    throw std::runtime_error("zlib failed");
  z.resize(16 + n);
  // The last header word is the size of the whole plain dump, its own header included, because all
  // of it is compressed.
  uint32_t hdr[4] = {0x53505356, 0x5A706D64, 0, (uint32_t)plain.size()};
  memcpy(z.data(), hdr, sizeof(hdr));
  return z;
}

std::array<uint8_t, 24> gui_render_state(bool alpha)
{
  uint64_t w = 0;
  w |= uint64_t(8) << 2; // depth function: always
  if (alpha)
  {
    w |= uint64_t(5) << 14 | uint64_t(6) << 18 | uint64_t(5) << 22 | uint64_t(6) << 26; // source alpha, inverse source alpha
    w |= uint64_t(1) << 40;
  }
  w |= uint64_t(1) << 32 | uint64_t(1) << 35; // add
  w |= uint64_t(1) << 38;                      // no culling
  // The state takes 24 bytes: eight of packed bits, four of colour mask, and twelve that stay
  // zero.
  std::array<uint8_t, 24> r{};
  memcpy(r.data(), &w, 8);
  uint32_t colorWrite = 0xFFFFFFFF;
  memcpy(r.data() + 8, &colorWrite, 4);
  return r;
}

namespace
{
std::vector<uint32_t> program(const std::string &bindings, const std::vector<uint32_t> &spirv)
{
  std::vector<uint8_t> bytes((const uint8_t *)spirv.data(), (const uint8_t *)(spirv.data() + spirv.size()));
  // The driver is given no size with the words, so the script carries it.
  std::vector<uint8_t> bin = spv_binary(bindings + " s:" + std::to_string(bytes.size()), bytes);
  // The copy below takes every byte of the binary, so its size has to be a multiple of four to
  // fit.
  std::vector<uint32_t> words(bin.size() / 4);
  memcpy(words.data(), bin.data(), bin.size());
  return words;
}

// The opcode takes the low 8 bits, p the next 12 and q the top 12. Nothing is masked, so a larger
// p would spill into q. op_a(GET_VEC, 0, 16) gives 0x01000009.
uint32_t op_a(uint32_t op, uint32_t p, uint32_t q) { return op | p << 8 | q << 20; }
} // namespace

std::vector<uint32_t> gui_vertex_program(const std::vector<uint32_t> &spirv) { return program("u:0:b0:ubuf i:0 i:3 i:8 i:9", spirv); }
std::vector<uint32_t> gui_pixel_program(const std::vector<uint32_t> &spirv)
{
  return program("u:0:t0:tex2d u:1:b0:ubuf u:2:t1:tex2d u:3:t2:tex2d o:0", spirv);
}
std::vector<uint32_t> gui_blur_program(const std::vector<uint32_t> &spirv) { return program("u:0:t0:tex2d o:0", spirv); }

DumpDesc gui_description(const GuiOptions &o)
{
  enum
  {
    GET_GVEC = 0,
    GET_GTEX = 2,
    GET_GINT_TOREAL = 4,
    IMM_REAL1 = 5,
    IMM_SVEC1 = 6,
    GET_VEC = 9,
    GET_REAL = 10,
    GET_TEX = 11,
    GET_INT_TOREAL = 13,
    VPR_CONST = 14,
    FSH_CONST = 15,
    TEXTURE = 16,
    ADD_REAL = 21,
    ZWRITE_IMM = 41,
    ZTEST = 42,
    BLEND = 45,
    STATIC_BLOCK = 56,
  };
  DumpDesc d;
  d.renderStates = {gui_render_state(false), gui_render_state(true)};
  d.vprCode = {gui_vertex_program(o.vertexSpirv)};
  d.fshCode = {gui_pixel_program(o.pixelSpirv)};

  ClassDesc gui;
  gui.name = "gui_default";
  // The order of the locals decides their offsets in the variable block, and optional ones come
  // after these four.
  gui.locals = {color_var("viewportRect", 0, 0, 0, 0), tex_var("tex"), int_var("transparent", 0), int_var("hasTexture", 0)};
  if (o.fontEffects)
    gui.locals.insert(gui.locals.end(), {int_var("fontFxType", 0), color_var("fontFxOfs", 0, 0, 0, 0),
                                          color_var("fontFxColor", 0, 0, 0, 0), real_var("fontFxScale", 1), tex_var("fontTex2"),
                                          color_var("fontTex2ofs", 0, 0, 0, 0), color_var("fontTex2rotCCSmS", 0, 0, 0, 0)});
  if (o.colorMatrix)
  {
    gui.locals.push_back(int_var("useColorMatrix", 0));
    // The rows start as the identity matrix.
    for (int i = 0; i < 4; i++)
      gui.locals.push_back(color_var("colorMatrix" + std::to_string(i), i == 0, i == 1, i == 2, i == 3));
  }
  for (auto &g : o.globals)
    d.globals.push_back(int_var(g.first, g.second));
  // These stay -1 without the mask and are read only when it is on.
  int maskTex = -1, maskLine0 = -1, maskLine1 = -1;
  if (o.mask)
  {
    // Taken before the push, so it is the index the texture is about to get. With two globals
    // already present the mask uses indices 2, 3 and 4.
    maskTex = (int)d.globals.size();
    d.globals.push_back(tex_var("mask_tex"));
    maskLine0 = maskTex + 1;
    d.globals.push_back(color_var("mask_matrix_line_0", 1, 0, 0, 0));
    maskLine1 = maskTex + 2;
    d.globals.push_back(color_var("mask_matrix_line_1", 0, 1, 0, 0));
  }
  // The variable block: each local at its own offset, 16 bytes for colours and textures.
  CodeDesc code;
  uint32_t ofs = 0;
  std::map<std::string, uint32_t> at;
  for (size_t i = 0; i < gui.locals.size(); i++)
  {
    at[gui.locals[i].name] = ofs;
    // Local index in the low half, offset in the high half: "tex" is local 1 at offset 16, giving
    // 0x100001. The first four locals lie at 0, 16, 32 and 36 and take 40 bytes.
    code.stVarMap.push_back(uint32_t(i) | ofs << 16);
    ofs += value_size(gui.locals[i].type);
  }
  code.varSize = (int16_t)ofs;
  code.vertexStride = 16;
  code.channels = {{0, 0, 0x60000, 0, 0, 0}, {2, 0, 0x40000, 2, 0, 0}, {3, 0, 0x60000, 3, 0, 0}, {3, 1, 0x60000, 3, 1, 0}};

  // Dynamic variants: "transparent" (opaque, alpha) times "hasTexture" (none, texture, font).
  d.intervals.push_back({"transparent", 1, 0, {0.5f}});
  d.intervals.push_back({"hasTexture", 1, 0, {0.5f, 1.5f}});
  // The second number of each piece is its multiplier. "transparent" has two ranges, so
  // "hasTexture" steps by 2: alpha with a font gives 1 + 2 * 2 = 5, the last of the six variants.
  code.dyn.pieces = {{0, 1}, {1, 2}};
  code.dyn.mapType = 0;
  // Dynamic state code: the viewport to vertex constant 0, the texture bound by the code; then the pixel
  // constants of the effects (the layout of the GUI pixel shader), with switches off for what the dump
  // lacks, so that the stale constants of other shaders switch nothing on. Texture ids go as id + 1, so
  // that zero constants mean no texture.
  enum : uint32_t
  {
    R_SWITCH = 8,  // fontFxType, fontFxScale, useColorMatrix
    R_IDS = 12,    // fontTex2 id + 1, mask_tex id + 1: 0 for none
    R_ONE = 20,    // 1.0
    R_FX = 24,     // fontFxOfs, then fontFxColor
    R_MATRIX = 32, // four rows
    R_TEX2 = 48,   // fontTex2, then mask_tex
    R_VS = 52,     // fontTex2ofs, fontTex2rotCCSmS, the two mask lines
    REGS = 68,
  };
  // Local reads take a byte offset into the variable block, so they use the map built above
  // instead of fixed numbers.
  std::vector<uint32_t> dyn = {op_a(GET_VEC, 0, at["viewportRect"]), op_a(VPR_CONST, 0, 0), op_a(GET_TEX, 4, at["tex"]), op_a(TEXTURE, 0, 4)};
  // The zeros must come before the optional loads, which overwrite single registers, and the
  // copies to shader constants must come after both.
  const uint32_t zeroSwitches = IMM_SVEC1 | R_SWITCH << 8, zeroIds = IMM_SVEC1 | R_IDS << 8;
  // Source and destination are the same register. For R_IDS the word is 0x140C0C15, which needs
  // 1.0 loaded into R_ONE beforehand.
  auto plusOne = [](uint32_t r) { return ADD_REAL | r << 8 | r << 16 | uint32_t(R_ONE) << 24; };
  // Only the upper half of the float fits in the word; 0x3F80 is enough for 1.0, whose lower half
  // is zero.
  dyn.insert(dyn.end(), {zeroSwitches, zeroIds, IMM_REAL1 | R_ONE << 8 | 0x3F80u << 16});
  // The guard matches the one that added the locals. Looking up an absent name in the map would
  // insert it with offset 0 and read the viewport.
  if (o.fontEffects)
    dyn.insert(dyn.end(), {op_a(GET_INT_TOREAL, R_SWITCH, at["fontFxType"]), op_a(GET_REAL, R_SWITCH + 1, at["fontFxScale"]),
                           op_a(GET_VEC, R_FX, at["fontFxOfs"]), op_a(FSH_CONST, 1, R_FX), op_a(GET_VEC, R_FX + 4, at["fontFxColor"]),
                           op_a(FSH_CONST, 2, R_FX + 4), op_a(GET_INT_TOREAL, R_IDS, at["fontTex2"]), plusOne(R_IDS),
                           op_a(GET_TEX, R_TEX2, at["fontTex2"]), op_a(TEXTURE, 1, R_TEX2), op_a(GET_VEC, R_VS, at["fontTex2ofs"]),
                           op_a(VPR_CONST, 1, R_VS), op_a(GET_VEC, R_VS + 4, at["fontTex2rotCCSmS"]), op_a(VPR_CONST, 2, R_VS + 4)});
  if (o.colorMatrix)
  {
    dyn.push_back(op_a(GET_INT_TOREAL, R_SWITCH + 2, at["useColorMatrix"]));
    // Row i goes through four registers of its own to pixel constant 4 + i; row 3 uses registers
    // 44 to 47 and constant 7.
    for (uint32_t i = 0; i < 4; i++)
      dyn.insert(dyn.end(), {op_a(GET_VEC, R_MATRIX + 4 * i, at["colorMatrix" + std::to_string(i)]), op_a(FSH_CONST, 4 + i, R_MATRIX + 4 * i)});
  }
  // Global reads take the index of the global, not an offset.
  if (o.mask)
    dyn.insert(dyn.end(), {op_a(GET_GINT_TOREAL, R_IDS + 1, (uint32_t)maskTex), plusOne(R_IDS + 1), op_a(GET_GTEX, R_TEX2 + 2, (uint32_t)maskTex),
                           op_a(TEXTURE, 2, R_TEX2 + 2), op_a(GET_GVEC, R_VS + 8, (uint32_t)maskLine0), op_a(VPR_CONST, 3, R_VS + 8),
                           op_a(GET_GVEC, R_VS + 12, (uint32_t)maskLine1), op_a(VPR_CONST, 4, R_VS + 12)});
  // The switches go to the vertex stage too, which hands them to the pixel stage as flat inputs: branches
  // on uniforms would let a driver compile the pixel shader anew for each change of them.
  dyn.insert(dyn.end(), {op_a(FSH_CONST, 0, R_SWITCH), op_a(FSH_CONST, 3, R_IDS), op_a(VPR_CONST, 5, R_SWITCH), op_a(VPR_CONST, 6, R_IDS)});
  // This must be the first state code, since the six GUI passes refer to it as index 0.
  d.stcode.push_back(dyn);
  // Covers the highest registers used: R_VS is 52 and holds four vectors of four, which ends at
  // 68.
  d.maxRegCount = REGS;
  // State-block code of the two render states: an empty header, no depth, and blending for the alpha one.
  const uint16_t opaqueBlk = (uint16_t)d.stcode.size(), alphaBlk = uint16_t(opaqueBlk + 1);
  d.stcode.push_back({STATIC_BLOCK, 0, ZWRITE_IMM, ZTEST});
  d.stcode.push_back({STATIC_BLOCK, 0, ZWRITE_IMM, ZTEST, op_a(BLEND, 5, 6)});
  // One pass per variant, in the order given by the multipliers. Odd ones are the alpha variants
  // and take the blending block and render state 1; "hasTexture" changes no reference here.
  for (int pass = 0; pass < 6; pass++)
  {
    PassDesc p;
    p.refs.push_back({0, 0, 0, pass % 2 ? alphaBlk : opaqueBlk, uint16_t(pass % 2)});
    code.passes.push_back(p);
  }
  gui.code.push_back(code);
  gui.st.mapType = 0;
  // The class is copied into the description, so code.channels can still be used for the blur
  // class below.
  d.classes.push_back(gui);

  if (o.blur)
  {
    // The blurred copy: its own pixel program when given, placed by the viewport like the GUI's quads.
    ClassDesc blur;
    blur.name = "gui_blur_gui";
    blur.locals = {color_var("viewportRect", 0, 0, 0, 0), tex_var("tex")};
    CodeDesc bc;
    // Written out by hand for the two locals: index 0 at offset 0, index 1 at offset 16. The state
    // code below uses the same two offsets, so they must change together.
    bc.stVarMap = {0, 1 | 16 << 16};
    bc.varSize = 32;
    bc.vertexStride = 16;
    bc.channels = code.channels;
    // Without its own program the blur class uses the GUI pixel shader at index 0.
    uint16_t fsh = 0;
    if (!o.blurSpirv.empty())
    {
      fsh = (uint16_t)d.fshCode.size();
      d.fshCode.push_back(gui_blur_program(o.blurSpirv));
    }
    const uint16_t blurCode = (uint16_t)d.stcode.size();
    // Sending zero switches and ids matters when the GUI shader is shared, as it would otherwise
    // see the constants left by an earlier draw.
    d.stcode.push_back({op_a(GET_VEC, 0, 0), op_a(VPR_CONST, 0, 0), op_a(GET_TEX, 4, 16), op_a(TEXTURE, 0, 4), zeroSwitches, zeroIds,
                        op_a(FSH_CONST, 0, R_SWITCH), op_a(FSH_CONST, 3, R_IDS)});
    PassDesc p;
    p.refs.push_back({0, fsh, blurCode, opaqueBlk, 0});
    bc.passes.push_back(p);
    blur.code.push_back(bc);
    d.classes.push_back(blur);
  }
  return d;
}

// Expects a finished plain dump, so it has to run before packing; a packed one has none of these
// fields at these places.
void break_dump(std::vector<uint8_t> &b, Broken how)
{
  switch (how)
  {
    case Broken::NONE: break;
    case Broken::SIZE_PLUS_ONE:
    {
      uint32_t s;
      memcpy(&s, &b[12], 4);
      s++;
      memcpy(&b[12], &s, 4);
      break;
    }
    // Byte 11 is the top byte of the third header word, so 0x38 becomes 0x39.
    case Broken::VERSION: b[11] ^= 1; break;
    case Broken::OFFSET_PAST_END:
    {
      // The class slice keeps its count but now starts at the end of the data, one past the last
      // byte.
      uint32_t past = (uint32_t)b.size();
      memcpy(&b[0xD8], &past, 4);
      break;
    }
    case Broken::TRUNCATED:
      // Cutting 64 bytes from more than 0x150 leaves more than 0x110, so the fixed part survives;
      // smaller dumps are cut to exactly that part. The size in the header is left as it was.
      b.resize(b.size() > 0x150 ? b.size() - 64 : 0x110);
      break;
  }
}
} // namespace mkshdump
