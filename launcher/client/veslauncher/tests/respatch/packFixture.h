/*
 * Builds whole pack files in memory at known offsets, so tests can compare what a loader or
 * patcher does byte by byte. A pack's build() lays out the file, fills it and leaves the table and
 * data offsets in its fields, so those are valid only after that call and until the description
 * changes. Built packs are gathered in a version, which writes their list and can be turned into a
 * header cache image by an outside tool. On top of this, one object holds an old game, a new one,
 * the state a patch run should leave, and the byte totals behind the expected reuse percentage.
 */
#pragma once
// Resource and texture packs, pack lists and header cache images made by the tests themselves, and a
// game folder that holds them as an installed game does.

#include "../launcherTestSupport.h"
#include "gameResPacks.h"

#include <vestaTest/byteFile.h>

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace packs
{
// Stores in the machine's byte order and does not grow the string: at + 4 must lie within b. The
// tests also use it to damage a single field of a finished pack.
inline void put32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
inline void put16(std::string &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
inline uint32_t get32(const std::string &b, size_t at)
{
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}
// Rounds up to a multiple of a, which must not be zero: align(129, 16) is 144, and align(144, 16)
// stays 144.
inline size_t align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Bytes that differ from resource to resource.
inline std::string bytes(size_t n, int seed)
{
  // The same seed gives the same bytes, and a shorter run is the start of a longer one, so a test
  // can make expected data again instead of keeping it.
  std::string s(n, '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (char &c : s)
  {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

struct Res
{
  std::string name, data;
  int nameId = -2; // -2: its own name entry; otherwise that index (-1 for none)

  Res(std::string n, std::string d, int id = -2) : name(std::move(n)), data(std::move(d)), nameId(id) {}
};

struct Ref
{
  int16_t n1 = -1, n2 = -1;
  uint32_t itemOfs = 0, itemCnt = 0; // 0/0: an empty item list
};

// A GRP2 pack: names, resources and references in the dump; the data after the padded header area.
struct Grp
{
  explicit Grp(std::vector<Res> r = {}) : res(std::move(r)) {}

  std::vector<Res> res;
  std::vector<Ref> refs;
  // Layout of the last build.
  size_t namesTable = 0, resTable = 0, refTable = 0, hdrArea = 0;
  std::vector<size_t> dataOfs;

  // Works in two passes: the first adds up sizes to fix the offsets, the second writes into a
  // string of the final length. Offsets stored in the file count from its first byte. With alpha
  // (100 bytes), beta (7) and gamma (33) and no references, the tables start at 64, 76 and 112,
  // the names end at 129, and the data starts at 144, 244 and 251 in a file of 284 bytes.
  std::string build()
  {
    std::vector<std::string> names;
    for (Res &r : res)
      if (r.nameId == -2)
        names.push_back(r.name);
    size_t pos = 16 + 48;
    namesTable = pos;
    pos += names.size() * 4;
    resTable = pos;
    pos += res.size() * 12;
    refTable = pos;
    pos += refs.size() * 24;
    std::vector<size_t> nameAt;
    for (const std::string &n : names)
    {
      nameAt.push_back(pos);
      pos += n.size() + 1;
    }
    // Leaves out the 16-byte prefix and the padding: 129 - 16 is 113 in the example, while hdrArea
    // is rounded up to 144.
    const size_t d = pos - 16;
    hdrArea = align(16 + d, 16);
    size_t total = hdrArea;
    dataOfs.clear();
    // Data follows without gaps and no size is stored per resource, so a reader has to take it
    // from the next offset or the file's end.
    for (const Res &r : res)
    {
      dataOfs.push_back(total);
      total += r.data.size();
    }
    std::string f(total, '\0');
    memcpy(&f[0], "GRP2", 4);
    put32(f, 8, uint32_t(d));
    // Gives the full length from the header alone, so a partly written pack can be told by its
    // size: 284 - 16 is 268.
    put32(f, 12, uint32_t(total - 16));
    put32(f, 16, uint32_t(namesTable));
    put32(f, 20, uint32_t(names.size()));
    put32(f, 32, uint32_t(resTable));
    put32(f, 36, uint32_t(res.size()));
    put32(f, 48, uint32_t(refTable));
    put32(f, 52, uint32_t(refs.size()));
    for (size_t i = 0; i < names.size(); i++)
    {
      put32(f, namesTable + i * 4, uint32_t(nameAt[i]));
      memcpy(&f[nameAt[i]], names[i].c_str(), names[i].size() + 1);
    }
    // Counts in step with the names gathered above, since both loops pass over res in order and
    // take only the -2 entries. Other ids are stored as they are, -1 as 0xFFFF.
    int own = 0;
    for (size_t i = 0; i < res.size(); i++)
    {
      put32(f, resTable + i * 12 + 4, uint32_t(dataOfs[i]));
      put16(f, resTable + i * 12 + 8, uint16_t(int16_t(res[i].nameId == -2 ? own++ : res[i].nameId)));
      memcpy(&f[dataOfs[i]], res[i].data.data(), res[i].data.size());
    }
    for (size_t i = 0; i < refs.size(); i++)
    {
      put16(f, refTable + i * 24 + 4, uint16_t(refs[i].n1));
      put16(f, refTable + i * 24 + 6, uint16_t(refs[i].n2));
      put32(f, refTable + i * 24 + 8, refs[i].itemOfs);
      put32(f, refTable + i * 24 + 12, refs[i].itemCnt);
    }
    return f;
  }
};

struct Tex
{
  std::string name, data;
  uint32_t fmt = 0x31545844;
  uint16_t w = 4, h = 4;

  Tex(std::string n, std::string d, uint32_t f = 0x31545844, uint16_t wd = 4, uint16_t ht = 4)
    : name(std::move(n)), data(std::move(d)), fmt(f), w(wd), h(ht)
  {
  }
};

// A VeZ2 pack: names (sorted by the caller), DEZo headers and records; data 8-aligned after the dump.
struct Dxp
{
  explicit Dxp(std::vector<Tex> t = {}) : tex(std::move(t)) {}

  std::vector<Tex> tex;
  size_t namesTable = 0, hdrTable = 0, recTable = 0;
  std::vector<size_t> dataOfs;

  // Unlike in Grp, table and name offsets are relative to the dump, so each write adds 16; data
  // offsets in the records count from the file's start. For the textures of sample_dxp (64, 13 and
  // 32 bytes) the dump takes 260 bytes, and the data starts at 280, 344 and 360 in a file of 392.
  std::string build()
  {
    const size_t t = tex.size();
    size_t pos = 48; // dump offsets
    namesTable = pos;
    pos += t * 8;
    hdrTable = pos;
    pos += t * 32;
    recTable = pos;
    pos += t * 24;
    std::vector<size_t> nameAt;
    for (const Tex &x : tex)
    {
      nameAt.push_back(pos);
      pos += x.name.size() + 1;
    }
    const size_t d = pos;
    size_t end = 16 + d;
    dataOfs.clear();
    for (const Tex &x : tex)
    {
      // The gap goes before a texture, never after the last, so the last texture's end is also the
      // file's end.
      size_t o = align(end, 8);
      dataOfs.push_back(o);
      end = o + x.data.size();
    }
    std::string f(end, '\0');
    memcpy(&f[0], "VeZ2", 4);
    // The loader leaves out a pack that has 3 here.
    put32(f, 4, 2);
    put32(f, 12, uint32_t(d));
    put32(f, 16, uint32_t(namesTable));
    put32(f, 20, uint32_t(t));
    put32(f, 32, uint32_t(hdrTable));
    put32(f, 36, uint32_t(t));
    put32(f, 48, uint32_t(recTable));
    put32(f, 52, uint32_t(t));
    for (size_t i = 0; i < t; i++)
    {
      put32(f, 16 + namesTable + i * 8, uint32_t(nameAt[i]));
      memcpy(&f[16 + nameAt[i]], tex[i].name.c_str(), tex[i].name.size() + 1);
      size_t hd = 16 + hdrTable + i * 32;
      memcpy(&f[hd], "DEZo", 4);
      put32(f, hd + 4, tex[i].fmt);
      put16(f, hd + 12, tex[i].w);
      put16(f, hd + 14, tex[i].h);
      put32(f, 16 + recTable + i * 24 + 12, uint32_t(dataOfs[i]));
      put32(f, 16 + recTable + i * 24 + 16, uint32_t(tex[i].data.size()));
      memcpy(&f[dataOfs[i]], tex[i].data.data(), tex[i].data.size());
    }
    return f;
  }
};

// Works from the pack's own bytes, without the Grp that built it. The padding to 16 belongs to
// this area; a VeZ2 header area has none.
inline size_t grp_header_area(const std::string &f) { return align(16 + get32(f, 8), 16); }
inline size_t dxp_header_area(const std::string &f) { return 16 + get32(f, 12); }

inline std::string read_file(const std::string &path)
{
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void write_file(const std::string &path, const std::string &data)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

// One version of the game's packs: pack paths relative to the resource folder and their bytes.
struct Version
{
  std::vector<std::pair<std::string, std::string>> grp, dxp; // path, whole file

  // Keeps the vector order, on which Game relies: it expects a.grp to be rebuilt before c.grp.
  std::string list() const
  {
    std::string s = "dezoTexPacks{\n";
    for (const auto &p : dxp)
      s += "  pack:t=\"" + p.first + "\"\n";
    s += "}\ngameResPacks{\n";
    for (const auto &p : grp)
      s += "  pack:t=\"" + p.first + "\"\n";
    return s + "}\n";
  }
};

inline int run(const std::string &cmd) { return system(cmd.c_str()); }

// The header cache image of a version, as the patch carries it: the list and each pack's header area
// under "<mount prefix><pack>cache.bin".
inline std::string make_image(const std::string &scratch, const Version &v, const std::string &prefix = "res/")
{
  // A number for each call keeps the files of one version out of the next image made in the same
  // scratch folder.
  static int n = 0;
  const std::string stage = scratch + "/img" + std::to_string(++n);
  write_file(stage + "/" + prefix + "resPacks.blk", v.list());
  for (const auto &p : v.grp)
    write_file(stage + "/" + prefix + p.first + "cache.bin", p.second.substr(0, grp_header_area(p.second)));
  for (const auto &p : v.dxp)
    write_file(stage + "/" + prefix + p.first + "cache.bin", p.second.substr(0, dxp_header_area(p.second)));
  // Beside the staged folder, not in it, so the image does not become part of its own input.
  const std::string out = stage + ".bin";
  // A failed run gives an empty string, which callers can check before they use the image.
  if (run(std::string("'") + MKROFS_EXE + "' -pack:none -o '" + out + "' '" + stage + "' >/dev/null 2>&1") != 0)
    return std::string();
  return read_file(out);
}
// Two versions of a game: packs that stay, move, grow, shrink, change and appear.
struct Game
{
  Version v1, v2, expected; // expected: v2 with what the download must fetch still zero
  std::string image1, image2;
  int64_t grpTotal = 0, grpReused = 0, grpIdent = 0, dxpTotal = 0, dxpReused = 0;

  explicit Game(const std::string &scratch)
  {
    const std::string a1 = bytes(100, 1), a2 = bytes(50, 2), shared = bytes(30, 3), b1 = bytes(200, 4), mv = bytes(40, 5);
    const std::string t1 = bytes(64, 10), t2 = bytes(128, 11), t3 = bytes(32, 12);
    Grp a{{{"a1", a1}, {"a2", a2}, {"shared", shared}}}, b{{{"b1", b1}, {"mv", mv}}};
    Dxp t{{{"t1?Q1", t1}, {"t2", t2, 0x31545844, 8, 8}, {"t3", t3}}};
    const std::string bFile = b.build();
    v1.grp = {{"grp/a.grp", a.build()}, {"grp/B.grp", bFile}};
    v1.dxp = {{"tex/t.dxp.bin", t.build()}};

    // a2 gets other bytes and another size, mv now also sits in a.grp, t2 keeps its first 128
    // bytes and grows to 200, and t3 keeps its bytes but changes format.
    const std::string a2new = bytes(60, 20), new1 = bytes(20, 21), t2new = t2 + bytes(72, 22), t4 = bytes(16, 13);
    Grp na{{{"a1", a1}, {"a2", a2new}, {"mv", mv}, {"new1", new1}}};
    Grp nc{{{"shared", shared}}}; // a.grp is rebuilt first, so its old data is gone by then
    Dxp nt{{{"t1", t1}, {"t2", t2new, 0x31545844, 8, 8}, {"t3", t3, 0x35545844}, {"t4", t4}}};
    v2.grp = {{"grp/a.grp", na.build()}, {"grp/B.grp", bFile}, {"grp/c.grp", nc.build()}};
    v2.dxp = {{"tex/t.dxp.bin", nt.build()}};

    // Zeroed entries keep their names and lengths, so the header areas equal those of v2 and only
    // data differs. t3 is all zeros although its bytes did not change, because a texture of
    // another format is no source.
    Grp ea{{{"a1", a1}, {"a2", std::string(60, '\0')}, {"mv", mv}, {"new1", std::string(20, '\0')}}};
    Grp ec{{{"shared", std::string(30, '\0')}}};
    Dxp et{{{"t1", t1}, {"t2", t2 + std::string(72, '\0'), 0x31545844, 8, 8}, {"t3", std::string(32, '\0'), 0x35545844},
      {"t4", std::string(16, '\0')}}};
    expected.grp = {{"grp/a.grp", ea.build()}, {"grp/B.grp", bFile}, {"grp/c.grp", ec.build()}};
    expected.dxp = {{"tex/t.dxp.bin", et.build()}};

    for (const auto &p : v2.grp)
      grpTotal += int64_t(p.second.size());
    grpIdent = int64_t(bFile.size());
    // hdrArea is set because both packs were built above. Headers count as reused, since the image
    // carries them: 144 + 96, then 100 for a1 and 40 for mv, is 380.
    grpReused = int64_t(na.hdrArea + nc.hdrArea) + 100 + 40;
    dxpTotal = int64_t(v2.dxp[0].second.size());
    // The alignment gap after a reused texture counts too, and the last texture has none. Both
    // gaps are 0 here, as 64 and 200 are multiples of 8.
    auto pad = [&](size_t i) { return i + 1 < nt.tex.size() ? (8 - (nt.dataOfs[i] + nt.tex[i].data.size()) % 8) % 8 : 0; };
    // t2 counts with its full 200 bytes, though 72 of them are zeros in expected: 332 + 64 + 200
    // is 596.
    dxpReused = int64_t(dxp_header_area(v2.dxp[0].second) + 64 + pad(0) + 200 + pad(1));
    image1 = make_image(scratch, v1);
    image2 = make_image(scratch, v2);
  }
  // Integer division drops the fraction: (380 + 352 + 596) * 100 / (842 + 648) gives 89. The
  // totals must not both be zero.
  int reusePct() const { return int((grpReused + grpIdent + dxpReused) * 100 / (grpTotal + dxpTotal)); }
};

} // namespace packs
