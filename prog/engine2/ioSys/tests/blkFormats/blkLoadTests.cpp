/*
 * Loads trees from disk files, memory streams and mounted images, and checks which name is found,
 * which form is recognised and what state a failed load leaves behind. Stream tests build their
 * input with packed_form or blk_bytes and feed it through loadStr; file tests write into the
 * scratch folder and call load. mount lays a one-file image over that same folder, and TearDown
 * unmounts it before the base fixture deletes the folder.
 */
#include "blkFmtTestUtil.h"
#include <osApiWrappers/romFsMount.h>
#include <ioSys/romFsData.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <map>
#include <string.h>

namespace
{
// Packing used by the tests: the "packed" bytes are the unpacked ones, each XOR 0x5A.
void xor_unpack(void *dst, int unpacked, IGenLoad &crd, int packed)
{
  std::vector<unsigned char> in(size_t(packed > 0 ? packed : 0));
  if (packed)
    crd.read(in.data(), packed);
  // Stops at the smaller of the two sizes, so a mismatch between them overruns neither buffer.
  for (int i = 0; i < unpacked && i < packed; i++)
    ((unsigned char *)dst)[i] = in[size_t(i)] ^ 0x5A;
}

// Builds a 12-byte header (a four-byte tag, then two 32-bit sizes) followed by the XORed bytes.
// XOR keeps the length, so both sizes are the same number: the 6 bytes of "v:i=1\n" give 18 bytes
// in all. The last letter of the tag, z or Z, tells the byte order of the sizes.
std::string packed_form(const std::string &inner, bool big_endian)
{
  // The tag starts with a zero byte, so its length must be given; as a plain C string it would be
  // empty.
  std::string out("\0BB", 3);
  out += big_endian ? 'Z' : 'z';
  auto put = [&](uint32_t v) {
    if (big_endian)
      v = __builtin_bswap32(v);
    out.append((const char *)&v, 4);
  };
  put(uint32_t(inner.size()));
  put(uint32_t(inner.size()));
  for (char c : inner)
    out += char(c ^ 0x5A);
  return out;
}

std::string to_string(const std::vector<unsigned char> &b) { return std::string(b.begin(), b.end()); }
} // namespace

class BlkLoad : public BlkFmtTest
{
protected:
  // Images held by this fixture; unmount takes each one out of the file system and releases it.
  std::vector<VirtualRomFsSingleFile *> mounted;
  std::string mountPath;

  void TearDown() override
  {
    // Has to come first: the base TearDown deletes the folder at which the image is mounted.
    unmount();
    BlkFmtTest::TearDown();
  }
  // Mounts a one-file image at the test folder.
  void mount(const char *name, const std::string &data)
  {
    // Replaces the previous image, so a test can call mount repeatedly with new data under the
    // same name.
    unmount();
    vd_init_local_conv(); // image names are lower-cased through these tables
    mountPath = dir + "/";
    VirtualRomFsSingleFile *fs = VirtualRomFsSingleFile::make_mem_data(tmpmem, data.data(), int(data.size()), name, true);
    ASSERT_NE(fs, nullptr);
    add_rofs(fs, true, mountPath.c_str());
    mounted.push_back(fs);
  }
  void unmount()
  {
    for (VirtualRomFsSingleFile *fs : mounted)
    {
      // Deregister before release, so the file system no longer lists an image whose reference is
      // being given up.
      remove_rofs(fs);
      fs->release();
    }
    mounted.clear();
  }
  // The size comes from the string, so zero bytes inside data are part of the stream. fn serves as
  // the name in reports.
  bool loadStr(DataBlock &b, const std::string &data, const char *fn = "s.blk")
  {
    InPlaceMemLoadCB crd(data.data(), int(data.size()));
    return b.loadFromStream(crd, fn, unsigned(data.size()));
  }
};

TEST_F(BlkLoad, NameVariants)
{
  writeFile("only.blk", "v:i=1\n");
  DataBlock a;
  ASSERT_TRUE(a.load(path("only").c_str())) << reports();
  EXPECT_EQ(a.getInt("v", 0), 1);
  EXPECT_EQ(std::string(a.resolveFilename()), path("only.blk"));

  // With both files present, the name exactly as given wins over the one with .blk added.
  writeFile("both", "v:i=2\n");
  writeFile("both.blk", "v:i=3\n");
  DataBlock b;
  ASSERT_TRUE(b.load(path("both").c_str()));
  EXPECT_EQ(b.getInt("v", 0), 2);

  DataBlock bin;
  bin.addInt("v", 4);
  ASSERT_TRUE(bin.saveToBinaryFile(path("b1.bin").c_str()));
  ASSERT_TRUE(bin.saveToBinaryFile(path("b2.blk.bin").c_str()));
  DataBlock c, d;
  ASSERT_TRUE(c.load(path("b1").c_str()));
  ASSERT_TRUE(d.load(path("b2").c_str()));
  EXPECT_EQ(c.getInt("v", 0), 4);
  EXPECT_EQ(d.getInt("v", 0), 4);
  EXPECT_EQ(std::string(d.resolveFilename()), path("b2.blk.bin"));

  DataBlock byCtor(path("only").c_str(), tmpmem, 1);
  EXPECT_TRUE(byCtor.isValid());
  EXPECT_EQ(byCtor.getInt("v", 0), 1);
  // The last constructor argument sets the bucket count: 1 gives 128 here, where 0 gives 64 in the
  // edge tests.
  EXPECT_EQ(byCtor.getNameMap()->bucketCount(), 128);
}

TEST_F(BlkLoad, MissingAndInvalidNames)
{
  // Static, so the lambda below can reach it without a capture; cleared because it outlives one
  // run of the test.
  static std::vector<std::string> hookNames;
  hookNames.clear();
  auto prevHook = ves_on_file_not_found;
  ves_on_file_not_found = [](const char *n) { hookNames.push_back(n); };

  DataBlock b;
  // A leftover param, to show that a failed load also empties the block.
  b.addInt("stale", 1);
  std::string missing = path("nothing");
  EXPECT_FALSE(b.load(missing.c_str()));
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0);
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK not found: '" + missing + "'");
  EXPECT_TRUE(pipe.reps[0].fatal);
  EXPECT_EQ(hookNames, std::vector<std::string>{missing});
  EXPECT_TRUE(logged(LOGLEVEL_DEBUG, "Unable to load BLK from files \"" + missing + "\", \"" + missing + ".blk\", \"" +
                                       missing + ".bin\", \"" + missing + ".blk.bin\""));

  // optional files: no hook, no debug line, and (without a pipe) no report
  BlkHarness::clear();
  hookNames.clear();
  pipe.clear();
  DataBlock opt;
  opt.setRobustLoad(true);
  EXPECT_FALSE(opt.load(missing.c_str()));
  EXPECT_TRUE(hookNames.empty());
  EXPECT_FALSE(logged(LOGLEVEL_DEBUG, "Unable to load BLK"));
  EXPECT_TRUE(reported("BLK not found")); // a pipe still hears it

  pipe.clear();
  // The same kind of failure is now reported with the fatal flag off; TearDown restores the
  // setting.
  DataBlock::fatalOnMissingFile = false;
  EXPECT_FALSE(b.load(""));
  EXPECT_FALSE(b.load(nullptr));
  ASSERT_EQ(pipe.reps.size(), 2u);
  EXPECT_EQ(pipe.reps[0].text, "invalid BLK filename: ''");
  EXPECT_FALSE(pipe.reps[0].fatal);
  // The fixture doesn't save this hook, so the test puts it back itself.
  ves_on_file_not_found = prevHook;
}

TEST_F(BlkLoad, EmptyShortAndBomFiles)
{
  // A file of zero bytes is a valid empty tree, and loading it still drops what the block held.
  writeFile("empty.blk", "");
  DataBlock e;
  e.addInt("x", 1);
  EXPECT_TRUE(e.load(path("empty.blk").c_str()));
  EXPECT_EQ(e.paramCount(), 0);
  EXPECT_TRUE(e.isValid());

  struct Case
  {
    const char *what;
    std::string data;
    const char *tree;
  } cases[] = {
    {"bom", "\xEF\xBB\xBFv:i=1\nw:t=\"long enough text\"\n", "v:i=1\nw:t=\"long enough text\"\n"},
    {"short", "v:i=1", "v:i=1\n"},
    {"short bom", "\xEF\xBB\xBFv:i=2", "v:i=2\n"},
    {"blk prefix is text", "blk {\n  v:i=3\n}\n", "blk{\n  v:i=3\n}\n"},
    {"wrapped", std::string("\0\0SB", 4) + std::string("\x06\0\0\0", 4) + std::string("\0blk", 4) + "v:i=4\n",
      "v:i=4\n"},
  };
  // Each pass rewrites the same file. The short cases are below the 12 bytes of a header, and the
  // wrapped one declares length 6, the size of "v:i=4\n".
  for (const Case &c : cases)
  {
    std::string p = writeFile("case.blk", c.data);
    DataBlock b;
    ASSERT_TRUE(b.load(p.c_str())) << c.what << reports();
    EXPECT_EQ(lf_only(blk_text(b)), c.tree) << c.what;
  }

  // 8 bytes of a binary header are too short for binary and go to the text parser
  DataBlock s;
  EXPECT_FALSE(loadStr(s, std::string("\0BBF\3\0\1\0", 8)));
  EXPECT_TRUE(reported("BLK error")) << reports();
}

TEST_F(BlkLoad, RecognisedFormsAndTheirErrors)
{
  pipe.clear();
  DataBlock a;
  // The literal is split because "\01" would be read as one octal escape; the pieces make 5 + 7 =
  // 12 bytes.
  EXPECT_FALSE(loadStr(a, std::string("blk \0" "1.1rest", 12), "old.blk"));
  EXPECT_TRUE(reported("obsolete binary BLK: format 1.1, <old.blk>")) << reports();

  pipe.clear();
  DataBlock w;
  // Declares 0x40 = 64 bytes of text, but 6 follow.
  EXPECT_FALSE(loadStr(w, std::string("\0\0SB", 4) + std::string("\x40\0\0\0", 4) + std::string("\0blk", 4) + "v:i=4\n"));

  pipe.clear();
  DataBlock p;
  EXPECT_FALSE(loadStr(p, packed_form("v:i=1\n", false)));
  EXPECT_TRUE(reported("wrong format:  BBz, unpackHandler not installed")) << reports();

  DataBlock::unpackHandler = &xor_unpack;
  DataBlock inner;
  inner.addInt("v", 9);
  inner.addNewBlock("s")->addStr("t", "x");
  for (bool be : {false, true})
  {
    DataBlock t, bn;
    ASSERT_TRUE(loadStr(t, packed_form("v:i=9\ns{t:t=x;}\n", be))) << reports();
    EXPECT_TRUE(t == inner);
    // The inner binary is written in the same byte order as its wrapper: be = false gives le =
    // true.
    ASSERT_TRUE(loadStr(bn, packed_form(to_string(blk_bytes(inner, !be)), be))) << reports();
    EXPECT_TRUE(bn == inner);
  }

  // packed data that unpacks to packed data is followed a few levels only
  std::string nested = "v:i=1\n";
  // Each pass wraps the previous result once more, big-endian on odd levels. Four layers still
  // load; the fifth and sixth are refused.
  for (int level = 1; level <= 6; level++)
  {
    nested = packed_form(nested, level & 1);
    DataBlock n;
    EXPECT_EQ(loadStr(n, nested), level <= 4) << level;
  }

  // declared sizes are checked before anything is allocated for them
  pipe.clear();
  DataBlock huge;
  std::string hdr("\0BBz", 4);
  uint32_t big = 0x7FFFFFF0u, small = 4;
  // A huge unpacked size with 4 packed bytes, all of them present. f2 turns this round: a modest
  // unpacked size, but 1000 packed bytes declared and 4 present.
  std::string f1 = hdr + std::string((const char *)&big, 4) + std::string((const char *)&small, 4) + "abcd";
  EXPECT_FALSE(loadStr(huge, f1));
  uint32_t fine = 16, tooMuch = 1000;
  std::string f2 = hdr + std::string((const char *)&fine, 4) + std::string((const char *)&tooMuch, 4) + "abcd";
  EXPECT_FALSE(loadStr(huge, f2));
  EXPECT_TRUE(reported("BLK read error: 's.blk'")) << reports();
}

TEST_F(BlkLoad, BinaryOnlyRefusesText)
{
  DataBlock b;
  b.setBinaryOnly(true);
  EXPECT_FALSE(loadStr(b, "v:i=1\nlonger text here\n"));
  // Text shorter than a 12-byte header must be refused as well, not just the longer text above.
  EXPECT_FALSE(loadStr(b, "v:i=1"));
  DataBlock bin;
  bin.addInt("v", 1);
  // The refusals leave the block usable: the same object then takes binary data.
  EXPECT_TRUE(loadStr(b, to_string(blk_bytes(bin))));
  EXPECT_EQ(b.getInt("v", 0), 1);
}

TEST_F(BlkLoad, SharedNameMapLoadsThroughACopy)
{
  DataBlock owner;
  owner.addInt("o", 1);
  DataBlock sharer;
  sharer.setSharedNameMapAndClearData(&owner);
  ASSERT_TRUE(loadStr(sharer, "x:i=5\nsub{y:i=6;}\n")) << reports();
  // The load must leave the sharer on the owner's map, not on a map of its own. The name y first
  // appears in the loaded text, yet both trees must give it the same id.
  EXPECT_EQ(sharer.nameMap, owner.nameMap);
  EXPECT_EQ(sharer.getInt("x", 0), 5);
  EXPECT_EQ(sharer.getNameId("y"), owner.getNameId("y"));
  EXPECT_EQ(owner.getInt("o", 0), 1);
  EXPECT_FALSE(loadStr(sharer, "x:i="));
  EXPECT_FALSE(sharer.isValid());
}

TEST_F(BlkLoad, FileNotifyHearsTheFoundName)
{
  struct Notify : DataBlock::IFileNotify
  {
    std::vector<std::string> names;
    void onFileLoaded(const char *f) override { names.push_back(f); }
  } notify;
  DataBlock::setFileNotify(&notify);
  writeFile("n.blk", "include inc.blk\n");
  writeFile("inc.blk", "v:i=1\n");
  DataBlock b;
  ASSERT_TRUE(b.load(path("n").c_str()));
  // Unhooked while notify, a local object, still exists.
  DataBlock::setFileNotify(nullptr);
  // The main file is reported under the name that was found, with .blk added, and before the file
  // it includes.
  EXPECT_EQ(notify.names, (std::vector<std::string>{path("n.blk"), path("inc.blk")}));
}

TEST_F(BlkLoad, PatchComesOnlyFromImages)
{
  std::string base = writeFile("cfg.blk", "a:i=1\nb:i=2\nq{v:i=1;}\n");
  writeFile("cfg.blk.patch", "\"@override:a\":i=99\n"); // on disk: never read

  DataBlock plain;
  ASSERT_TRUE(plain.load(base.c_str()));
  EXPECT_EQ(plain.getInt("a", 0), 1);

  mount("cfg.blk.patch", "\"@override:a\":i=5\n\"@delete:b\":i=0\nnew:i=3\n\"@override:q\"{w:i=2;}\n");
  BlkHarness::clear();
  DataBlock patched;
  ASSERT_TRUE(patched.load(base.c_str())) << reports();
  // a takes 5 from the image, not 99 from the disk file. The override of q merges: v stays and w
  // is added.
  EXPECT_EQ(lf_only(blk_text(patched)), "a:i=5\nnew:i=3\n\nq{\n  v:i=1\n  w:i=2\n}\n");
  EXPECT_STREQ(patched.resolveFilename(), base.c_str());
  EXPECT_TRUE(logged(LOGLEVEL_DEBUG, "patched BLK after loading with: " + base + ".patch"));

  mount("cfg.blk.patch", "broken:i=\n");
  BlkHarness::clear();
  DataBlock bad;
  EXPECT_FALSE(bad.load(base.c_str()));
  EXPECT_FALSE(bad.isValid());
  // After a failed patch the base content is still there, but the block counts as invalid.
  EXPECT_EQ(bad.getInt("a", 0), 1);
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "failed to patch BLK after loading with: " + base + ".patch"));

  // an empty patch changes nothing
  mount("cfg.blk.patch", "");
  DataBlock empty;
  ASSERT_TRUE(empty.load(base.c_str()));
  EXPECT_EQ(empty.getInt("b", 0), 2);
}

TEST_F(BlkLoad, StreamExceptionResetsTheBlock)
{
  DataBlock src;
  src.addInt("a", 1);
  src.addNewBlock("b")->addInt("c", 2);
  std::string f = to_string(blk_bytes(src));
  // Cutting the last two bytes makes the stream end inside the data its header promises, so
  // reading fails midway. Nothing read up to then may remain in the block.
  f.resize(f.size() - 2);
  DataBlock r;
  EXPECT_FALSE(loadStr(r, f, "cut.bin"));
  EXPECT_EQ(r.paramCount(), 0);
  EXPECT_EQ(r.blockCount(), 0);
  EXPECT_TRUE(reported("BLK read error: 'cut.bin'"));
}
