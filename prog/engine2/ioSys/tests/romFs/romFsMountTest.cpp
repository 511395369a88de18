/*
 * Exercises the global table of mounted images: which image answers a name, how mount paths and
 * base paths take part in the search, and what adding, replacing and removing do to the slots. A
 * test builds an image as bytes, loads it from a temp folder and mounts it, then looks names up
 * and compares the bytes and the record that answered. Records passed to mount() are unmounted by
 * the fixture; a test that calls add_rofs directly has to see to the removal itself.
 */
#include "romFsTestUtil.h"
#include <osApiWrappers/basePath.h>

#include <atomic>
#include <thread>

class MountTest : public RomFsTest
{
protected:
  // The fixture owns the loaded record and frees it in TearDown. Tests that need several images
  // pass different names. The check does not stop the test, so a failed load still returns null.
  VirtualRomFsData *image(std::map<std::string, std::string> files, const std::string &rel = "img.bin")
  {
    BodyBuilder b;
    b.files = std::move(files);
    VirtualRomFsData *fs = loadFile(rel, make_image(b.build()));
    EXPECT_NE(fs, nullptr);
    return fs;
  }
  static std::string look(const char *name, VirtualRomFsData **out = nullptr) { return entry_text(rofs_get_file_data(name, out)); }
};

TEST_F(MountTest, NothingMountedFindsNothing)
{
  VirtualRomFsData *out = (VirtualRomFsData *)1;
  GenSlice<const char> r = rofs_get_file_data("a.txt", &out);
  EXPECT_EQ(r.ptr, nullptr);
  EXPECT_EQ(r.cnt, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(rofs_get_entries().size(), 0);
}

TEST_F(MountTest, LookupIgnoresCaseAndSlashStyle)
{
  VirtualRomFsData *fs = image({{"textures/a.dds", "DDS"}, {"b.txt", "B"}, {"c/d/e.txt", "E"}});
  mount(fs);
  // A name has to match the whole stored path: a.dds misses although textures/a.dds exists, and
  // the folder name textures/ misses too. A doubled slash counts as one.
  struct Case
  {
    const char *name;
    const char *expect;
  } cases[] = {{"Textures\\A.DDS", "DDS"}, {"textures/a.dds", "DDS"}, {"TEXTURES//a.dds", "DDS"}, {"B.TXT", "B"},
    {"c\\d\\E.txt", "E"}, {"a.dds", "(null)"}, {"textures/", "(null)"}, {"zzz", "(null)"}, {"", "(null)"}};
  for (auto &c : cases)
  {
    VirtualRomFsData *out = nullptr;
    EXPECT_EQ(look(c.name, &out), c.expect) << c.name;
    EXPECT_EQ(out, strcmp(c.expect, "(null)") ? fs : nullptr) << c.name;
  }
}

TEST_F(MountTest, BinarySearchFindsEveryName)
{
  // The map iterates in byte order, so the name table comes out sorted, as a binary search needs.
  // Index 8, for example, gives dir1/file8.txt holding 8.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; i++)
    files["dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt"] = std::to_string(i);
  mount(image(files));
  for (auto &f : files)
    ASSERT_EQ(look(f.first.c_str()), f.second) << f.first;
  EXPECT_EQ(look("dir0/file0.txu"), "(null)");
  EXPECT_EQ(look("dir9"), "(null)");
}

TEST_F(MountTest, WritableMountPathIsNormalisedInPlace)
{
  VirtualRomFsData *fs = image({{"a.txt", "A"}});
  char mp[] = "UI\\";
  mount(fs, false, mp);
  EXPECT_STREQ(mp, "ui/");
  EXPECT_EQ(get_rofs_mount_path(fs), mp);
  EXPECT_EQ(look("ui/a.txt"), "A");
  EXPECT_EQ(look("UI\\A.TXT"), "A");
  EXPECT_EQ(look("a.txt"), "(null)");
}

// A constant mount path is never written (a write into a literal would fault): the table keeps
// its own normalised copy and hands the caller's pointer back.
TEST_F(MountTest, ConstantMountPathIsNotWritten)
{
  VirtualRomFsData *fs = image({{"a.txt", "A"}});
  static const char *const literal = "Res\\Pack\\";
  // mount() takes a writable char *, so the constant path goes to add_rofs directly and the record
  // joins the mounted list by hand.
  add_rofs(fs, false, literal);
  mounted.push_back(fs);
  EXPECT_STREQ(literal, "Res\\Pack\\");
  EXPECT_EQ(get_rofs_mount_path(fs), literal);
  EXPECT_EQ(look("res/pack/a.txt"), "A");
  EXPECT_EQ(set_rofs_mount_path(fs, "other/"), literal);
  EXPECT_EQ(look("other/a.txt"), "A");
  EXPECT_EQ(look("res/pack/a.txt"), "(null)");
  EXPECT_STREQ(set_rofs_mount_path(fs, nullptr), "other/");
  EXPECT_EQ(get_rofs_mount_path(fs), nullptr);
  EXPECT_EQ(look("a.txt"), "A");
  // The list is emptied first because TearDown would otherwise remove fs a second time, and
  // removing a record that is not mounted raises a failed check. The call returns null because the
  // path was reset above.
  mounted.clear();
  EXPECT_EQ(remove_rofs(fs), nullptr);
}

TEST_F(MountTest, BasePathsLeadIntoMountedImages)
{
  std::string content = "content/";
  ASSERT_TRUE(vd_add_base_path(content.c_str()));
  ASSERT_TRUE(vd_add_base_path("/nowhere/"));
  VirtualRomFsData *fs = image({{"x", "X"}});
  std::string mpText = content + "pack/";
  std::vector<char> mp(mpText.begin(), mpText.end());
  mp.push_back('\0');
  mount(fs, false, mp.data());
  // The flags follow the order in which base paths were added, so 0 is content/ and 1 is
  // /nowhere/. Looking up pack/x tries content/pack/x, and taking off the mount path leaves x;
  // plain x becomes content/x, which is outside the mount.
  EXPECT_TRUE(vf_base_path_vrom_mounted[0]);
  EXPECT_FALSE(vf_base_path_vrom_mounted[1]);
  EXPECT_EQ(look("pack/x"), "X");
  EXPECT_EQ(look("x"), "(null)");
  // vf_open goes through the same walk
  file_ptr_t fp = vf_open("pack/X", VF_READ);
  ASSERT_NE(fp, nullptr);
  char c = 0;
  EXPECT_EQ(vf_read(fp, &c, 1), 1);
  EXPECT_EQ(c, 'X');
  vf_close(fp);
  unmountAll();
  EXPECT_FALSE(vf_base_path_vrom_mounted[0]);
}

TEST_F(MountTest, CapitalBasePathNeverMatchesLowerCaseMountPath)
{
  // The base path keeps its capital while mount paths are lower case, and the prefix comparison is
  // exact, so Data/ does not lead to data/sub/.
  ASSERT_TRUE(vd_add_base_path("Data/"));
  char mp[] = "data/sub/";
  mount(image({{"f", "F"}}), false, mp);
  EXPECT_FALSE(vf_base_path_vrom_mounted[0]);
  ASSERT_TRUE(vd_add_base_path(""));
  EXPECT_TRUE(vf_base_path_vrom_mounted[1]); // the empty base path always leads into images
  EXPECT_EQ(look("data/sub/f"), "F");
}

TEST_F(MountTest, LowerSlotWinsAndFirstPutsInFront)
{
  VirtualRomFsData *a = image({{"same.txt", "from a"}}, "a.bin");
  VirtualRomFsData *b = image({{"same.txt", "from b"}, {"only_b.txt", "b"}}, "b.bin");
  VirtualRomFsData *c = image({{"same.txt", "from c"}}, "c.bin");
  mount(a);
  mount(b);
  VirtualRomFsData *out = nullptr;
  EXPECT_EQ(look("same.txt", &out), "from a");
  EXPECT_EQ(out, a);
  EXPECT_EQ(look("only_b.txt", &out), "b");
  EXPECT_EQ(out, b);
  mount(c, true);
  EXPECT_EQ(look("same.txt"), "from c");
  GenSlice<VirtualRomFsData *> e = rofs_get_entries();
  ASSERT_EQ(e.size(), 3);
  EXPECT_EQ(e[0], c);
  EXPECT_EQ(e[1], a);
  EXPECT_EQ(e[2], b);
}

TEST_F(MountTest, TableHoldsFortyEightImages)
{
  VirtualRomFsData *one = image({{"a", "1"}});
  std::vector<VirtualRomFsSingleFile *> singles;
  for (int i = 0; i < VESTA_MAX_ROFS; i++)
  {
    singles.push_back(VirtualRomFsSingleFile::make_mem_data(tmpmem, "z", 1, ("f" + std::to_string(i)).c_str(), true));
    add_rofs(singles.back());
  }
  EXPECT_EQ(rofs_get_entries().size(), VESTA_MAX_ROFS);
  fc.asserts.clear();
  add_rofs(one);
  ASSERT_EQ(fc.asserts.size(), 1u);
  EXPECT_EQ(fc.asserts[0].fmt, "all rofs are used, cannot add");
  EXPECT_EQ(rofs_get_entries().size(), VESTA_MAX_ROFS);
  EXPECT_EQ(look("a"), "(null)");

  // Removal closes the gap: the records after slot 10 move down by one, so f11 lands in slot 10
  // and the last slot becomes null. That slot lies past the slice's count and is therefore read
  // through ptr.
  remove_rofs(singles[10]);
  GenSlice<VirtualRomFsData *> e = rofs_get_entries();
  EXPECT_EQ(e.size(), VESTA_MAX_ROFS - 1);
  EXPECT_EQ(e.ptr[VESTA_MAX_ROFS - 1], nullptr);
  EXPECT_EQ(e[10], singles[11]);
  EXPECT_EQ(look("f10"), "(null)");
  EXPECT_EQ(look("f47"), "z");
  for (int i = 0; i < VESTA_MAX_ROFS; i++)
  {
    // Number 10 has already left the table, and a second removal would raise a failed check. Each
    // record is released only after it is unmounted.
    if (i != 10)
      remove_rofs(singles[i]);
    singles[i]->release();
  }
  EXPECT_EQ(rofs_get_entries().size(), 0);
}

TEST_F(MountTest, RemoveReplaceAndMountPathCalls)
{
  VirtualRomFsData *a = image({{"n", "a"}}, "a.bin");
  VirtualRomFsData *b = image({{"n", "b"}}, "b.bin");
  // Null is ignored without a failed check, so the single one counted below comes from removing a,
  // which is not mounted.
  EXPECT_EQ(remove_rofs(nullptr), nullptr);
  EXPECT_EQ(remove_rofs(a), nullptr);
  EXPECT_EQ(fc.asserts.size(), 1u);
  EXPECT_EQ(fc.asserts.back().fmt, "try to remove fs which not added");
  EXPECT_EQ(set_rofs_mount_path(a, "x/"), nullptr); // not mounted: nothing stored
  EXPECT_EQ(get_rofs_mount_path(a), nullptr);

  char mp[] = "M/";
  add_rofs(a, false, mp);
  EXPECT_EQ(look("m/n"), "a");
  EXPECT_EQ(replace_rofs(1, b), nullptr); // empty slot stays empty
  EXPECT_EQ(replace_rofs(48, b), nullptr);
  EXPECT_EQ(replace_rofs(0, nullptr), nullptr);
  EXPECT_EQ(replace_rofs(0, b), a);
  EXPECT_EQ(look("m/n"), "b"); // the slot's mount path stays
  EXPECT_EQ(get_rofs_mount_path(b), mp);
  EXPECT_EQ(get_rofs_mount_path(a), nullptr);
  EXPECT_EQ(remove_rofs(b), mp);
  EXPECT_EQ(rofs_get_entries().size(), 0);
}

// The pack comes first in the table but keeps its file bytes on disk, so it has no pointer to
// give. Without out the caller cannot learn which pack to read, and the search ends in a miss
// instead of going on to the copy in mem. With out the caller gets the pack and the entry's size.
TEST_F(MountTest, PackEntryWithoutOutStopsTheSearch)
{
  BodyBuilder pb;
  pb.files["shared.txt"] = "pack";
  t.write("pack.bin", make_image(pb.build()));
  VirtualRomFsPack *pack = open_rofs_pack(t.path("pack.bin").c_str(), tmpmem);
  ASSERT_NE(pack, nullptr);
  VirtualRomFsData *mem = image({{"shared.txt", "memory"}});
  add_rofs(pack);
  add_rofs(mem);
  EXPECT_EQ(look("shared.txt"), "(null)");
  VirtualRomFsData *out = nullptr;
  GenSlice<const char> e = rofs_get_file_data("shared.txt", &out);
  EXPECT_EQ(out, pack);
  EXPECT_EQ(e.cnt, 4);
  // vf_open and vf_stat reach the pack's bytes on disk
  file_ptr_t fp = vf_open("shared.txt", VF_READ);
  ASSERT_NE(fp, nullptr);
  char buf[8] = {};
  EXPECT_EQ(vf_read(fp, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "pack");
  vf_close(fp);
  VfStat st;
  ASSERT_EQ(vf_stat("shared.txt", &st), 0);
  EXPECT_EQ(st.size, 4);
  EXPECT_EQ(st.mtime, pack->mtime);
  remove_rofs(mem);
  remove_rofs(pack);
  close_rofs_pack(pack, tmpmem);
}

TEST_F(MountTest, ImageFilesComeBeforeDiskFiles)
{
  t.write("disk.txt", "disk");
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  mount(image({{"disk.txt", "image"}}));
  file_ptr_t fp = vf_open("disk.txt", VF_READ);
  ASSERT_NE(fp, nullptr);
  char buf[8] = {};
  int n = vf_read(fp, buf, 8);
  EXPECT_EQ(std::string(buf, size_t(n)), "image");
  vf_close(fp);
  // writes always go to the disk
  fp = vf_open("disk.txt", VF_WRITE);
  ASSERT_NE(fp, nullptr);
  vf_close(fp);
}

// The hook is a plain function pointer and cannot capture, so the test tells it through these
// statics what to return.
static VirtualRomFsData *backing_target = nullptr;
static int backing_idx = 0;
static int hook_calls = 0;
static VirtualRomFsData *resolve_hook(VirtualRomFsPack *, int *idx, int a, int b, const char *)
{
  hook_calls++;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  *idx = backing_idx;
  return backing_target;
}

TEST_F(MountTest, BackedPackEntriesResolveThroughHook)
{
  BodyBuilder pb;
  pb.files["b.txt"] = "pack bytes";
  pb.files["a.txt"] = "other";
  t.write("pack.bin", make_image(pb.build()));
  VirtualRomFsPack *pack = open_rofs_pack(t.path("pack.bin").c_str(), tmpmem);
  ASSERT_NE(pack, nullptr);
  VirtualRomFsSingleFile *target = VirtualRomFsSingleFile::make_mem_data(tmpmem, "resolved", 8, "r", true);
  backing_target = target;
  hook_calls = 0;
  // The tag is overwritten to turn an ordinary pack into a backed one, and put back before
  // close_rofs_pack sees it.
  uint32_t savedTag = pack->tag;
  pack->tag = VirtualRomFsPack::TAG_BACKED;
  VirtualRomFsPack::resolve_backed_entry = &resolve_hook;
  add_rofs(pack);
  VirtualRomFsData *out = nullptr;
  EXPECT_EQ(look("b.txt", &out), "resolved");
  EXPECT_EQ(out, target);
  EXPECT_EQ(hook_calls, 1);
  // an index outside the returned record finds nothing and names no record
  backing_idx = 5;
  EXPECT_EQ(look("b.txt", &out), "(null)");
  EXPECT_EQ(out, nullptr);
  backing_idx = 0;
  backing_target = nullptr;
  EXPECT_EQ(look("b.txt", &out), "(null)");
  EXPECT_EQ(out, nullptr);
  VirtualRomFsPack::resolve_backed_entry = nullptr;
  remove_rofs(pack);
  pack->tag = savedTag;
  close_rofs_pack(pack, tmpmem);
  target->release();
}

// Lookups on worker threads while the main thread mounts and unmounts.
TEST_F(MountTest, LookupsRaceWithMounting)
{
  VirtualRomFsData *base = image({{"always.txt", "here"}}, "base.bin");
  VirtualRomFsData *extra = image({{"sometimes.txt", "now"}}, "extra.bin");
  mount(base);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; w++)
    workers.emplace_back([&] {
      for (int i = 0; i < 20000 && !stop; i++)
      {
        // This image stays mounted throughout, so a single miss means a lookup saw the table half
        // changed.
        if (entry_text(rofs_get_file_data("always.txt")) != "here")
          bad++;
        std::string s = entry_text(rofs_get_file_data("sometimes.txt"));
        if (s != "now" && s != "(null)")
          bad++;
      }
    });
  for (int i = 0; i < 2000; i++)
  {
    // Even passes mount in front, which shifts base from slot 0 to 1 and back; odd passes append
    // after it. extra never joins the mounted list because each pass removes it.
    add_rofs(extra, i % 2 == 0);
    remove_rofs(extra);
  }
  // The workers use the images and capture these locals by reference, so they are joined before
  // bad is read and before the fixture frees the records.
  stop = true;
  for (auto &th : workers)
    th.join();
  EXPECT_EQ(bad.load(), 0);
}
