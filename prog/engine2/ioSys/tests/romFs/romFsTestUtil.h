/*
 * Makes rom images as plain byte strings and looks after the records loaded from them. BodyBuilder
 * lays out the body, make_image wraps it in a header with optional packing, digest and signature,
 * and RomFsTest writes the result to a temp folder, loads it and mounts it. The fixture undoes the
 * mounts before it frees the records, because the mount table is global and keeps pointers to
 * them.
 */
#pragma once

#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaLocalConv.h>
#include "../codecs/codecTestUtil.h"

#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>
#include <map>
#include <string.h>

// Returns the 16 raw digest bytes, not hex text; they may contain zeros, hence the explicit
// length.
static inline std::string md5_of(const std::string &s)
{
  unsigned char d[16];
  unsigned len = 16;
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_md5(), nullptr);
  EVP_DigestUpdate(c, s.data(), s.size());
  EVP_DigestFinal_ex(c, d, &len);
  EVP_MD_CTX_free(c);
  return std::string((const char *)d, 16);
}

// Grows the string with zeros when the field lies past its end, so on an empty string at = 12
// gives 16 bytes. The value is stored in the machine's own byte order.
static inline void put32(std::string &s, size_t at, uint32_t v)
{
  if (s.size() < at + 4)
    s.resize(at + 4, '\0');
  memcpy(&s[at], &v, 4);
}

// Body of an ordinary image (48-byte header, name table, data table, names, file bytes), built
// here independently of the tool so that malformed variants can be made from it.
struct BodyBuilder
{
  std::map<std::string, std::string> files;

  // For one file a.txt holding A, the name table is at 48, the data table at 56 and the names at
  // 72; the names end at 78, and padding to 8 puts the file byte at 80, so its data entry starts
  // with 80 and 1.
  std::string build() const
  {
    size_t cnt = files.size();
    size_t nameTab = 48, dataTab = nameTab + cnt * 8, pos = dataTab + cnt * 16;
    std::string b(pos, '\0');
    put32(b, 0, uint32_t(nameTab));
    put32(b, 4, uint32_t(cnt));
    put32(b, 16, uint32_t(dataTab));
    put32(b, 20, uint32_t(cnt));
    size_t i = 0;
    std::vector<size_t> nameOfs;
    for (auto &f : files)
    {
      nameOfs.push_back(b.size());
      b += f.first;
      b.push_back('\0');
    }
    put32(b, 32, uint32_t(b.size())); // index size of the pack form
    for (auto &f : files)
    {
      while (b.size() % 8)
        b.push_back('\0');
      put32(b, nameTab + i * 8, uint32_t(nameOfs[i]));
      put32(b, dataTab + i * 16, uint32_t(b.size()));
      put32(b, dataTab + i * 16 + 4, uint32_t(f.second.size()));
      b += f.second;
      i++;
    }
    return b;
  }
};

enum class Pack
{
  None,
  Zstd,
  Zlib
};

struct ImageOpts
{
  Pack pack = Pack::None;
  bool digest = true;
  std::string signature;
  uint32_t magic = rofs_format::MAGIC_ROFS;
  uint32_t target = rofs_format::TARGET_PC;
  int extSize = 8; // ROFx only
  uint16_t flags = 0;
  uint32_t version = 0;
  uint32_t extraPackBits = 0;
};

static inline std::string make_image(const std::string &body, const ImageOpts &o = {})
{
  std::string stored = body;
  uint32_t word = 0;
  if (o.pack == Pack::Zstd)
  {
    stored.resize(ZSTD_compressBound(body.size()));
    size_t r = ZSTD_compress(&stored[0], stored.size(), body.data(), body.size(), 19);
    stored.resize(r);
    rofs_format::xor_zstd_body_masks(&stored[0], uint32_t(r));
    word = rofs_format::PACK_ZSTD | uint32_t(r);
  }
  else if (o.pack == Pack::Zlib)
  {
    uLongf n = compressBound(uLong(body.size()));
    stored.resize(n);
    compress2((Bytef *)&stored[0], &n, (const Bytef *)body.data(), uLong(body.size()), 9);
    stored.resize(n);
    word = uint32_t(n);
  }
  std::string img;
  put32(img, 0, o.magic);
  put32(img, 4, o.target);
  put32(img, 8, uint32_t(body.size()));
  put32(img, 12, word | o.extraPackBits);
  if (o.magic == rofs_format::MAGIC_ROFX)
  {
    // Built with at least 8 bytes so that the three copies fit, then cut to extSize: 4 keeps the
    // size and flags and drops the version.
    std::string ext(size_t(o.extSize > 8 ? o.extSize : 8), '\0');
    uint16_t sz = uint16_t(o.extSize);
    memcpy(&ext[0], &sz, 2);
    memcpy(&ext[2], &o.flags, 2);
    memcpy(&ext[4], &o.version, 4);
    ext.resize(size_t(o.extSize));
    img += ext;
  }
  img += stored;
  // The digest covers the unpacked body, so it is the same for every packing.
  if (o.digest)
    img += md5_of(body);
  img += o.signature;
  return img;
}

static inline std::string entry_text(GenSlice<const char> e) { return e.ptr ? std::string(e.ptr, size_t(e.cnt)) : "(null)"; }

// Finds a file of a loaded record by name through its own tables.
static inline std::string record_file(const VirtualRomFsData *fs, const std::string &name)
{
  for (intptr_t i = 0; i < fs->files.cnt; i++)
    if (fs->files.ptr[i] && name == fs->files.ptr[i])
      return i < fs->data.cnt ? entry_text(fs->data.ptr[i]) : "(no data)";
  return "(missing)";
}

class RomFsTest : public ::testing::Test
{
protected:
  TempDir t;
  FailCapture fc;
  void SetUp() override
  {
    vd_init_local_conv();
    vd_clear_base_paths();
  }
  void TearDown() override
  {
    for (VirtualRomFsData *fs : mounted)
      remove_rofs(fs);
    for (VirtualRomFsData *fs : loaded)
      tmpmem->free(fs);
    vd_clear_base_paths();
  }
  // loaded owns its records, which come from tmpmem; mounted only lists what has to leave the
  // table.
  std::vector<VirtualRomFsData *> loaded, mounted;
  VirtualRomFsData *keep(VirtualRomFsData *fs)
  {
    if (fs)
      loaded.push_back(fs);
    return fs;
  }
  VirtualRomFsData *loadFile(const std::string &rel, const std::string &img)
  {
    t.write(rel, img);
    return keep(load_rofs_dump(t.path(rel).c_str(), tmpmem));
  }
  void mount(VirtualRomFsData *fs, bool first = false, char *mp = nullptr)
  {
    add_rofs(fs, first, mp);
    mounted.push_back(fs);
  }
  void unmountAll()
  {
    for (VirtualRomFsData *fs : mounted)
      remove_rofs(fs);
    // Keeps TearDown from removing the same records again.
    mounted.clear();
  }
};
