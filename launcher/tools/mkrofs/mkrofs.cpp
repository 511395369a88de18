// mkrofs: writes a read-only file system image ("ROFs", or "ROFx" with a version) from folders
// and single files, stored or packed with Zstandard or zlib, followed by the MD5 digest of the
// unpacked body. Every stored image is laid out as a pack, so it can be mounted whole or opened
// in place.

#include <ioSys/romFsData.h>
#include <ioSys/zstdIo.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <osApiWrappers/vestaFiles.h>

#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <errno.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace rofs_format;

namespace
{
// One file to pack. add_entry fills name and src, and run reads data for the whole list before
// build_body, because the layout needs the final sizes.
struct Entry
{
  std::string name; // as stored: simplified, lower case
  std::string src;  // disk file
  std::string data;
};

struct Options
{
  std::string out;
  std::string pack = "zstd";
  // -1 stands for "not given", and pack_body then picks the default of the chosen packer. The
  // option itself yields 0 to 22, so it cannot collide with this mark.
  int level = -1;
  bool rofx = false;
  uint32_t version = 0;
  uint16_t flags = 0;
  uint32_t target = TARGET_PC;
  bool digest = true;
};

void usage()
{
  fprintf(stderr,
    "usage: mkrofs [options] -o <image> [<folder>...]\n"
    "  -o <image>              output file\n"
    "  -add:<name>=<file>      add one file under the given name\n"
    "  -pack:none|zstd|zlib    body packing (default zstd)\n"
    "  -level:<n>              compression level (default 19 for zstd, 9 for zlib)\n"
    "  -version:<n>            write a \"ROFx\" image with this version\n"
    "  -flags:<n>              image flags of a \"ROFx\" image\n"
    "  -target:pc|ios|and      platform code (default pc)\n"
    "  -nodigest               leave the digest out\n"
    "Folders are added recursively, each file under its path relative to the folder.\n");
}

// Returns false in every case, so a caller can print and leave with one return statement. fmt may
// use at most one %s, since a is the single argument passed on.
bool fail(const char *fmt, const std::string &a = std::string())
{
  fprintf(stderr, "mkrofs: ");
  fprintf(stderr, fmt, a.c_str());
  fprintf(stderr, "\n");
  return false;
}

// The two vd_ calls edit a C string in place, hence the null-terminated copy. The result is read
// back up to the first null, so a name that got shorter loses its old tail.
std::string normalize_name(const std::string &n)
{
  std::vector<char> buf(n.begin(), n.end());
  buf.push_back('\0');
  vd_simplify_fname_c(buf.data());
  vd_strlwr(buf.data());
  return std::string(buf.data());
}

// Stream buffer iterators copy raw bytes without skipping white space. An empty file gives an
// empty string and still counts as success.
bool read_file(const std::string &path, std::string &out)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero: "16", "0x10" and "020" all
// give 16. v is left untouched on failure.
bool parse_uint(const char *s, uint64_t max, uint64_t &v)
{
  char *end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  unsigned long long r = strtoull(s, &end, 0);
  if (!*s || *end || errno || r > max)
    return false;
  v = r;
  return true;
}

// Returns the text after ':' or '=', or null when arg is another option. For "-pack", "-pack:zlib"
// gives "zlib", while "-packer" and a bare "-pack" give null.
const char *opt_value(const char *arg, const char *name)
{
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0 || (arg[n] != ':' && arg[n] != '='))
    return nullptr;
  return arg + n + 1;
}

// Checks the normalized name, not the given one. Duplicates are accepted here and found later by
// build_body, once the list is sorted.
bool add_entry(std::vector<Entry> &list, const std::string &name, const std::string &src)
{
  std::string n = normalize_name(name);
  if (n.empty() || n.back() == '/')
    return fail("bad file name '%s'", name);
  if (n.size() >= VESTA_MAX_PATH)
    return fail("file name too long '%s'", name);
  list.push_back({n, src, {}});
  return true;
}

bool add_folder(std::vector<Entry> &list, const std::string &dir)
{
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return fail("not a folder: '%s'", dir);
  // The error_code overloads report a failed step through ec instead of throwing. The loop then
  // stops, and the final return turns ec into a message.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
  {
    if (!it->is_regular_file(ec))
      continue;
    // generic_string gives '/' as separator on every platform, so stored names do not depend on
    // where the image is built.
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    if (ec || !add_entry(list, rel, it->path().string()))
      return ec ? fail("cannot walk '%s'", dir) : false;
  }
  return ec ? fail("cannot walk '%s'", dir) : true;
}

// Writes in the byte order of the machine running the tool. The string must already hold at + 4
// bytes, as nothing is grown here.
void put32(std::string &s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

size_t align_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Lays out the body as header, name table, data table, null-terminated names and file data, with
// offsets counted from the start of the body. It sorts the caller's list in place.
bool build_body(std::vector<Entry> &list, std::string &body)
{
  // Sorting by byte value also puts equal names side by side, so comparing neighbours is enough to
  // find duplicates such as "A.txt" and "a.txt", which are the same once lowered.
  std::sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  for (size_t i = 1; i < list.size(); i++)
    if (list[i].name == list[i - 1].name)
      return fail("two files map to the name '%s'", list[i].name);

  const size_t cnt = list.size();
  // A name entry takes 8 bytes with the offset in the first 4. A data entry takes 16 bytes, with
  // offset and size in the first 8. The rest stays zero.
  const size_t nameTab = PACK_HDR_SZ, dataTab = nameTab + cnt * 8;
  size_t pos = dataTab + cnt * 16;
  std::vector<size_t> nameOfs(cnt), dataOfs(cnt);
  for (size_t i = 0; i < cnt; i++)
  {
    nameOfs[i] = pos;
    pos += list[i].name.size() + 1;
  }
  const size_t hdrSz = pos;
  for (size_t i = 0; i < cnt; i++)
  {
    // Data starts at multiples of 16. If the names end at 70, a 5-byte file goes to 80 and ends at
    // 85, and the next one starts at 96.
    pos = align_up(pos, 16);
    dataOfs[i] = pos;
    pos += list[i].data.size();
  }
  if (pos > 0xFFFFFFFFu)
    return fail("image body over 4 GiB%s");

  // The zero fill supplies the padding and the table fields that are not written below.
  body.assign(pos, '\0');
  put32(body, 0, uint32_t(nameTab));
  put32(body, 4, uint32_t(cnt));
  put32(body, 16, uint32_t(dataTab));
  put32(body, 20, uint32_t(cnt));
  put32(body, 32, uint32_t(hdrSz)); // tag and backing stay 0
  for (size_t i = 0; i < cnt; i++)
  {
    put32(body, nameTab + i * 8, uint32_t(nameOfs[i]));
    put32(body, dataTab + i * 16, uint32_t(dataOfs[i]));
    put32(body, dataTab + i * 16 + 4, uint32_t(list[i].data.size()));
    memcpy(&body[nameOfs[i]], list[i].name.c_str(), list[i].name.size() + 1);
    if (!list[i].data.empty())
      memcpy(&body[dataOfs[i]], list[i].data.data(), list[i].data.size());
  }
  return true;
}

// A pack_word of 0 means the body is stored as it is; packed then stays empty and run writes body
// instead. Otherwise the word joins the packed size with the Zstandard flag, and zlib data carries
// no flag.
bool pack_body(const Options &o, const std::string &body, std::string &packed, uint32_t &pack_word)
{
  pack_word = 0;
  if (o.pack == "none")
    return true;
  if (o.pack == "zstd")
  {
    packed.resize(ZSTD_compressBound(body.size()));
    uint64_t r = zstd_compress(&packed[0], packed.size(), body.data(), body.size(), o.level < 0 ? 19 : o.level);
    if (ZSTD_isError(size_t(r)))
      return fail("zstd: %s", ZSTD_getErrorName(size_t(r)));
    packed.resize(size_t(r));
    // The masks are applied in place after the resize, because they are given the final packed
    // size.
    xor_zstd_body_masks(&packed[0], uint32_t(packed.size()));
    pack_word = PACK_ZSTD;
  }
  else if (o.pack == "zlib")
  {
    uLongf sz = compressBound(uLong(body.size()));
    packed.resize(sz);
    // sz goes in as the buffer capacity and comes back as the packed size. The option parser lets
    // levels up to 22 through, but zlib refuses those above 9, which ends in the error below.
    int r = compress2((Bytef *)&packed[0], &sz, (const Bytef *)body.data(), uLong(body.size()), o.level < 0 ? 9 : o.level);
    if (r != Z_OK)
      return fail("zlib error %s", std::to_string(r));
    packed.resize(sz);
  }
  else
    return fail("unknown packing '%s'", o.pack);
  // The size shares its word with the flag, so it must fit the mask. An empty result is refused as
  // well, since a zero size could read as "stored".
  if (packed.empty() || packed.size() > PACKED_SZ_MASK)
    return fail("packed body does not fit the image header (%s bytes)", std::to_string(packed.size()));
  pack_word |= uint32_t(packed.size());
  return true;
}

bool md5(const std::string &data, unsigned char out[16])
{
  unsigned len = 16;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) && EVP_DigestUpdate(ctx, data.data(), data.size()) &&
            EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Parses the options, gathers entries, reads the files, then builds, packs and writes the image.
// Folders wait until the whole command line is parsed, while -add files join the list at once; the
// order does not matter after the sort.
bool run(int argc, char **argv)
{
  Options o;
  std::vector<Entry> list;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; i++)
  {
    const char *a = argv[i];
    const char *v;
    uint64_t n;
    if (strcmp(a, "-o") == 0 && i + 1 < argc)
      o.out = argv[++i];
    else if ((v = opt_value(a, "-add")))
    {
      // The first '=' ends the name, so the file path may contain further ones but the name may
      // not.
      const char *eq = strchr(v, '=');
      if (!eq || eq == v || !eq[1])
        return fail("expected -add:<name>=<file>, got '%s'", a);
      if (!add_entry(list, std::string(v, eq), eq + 1))
        return false;
    }
    else if ((v = opt_value(a, "-pack")))
      o.pack = v;
    else if ((v = opt_value(a, "-level")))
    {
      if (!parse_uint(v, 22, n))
        return fail("bad level '%s'", v);
      o.level = int(n);
    }
    else if ((v = opt_value(a, "-version")))
    {
      if (!parse_uint(v, 0xFFFFFFFFu, n))
        return fail("bad version '%s'", v);
      o.rofx = true;
      o.version = uint32_t(n);
    }
    else if ((v = opt_value(a, "-flags")))
    {
      if (!parse_uint(v, 0xFFFF, n))
        return fail("bad flags '%s'", v);
      o.rofx = true;
      o.flags = uint16_t(n);
    }
    else if ((v = opt_value(a, "-target")))
    {
      if (strcmp(v, "pc") == 0)
        o.target = TARGET_PC;
      else if (strcmp(v, "ios") == 0)
        o.target = TARGET_IOS;
      else if (strcmp(v, "and") == 0)
        o.target = TARGET_AND;
      else
        return fail("unknown target '%s'", v);
    }
    else if (strcmp(a, "-nodigest") == 0)
      o.digest = false;
    else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0)
    {
      usage();
      exit(0);
    }
    else if (a[0] == '-')
      return fail("unknown option '%s'", a);
    else
      folders.push_back(a);
  }
  if (o.out.empty())
  {
    usage();
    return false;
  }
  for (const std::string &f : folders)
    if (!add_folder(list, f))
      return false;
  for (Entry &e : list)
    if (!read_file(e.src, e.data))
      return fail("cannot read '%s'", e.src);

  std::string body, packed;
  uint32_t packWord = 0;
  if (!build_body(list, body) || !pack_body(o, body, packed, packWord))
    return false;

  std::string img(16, '\0');
  put32(img, 0, o.rofx ? MAGIC_ROFX : MAGIC_ROFS);
  put32(img, 4, o.target);
  // This is the unpacked size; the packed size is part of packWord.
  put32(img, 8, uint32_t(body.size()));
  put32(img, 12, packWord);
  if (o.rofx)
  {
    // The extension of a "ROFx" header: its own size (8), the flags and the version, in 2, 2 and 4
    // bytes.
    std::string ext(8, '\0');
    uint16_t sz = 8;
    memcpy(&ext[0], &sz, 2);
    memcpy(&ext[2], &o.flags, 2);
    memcpy(&ext[4], &o.version, 4);
    img += ext;
  }
  img += packWord ? packed : body;
  if (o.digest)
  {
    unsigned char d[16];
    // The digest covers the unpacked body whatever the packing, so it does not change with the
    // compression level.
    if (!md5(body, d))
      return fail("MD5 is not available%s");
    img.append((const char *)d, 16);
  }

  // The image goes to a temporary name and is renamed when complete, so a failed write leaves an
  // earlier image in place. The inner block closes the stream before the rename, which Windows
  // needs.
  std::string tmp = o.out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(img.data(), std::streamsize(img.size())) || !f.flush())
      return fail("cannot write '%s'", tmp);
  }
  std::error_code ec;
  fs::rename(tmp, o.out, ec);
  if (ec)
  {
    fs::remove(tmp, ec);
    return fail("cannot write '%s'", o.out);
  }
  return true;
}
} // namespace

int main(int argc, char **argv)
{
  vd_init_local_conv();
  return run(argc, argv) ? 0 : 1;
}
