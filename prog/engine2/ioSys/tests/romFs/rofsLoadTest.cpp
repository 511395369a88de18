#include "romFsTestUtil.h"
#include <vestaTest/logCapture.h>

#include <algorithm>

static BodyBuilder sample_files()
{
  BodyBuilder b;
  b.files["config.blk"] = "root{a:i=1}";
  b.files["gui/scene.blk"] = sample_data(5000, 3);
  b.files["empty.txt"] = "";
  b.files["scripts/main.das"] = sample_data(70000, 4);
  return b;
}

TEST_F(RomFsTest, LoadsStoredZstdAndZlibImages)
{
  BodyBuilder b = sample_files();
  std::string body = b.build();
  const Pack packs[] = {Pack::None, Pack::Zstd, Pack::Zlib};
  for (Pack p : packs)
  {
    SCOPED_TRACE(int(p));
    ImageOpts o;
    o.pack = p;
    VirtualRomFsData *fs = loadFile("img.bin", make_image(body, o));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->files.cnt, 4);
    EXPECT_EQ(fs->data.cnt, 4);
    EXPECT_EQ(fs->firstPriority, 1);
    EXPECT_GT(fs->mtime, 0);
    EXPECT_EQ(fs->version, 0u);
    for (auto &f : b.files)
      EXPECT_TRUE(record_file(fs, f.first) == f.second) << f.first;
  }
  EXPECT_TRUE(fc.asserts.empty());
}

TEST_F(RomFsTest, DigestDetectsChangedBodyAndMayBeMissing)
{
  std::string body = sample_files().build();
  for (Pack p : {Pack::None, Pack::Zlib})
  {
    SCOPED_TRACE(int(p));
    ImageOpts o;
    o.pack = p;
    std::string img = make_image(body, o);
    // change one stored body byte that still inflates: the last file's bytes in a stored body,
    // a digest byte otherwise
    std::string bad = img;
    if (p == Pack::None)
      bad[16 + body.size() - 10] ^= 1;
    else
      bad[bad.size() - 3] ^= 1;
    EXPECT_EQ(loadFile("bad.bin", bad), nullptr);

    std::string noDigest = img.substr(0, img.size() - 16);
    if (p == Pack::None)
      noDigest[16 + body.size() - 10] ^= 1; // nothing checks it now
    EXPECT_NE(loadFile("nodigest.bin", noDigest), nullptr);
    std::string partDigest = img.substr(0, img.size() - 5);
    EXPECT_NE(loadFile("partdigest.bin", partDigest), nullptr);
  }
}

TEST_F(RomFsTest, RejectsBadHeadersAndShortFiles)
{
  std::string img = make_image(sample_files().build());
  struct Case
  {
    const char *what;
    std::string data;
  } cases[] = {
    {"empty", ""},
    {"short header", img.substr(0, 15)},
    {"header only", img.substr(0, 16)},
    {"cut body", img.substr(0, 100)},
    {"wrong magic", [&] { std::string s = img; s[3] = 'z'; return s; }()},
    {"wrong target", [&] { std::string s = img; s[4] = 1; return s; }()},
  };
  for (auto &c : cases)
  {
    EXPECT_EQ(loadFile("case.bin", c.data), nullptr) << c.what;
    EXPECT_EQ(load_rofs_dump_from_mem(GenSlice<const char>(c.data.data(), intptr_t(c.data.size())), tmpmem), nullptr)
      << c.what;
  }
  EXPECT_EQ(load_rofs_dump(t.path("no-such-file").c_str(), tmpmem), nullptr);
}

TEST_F(RomFsTest, AllPlatformTargetsAreAccepted)
{
  std::string body = sample_files().build();
  for (uint32_t target : {rofs_format::TARGET_PC, rofs_format::TARGET_IOS, rofs_format::TARGET_AND})
  {
    ImageOpts o;
    o.target = target;
    EXPECT_NE(loadFile("t.bin", make_image(body, o)), nullptr) << std::hex << target;
  }
}

// Every table offset, count and size is checked against the body: damaged tables are refused.
TEST_F(RomFsTest, DamagedTablesAreRefused)
{
  std::string body = sample_files().build();
  struct Case
  {
    const char *what;
    size_t at;
    uint32_t value;
  } cases[] = {
    {"name table past body", 0, 0x7FFFFFF0},
    {"name count huge", 4, 0x10000000},
    {"data table past body", 16, uint32_t(body.size())},
    {"data count huge", 20, 0x0FFFFFFF},
    {"name table in header", 0, 8},
    {"misaligned name table", 0, 49},
    {"name offset past body", 48, uint32_t(body.size()) + 10},
    {"data offset past body", 48 + 4 * 8, uint32_t(body.size())},
    {"data size past body", 48 + 4 * 8 + 4, 0x00FFFFFF},
    {"tables overlap", 16, 56},
    {"loaded whole but shaped as a pack", 40, 1},
  };
  for (auto &c : cases)
  {
    std::string bad = body;
    put32(bad, c.at, c.value);
    bad.resize(body.size());
    for (Pack p : {Pack::None, Pack::Zstd})
    {
      ImageOpts o;
      o.pack = p;
      EXPECT_EQ(loadFile("bad.bin", make_image(bad, o)), nullptr) << c.what;
      std::string img = make_image(bad, o);
      EXPECT_EQ(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem), nullptr) << c.what;
    }
  }
  // a name running to the end of the body without its terminator (all files empty, so no data
  // entry is checked against the shortened body)
  BodyBuilder empty;
  empty.files["a.txt"] = "";
  empty.files["zz/last.txt"] = "";
  std::string unterminated = empty.build();
  size_t lastName = unterminated.rfind("zz/last.txt");
  ASSERT_NE(lastName, std::string::npos);
  EXPECT_NE(loadFile("term.bin", make_image(unterminated)), nullptr);
  unterminated.resize(lastName + strlen("zz/last.txt"));
  EXPECT_EQ(loadFile("unterm.bin", make_image(unterminated)), nullptr);
}

TEST_F(RomFsTest, ZeroSizeEntryAndNamelessEntry)
{
  std::string body = sample_files().build();
  // names are sorted: config.blk, empty.txt, gui/scene.blk, scripts/main.das
  put32(body, 48 + 3 * 8, 0x80000000u);
  VirtualRomFsData *fs = loadFile("z.bin", make_image(body));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->data.ptr[1].ptr, (const char *)1);
  EXPECT_EQ(fs->data.ptr[1].cnt, 0);
  EXPECT_EQ(fs->files.ptr[3], nullptr);
  EXPECT_STREQ(fs->files.ptr[2], "gui/scene.blk");
}

TEST_F(RomFsTest, NamesWithoutDataCountUseSpecialTable)
{
  std::string body = sample_files().build();
  uint32_t firstOfs;
  memcpy(&firstOfs, &body[48 + 4 * 8], 4);
  put32(body, 20, 0);
  VirtualRomFsData *fs = loadFile("s.bin", make_image(body));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->files.cnt, 4);
  EXPECT_EQ(fs->data.cnt, 0);
  ASSERT_NE(fs->data.ptr, nullptr);
  EXPECT_EQ((uintptr_t)fs->data.ptr, (uintptr_t)fs + 16 + 48 + 4 * 8);
  EXPECT_EQ((uintptr_t)fs->data.ptr[0].ptr, firstOfs); // offsets kept as stored
  EXPECT_EQ(fs->data.ptr[1].ptr, nullptr);            // size 0
  EXPECT_EQ(fs->data.ptr[0].cnt, 11);
  // such a record has nothing to read through a mount
  mount(fs);
  EXPECT_EQ(rofs_get_file_data("config.blk").ptr, nullptr);
}

TEST(RofsMasks, HeadAndTailCoverage)
{
  struct Case
  {
    uint32_t size;
    int headEnd;   // bytes [0, headEnd) masked by the head mask
    int tailStart; // bytes [tailStart, tailStart + 16) masked by the tail mask, -1 none
  } cases[] = {{15, 0, -1}, {16, 16, -1}, {31, 16, -1}, {32, 16, 16}, {34, 16, 16}, {35, 16, 16}, {36, 16, 20}, {100, 16, 84}};
  for (auto c : cases)
  {
    std::vector<uint8_t> buf(c.size, 0);
    rofs_format::xor_zstd_body_masks(buf.data(), c.size);
    for (uint32_t i = 0; i < c.size; i++)
    {
      uint8_t expect = 0;
      if (int(i) < c.headEnd)
        expect = rofs_format::ZSTD_HEAD_MASK[i];
      else if (c.tailStart >= 0 && int(i) >= c.tailStart && int(i) < c.tailStart + 16)
        expect = rofs_format::ZSTD_TAIL_MASK[i - c.tailStart];
      ASSERT_EQ(buf[i], expect) << "size " << c.size << " byte " << i;
    }
  }
}

TEST_F(RomFsTest, SmallZstdBodiesUnmaskTheRightBytes)
{
  // bodies that pack to a few dozen bytes, so that head and tail masks meet the frame's edges
  for (int n = 0; n < 6; n++)
  {
    BodyBuilder b;
    b.files["a"] = std::string(size_t(n * 7), 'q');
    std::string body = b.build();
    ImageOpts o;
    o.pack = Pack::Zstd;
    VirtualRomFsData *fs = loadFile("small.bin", make_image(body, o));
    ASSERT_NE(fs, nullptr) << n;
    EXPECT_EQ(record_file(fs, "a"), std::string(size_t(n * 7), 'q'));
  }
}

TEST_F(RomFsTest, ZstdBodyOfWrongSizeIsRefused)
{
  std::string body = sample_files().build();
  ImageOpts o;
  o.pack = Pack::Zstd;
  std::string img = make_image(body, o);
  put32(img, 8, uint32_t(body.size() + 1)); // header promises one byte more
  EXPECT_EQ(loadFile("w.bin", img), nullptr);
  EXPECT_EQ(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem), nullptr);
}

TEST_F(RomFsTest, BrokenZlibBodyFailsCheck)
{
  std::string body = sample_files().build();
  ImageOpts o;
  o.pack = Pack::Zlib;
  std::string img = make_image(body, o);
  img[16] = 0x11; // not a zlib header
  EXPECT_EQ(loadFile("zl.bin", img), nullptr);
  EXPECT_TRUE(fc.hasAssert("err==Z_OK"));
}

TEST_F(RomFsTest, RofxExtendedHeader)
{
  std::string body = sample_files().build();
  {
    ImageOpts o;
    o.magic = rofs_format::MAGIC_ROFX;
    o.version = 7;
    o.flags = 0x21;
    o.extSize = 12;
    VirtualRomFsData *fs = loadFile("x.bin", make_image(body, o));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->version, 7u);
    EXPECT_EQ(fs->flags, 0x21);
    EXPECT_EQ(get_rofs_dump_version(t.path("x.bin").c_str()), 7u);
    VirtualRomFsPack *pack = open_rofs_pack(t.path("x.bin").c_str(), tmpmem);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->version, 7u);
    close_rofs_pack(pack, tmpmem);
  }
  {
    // extended header of size 4: the body starts at offset 20
    ImageOpts o;
    o.magic = rofs_format::MAGIC_ROFX;
    o.version = 9;
    o.extSize = 4;
    std::string img = make_image(body, o);
    VirtualRomFsData *fs = loadFile("x4.bin", img);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->version, 0u);
    EXPECT_EQ(fs->flags, 0);
    EXPECT_EQ(record_file(fs, "config.blk"), "root{a:i=1}");
    EXPECT_EQ(open_rofs_pack(t.path("x4.bin").c_str(), tmpmem, VF_QUIET_MISSING), nullptr);
    EXPECT_EQ(get_rofs_dump_version(t.path("x4.bin").c_str()), 0u);
    VirtualRomFsData *m = keep(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(record_file(m, "config.blk"), "root{a:i=1}");
  }
  ImageOpts plain;
  t.write("plain.bin", make_image(body, plain));
  EXPECT_EQ(get_rofs_dump_version(t.path("plain.bin").c_str()), 0u);
}

static std::vector<std::vector<std::pair<const void *, unsigned>>> sig_calls;
static std::string sig_seen;
static bool sig_answer = true;
static bool record_sig(const void **piece, const unsigned *sz, const unsigned char *sig, int sig_sz)
{
  std::vector<std::pair<const void *, unsigned>> call;
  if (piece)
    for (int i = 0;; i++)
    {
      call.push_back({piece[i], sz[i]});
      if (!piece[i] && i >= 2)
        break;
      if (i > 8)
        break;
    }
  sig_calls.push_back(call);
  sig_seen = sig ? std::string((const char *)sig, size_t(sig_sz)) : std::string();
  return sig_answer;
}

TEST_F(RomFsTest, SignatureCallbackVariants)
{
  std::string body = sample_files().build();
  std::string path = t.path("sig.bin");
  const unsigned char extraBytes[] = {1, 2, 3};
  GenSlice<const unsigned char> extra(extraBytes, 3);
  {
    // no signature: the callback is asked about an unsigned image, then the digest is checked
    t.write("sig.bin", make_image(body));
    sig_calls.clear();
    sig_answer = true;
    VirtualRomFsData *fs = keep(load_rofs_dump(path.c_str(), tmpmem, &record_sig));
    EXPECT_NE(fs, nullptr);
    ASSERT_EQ(sig_calls.size(), 1u);
    EXPECT_TRUE(sig_calls[0].empty());
    sig_answer = false;
    EXPECT_EQ(load_rofs_dump(path.c_str(), tmpmem, &record_sig), nullptr);
  }
  {
    // variant A, and a signature longer than 1024 bytes reaches the callback cut
    ImageOpts o;
    o.signature = std::string(1500, 's');
    o.signature[0] = 'S';
    std::string img = make_image(body, o);
    img[16 + body.size() - 10] ^= 1; // a signed image skips the digest comparison
    t.write("sig.bin", img);
    sig_calls.clear();
    sig_answer = true;
    VirtualRomFsData *fs = keep(load_rofs_dump(path.c_str(), tmpmem, &record_sig, &extra));
    EXPECT_NE(fs, nullptr);
    ASSERT_EQ(sig_calls.size(), 1u);
    auto &c = sig_calls[0];
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].second, 16u);
    EXPECT_EQ(c[1].second, body.size());
    EXPECT_EQ(c[2].second, 16u);
    EXPECT_EQ(c[3].first, (const void *)extraBytes);
    EXPECT_EQ(c[3].second, 3u);
    EXPECT_EQ(c[4].first, nullptr);
    EXPECT_EQ(c[4].second, 1024u);
    EXPECT_EQ(sig_seen.size(), 1024u);
    EXPECT_EQ(sig_seen[0], 'S');
    sig_answer = false;
    EXPECT_EQ(load_rofs_dump(path.c_str(), tmpmem, &record_sig, &extra), nullptr);
    // without a callback the digest decides
    EXPECT_EQ(load_rofs_dump(path.c_str(), tmpmem), nullptr);
  }
  {
    ImageOpts o;
    o.signature = "SIGNATURE";
    o.pack = Pack::Zstd;
    o.extraPackBits = rofs_format::SIGN_VARIANT_B;
    t.write("sig.bin", make_image(body, o));
    sig_calls.clear();
    sig_answer = true;
    EXPECT_NE(keep(load_rofs_dump(path.c_str(), tmpmem, &record_sig)), nullptr);
    ASSERT_EQ(sig_calls.size(), 1u);
    auto &c = sig_calls[0];
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].second, body.size());
    EXPECT_EQ(c[1].first, nullptr);
    EXPECT_EQ(c[2].first, nullptr);
    EXPECT_EQ(sig_seen, "SIGNATURE");
  }
}

TEST_F(RomFsTest, DigestOfImageFile)
{
  std::string body = sample_files().build();
  const Pack packs[] = {Pack::None, Pack::Zstd};
  for (Pack p : packs)
  {
    ImageOpts o;
    o.pack = p;
    t.write("d.bin", make_image(body, o));
    unsigned char d[16];
    ASSERT_TRUE(get_rofs_dump_digest(t.path("d.bin").c_str(), d));
    EXPECT_EQ(std::string((const char *)d, 16), md5_of(body));
  }
  ImageOpts o;
  o.digest = false;
  t.write("n.bin", make_image(body, o));
  unsigned char d[16];
  EXPECT_FALSE(get_rofs_dump_digest(t.path("n.bin").c_str(), d));
  EXPECT_FALSE(get_rofs_dump_digest(t.path("none.bin").c_str(), d));
  EXPECT_EQ(load_crypted_rofs_dump(t.path("d.bin").c_str(), tmpmem), nullptr);
}

TEST_F(RomFsTest, LoadFromMemoryNeedsTheWholeImage)
{
  std::string body = sample_files().build();
  for (Pack p : {Pack::None, Pack::Zstd, Pack::Zlib})
  {
    SCOPED_TRACE(int(p));
    ImageOpts o;
    o.pack = p;
    o.digest = false;
    std::string img = make_image(body, o);
    VirtualRomFsData *fs = keep(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem));
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->mtime, -1);
    EXPECT_TRUE(record_file(fs, "scripts/main.das") == sample_files().files["scripts/main.das"]);
    // a length that cuts the body must fail, not read what lies behind the slice
    for (size_t cut : {img.size() - 1, img.size() / 2, size_t(20)})
    {
      std::vector<char> part(img.begin(), img.begin() + intptr_t(cut));
      EXPECT_EQ(load_rofs_dump_from_mem(GenSlice<const char>(part.data(), intptr_t(part.size())), tmpmem), nullptr) << cut;
    }
  }
}

TEST_F(RomFsTest, ZlibFromMemoryShorterThanHeaderSays)
{
  std::string body = sample_files().build();
  ImageOpts o;
  o.pack = Pack::Zlib;
  o.digest = false;
  std::string img = make_image(body, o);
  put32(img, 8, uint32_t(body.size() + 64)); // header promises more than inflates
  VirtualRomFsData *fs = keep(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem));
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(fc.hasAssert("hdr->fullSz == sz"));
  EXPECT_EQ(record_file(fs, "config.blk"), "root{a:i=1}");
}

TEST_F(RomFsTest, PackReadsIndexAndServesFilesFromDisk)
{
  BodyBuilder b = sample_files();
  t.write("pack.bin", make_image(b.build()));
  VirtualRomFsPack *pack = open_rofs_pack(t.path("pack.bin").c_str(), tmpmem);
  ASSERT_NE(pack, nullptr);
  EXPECT_TRUE(pack->isValid());
  EXPECT_EQ(pack->tag, 0u);
  EXPECT_STREQ(pack->getFilePath(), t.path("pack.bin").c_str());
  EXPECT_GT(pack->mtime, 0);
  // entries hold absolute offsets into the file
  std::string file = t.read("pack.bin");
  for (intptr_t i = 0; i < pack->files.cnt; i++)
  {
    uintptr_t ofs = uintptr_t(pack->data.ptr[i].ptr);
    size_t sz = size_t(pack->data.ptr[i].cnt);
    if (sz)
    {
      EXPECT_TRUE(file.substr(ofs, sz) == b.files[pack->files.ptr[i]]) << pack->files.ptr[i];
    }
  }

  add_rofs(pack);
  EXPECT_EQ(rofs_get_file_data("gui/scene.blk").ptr, nullptr); // pack entries need out
  VirtualRomFsData *holder = nullptr;
  GenSlice<const char> e = rofs_get_file_data("gui/scene.blk", &holder);
  EXPECT_EQ(holder, pack);
  EXPECT_EQ(e.cnt, 5000);
  file_ptr_t fp = vf_open("GUI/Scene.blk", VF_READ);
  ASSERT_NE(fp, nullptr);
  std::string got(5000, '\0');
  EXPECT_EQ(vf_read(fp, &got[0], 5000), 5000);
  EXPECT_TRUE(got == b.files["gui/scene.blk"]);
  vf_close(fp);
  remove_rofs(pack);
  close_rofs_pack(pack, tmpmem);
}

// The stored backing word only marks the pack as opened: 0 becomes 1, anything else the body
// address plus the value, also a value from a damaged file that points far outside the record.
TEST_F(RomFsTest, PackBackingWordBecomesMarker)
{
  std::string body = sample_files().build();
  const uint64_t words[] = {0, 64, 0xFFFFFFFFFFFFFF00ull, 0x8000000000000000ull};
  for (uint64_t w : words)
  {
    SCOPED_TRACE(testing::Message() << std::hex << w);
    std::string b = body;
    memcpy(&b[40], &w, 8);
    t.write("bk.bin", make_image(b));
    VirtualRomFsPack *pack = open_rofs_pack(t.path("bk.bin").c_str(), tmpmem);
    ASSERT_NE(pack, nullptr);
    uintptr_t expect = w ? uintptr_t(pack) + VirtualRomFsData::FS_OFFS + uintptr_t(w) : 1;
    EXPECT_EQ(pack->backing, expect);
    EXPECT_EQ(pack->tag, 0u);
    EXPECT_TRUE(pack->isValid());
    EXPECT_STREQ(pack->getFilePath(), t.path("bk.bin").c_str());
    close_rofs_pack(pack, tmpmem);
  }
}

TEST_F(RomFsTest, PackRefusals)
{
  std::string body = sample_files().build();
  struct Case
  {
    const char *what;
    std::string img;
  } cases[] = {
    {"packed body", [&] { ImageOpts o; o.pack = Pack::Zstd; return make_image(body, o); }()},
    {"short pack header", make_image(body).substr(0, 16 + 40)},
    {"index past file", [&] { std::string b = body; put32(b, 32, 0x100000); return make_image(b); }()},
    {"index below header", [&] { std::string b = body; put32(b, 32, 20); return make_image(b); }()},
    {"no names", [&] { std::string b = body; put32(b, 4, 0); put32(b, 20, 0); return make_image(b); }()},
    {"short ext header", [&] { ImageOpts o; o.magic = rofs_format::MAGIC_ROFX; o.extSize = 4; return make_image(body, o); }()},
  };
  for (auto &c : cases)
  {
    t.write("p.bin", c.img);
    EXPECT_EQ(open_rofs_pack(t.path("p.bin").c_str(), tmpmem, VF_QUIET_MISSING), nullptr) << c.what;
  }
  EXPECT_EQ(open_rofs_pack(t.path("missing.bin").c_str(), tmpmem, VF_QUIET_MISSING), nullptr);
  close_rofs_pack(nullptr, tmpmem);
}

TEST_F(RomFsTest, SingleFileRecords)
{
  t.write("disk.bin", "0123456789abcdef");
  VirtualRomFsSingleFile *link = VirtualRomFsSingleFile::make_file_link(tmpmem, t.path("disk.bin").c_str(), 0, 10, "Data\\Link.TXT");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ((intptr_t)link->dataEntry.ptr, -1);
  EXPECT_STREQ(link->nameEntry, "data/link.txt");
  EXPECT_TRUE(link->isValid());
  EXPECT_STREQ(link->getFilePath(), t.path("disk.bin").c_str());
  EXPECT_EQ(link->hdrSz, 88);
  add_rofs(link);
  file_ptr_t fp = vf_open("data/link.txt", VF_READ);
  ASSERT_NE(fp, nullptr);
  char buf[16] = {};
  EXPECT_EQ(vf_read(fp, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  vf_close(fp);
  remove_rofs(link);
  link->release();

  VirtualRomFsSingleFile *off = VirtualRomFsSingleFile::make_file_link(tmpmem, t.path("disk.bin").c_str(), 4, 3, "x");
  add_rofs(off);
  fp = vf_open("x", VF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(vf_read(fp, buf, 16), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  vf_close(fp);
  remove_rofs(off);
  off->release();

  const char bytes[] = "in memory";
  for (bool copy : {false, true})
  {
    VirtualRomFsSingleFile *m = VirtualRomFsSingleFile::make_mem_data(tmpmem, bytes, 9, "Mem/File.Bin", copy);
    EXPECT_FALSE(m->isValid());
    EXPECT_EQ(m->getFilePath(), nullptr);
    EXPECT_EQ(m->hdrSz, int(strlen("mem/file.bin") + 1 + 88));
    EXPECT_EQ(m->dataEntry.ptr == bytes, !copy);
    add_rofs(m);
    GenSlice<const char> e = rofs_get_file_data("mem/FILE.bin");
    EXPECT_EQ(entry_text(e), "in memory");
    remove_rofs(m);
    m->release();
  }
}

// The digest line is made for whoever listens to the log; it covers header, stored body, digest and signature.
TEST_F(RomFsTest, LoadedImageDigestLineReachesTheLog)
{
  std::string body = sample_files().build();
  for (bool digest : {false, true})
  {
    SCOPED_TRACE(digest);
    ImageOpts o;
    o.digest = digest;
    std::string img = make_image(body, o);
    LogCapture capture;
    ASSERT_NE(loadFile("logged.bin", img), nullptr);
    std::string d = md5_of(img), hex;
    for (unsigned char c : d)
    {
      char two[3];
      snprintf(two, sizeof(two), "%02X", c);
      hex += two;
    }
    EXPECT_EQ(capture.countPrefix("loaded rofs dump <"), 1);
    int exact = 0;
    for (const std::string &line : capture.texts(LOGLEVEL_DEBUG))
      if (line.find("> MD5=" + hex) != std::string::npos)
        exact++;
    EXPECT_EQ(exact, 1);
  }
}

namespace
{
// The allocator handed to the loader: notes the largest request and refuses those above 64 MiB, as an
// exhausted heap would.
struct LargestRequest final : IMemAlloc
{
  size_t largest = 0;
  void *note(size_t sz, bool must)
  {
    largest = std::max(largest, sz);
    return sz > (64u << 20) ? nullptr : must ? tmpmem->alloc(sz) : tmpmem->tryAlloc(sz);
  }
  void destroy() override {}
  bool isEmpty() override { return tmpmem->isEmpty(); }
  size_t getSize(void *p) override { return tmpmem->getSize(p); }
  void *alloc(size_t sz) override { return note(sz, true); }
  void *tryAlloc(size_t sz) override { return note(sz, false); }
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override { return tmpmem->allocAligned(sz, alignment, raw); }
  void shrink(void *p, size_t sz) override { tmpmem->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return tmpmem->expand(p, sz); }
  void *realloc(void *p, size_t sz) override { return tmpmem->realloc(p, sz); }
  void free(void *p) override { tmpmem->free(p); }
};

// A Zstandard image whose frame leaves its content size out: only its blocks bound what it unpacks to.
std::string zstd_image_without_content_size(const std::string &body)
{
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  std::string frame(ZSTD_compressBound(body.size()), '\0');
  const size_t r = ZSTD_compress2(c, &frame[0], frame.size(), body.data(), body.size());
  ZSTD_freeCCtx(c);
  frame.resize(r);
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), r), ZSTD_CONTENTSIZE_UNKNOWN);
  rofs_format::xor_zstd_body_masks(&frame[0], uint32_t(r));
  std::string img;
  put32(img, 0, rofs_format::MAGIC_ROFS);
  put32(img, 4, rofs_format::TARGET_PC);
  put32(img, 8, uint32_t(body.size()));
  put32(img, 12, rofs_format::PACK_ZSTD | uint32_t(r));
  return img + frame + md5_of(body);
}

// 13 bytes of Zstandard frame that state a content size of 4 GiB - 1: one RLE block of 128 KiB.
std::string zstd_image_claiming_4gib()
{
  const unsigned char frame[] = {0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x10, 0x7A};
  std::string f((const char *)frame, sizeof(frame));
  EXPECT_EQ(ZSTD_getFrameContentSize(f.data(), f.size()), 0xFFFFFFFFull);
  rofs_format::xor_zstd_body_masks(&f[0], uint32_t(f.size()));
  std::string img;
  put32(img, 0, rofs_format::MAGIC_ROFS);
  put32(img, 4, rofs_format::TARGET_PC);
  put32(img, 8, 0xFFFFFFFFu);
  put32(img, 12, rofs_format::PACK_ZSTD | uint32_t(f.size()));
  return img + f + std::string(16, '\0');
}
} // namespace

// The body size of a packed image is a word of its header, and the record is allocated for it before
// anything is unpacked: a body the packed bytes could never make (4 GiB from a few kilobytes) is refused
// with an error line, without that allocation, from a file and from memory (the patcher's way). The same
// images with their true size still load through the same allocator.
TEST_F(RomFsTest, PackedBodyLargerThanItsPackedBytesCanMakeIsRefusedBeforeItIsAllocated)
{
  const BodyBuilder files = sample_files();
  const std::string body = files.build();
  ImageOpts zlib, zstd;
  zlib.pack = Pack::Zlib;
  zstd.pack = Pack::Zstd;
  struct Case
  {
    const char *name, *kind;
    std::string img;
    bool trueSizeLoads;
  } cases[] = {
    {"zlib", "zlib", make_image(body, zlib), true},
    {"zstd", "zstd", make_image(body, zstd), true},
    {"zstd without content size", "zstd", zstd_image_without_content_size(body), true},
    {"zstd frame stating 4 GiB", "zstd", zstd_image_claiming_4gib(), false},
  };
  for (const Case &c : cases)
    for (bool fromMem : {false, true})
    {
      SCOPED_TRACE(std::string(c.name) + (fromMem ? ", from memory" : ", from a file"));
      uint32_t packedSz = 0;
      memcpy(&packedSz, c.img.data() + 12, 4);
      packedSz &= rofs_format::PACKED_SZ_MASK;
      for (uint32_t fullSz : {0xFFFFFFFFu, uint32_t(body.size())})
      {
        if (fullSz != 0xFFFFFFFFu && !c.trueSizeLoads)
          continue;
        std::string img = c.img;
        put32(img, 8, fullSz);
        LogCapture capture;
        LargestRequest mem;
        t.write("big.bin", img);
        VirtualRomFsData *fs = fromMem ? load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), &mem)
                                       : load_rofs_dump(t.path("big.bin").c_str(), &mem);
        const std::string line = "rofs dump <" + (fromMem ? std::string("mem://") : t.path("big.bin")) + ">: a body of " +
                                 std::to_string(fullSz) + " bytes cannot be unpacked from " + std::to_string(packedSz) +
                                 " packed bytes (" + c.kind + ")";
        if (fullSz == body.size())
        {
          ASSERT_NE(fs, nullptr);
          EXPECT_TRUE(record_file(fs, "scripts/main.das") == files.files.at("scripts/main.das"));
          mem.free(fs);
          EXPECT_EQ(capture.count(line), 0);
          continue;
        }
        EXPECT_EQ(fs, nullptr);
        EXPECT_LT(mem.largest, size_t(1) << 20);
        EXPECT_EQ(capture.count(line), 1) << line;
      }
    }
  EXPECT_TRUE(fc.asserts.empty());
}

namespace
{
// Sets midmem (the from-memory loader's temporary) to a noting allocator while it lives.
struct MidmemNoted
{
  IMemAlloc *was = midmem;
  LargestRequest noted;
  MidmemNoted() { midmem = &noted; }
  ~MidmemNoted() { midmem = was; }
};

// A packed Zstandard image with the given stored body (masked as images store it) and body size word.
std::string zstd_image_of_stored(const std::string &stored, uint32_t full_sz)
{
  std::string img;
  put32(img, 0, rofs_format::MAGIC_ROFS);
  put32(img, 4, rofs_format::TARGET_PC);
  put32(img, 8, full_sz);
  put32(img, 12, rofs_format::PACK_ZSTD | uint32_t(stored.size()));
  return img + stored;
}

std::string masked_frame_of(const std::string &body)
{
  std::string f(ZSTD_compressBound(body.size()), '\0');
  f.resize(ZSTD_compress(&f[0], f.size(), body.data(), body.size(), 3));
  return f;
}

std::string masked(std::string frame)
{
  rofs_format::xor_zstd_body_masks(&frame[0], uint32_t(frame.size()));
  return frame;
}
} // namespace

// A Zstandard body whose frames cannot be walked has no bound on what it unpacks to: the body size word
// alone would decide the record's allocation (4 GiB for a 96-byte file). Such a body is refused with an
// error line before the record is allocated, from a file and from memory, whatever size it announces.
// The first case is the 96-byte image of the fuzz seeds.
TEST_F(RomFsTest, PackedBodyThatIsNoZstdDataIsRefusedBeforeItIsAllocated)
{
  const std::string body = sample_files().build();
  const std::string frame = masked_frame_of(body);
  struct Case
  {
    const char *name;
    std::string stored; // as in the file, masks applied
    std::string tail;   // digest or whatever follows the body
  } cases[] = {
    // 64 bytes of 'A' (unmasked they are no frame either) and 16 zero bytes where a digest goes
    {"no frame", std::string(64, 'A'), std::string(16, '\0')},
    {"cut frame", masked(frame.substr(0, frame.size() / 2)), md5_of(body)},
    {"frame and trailing bytes", masked(frame + std::string(40, 'x')), md5_of(body)},
    {"frame magic, reserved header bit", masked(std::string("\x28\xB5\x2F\xFD\x08", 5) + std::string(40, 'A')), ""},
  };
  for (const Case &c : cases)
    for (uint32_t fullSz : {0xFFFFFF00u, uint32_t(body.size())})
      for (bool fromMem : {false, true})
      {
        SCOPED_TRACE(std::string(c.name) + ", body size " + std::to_string(fullSz) + (fromMem ? ", from memory" : ", from a file"));
        const std::string img = zstd_image_of_stored(c.stored, fullSz) + c.tail;
        LogCapture capture;
        LargestRequest mem;
        MidmemNoted mid;
        t.write("garbage.bin", img);
        VirtualRomFsData *fs = fromMem ? load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), &mem)
                                       : load_rofs_dump(t.path("garbage.bin").c_str(), &mem);
        EXPECT_EQ(fs, nullptr);
        if (fs)
          mem.free(fs);
        // only the packed bytes are ever held: nothing larger than the input itself is asked for
        const size_t most = std::max<size_t>(img.size(), 64);
        EXPECT_LE(mem.largest, most);
        EXPECT_LE(mid.noted.largest, most);
        const std::string line = "rofs dump <" + (fromMem ? std::string("mem://") : t.path("garbage.bin")) + ">: a packed body of " +
                                 std::to_string(c.stored.size()) + " bytes is no zstd data (" + std::to_string(fullSz) +
                                 " bytes announced)";
        EXPECT_EQ(capture.count(line), 1) << line;
      }
  EXPECT_TRUE(fc.asserts.empty());
}

// The same frame, whole and with nothing behind it, still loads through the same allocators.
TEST_F(RomFsTest, PackedZstdBodyWithReadableFramesStillLoadsThroughNotedAllocators)
{
  const BodyBuilder files = sample_files();
  const std::string body = files.build();
  const std::string img = zstd_image_of_stored(masked(masked_frame_of(body)), uint32_t(body.size())) + md5_of(body);
  for (bool fromMem : {false, true})
  {
    SCOPED_TRACE(fromMem ? "from memory" : "from a file");
    LogCapture capture;
    LargestRequest mem;
    MidmemNoted mid;
    t.write("good.bin", img);
    VirtualRomFsData *fs = fromMem ? load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), &mem)
                                   : load_rofs_dump(t.path("good.bin").c_str(), &mem);
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(record_file(fs, "scripts/main.das") == files.files.at("scripts/main.das"));
    EXPECT_EQ(mem.largest, body.size() + 16);
    mem.free(fs);
    EXPECT_EQ(capture.countPrefix("rofs dump <"), 0);
  }
}
