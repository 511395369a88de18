// Images written by the mkrofs tool and by an independent Python writer must load, mount and
// serve their files; damaged ones must be refused.

#include "romFsTestUtil.h"

#include <sys/stat.h>

static const char *PY = "/usr/bin/python3";

// Writes an image with struct + hashlib only (zstd bodies through the zstd command line), so that
// the tool and the loader cannot share a mistake.
static const char *PY_WRITER = R"PY(
import hashlib, os, struct, subprocess, sys, zlib
HEAD = bytes([0x5A,0x3C,0xE1,0x97,0x08,0xB4,0x6D,0x21,0xF3,0x4E,0x92,0x1B,0xC7,0x65,0xAD,0x30])
TAIL = bytes([0x84,0x1F,0x6B,0xD2,0x39,0xA7,0x0E,0xC5,0x72,0xE8,0x4D,0x16,0xB9,0x23,0x9F,0x58])
out, pack, version, folder = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
files = {}
for root, dirs, names in os.walk(folder):
    for n in names:
        p = os.path.join(root, n)
        files[os.path.relpath(p, folder).replace(os.sep, '/').lower().encode()] = open(p, 'rb').read()
names = sorted(files)
cnt = len(names)
name_tab = 32                      # the ordinary form: tables right after the 32 header bytes
data_tab = name_tab + 8 * cnt
pos = data_tab + 16 * cnt
blob = b''
name_ofs = []
for n in names:
    name_ofs.append(pos + len(blob))
    blob += n + b'\0'
data_ofs = []
for n in names:
    while (pos + len(blob)) % 4:
        blob += b'\xee'
    data_ofs.append(pos + len(blob))
    blob += files[n]
body = struct.pack('<IIQIIQ', name_tab, cnt, 0, data_tab, cnt, 0)
body += b''.join(struct.pack('<II', o, 0) for o in name_ofs)
body += b''.join(struct.pack('<IIQ', data_ofs[i], len(files[n]), 0) for i, n in enumerate(names))
body += blob
word = 0
stored = body
if pack == 'zlib':
    stored = zlib.compress(body, 9)
    word = len(stored)
elif pack == 'zstd':
    stored = bytearray(subprocess.run(['zstd', '-q', '-c', '-19'], input=body, check=True, stdout=subprocess.PIPE).stdout)
    n = len(stored)
    if n >= 16:
        for i in range(16): stored[i] ^= HEAD[i]
    if n >= 32:
        end = n & ~3
        for i in range(16): stored[end - 16 + i] ^= TAIL[i]
    stored = bytes(stored)
    word = 0x40000000 | n
magic = b'ROFx' if version else b'ROFs'
img = magic + struct.pack('<III', 0x43500000, len(body), word)
if version:
    img += struct.pack('<HHI', 8, 0, version)
img += stored + hashlib.md5(body).digest()
open(out, 'wb').write(img)
)PY";

// Fixture that writes a small source folder and keeps the same contents in a map, so images from
// either writer are compared with one reference.
class WritersTest : public RomFsTest
{
protected:
  // Maps the path relative to "src" to the expected contents, in the original spelling; images
  // hold the names in lower case.
  std::map<std::string, std::string> files;

  void SetUp() override
  {
    // The base set-up runs first, before the directory helper t is used below.
    RomFsTest::SetUp();
    // The set covers a file at the top level, nested folders, upper case, a space in a name, an
    // empty file and sizes well beyond a few kilobytes.
    files = {{"config.blk", "root{}"}, {"gui/Main Scene.blk", sample_data(40000, 1)}, {"Fonts/Big/FONT.ttf", sample_data(123457, 2)},
      {"empty.bin", ""}, {"status/index.html", "<html></html>"}};
    for (auto &f : files)
    {
      std::string p = t.path("src/" + f.first);
      // A slash is always found, because each path lies under "src/"; a top-level file gives the
      // "src" folder itself.
      std::string dir = p.substr(0, p.rfind('/'));
      ASSERT_EQ(run_cmd("mkdir -p '" + dir + "'"), 0);
      t.write("src/" + f.first, f.second);
    }
  }

  // Folds ASCII letters only, so the result does not depend on the locale.
  static std::string lower(std::string s)
  {
    for (char &c : s)
      if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
    return s;
  }

  // Compares an image with the map directly, without mounting it. A failed ASSERT leaves only this
  // helper, so callers have to test for null again before they use the image.
  void expectAllFiles(VirtualRomFsData *fs)
  {
    ASSERT_NE(fs, nullptr);
    // The count catches extra entries, which the loop over the expected files would not notice.
    EXPECT_EQ(fs->files.cnt, intptr_t(files.size()));
    for (auto &f : files)
      EXPECT_TRUE(record_file(fs, lower(f.first)) == f.second) << f.first;
  }

  // Mounted, every file reads back through vf_open with the caller's own spelling.
  void expectServedByVfOpen(VirtualRomFsData *fs)
  {
    // Mounted only for the duration of this helper, so the caller may release the image afterwards
    // and the next image is not hidden by this one.
    add_rofs(fs);
    for (auto &f : files)
    {
      file_ptr_t fp = vf_open(f.first.c_str(), VF_READ);
      ASSERT_NE(fp, nullptr) << f.first;
      // One byte more than expected is offered, so a file that is too long shows up: for 123457
      // bytes the read asks for 123458 and must still return 123457.
      std::string got(f.second.size() + 1, '\0');
      int n = f.second.empty() ? 0 : vf_read(fp, &got[0], int(got.size()));
      EXPECT_EQ(n, int(f.second.size())) << f.first;
      // A failed read may return a negative count, which is clamped so that it does not become a
      // huge size.
      got.resize(size_t(n > 0 ? n : 0));
      EXPECT_TRUE(got == f.second) << f.first;
      vf_close(fp);
    }
    remove_rofs(fs);
  }
};

#ifdef MKROFS_EXE
// Error output is dropped, so the returned status is what tells success from failure.
static int mkrofs(const std::string &args) { return run_cmd(std::string("'") + MKROFS_EXE + "' " + args + " 2>/dev/null"); }

TEST_F(WritersTest, ToolImagesLoadInEveryForm)
{
  const char *forms[] = {"-pack:none", "-pack:zstd", "-pack:zlib", "-pack:zstd -version:5 -flags:3", "-pack:none -target:and"};
  for (const char *form : forms)
  {
    SCOPED_TRACE(form);
    ASSERT_EQ(mkrofs(std::string(form) + " -o '" + t.path("tool.bin") + "' '" + t.path("src") + "'"), 0);
    VirtualRomFsData *fs = keep(load_rofs_dump(t.path("tool.bin").c_str(), tmpmem));
    expectAllFiles(fs);
    // Skips only this form after a failed load, so the remaining ones are still tried.
    if (!fs)
      continue;
    expectServedByVfOpen(fs);
    unsigned char d[16];
    EXPECT_TRUE(get_rofs_dump_digest(t.path("tool.bin").c_str(), d));
    // The expected numbers repeat the options in the form string, so both have to change together.
    if (strstr(form, "-version:5"))
    {
      EXPECT_EQ(fs->version, 5u);
      EXPECT_EQ(fs->flags, 3);
      EXPECT_EQ(get_rofs_dump_version(t.path("tool.bin").c_str()), 5u);
    }
    // Matches both stored forms, the plain one and the one with a target.
    if (strstr(form, "none"))
    {
      // stored images are laid out as packs too
      VirtualRomFsPack *pack = open_rofs_pack(t.path("tool.bin").c_str(), tmpmem);
      ASSERT_NE(pack, nullptr);
      expectServedByVfOpen(pack);
      // The pack is closed by hand, and only after the helper has unmounted it.
      close_rofs_pack(pack, tmpmem);
    }
    std::string img = t.read("tool.bin");
    expectAllFiles(keep(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem)));
  }
  EXPECT_TRUE(fc.asserts.empty());
}

TEST_F(WritersTest, ToolSingleFilesAndBadArguments)
{
  t.write("one.txt", "single");
  // The name is given with a backslash and capitals but must be stored as dir/one.txt, and
  // -nodigest must leave the image without a digest to return.
  ASSERT_EQ(mkrofs("'-add:Dir\\One.TXT=" + t.path("one.txt") + "' -nodigest -o '" + t.path("one.bin") + "'"), 0);
  VirtualRomFsData *fs = keep(load_rofs_dump(t.path("one.bin").c_str(), tmpmem));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(record_file(fs, "dir/one.txt"), "single");
  unsigned char d[16];
  EXPECT_FALSE(get_rofs_dump_digest(t.path("one.bin").c_str(), d));

  t.write("two.txt", "other");
  // Command lines the tool must refuse. "a.txt" and "A.TXT" count as the same name because case is
  // folded, even though their contents differ.
  struct Case
  {
    const char *what;
    std::string args;
  } bad[] = {
    {"no output", "'" + t.path("src") + "'"},
    {"missing folder", "-o '" + t.path("x.bin") + "' '" + t.path("nope") + "'"},
    {"unknown option", "-frobnicate -o '" + t.path("x.bin") + "'"},
    {"unknown packing", "-pack:lzma -o '" + t.path("x.bin") + "'"},
    {"bad level", "-level:99 -o '" + t.path("x.bin") + "'"},
    {"same name twice", "-add:a.txt='" + t.path("one.txt") + "' -add:A.TXT='" + t.path("two.txt") + "' -o '" + t.path("x.bin") + "'"},
    {"unreadable file", "-add:a.txt='" + t.path("missing.txt") + "' -o '" + t.path("x.bin") + "'"},
  };
  for (auto &c : bad)
    EXPECT_NE(mkrofs(c.args), 0) << c.what;
  struct stat st;
  // The cases that name an output all use x.bin, so one check at the end shows that no refused run
  // left a file behind.
  EXPECT_NE(stat(t.path("x.bin").c_str(), &st), 0);
}
#endif

TEST_F(WritersTest, PythonImagesLoadAndDamageIsRefused)
{
  t.write("writer.py", PY_WRITER);
  std::vector<std::string> packs = {"none", "zlib"};
  // The writer calls the zstd command for this packing, so it is tried only where that tool
  // exists.
  if (have_tool("zstd"))
    packs.push_back("zstd");
  for (const std::string &pack : packs)
    for (int version : {0, 3})
    {
      SCOPED_TRACE(pack + " v" + std::to_string(version));
      std::string out = t.path("py.bin");
      ASSERT_EQ(run_cmd(std::string(PY) + " '" + t.path("writer.py") + "' '" + out + "' " + pack + " " + std::to_string(version) +
                        " '" + t.path("src") + "'"),
        0);
      VirtualRomFsData *fs = keep(load_rofs_dump(out.c_str(), tmpmem));
      expectAllFiles(fs);
      if (!fs)
        continue;
      EXPECT_EQ(fs->version, uint32_t(version));
      expectServedByVfOpen(fs);

      std::string img = t.read("py.bin");
      VirtualRomFsData *mem = keep(load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem));
      expectAllFiles(mem);

      // one changed byte: in the body for stored images, in the digest for packed ones
      std::string bad = img;
      // The digest is the last 16 bytes, so size - 100 lies 84 bytes before it, inside file data
      // of a stored image. For a packed image the last digest byte is changed: the body still
      // unpacks, and only the comparison can refuse it.
      bad[pack == "none" ? bad.size() - 100 : bad.size() - 1] ^= 0x40;
      EXPECT_EQ(loadFile("bad.bin", bad), nullptr);
      // the digest cut off: loads without a check
      EXPECT_NE(loadFile("cut.bin", img.substr(0, img.size() - 16)), nullptr);
    }
}
