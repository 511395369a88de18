// VeZ2 packs from the generator: loading, registration with split parts, references, release, the two DEZo
// readers, and broken packs refused with a message.
#include "tests/texMgrTestSupport.h"

#include <3d/dezoArrayTex.h>
#include <3d/dezoLoadQueue.h>
#include <3d/texPackMgr2.h>
#include <baseUtil/delayedAction.h>
#include <baseUtil/tab.h>
#include <ioSys/genIo.h>
#include <lib3d/dezoFormat.h>
#include <lib3d/vez2Format.h>
#include <vestaTest/tempDir.h>
#include <ioSys/dataBlock.h>
#include <ioSys/romFsData.h>
#include <kernel/vestaFatal.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/romFsMount.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace
{
const std::string &gen_dir()
{
  static vesta_test::TempDir *dir = nullptr;
  static std::string files;
  if (!dir)
  {
    dir = new vesta_test::TempDir("lib3d_vez2");
    files = dir->root + "/gen";
    const std::string cmd = std::string(VEZ2_TEST_PYTHON " " VEZ2_TEST_GENERATOR " '") + files + "' >/dev/null";
    if (system(cmd.c_str()) != 0)
      files.clear();
  }
  return files;
}
std::string pack(const std::string &n) { return gen_dir() + "/" + n + ".vez2"; }
std::vector<char> bytes_of(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}
std::vector<char> ref(const std::string &n) { return bytes_of(gen_dir() + "/" + n + ".ref"); }

int load(const std::string &n, bool patch = false)
{
  int code = -1;
  dezo::load_tex_pack2(pack(n).c_str(), &code, patch);
  return code;
}
int release(const std::string &n)
{
  int code = -1;
  dezo::release_tex_pack2(pack(n).c_str(), &code);
  return code;
}

// A texture the fake driver made, with the bytes it was given to load.
struct PackTex : FakeTexture
{
  std::vector<char> data;
  std::vector<dezo::Header> loads; // headers of every load, in order
  std::vector<std::pair<int, std::vector<char>>> sliceLoads; // slice index and the bytes it was given
  BaseTexture *paired = nullptr;       // as the driver keeps it: null, a placeholder (1..255) or the base
  BaseTexture *pairedAtLoad = nullptr; // the base the last load decoded against
  std::vector<char> sysCopy;           // level 0 kept in system memory (the header asks for it)
  std::vector<char> baseCopyAtLoad;    // the base's system copy the last load decoded against
  void setReqQualityLevel(int q) override { reqQ = q; }
  bool loadDEZoToSlice(int j, const dezo::Header &h, IGenLoad &crd, int) override;
};

// Loads may be refused, or held until released, by the test.
std::atomic<bool> refuse_loads{false};
std::atomic<int> loads_done{0};
dezo::Header last_alloc{}; // header of the latest texture made

bool PackTex::loadDEZoToSlice(int j, const dezo::Header &h, IGenLoad &crd, int)
{
  if (refuse_loads)
    return false;
  std::vector<char> d(h.packedSz ? h.packedSz : h.memSz);
  if (crd.tryRead(d.data(), (int)d.size()) != (int)d.size())
    return false;
  sliceLoads.emplace_back(j, std::move(d));
  return true;
}

struct PackTest : TexMgrTest
{
  std::vector<std::string> loaded;
  void SetUp() override
  {
    TexMgrTest::SetUp();
    ASSERT_FALSE(gen_dir().empty()) << "generator failed";
    dezo::driver_calls.alloc_dezo_tex = [](const dezo::Header &h, int, int, int, const char *, BaseTexture *base, int) -> BaseTexture * {
      last_alloc = h;
      auto *t = new PackTex;
      t->type = (h.flags & dezo::Header::FLG_ARRAY) ? RES3D_ARRTEX : RES3D_TEX;
      t->paired = base;
      return t;
    };
    // Pairing as the driver keeps it.
    stub_made = 0;
    dezo::driver_calls.create_dezo_tex = [](IGenLoad &crd, int, int, int, const char *name, BaseTexture *) -> BaseTexture * {
      dezo::Header h{};
      if (crd.tryRead(&h, sizeof(h)) != (int)sizeof(h) || strcmp(name, "defBT") != 0 || h.w != 1 || h.h != 1)
        return nullptr;
      stub_made++;
      return new PackTex;
    };
    dezo::driver_calls.get_paired_basetex = [](BaseTexture *t) { return t ? static_cast<PackTex *>(t)->paired : nullptr; };
    dezo::driver_calls.update_paired_basetex = [](BaseTexture *t, BaseTexture *base) {
      auto *pt = static_cast<PackTex *>(t);
      if (pt && pt->paired)
        pt->paired = base ? base : reinterpret_cast<BaseTexture *>(uintptr_t(0x33));
    };
    dezo::driver_calls.get_tex_sysmem_copy_data = [](BaseTexture *t, int &sz) -> const void * {
      auto *pt = static_cast<PackTex *>(t);
      sz = pt ? (int)pt->sysCopy.size() : 0;
      return pt && !pt->sysCopy.empty() ? pt->sysCopy.data() : nullptr;
    };
    texmgr_internal::reset_array_textures_for_tests();
    // Loaders and decoders run on their own threads; the table cannot grow then, so free records come first.
    std::vector<int> spare;
    for (int i = 0; i < 512; i++)
      spare.push_back(add_managed_texture(("spare" + std::to_string(i)).c_str()));
    for (int id : spare)
      unregister_managed_res(id);
    texmgr_internal::mt_enabled = 1;
    refuse_loads = false;
    loads_done = 0;
    dezo::driver_calls.load_dezo_tex_contents = [](BaseTexture *t, const dezo::Header &h, IGenLoad &crd, int) {
      auto *pt = static_cast<PackTex *>(t);
      if (refuse_loads)
        return false;
      if (hold_loads)
        hold_loads();
      pt->loads.push_back(h);
      pt->data.resize(h.packedSz ? h.packedSz : h.memSz);
      pt->curQ = pt->reqQ;
      pt->pairedAtLoad = pt->paired;
      if ((uintptr_t)pt->paired > 255)
        pt->baseCopyAtLoad = static_cast<PackTex *>(pt->paired)->sysCopy;
      loads_done++;
      const bool ok = crd.tryRead(pt->data.data(), (int)pt->data.size()) == (int)pt->data.size();
      if (ok && (h.flags & dezo::Header::FLG_KEEP_SYSMEM_COPY))
        pt->sysCopy = pt->data;
      return ok;
    };
  }
  static inline std::function<void()> hold_loads;
  static inline int stub_made = 0;
  void TearDown() override
  {
    hold_loads = nullptr;
    while (texpack2::loaded_pack_count() > 0)
    {
      // release whatever a test left, newest first
      bool any = false;
      for (const char *n : {"patch", "patch_s", "patch_s_small", "split_hq", "split_base", "big_hq", "big_base", "main", "only_orphans", "tight", "bad_zstd_data", "gaps", "arr_slices", "diff"})
        while (texpack2::pack_ref_count(pack(n).c_str()) > 0)
        {
          release(n);
          any = true;
        }
      if (!any)
        break;
    }
    EXPECT_EQ(texpack2::loaded_pack_count(), 0);
    if (stub_made)
      dezo::shutdown_tex_pack2_data(); // frees the stand-in base
    dezo::reset_driver_calls();
    texmgr_internal::reset_array_textures_for_tests();
    TexMgrTest::TearDown();
  }
  static int logs(int level, const std::string &s) { return vesta_test::CheckCapture::logsWith(level, s); }
  static int loadLogs(const std::string &s) { return logs(vesta_log_tag("LOAD"), s); }
  // Runs f while another thread holds the pack's lock.
  template <class F>
  static void whileAnotherThreadHolds(int pk, F &&f)
  {
    std::atomic<int> stage{0};
    std::thread holder([&] {
      texpack2::lock_pack(pk);
      stage = 1;
      while (stage.load() != 2)
        std::this_thread::yield();
      texpack2::unlock_pack(pk);
    });
    while (stage.load() != 1)
      std::this_thread::yield();
    f();
    stage = 2;
    holder.join();
  }
};

TEST_F(PackTest, APackRegistersItsTexturesAndReleasesThem)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  EXPECT_EQ(texpack2::loaded_pack_count(), 1);
  for (const char *n : {"plain*", "rev_zlib*", "lzma*", "zstd*", "vol*", "arr*", "oodle*", "same*"})
  {
    SCOPED_TRACE(n);
    const int id = get_managed_res_id(n);
    ASSERT_GE(id, 0);
    int rec = -1;
    EXPECT_EQ(texpack2::find_tex_rec(id, &rec), 0);
    EXPECT_GE(rec, 0);
  }
  // Parts are not managed textures of their own, "$tq" names are skipped, the nameless entry serves nothing.
  EXPECT_LT(get_managed_res_id("same$hq*"), 0);
  EXPECT_LT(get_managed_res_id("skip$tq*"), 0);

  // A reference makes the texture from the pack's data.
  const int id = get_managed_res_id("zstd*");
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->data.empty()); // queued, not read yet
  EXPECT_FALSE(check_managed_texture_loaded(id));
  EXPECT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_TRUE(check_managed_texture_loaded(id));
  ASSERT_FALSE(t->data.empty());
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading(0)); // nothing left
  std::vector<char> file = bytes_of(pack("main"));
  int rec = -1;
  const int pk = texpack2::find_tex_rec(id, &rec);
  texpack2::RecInfo ri{};
  ASSERT_TRUE(texpack2::rec_info(pk, rec, ri));
  ASSERT_LE(ri.ofs + t->data.size(), file.size());
  EXPECT_EQ(t->data, std::vector<char>(file.begin() + ri.ofs, file.begin() + ri.ofs + t->data.size()));
  release_managed_res(id);

  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
  EXPECT_EQ(texpack2::loaded_pack_count(), 0);
  EXPECT_LT(get_managed_res_id("zstd*"), 0);
  EXPECT_EQ(release("main"), dezo::PACK_FAILED); // no longer loaded
}

TEST_F(PackTest, NamesAddedOnLookupDoNotBlockRegistration)
{
  // With names added by lookups, registration must not add a pack's names itself and then find them taken.
  texmgr_internal::auto_add_tex_on_get_id = true;
  EXPECT_EQ(load("main"), dezo::PACK_LOADED);
  EXPECT_EQ(loadLogs("conflict"), 0);
  int rec = -1;
  EXPECT_EQ(texpack2::find_tex_rec(get_managed_res_id("plain*"), &rec), 0);
  texmgr_internal::auto_add_tex_on_get_id = false;
}

TEST_F(PackTest, ATextureStillReferencedOutlivesItsPack)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int id = get_managed_res_id("plain*");
  std::atomic<int> destroyed{0};
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  ASSERT_NE(t, nullptr);
  t->destroyed = &destroyed;
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
  EXPECT_EQ(texpack2::find_tex_rec(id, nullptr), -1);
  release_managed_res(id); // the factory is gone: the last reference must not reach it
  EXPECT_EQ(get_managed_res_id("plain*"), BAD_TEXTUREID);
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("plain*", h, false), -1);
  // Without a driver the registry lets go of a detached record's texture; its holder destroys it.
  if (destroyed == 0)
    t->destroy();
}

TEST_F(PackTest, TheSameFileTwiceIsListedOnceWithTwoReferences)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  std::string upper = pack("main");
  upper.replace(upper.size() - 9, 4, "MAIN"); // ".../MAIN.vez2"
  int code = -1;
  EXPECT_TRUE(dezo::load_tex_pack2(upper.c_str(), &code));
  EXPECT_EQ(code, dezo::PACK_ADDREF);
  EXPECT_EQ(texpack2::loaded_pack_count(), 1);
  EXPECT_EQ(texpack2::pack_ref_count(pack("main").c_str()), 2);
  EXPECT_EQ(release("main"), dezo::PACK_STILL_REF);
  EXPECT_GE(get_managed_res_id("plain*"), 0);
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
  EXPECT_LT(get_managed_res_id("plain*"), 0);
}

TEST_F(PackTest, NamesAlreadyRegisteredConflictUnlessPatched)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int old = get_managed_res_id("plain*");
  // Every name of "patch" is taken: nothing registers, the pack is freed again.
  EXPECT_EQ(load("patch"), dezo::PACK_EMPTY);
  EXPECT_EQ(loadLogs("tex name[0] conflict: 'plain*'"), 1);
  EXPECT_EQ(texpack2::loaded_pack_count(), 1);
  EXPECT_EQ(get_managed_res_id("plain*"), old);

  // A referenced texture is not replaced.
  acquire_managed_tex(old);
  EXPECT_EQ(load("patch", true), dezo::PACK_EMPTY);
  EXPECT_EQ(errors("  plain* already created, DxP patch changes may conflict, rc=1"), 1);
  release_managed_res(old);

  // Unreferenced, the patch takes the name over.
  EXPECT_EQ(load("patch", true), dezo::PACK_LOADED);
  const int id = get_managed_res_id("plain*");
  ASSERT_GE(id, 0);
  int rec = -1;
  EXPECT_EQ(texpack2::find_tex_rec(id, &rec), 1);
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("plain*", h, false), (int)ref("patch.plain").size());
  EXPECT_EQ(h.levels, 2);
}

TEST_F(PackTest, SplitPartsLinkToMatchingBasesOnly)
{
  ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
  ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
  EXPECT_EQ(loadLogs("skip - no base found none$hq* -1"), 1);
  EXPECT_EQ(logs(LOGLEVEL_WARN, "skip - non-matching base 8x8 lev=4/1 fmt=15 for m$hq*"), 1);

  auto linked = [](const char *base) {
    int rec = -1;
    const int pk = texpack2::find_tex_rec(get_managed_res_id(base), &rec);
    texpack2::RecInfo ri{};
    return texpack2::rec_info(pk, rec, ri) && ri.hqPack == 1;
  };
  EXPECT_TRUE(linked("s*"));
  EXPECT_TRUE(linked("g*"));
  EXPECT_FALSE(linked("m*"));
  // A base that miscounts its part's levels is corrected; without the split flag it then counts none.
  EXPECT_TRUE(linked("f*"));
  EXPECT_EQ(logs(LOGLEVEL_WARN, "fixed - non-matching hqPartLevels (2!=1) for f$hq* (" + pack("split_hq") + ")"), 1);
  dezo::DEZoDataPublicHdr fh{};
  EXPECT_EQ(dezo::read_dezo_header("f*", fh, false), (int)ref("split_base.f").size());
  EXPECT_EQ(fh.hqPartLevels, 0);
  EXPECT_EQ(dezo::read_dezo_header("f*", fh, true), (int)(ref("split_base.f").size() + ref("split_hq.f_hq").size()));
  EXPECT_EQ(fh.levels, 6);
  EXPECT_EQ(fh.uqSkip, 2); // the part skips the base's levels at ultralow quality

  // Releasing the part pack leaves the bases whole and unlinked.
  EXPECT_EQ(release("split_hq"), dezo::PACK_EMPTY);
  EXPECT_FALSE(linked("s*"));
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("s*", h, true), (int)ref("split_base.s").size());
  EXPECT_EQ(h.hqPartLevels, 2);
}

TEST_F(PackTest, APatchedBaseKeepsItsPartOnlyWhenItStillFits)
{
  struct Case
  {
    const char *patch;
    bool reused;
    std::vector<char> data;
  } cases[] = {
    {"patch_s", true, [] {
       std::vector<char> d = ref("split_hq.s_hq"), b = ref("patch_s.s");
       d.insert(d.end(), b.begin(), b.end());
       return d;
     }()},
    {"patch_s_small", false, ref("patch_s_small.s")},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.patch);
    ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
    ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
    vesta_test::CheckCapture::clear();
    ASSERT_EQ(load(c.patch, true), dezo::PACK_LOADED);
    EXPECT_EQ(loadLogs("patch: tex <s*> route to " + pack(c.patch) + ", reuse HQ from " + pack("split_hq")), c.reused ? 1 : 0);
    EXPECT_EQ(logs(LOGLEVEL_WARN, "skip HQ re-apply after BQ patch - non-matching base 4x4 lev=3/0 fmt=15 for s*"), c.reused ? 0 : 1);
    Tab<char> data;
    dezo::DEZoDataPublicHdr h{};
    ASSERT_TRUE(dezo::read_dezo_contents("s*", data, h));
    EXPECT_EQ(std::vector<char>(data.data(), data.data() + data.size()), c.data);
    EXPECT_EQ(h.levels, c.reused ? 6 : 3);
    if (c.reused)
    {
      EXPECT_EQ(h.lqSkip, 2); // the part takes the new base's skips
      EXPECT_EQ(h.mqSkip, 1);
    }
    // Releasing in any order leaves nothing behind.
    EXPECT_EQ(release("split_base"), dezo::PACK_EMPTY);
    EXPECT_EQ(release("split_hq"), dezo::PACK_EMPTY);
    EXPECT_EQ(release(c.patch), dezo::PACK_EMPTY);
    EXPECT_EQ(texmgr_internal::map_count(), 0);
  }
}

TEST_F(PackTest, ALargePartLinksOnlyWithTheLevelsThatBridgeTheSizes)
{
  ASSERT_EQ(load("big_base"), dezo::PACK_LOADED);
  ASSERT_EQ(load("big_hq"), dezo::PACK_LOADED);
  EXPECT_EQ(logs(LOGLEVEL_WARN, "skip - non-matching base 512x512 lev=1/1 fmt=15 for big1$hq*"), 1);
  EXPECT_EQ(logs(LOGLEVEL_WARN, "for big$hq*"), 0);
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("big*", h, true), 32);
  EXPECT_EQ(h.w, 2048);
  EXPECT_EQ(h.levels, 3);
}

TEST_F(PackTest, PacksThatRegisterNothingAreFreedAtOnce)
{
  EXPECT_EQ(load("only_orphans"), dezo::PACK_EMPTY);
  EXPECT_EQ(loadLogs("skip - no base found orphan$hq*"), 1);
  EXPECT_EQ(load("empty"), dezo::PACK_EMPTY);
  EXPECT_EQ(texpack2::loaded_pack_count(), 0);
  // Missing file and empty names.
  int code = -1;
  EXPECT_FALSE(dezo::load_tex_pack2((gen_dir() + "/nothing.vez2").c_str(), &code));
  EXPECT_EQ(code, dezo::PACK_FAILED);
  EXPECT_FALSE(dezo::release_tex_pack2("", &code));
  EXPECT_EQ(code, dezo::PACK_FAILED);
  EXPECT_FALSE(dezo::release_tex_pack2(nullptr, &code));
}

TEST_F(PackTest, BrokenPacksAreRefusedWithAClearError)
{
  struct Case
  {
    const char *file;
    int level;
    const char *msg;
  } cases[] = {
    {"bad_short_prefix", LOGLEVEL_ERR, "shorter than its 16-byte header"},
    {"bad_short_index", LOGLEVEL_ERR, "runs past the end of the file"},
    {"bad_bad_label", vesta_log_tag("LOAD"), "bad DXP header 0x325a6557 0x2 0x600df00d"},
    {"bad_bad_version", vesta_log_tag("LOAD"), "bad DXP header 0x325a6556 0x3 0x600df00d"},
    {"bad_huge_index", LOGLEVEL_ERR, "index of 4294967280 bytes runs past the end of the file"},
    {"bad_tiny_index", LOGLEVEL_ERR, "shorter than its table list"},
    {"bad_count_mismatch", LOGLEVEL_ERR, "table sizes differ (names 11, headers 10, records 11)"},
    {"bad_names_outside", LOGLEVEL_ERR, "name table (11 entries at"},
    {"bad_records_outside", LOGLEVEL_ERR, "record table (11 entries at 4294967280) runs past the index"},
    {"bad_name_outside", LOGLEVEL_ERR, "lies outside the index"},
    {"bad_name_unended", LOGLEVEL_ERR, "has no end"},
    {"bad_unsorted", LOGLEVEL_ERR, "names are not sorted ('zstd*' before 'lzma*')"},
    {"bad_data_past_end", LOGLEVEL_ERR, "'zstd*'"},
    {"bad_data_wraps", LOGLEVEL_ERR, "'zstd*' (512 bytes at 4294967040) runs past the end of the file"},
    {"bad_levels_17", LOGLEVEL_ERR, "'arr*' has 17 levels"},
    {"bad_memsz_over_record", LOGLEVEL_ERR, "'arr*' needs 2147418112 bytes but its record holds"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    vesta_test::CheckCapture::clear();
    EXPECT_EQ(load(c.file), dezo::PACK_FAILED);
    EXPECT_EQ(logs(c.level, c.msg), 1);
    EXPECT_EQ(texpack2::loaded_pack_count(), 0);
    EXPECT_EQ(texmgr_internal::map_count(), 0) << "a refused pack registered something";
  }
}

// Data of a texture as read_dezo_contents gives it, and the size read_dezo_header reports.
TEST_F(PackTest, DezoReadersReturnForwardDataAndSizes)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
  ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
  auto cat = [](std::vector<char> a, const std::vector<char> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case
  {
    const char *name;
    bool full;
    int size; // read_dezo_header
    int levels;
    std::vector<char> data; // read_dezo_contents
  } cases[] = {
    {"plain*", false, (int)ref("main.plain").size(), 3, ref("main.plain")},
    {"rev_zlib*", false, (int)ref("main.rev_zlib").size(), 3, ref("main.rev_zlib")},
    {"lzma*", false, (int)ref("main.lzma").size(), 4, ref("main.lzma")},
    {"zstd*", false, (int)ref("main.zstd").size(), 2, ref("main.zstd")},
    // A generated-mip volume counts every level with its slices; an array does not count its slices.
    {"vol*", false, 256 * 4 + 64 * 2 + 16 + 4, 4, ref("main.vol")},
    {"arr*", false, 256 + 64 + 16 + 4, 4, ref("main.arr")},
    // Split: the part's levels, then the base's; in the same pack and across packs.
    {"same*", true, (int)(ref("main.same_hq").size() + ref("main.same").size()), 5, cat(ref("main.same_hq"), ref("main.same"))},
    {"same*", false, (int)ref("main.same").size(), 5, cat(ref("main.same_hq"), ref("main.same"))},
    {"s*", true, (int)(ref("split_hq.s_hq").size() + ref("split_base.s").size()), 6, cat(ref("split_hq.s_hq"), ref("split_base.s"))},
    // A part that generates its mips: its chain is the whole texture, the base is not read.
    {"g*", true, 1024 + 256 + 64 + 16 + 4, 2, ref("split_hq.g_hq")},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + (c.full ? " full" : ""));
    dezo::DEZoDataPublicHdr h{};
    EXPECT_EQ(dezo::read_dezo_header(c.name, h, c.full), c.size);
    Tab<char> data;
    dezo::DEZoDataPublicHdr ch{};
    ASSERT_TRUE(dezo::read_dezo_contents(c.name, data, ch));
    EXPECT_EQ(std::vector<char>(data.data(), data.data() + data.size()), c.data);
    EXPECT_EQ(ch.levels, c.levels);
    EXPECT_EQ(ch.flags & dezo::Header::FLG_REVERSED_MIPS, 0u);
  }
  // Header only: the base without its part.
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("s*", h, false), (int)ref("split_base.s").size());
  EXPECT_EQ(h.levels, 4);
  EXPECT_EQ(h.w, 8);
  EXPECT_EQ(dezo::read_dezo_header("s*", h, true), (int)(ref("split_hq.s_hq").size() + ref("split_base.s").size()));
  EXPECT_EQ(h.levels, 6);
  EXPECT_EQ(h.w, 32);
}

TEST_F(PackTest, DezoReadersRefuseWhatNoPackHolds)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  dezo::DEZoDataPublicHdr h{};
  h.w = 77;
  Tab<char> data;
  data.resize(5);
  // Unknown names, and a texture that no pack serves.
  add_managed_texture("file_tex*", nullptr);
  for (const char *n : {"unknown*", "file_tex*", ""})
  {
    SCOPED_TRACE(n);
    EXPECT_EQ(dezo::read_dezo_header(n, h, true), -1);
    EXPECT_FALSE(dezo::read_dezo_contents(n, data, h));
    EXPECT_EQ(data.size(), 0);
    data.resize(5);
  }
  EXPECT_EQ(h.w, 77) << "filled on failure";
  EXPECT_EQ(vesta_test::CheckCapture::logs.size(), 0u);

  // A record served by the pack's factory under a name the pack does not hold.
  const int plain = get_managed_res_id("plain*");
  TextureFactory *f = rec(plain).factory;
  const int odd = add_managed_texture("notinpack*", f);
  ASSERT_GE(odd, 0);
  EXPECT_EQ(dezo::read_dezo_header("notinpack*", h, false), -1);
  EXPECT_EQ(errors("notinpack* id=" + std::to_string(odd >> 1) + " not found in pack " + pack("main")), 1);
  EXPECT_FALSE(dezo::read_dezo_contents("notinpack*", data, h));
  ASSERT_EQ(vesta_test::CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].msg, "notinpack* id=" + std::to_string(odd >> 1) + " not found in packs");
  EXPECT_EQ(data.size(), 0);
  unregister_managed_res(odd);
}

TEST_F(PackTest, OodleEntriesNeverLoad)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("oodle*", h, false), (int)ref("main.oodle").size());
  Tab<char> data;
  try
  {
    dezo::read_dezo_contents("oodle*", data, h);
    ADD_FAILURE() << "no load error";
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.excDesc, "Oodle read error");
  }
  // The locks were left: the pack can still be read and released.
  ASSERT_TRUE(dezo::read_dezo_contents("plain*", data, h));
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, BrokenPackedDataIsALoadErrorNotACrash)
{
  // The index is sound, so the pack loads; the texture's data is not.
  ASSERT_EQ(load("bad_zstd_data"), dezo::PACK_LOADED);
  dezo::DEZoDataPublicHdr h{};
  Tab<char> data;
  EXPECT_THROW(dezo::read_dezo_contents("zstd*", data, h), IGenLoad::LoadException);
  ASSERT_TRUE(dezo::read_dezo_contents("plain*", data, h));
  EXPECT_EQ(std::vector<char>(data.data(), data.data() + data.size()), ref("main.plain"));
  EXPECT_EQ(release("bad_zstd_data"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ATightIndexWithBareHeadersLoads)
{
  // Tables right behind the slices, headers with no levels: registered, readable as stored.
  ASSERT_EQ(load("tight"), dezo::PACK_LOADED);
  EXPECT_GE(get_managed_res_id("t1*"), 0);
  EXPECT_GE(get_managed_res_id("t2*"), 0);
  dezo::DEZoDataPublicHdr h{};
  EXPECT_EQ(dezo::read_dezo_header("t2*", h, false), 0);
  EXPECT_EQ(h.w, 8);
  // Nothing a driver could make: the reference gives no texture and says why.
  const int id = get_managed_res_id("t1*");
  EXPECT_EQ(acquire_managed_tex(id), nullptr);
  EXPECT_EQ(errors("cannot load t1* from " + pack("tight") + ": level count out of range"), 1);
  release_managed_res(id);
  EXPECT_EQ(release("tight"), dezo::PACK_EMPTY);
}

// The index read from a copy in a mounted image ("<pack>cache.bin"), checked against the pack itself.
TEST_F(PackTest, AHeaderCacheInAnImageIsCheckedAgainstThePack)
{
  const std::vector<char> file = bytes_of(pack("main"));
  const std::vector<char> head = bytes_of(gen_dir() + "/cache_src/main.vez2cache.bin");
  ASSERT_GT(head.size(), 16u);
  ASSERT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
  std::vector<char> differs = head;
  differs[16 + 8] ^= 0x5A; // an unread slice byte: the index still means the same
  std::vector<char> renamed = head; // shows which copy the index came from
  const std::string plain("plain*", 7);
  auto at = std::search(renamed.begin(), renamed.end(), plain.begin(), plain.end());
  ASSERT_NE(at, renamed.end());
  at[4] = 'N';
  std::vector<char> longer = file;
  longer.resize(file.size() + 10);

  static DataBlock settings;
  DataBlock *(*saved)() = vgs_get_settings;
  vgs_get_settings = [] { return &settings; };
  vd_add_base_path((gen_dir() + "/").c_str());
  vesta_test::TempDir tmp("lib3d_vez2_rofs");
  struct Case
  {
    const char *what;
    const std::vector<char> *cache;
    bool check;
    const char *fatal; // "" for none
    const char *registered;
  } cases[] = {
    {"same bytes", &head, true, "", "plain*"},
    {"differing", &differs, true, "inconsistent cache for main.vez2 (dxp header differs)", "plain*"},
    {"differing, unchecked", &differs, false, "", "plain*"},
    {"renamed, unchecked", &renamed, false, "", "plaiN*"},
    {"renamed", &renamed, true, "inconsistent cache for main.vez2 (dxp header differs)", "plain*"},
    {"longer than the pack", &longer, true, "inconsistent cache for main.vez2 (short dxp)", "plain*"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(tmp.root + "/src");
    {
      std::ofstream f(tmp.root + "/src/main.vez2cache.bin", std::ios::binary | std::ios::trunc);
      f.write(c.cache->data(), (std::streamsize)c.cache->size());
    }
    const std::string img = tmp.root + "/hdr.rofs";
    ASSERT_EQ(system(("'" MKROFS_EXE "' -pack:none -o '" + img + "' '" + tmp.root + "/src' 2>/dev/null").c_str()), 0);
    VirtualRomFsData *fs = load_rofs_dump(img.c_str(), tmpmem);
    ASSERT_NE(fs, nullptr);
    add_rofs(fs, true, nullptr);
    settings.clearData();
    const char *text = c.check ? "" : "debug{checkPacksConsistency:b=no;}";
    settings.loadText(text, (int)strlen(text));
    vesta_test::CheckCapture::clear();

    int code = -1;
    EXPECT_TRUE(dezo::load_tex_pack2("main.vez2", &code));
    EXPECT_EQ(code, dezo::PACK_LOADED);
    if (*c.fatal)
      EXPECT_TRUE(vesta_test::CheckCapture::fatalContains(c.fatal));
    else
      EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
    EXPECT_GE(get_managed_res_id(c.registered), 0);
    dezo::DEZoDataPublicHdr h{};
    Tab<char> data;
    EXPECT_TRUE(dezo::read_dezo_contents("lzma*", data, h));
    EXPECT_EQ(std::vector<char>(data.data(), data.data() + data.size()), ref("main.lzma"));
    // Streamed from the pack itself, whichever copy the index came from.
    const int id = get_managed_res_id("zstd*");
    auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
    int rec = -1;
    texpack2::RecInfo ri{};
    const int pk = texpack2::find_tex_rec(id, &rec);
    ASSERT_TRUE(texpack2::rec_info(pk, rec, ri));
    ASSERT_FALSE(t->data.empty());
    EXPECT_EQ(t->data, std::vector<char>(file.begin() + ri.ofs, file.begin() + ri.ofs + t->data.size()));
    release_managed_res(id);
    EXPECT_TRUE(dezo::release_tex_pack2("main.vez2", &code));
    remove_rofs(fs);
    tmpmem->free(fs);
  }
  vd_remove_base_path((gen_dir() + "/").c_str());
  vgs_get_settings = saved;
}

TEST_F(PackTest, APackFileGoneAfterLoadingIsALoadError)
{
  vesta_test::TempDir tmp("lib3d_vez2_gone");
  const std::string path = tmp.root + "/gone.vez2";
  std::filesystem::copy_file(pack("main"), path);
  int code = -1;
  ASSERT_TRUE(dezo::load_tex_pack2(path.c_str(), &code));
  std::filesystem::remove(path);
  Tab<char> data;
  dezo::DEZoDataPublicHdr h{};
  EXPECT_THROW(dezo::read_dezo_contents("plain*", data, h), IGenLoad::LoadException);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("0"));
  ASSERT_FALSE(vesta_test::CheckCapture::asserts.empty());
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].msg, "fcrd.fileHandle");
  // The texture is made; its data cannot come, and it stays not loaded.
  const int id = get_managed_res_id("plain*");
  EXPECT_NE(acquire_managed_tex(id), nullptr);
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_TRUE(vesta_test::CheckCapture::fatalContains("Can't open TexPack '" + path + "'"));
  EXPECT_FALSE(check_managed_texture_loaded(id));
  EXPECT_EQ(rec(id).ldPending, 0);
  release_managed_res(id);
  EXPECT_TRUE(dezo::release_tex_pack2(path.c_str(), &code));
  EXPECT_EQ(code, dezo::PACK_EMPTY);
}

// Readers on one pack while another is loaded and released: every read sees whole data.
TEST_F(PackTest, ReadersRunWhileOtherPacksComeAndGo)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  // Free records for the packs that come and go: the table may not grow while threads use it.
  std::vector<int> spare;
  for (int i = 0; i < 16; i++)
    spare.push_back(add_managed_texture(("spare" + std::to_string(i)).c_str(), nullptr));
  for (int id : spare)
    ASSERT_TRUE(unregister_managed_res(id));
  texmgr_internal::mt_enabled = 1;
  const std::vector<char> want = ref("main.lzma");
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  auto reader = [&] {
    Tab<char> data;
    dezo::DEZoDataPublicHdr h{};
    while (!stop.load())
      if (!dezo::read_dezo_contents("lzma*", data, h) || std::vector<char>(data.data(), data.data() + data.size()) != want ||
          dezo::read_dezo_header("rev_zlib*", h, true) != (int)ref("main.rev_zlib").size())
        bad++;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; i++)
    threads.emplace_back(reader);
  for (int round = 0; round < 20; round++)
  {
    EXPECT_EQ(load("split_base"), dezo::PACK_LOADED);
    EXPECT_EQ(load("split_hq"), dezo::PACK_LOADED);
    Tab<char> data;
    dezo::DEZoDataPublicHdr h{};
    EXPECT_TRUE(dezo::read_dezo_contents("s*", data, h));
    EXPECT_EQ(release(round % 2 ? "split_base" : "split_hq"), dezo::PACK_EMPTY);
    EXPECT_EQ(release(round % 2 ? "split_hq" : "split_base"), dezo::PACK_EMPTY);
  }
  stop = true;
  for (std::thread &t : threads)
    t.join();
  texmgr_internal::mt_enabled = 0;
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(PackTest, NameLookupBisectsSortedNames)
{
  const char *names[] = {nullptr, "a*", "b*", "c*", "d*", "e*"};
  struct Case
  {
    int count;
    const char *name;
    int want;
  } cases[] = {
    {0, "a*", -1}, {6, "", 0}, {6, "a*", 1}, {6, "e*", 5}, {6, "c*", 3}, {6, "d*", 4}, {6, "bb", -1},
    {6, "f*", -1}, {2, "a*", 1}, {2, "b*", -1}, {1, "", 0}, {1, "a*", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(texpack2::name_id(names, c.count, c.name), c.want) << c.count << " " << c.name;
}
} // namespace

// ---- Streaming

namespace
{
int pack_of(int id, int *rec = nullptr)
{
  int r = -1;
  const int p = texpack2::find_tex_rec(id, &r);
  if (rec)
    *rec = r;
  return p;
}
} // namespace

TEST_F(PackTest, WithNoPackTheLoadingStepOnlyRunsTheQueues)
{
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading(2));
  dezo::shutdown_tex_pack2_data();
  EXPECT_EQ(texpack2::loaded_pack_count(), 0);
}

TEST_F(PackTest, QueuedDataIsReadInRangesMergedOverSmallGaps)
{
  ASSERT_EQ(load("gaps"), dezo::PACK_LOADED);
  const int ids[] = {get_managed_res_id("c*"), get_managed_res_id("a*"), get_managed_res_id("b*")};
  std::vector<PackTex *> t;
  for (int id : ids)
    t.push_back(static_cast<PackTex *>(acquire_managed_tex(id)));
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 3);
  EXPECT_TRUE(texmgr_internal::should_start_load_prio(0));
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
  // a* alone (b* is 40000 bytes on), b* and c* together (30000 bytes apart).
  uint32_t r[8] = {};
  ASSERT_EQ(texpack2::last_read_ranges(0, r, 4), 2);
  texpack2::RecInfo a{}, b{}, c{};
  int ra, rb, rc;
  const int pk = pack_of(ids[1], &ra);
  pack_of(ids[2], &rb);
  pack_of(ids[0], &rc);
  ASSERT_TRUE(texpack2::rec_info(pk, ra, a) && texpack2::rec_info(pk, rb, b) && texpack2::rec_info(pk, rc, c));
  EXPECT_EQ(r[0], a.ofs);
  EXPECT_EQ(r[1], a.ofs + a.size);
  EXPECT_EQ(r[2], b.ofs);
  EXPECT_EQ(r[3], c.ofs + c.size);
  for (const char *n : {"c", "a", "b"})
  {
    PackTex *pt = t[n[0] == 'c' ? 0 : n[0] == 'a' ? 1 : 2];
    EXPECT_EQ(pt->data, ::ref(std::string("gaps.") + n)) << n;
  }
  for (int id : ids)
  {
    EXPECT_TRUE(check_managed_texture_loaded(id));
    release_managed_res(id);
  }
  EXPECT_EQ(release("gaps"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ASplitPartLoadsAfterItsBaseOnceItsPackIsIn)
{
  ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
  const int id = get_managed_res_id("s*");
  EXPECT_TRUE(is_managed_texture_incomplete(id));
  EXPECT_FALSE(is_managed_texture_incomplete(get_managed_res_id("plain*")));
  EXPECT_FALSE(is_managed_texture_incomplete(-1));
  ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
  EXPECT_FALSE(is_managed_texture_incomplete(id));

  const int full = get_managed_texture_id(id, 1);
  auto *t = static_cast<PackTex *>(acquire_managed_tex(full));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->reqQ, 1);
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  // The base first (its own 8x8 levels), then the part (32x32), into the same texture.
  ASSERT_EQ(t->loads.size(), 2u);
  EXPECT_EQ(t->loads[0].w, 8);
  EXPECT_EQ(t->loads[1].w, 32);
  EXPECT_TRUE(check_managed_texture_loaded(id, true));
  int rec = -1;
  const int pk = pack_of(get_managed_res_id("s*"), &rec);
  texpack2::RecInfo ri{};
  ASSERT_TRUE(texpack2::rec_info(pk, rec, ri));
  EXPECT_EQ(texpack2::rec_ld_state(pk, rec), 1);
  EXPECT_EQ(texpack2::rec_ld_state(ri.hqPack, ri.hqRec), 1);
  release_managed_res(full);

  // Without the part's pack the base is all there is, and it loads alone.
  EXPECT_EQ(release("split_hq"), dezo::PACK_EMPTY);
  EXPECT_TRUE(is_managed_texture_incomplete(id));
  const int g = get_managed_texture_id(get_managed_res_id("m*"), 1);
  auto *tm = static_cast<PackTex *>(acquire_managed_tex(g));
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  ASSERT_EQ(tm->loads.size(), 1u);
  EXPECT_EQ(tm->loads[0].w, 8);
  EXPECT_TRUE(check_managed_texture_loaded(g, true));
  release_managed_res(g);
  EXPECT_EQ(release("split_base"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, AQualityRaiseWhileDataIsQueuedWaitsForTheLoad)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int base = get_managed_texture_id(get_managed_res_id("plain*"), 0), full = get_managed_texture_id(base, 1);
  auto *t = static_cast<PackTex *>(acquire_managed_tex(base));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->reqQ, 0); // only a base reference
  EXPECT_EQ(rec(base).ldPending, 1);
  acquire_managed_tex(full); // wants level 1 while the data is still queued
  EXPECT_EQ(texpack2::deferred_quality_changes(), 1);
  EXPECT_EQ(t->reqQ, 0);
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  // Applied by the pass once the data was in: the texture asks for level 1 and is queued again, and the
  // call's next pass loads it at that level.
  EXPECT_EQ(texpack2::deferred_quality_changes(), 0);
  EXPECT_EQ(t->reqQ, 1);
  EXPECT_EQ(t->curQ, 1);
  ASSERT_EQ(t->loads.size(), 2u);
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
  EXPECT_EQ(logs(LOGLEVEL_WARN, "do another pass (1), pending=1"), 1);
  release_managed_res(full);
  release_managed_res(base);
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, TheRequestedLevelFollowsTheReferencesAndTheAllowedMaximum)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int id = get_managed_res_id("plain*");
  struct Case
  {
    int half, maxQ, want;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 0}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.half * 10 + c.maxQ);
    texmgr_internal::max_allowed_q = c.maxQ;
    const int h = get_managed_texture_id(id, c.half);
    auto *t = static_cast<PackTex *>(acquire_managed_tex(h));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->reqQ, c.want);
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 1);
    release_managed_res(h);
    dezo::tex_pack2_perform_delayed_data_loading(0); // the released texture's entry is dropped
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
  }
  texmgr_internal::max_allowed_q = 1;
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ForcedListsChooseTheQualityId)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int lq = get_managed_res_id("plain*"), mq = get_managed_res_id("lzma*"), other = get_managed_res_id("zstd*");
  dezo::add_texname_to_lq_tex_list(lq);
  dezo::add_texname_to_lq_tex_list(lq); // once
  dezo::add_texname_to_lq_tex_list(BAD_TEXTUREID);
  dezo::add_texname_to_mq_tex_list(mq);
  struct Case
  {
    int id, q, want;
  } cases[] = {{lq, 0, 2}, {lq, 1, 2}, {lq, 2, 2}, {lq, 3, 3}, {mq, 0, 1}, {mq, 1, 1}, {mq, 2, 2}, {other, 0, 0}, {other, 3, 3}};
  for (const Case &c : cases)
    EXPECT_EQ(get_texq(c.id, c.q), c.want) << c.id << " at " << c.q;
  // The quality id a texture is made with follows the lists.
  int got = -1;
  static int *seen;
  seen = &got;
  dezo::driver_calls.alloc_dezo_tex = [](const dezo::Header &, int, int q, int, const char *, BaseTexture *, int) -> BaseTexture * {
    *seen = q;
    return new PackTex;
  };
  acquire_managed_tex(lq);
  EXPECT_EQ(got, 2);
  release_managed_res(lq);
  dezo::reset_lq_tex_list();
  dezo::reset_mq_tex_list();
  EXPECT_EQ(get_texq(lq, 0), 0);
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, AFailedLoadStaysUnloadedUntilReloaded)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int id = get_managed_res_id("zstd*");
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  refuse_loads = true;
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_EQ(errors("error loading tex zstd*"), 1);
  int ri = -1;
  const int pk = pack_of(id, &ri);
  EXPECT_EQ(texpack2::rec_ld_state(pk, ri), 0);
  EXPECT_FALSE(check_managed_texture_loaded(id));
  EXPECT_EQ(rec(id).ldPending, 0);
  refuse_loads = false;
  dezo::reload_active_textures(-1);
  EXPECT_TRUE(texpack2::rec_queued(pk, ri));
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_EQ(texpack2::rec_ld_state(pk, ri), 1);
  EXPECT_TRUE(check_managed_texture_loaded(id));
  EXPECT_FALSE(t->data.empty());
  release_managed_res(id);
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

// The pack held by another thread: a release gives up after its time and keeps the texture.
TEST_F(PackTest, AReleaseUnderContentionGivesUpAndKeepsTheTexture)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int id = get_managed_res_id("plain*");
  std::atomic<int> destroyed{0};
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  t->destroyed = &destroyed;
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  const int pk = pack_of(id);
  for (int round = 0; round < 3; round++)
  {
    // the last reference: the factory cannot take the pack lock
    whileAnotherThreadHolds(pk, [&] { release_managed_res(id); });
    EXPECT_EQ(logs(LOGLEVEL_WARN, "can't be released right now, discarded"), round + 1);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(rec(id).res(), t);
    EXPECT_EQ(acquire_managed_tex(id), t); // the kept texture serves the next reference
  }
  release_managed_res(id); // uncontended now
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

// A contended release for an id without a record, or without a texture, is discarded like any other: no
// record is read or changed and nothing is dereferenced.
TEST_F(PackTest, AContendedReleaseWithoutRecordOrTextureIsDiscarded)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const int id = get_managed_res_id("plain*");
  TextureFactory *f = rec(id).factory;
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(rec(id).res(), nullptr) << "no texture made before the first reference";
  const int pk = pack_of(id);
  const int past = texmgr_internal::managed_tex_list.count() * TEXID_QSUM;
  struct Case
  {
    const char *what;
    int id;
  } cases[] = {{"a record with no texture", id}, {"an id past the table", past}, {"a negative id", -TEXID_QSUM}};
  int discarded = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    whileAnotherThreadHolds(pk, [&] { f->releaseTexture(nullptr, c.id); });
    EXPECT_EQ(logs(LOGLEVEL_WARN, "can't be released right now, discarded"), ++discarded);
    EXPECT_EQ(rec(id).res(), nullptr);
    EXPECT_EQ(rec(id).refs(), 0);
  }
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

// Two threads loading the same priority: the second waits for the first and loads nothing itself.
TEST_F(PackTest, ASecondLoaderOfThePriorityWaitsAndLoadsNothing)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  std::vector<int> ids;
  for (const char *n : {"plain*", "lzma*", "zstd*", "rev_zlib*"})
  {
    ids.push_back(get_managed_res_id(n));
    acquire_managed_tex(ids.back());
  }
  for (int round = 0; round < 5; round++)
  {
    std::atomic<int> entered{0}, go{0}, seq{0}, lastLoad{-1}, secondEnd{-1};
    std::atomic<bool> secondResult{true};
    static std::atomic<int> *enteredP, *goP, *seqP, *lastLoadP;
    enteredP = &entered;
    goP = &go;
    seqP = &seq;
    lastLoadP = &lastLoad;
    hold_loads = [] {
      enteredP->fetch_add(1);
      while (!goP->load())
        std::this_thread::yield();
      lastLoadP->store(seqP->fetch_add(1));
    };
    std::thread first([&] { dezo::tex_pack2_perform_delayed_data_loading(0); });
    while (!entered.load())
      std::this_thread::yield();
    std::thread second([&] {
      secondResult = dezo::tex_pack2_perform_delayed_data_loading(0);
      secondEnd = seq++;
    });
    go = 1;
    first.join();
    second.join();
    hold_loads = nullptr;
    EXPECT_FALSE(secondResult.load());
    EXPECT_LT(lastLoad.load(), secondEnd.load()); // returned only after the first's last load
    EXPECT_EQ(loads_done.load(), 4 * (round + 1));
    dezo::reload_active_textures(-1); // the same work for the next round
  }
  dezo::tex_pack2_perform_delayed_data_loading(0);
  for (int id : ids)
    release_managed_res(id);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

// Index bytes changed at random: every pack is refused with a message or loads and streams; nothing is
// read outside the index (the address checker stands guard).
TEST_F(PackTest, MutatedIndexesAreRefusedOrStreamSafely)
{
  vesta_test::TempDir tmp("lib3d_vez2_mut");
  const std::vector<char> good = bytes_of(pack("main"));
  uint32_t dumpSize;
  memcpy(&dumpSize, good.data() + 12, 4);
  std::mt19937 rnd(1234);
  const std::string path = tmp.root + "/m.vez2";
  for (int round = 0; round < 300; round++)
  {
    std::vector<char> b = good;
    const int edits = 1 + (int)(rnd() % 4);
    for (int e = 0; e < edits; e++)
    {
      const size_t at = 12 + rnd() % (dumpSize + 4);
      b[at] = (rnd() % 3 == 0) ? (char)0xFF : (char)rnd();
    }
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(b.data(), (std::streamsize)b.size());
    }
    int code = -1;
    const bool ok = dezo::load_tex_pack2(path.c_str(), &code);
    EXPECT_EQ(ok, code != dezo::PACK_FAILED);
    if (code != dezo::PACK_LOADED)
      continue;
    std::vector<int> ids;
    for (int k = 0; k < texmgr_internal::managed_tex_list.count(); k++)
      if (texmgr_internal::managed_tex_list[k].name && texmgr_internal::managed_tex_list[k].factory)
        ids.push_back(k * 2);
    std::vector<int> held;
    for (int id : ids)
      if (acquire_managed_tex(id))
        held.push_back(id);
      else
        release_managed_res(id);
    dezo::tex_pack2_perform_delayed_data_loading(0);
    for (int id : held)
      release_managed_res(id);
    dezo::release_tex_pack2(path.c_str(), &code);
    EXPECT_EQ(code, dezo::PACK_EMPTY);
  }
}

// ---- Array textures

namespace
{
int declare(const char *name, std::initializer_list<const char *> slices)
{
  std::vector<const char *> v(slices);
  return add_managed_array_texture(name, GenSlice<const char *const>(v.data(), (intptr_t)v.size()));
}
std::string loose(const char *n) { return gen_dir() + "/" + n; }
} // namespace

TEST_F(PackTest, AnArrayOfPackSlicesIsFilledByTheQueueOnTheMainThread)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  const int id = declare("arr1", {"sa", "sb", "sc"});
  ASSERT_GE(id, 0);
  EXPECT_EQ(id & 1, 1);
  EXPECT_EQ(id, get_managed_res_id("arr1", 1));
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->restype(), (int)RES3D_ARRTEX);
  EXPECT_EQ(last_alloc.depth, 3);
  EXPECT_TRUE(last_alloc.flags & dezo::Header::FLG_ARRAY);
  EXPECT_EQ(last_alloc.w, 64);
  EXPECT_EQ(last_alloc.memSz, 0u);
  // Made on the main thread: nothing filled until the queue runs.
  EXPECT_TRUE(t->sliceLoads.empty());
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 1);
  EXPECT_FALSE(check_managed_texture_loaded(id));
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading(0)); // no pack data, the array queue only
  ASSERT_EQ(t->sliceLoads.size(), 3u);
  for (int j = 0; j < 3; j++)
    EXPECT_EQ(t->sliceLoads[j].first, j);
  EXPECT_EQ(t->sliceLoads[0].second, ref("arr_slices.sa")); // stored as is
  EXPECT_TRUE(check_managed_texture_loaded(id, true));
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 0);

  // Declared again with the same slices while in use: reloaded in place through the queue.
  EXPECT_EQ(declare("arr1", {"sa", "sb", "sc"}), id);
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 1);
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_EQ(t->sliceLoads.size(), 6u);
  // Another slice count while referenced is refused and keeps the old declaration.
  EXPECT_EQ(declare("arr1", {"sa", "sb"}), -1);
  EXPECT_TRUE(vesta_test::CheckCapture::fatalContains(
    "add_managed_array_texture(arr1): trying to replace existing array texID with refcount=1 (3 slices -> 2 slices"));
  release_managed_res(id);
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ArraySlicesThatDoNotFitAreRefused)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  const std::string junk = loose("junk.dezo"), missing = loose("missing.dezo");
  struct Case
  {
    std::string second;
    std::string fatal; // "" accepted
  } cases[] = {
    {"more", ""}, // more levels than the first slice
    {"fewer", "r.hdr(sa) {f=00000015 64x64 l=2,0} != r.hdr(fewer) {f=00000015 64x64 l=1;0}"},
    {"small", "!= r.hdr(small) {f=00000015 32x32 l=2;0}"},
    {"lin", "!= r.hdr(lin) {f=00000015 64x64 l=2;0 G1}"},
    {"hqd", "!= r.hdr(hqd) {f=00000015 64x64 l=2;1}"},
    {"cube", "hdr(cube) bad flags=00000800"},
    {junk, junk + " is not DEZo"},
    {missing, "failed to open " + missing},
    {"nosuch", "failed to resolve nosuch*"},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.second);
    vesta_test::CheckCapture::clear();
    const std::string name = "bad" + std::to_string(n++);
    const int id = declare(name.c_str(), {"sa", c.second.c_str()});
    if (c.fatal.empty())
    {
      EXPECT_GE(id, 0);
      EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
      continue;
    }
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(vesta_test::CheckCapture::fatalContains(c.fatal));
    EXPECT_LT(get_managed_res_id(name.c_str(), 1), 0); // nothing registered
  }
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ArraysOfFilesAndEmptySlices)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  // Only empty names: declared, but there is nothing to make.
  const int none = declare("none", {"", nullptr});
  ASSERT_GE(none, 0);
  EXPECT_EQ(acquire_managed_tex(none), nullptr);
  release_managed_res(none);

  const std::string file = loose("loose.dezo");
  const int id = declare("mixed", {"sa", "", file.c_str()});
  ASSERT_GE(id, 0);
  // Made on a worker thread: filled at once.
  PackTex *t = nullptr;
  std::thread([&] { t = static_cast<PackTex *>(acquire_managed_tex(id)); }).join();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->sliceLoads.size(), 3u);
  EXPECT_EQ(t->sliceLoads[0].second, ref("arr_slices.sa"));
  EXPECT_EQ(t->sliceLoads[1].second, std::vector<char>(64 * 64 * 4 + 32 * 32 * 4, 0));
  EXPECT_EQ(t->sliceLoads[2].second, ::ref("loose"));
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 0);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
  release_managed_res(id);
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ArrayRecordsAreLimitedAndReused)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  std::vector<int> ids;
  for (int i = 0; i < 128; i++)
    ids.push_back(declare(("a" + std::to_string(i)).c_str(), {"sa"}));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), -1), 0);
  EXPECT_EQ(declare("one_more", {"sa"}), -1);
  EXPECT_TRUE(vesta_test::CheckCapture::fatalContains("add_managed_array_texture(one_more): too many tex used 128"));
  // A freed record serves the next declaration.
  EXPECT_TRUE(unregister_managed_res(ids[5]));
  EXPECT_GE(declare("one_more", {"sb"}), 0);
  EXPECT_EQ(texmgr_internal::array_tex_record_count(), 128);
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, AFullArrayQueueIsRelievedByThePushingThread)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  const int id = declare("q", {"sa"});
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id)); // queued once
  for (int i = 0; i < 126; i++)
    declare("q", {"sa"}); // each queues a reload of the texture in use
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 127);
  EXPECT_TRUE(t->sliceLoads.empty());
  declare("q", {"sa"});
  EXPECT_EQ(logs(LOGLEVEL_DEBUG, "queue is full!"), 1);
  EXPECT_EQ(loadLogs("addLoadQueueRec: loadQueue.size()=127"), 1);
  EXPECT_EQ(t->sliceLoads.size(), 1u); // one entry processed here
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 127);
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 0);
  EXPECT_EQ(t->sliceLoads.size(), 128u);
  release_managed_res(id);
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, AQueuedArrayWhoseRecordWasFreedIsNotLoaded)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  const int id = declare("gone", {"sa", "sb"});
  std::atomic<int> destroyed{0};
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  t->destroyed = &destroyed;
  release_managed_res(id);
  EXPECT_EQ(destroyed.load(), 1);
  unregister_managed_res(id);
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 1);
  loads_done = 0;
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 0);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

// ---- Decoder threads

namespace
{
// tmpmem whose try-allocations of large blocks fail; everything else goes to the real heap.
struct RefusingHeap final : IMemAlloc
{
  IMemAlloc *real;
  explicit RefusingHeap(IMemAlloc *r) : real(r) {}
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t sz) override { return real->alloc(sz); }
  void *tryAlloc(size_t sz) override { return sz >= 64 ? nullptr : real->tryAlloc(sz); }
  void *allocAligned(size_t sz, size_t a, void *&raw) override { return real->allocAligned(sz, a, raw); }
  void shrink(void *p, size_t sz) override { real->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return real->expand(p, sz); }
  void *realloc(void *p, size_t sz) override { return real->realloc(p, sz); }
  void free(void *p) override { real->free(p); }
};
} // namespace

TEST_F(PackTest, DecoderThreadsLoadABatchAndAFailedBufferFallsBackToSerial)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  const char *names[] = {"plain*", "rev_zlib*", "lzma*", "zstd*"};
  const std::vector<char> file = bytes_of(pack("main"));
  auto check = [&](int round, const std::vector<int> &ids) {
    for (int id : ids)
    {
      auto *t = static_cast<PackTex *>(rec(id).res());
      int r = -1;
      const int pk = pack_of(id, &r);
      texpack2::RecInfo ri{};
      ASSERT_TRUE(texpack2::rec_info(pk, r, ri));
      ASSERT_FALSE(t->data.empty()) << round << " " << get_managed_res_name(id);
      EXPECT_EQ(t->data, std::vector<char>(file.begin() + ri.ofs, file.begin() + ri.ofs + t->data.size()));
      EXPECT_TRUE(check_managed_texture_loaded(id));
      EXPECT_EQ(texpack2::rec_ld_state(pk, r), 1);
    }
  };
  ASSERT_EQ(dezo::set_decoder_workers_count(2), 0);
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE(round);
    std::vector<int> ids;
    for (const char *n : names)
    {
      ids.push_back(get_managed_res_id(n));
      acquire_managed_tex(ids.back());
    }
    RefusingHeap refusing(tmpmem);
    IMemAlloc *saved = tmpmem;
    if (round == 1)
      tmpmem = &refusing; // no buffer for the first texture: the rest of the pass is serial
    ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
    tmpmem = saved;
    check(round, ids);
    if (round == 0)
    {
      EXPECT_EQ(loadLogs("decoded 4 tex (using"), 1);
      EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
    }
    else
    {
      ASSERT_EQ(vesta_test::CheckCapture::asserts.size(), 1u);
      // The first texture in file order.
      EXPECT_EQ(vesta_test::CheckCapture::asserts[0].msg, "lzma* allocation of 0K failed, fallback to serial load");
      EXPECT_EQ(loadLogs("decoded 4 tex (serial mode)"), 1);
    }
    for (int id : ids)
      release_managed_res(id);
  }
  dezo::set_decoder_workers_count(0);
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, AsynchronousLoadingRunsOnAJobManager)
{
  ASSERT_EQ(load("main"), dezo::PACK_LOADED);
  cpujobs::init(2);
  const int mgr = cpujobs::create_virtual_job_manager(256 << 10, ~0ull, "pack loads");
  ASSERT_GE(mgr, 0);
  const int id = get_managed_res_id("zstd*");
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  EXPECT_TRUE(texmgr_internal::should_start_load_prio(0));
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading_async(0, mgr, false, 0)); // the limit: none in flight
  EXPECT_TRUE(dezo::tex_pack2_perform_delayed_data_loading_async(0, mgr, false, 1));
  while (cpujobs::is_job_manager_busy(mgr))
    std::this_thread::yield();
  cpujobs::release_done_jobs();
  EXPECT_FALSE(texmgr_internal::should_start_load_prio(0));
  EXPECT_TRUE(check_managed_texture_loaded(id));
  EXPECT_FALSE(t->data.empty());
  cpujobs::destroy_virtual_job_manager(mgr, true);
  release_managed_res(id);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
  EXPECT_EQ(release("main"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, StreamingModeAndDistributionAreLogged)
{
  EXPECT_EQ(dezo::set_streaming_mode(dezo::BackgroundSerial), dezo::MultiDecoders);
  EXPECT_EQ(dezo::get_streaming_mode(), dezo::BackgroundSerial);
  EXPECT_EQ(dezo::set_streaming_mode(dezo::BackgroundSerial), dezo::BackgroundSerial); // unchanged: not logged
  EXPECT_EQ(dezo::set_streaming_mode(dezo::MultiDecoders), dezo::BackgroundSerial);
  EXPECT_EQ(loadLogs("dezo::set_streaming_mode() -> BackgroundSerial"), 1);
  EXPECT_EQ(loadLogs("dezo::set_streaming_mode() -> MultiDecoders"), 1);
  ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
  ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
  dezo::dump_registered_tex_distribution();
  EXPECT_EQ(loadLogs("--- DEZo distribution (memSz, diskSz) ---\nSPLIT   cnt="), 1);
  EXPECT_EQ(release("split_hq"), dezo::PACK_EMPTY);
  EXPECT_EQ(release("split_base"), dezo::PACK_EMPTY);
}

TEST_F(PackTest, ReloadingActiveTexturesRefillsArrays)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  const int id = declare("r", {"sa", "sb"});
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  dezo::tex_pack2_perform_delayed_data_loading(0);
  ASSERT_EQ(t->sliceLoads.size(), 2u);
  dezo::reload_active_textures(-1);
  EXPECT_EQ(t->sliceLoads.size(), 4u);
  EXPECT_EQ(loadLogs("reloading array tex: r"), 1);
  refuse_loads = true;
  dezo::reload_active_textures(-1);
  EXPECT_EQ(errors("failed to reload array tex: r"), 1);
  EXPECT_TRUE(vesta_test::CheckCapture::fatalContains("add_managed_array_texture(r): loadDEZoToSlice(0.bq) failed"));
  refuse_loads = false;
  release_managed_res(id);
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

// The base's pack goes while its texture is in use: the part left in the other pack never touches it.
TEST_F(PackTest, APartOutlivingItsBasePackForgetsTheBaseTexture)
{
  ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
  ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
  const int id = get_managed_texture_id(get_managed_res_id("s*"), 1);
  std::atomic<int> destroyed{0};
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  ASSERT_NE(t, nullptr);
  t->destroyed = &destroyed;
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 2); // the base, and its part held until the base is in
  EXPECT_EQ(release("split_base"), dezo::PACK_EMPTY);
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
  release_managed_res(id);
  if (destroyed == 0)
    t->destroy(); // a detached record's texture goes with its holder
  EXPECT_FALSE(dezo::tex_pack2_perform_delayed_data_loading(0)); // the address checker stands guard
  EXPECT_EQ(release("split_hq"), dezo::PACK_EMPTY);
}

// A queued array whose texture never arrives (its creation failed elsewhere) is given up after a bounded wait.
TEST_F(PackTest, AQueuedArrayWithoutItsTextureIsGivenUp)
{
  ASSERT_EQ(load("arr_slices"), dezo::PACK_LOADED);
  const int id = declare("lost", {"sa"});
  BaseTexture *t = acquire_managed_tex(id); // queued on the main thread
  ASSERT_NE(t, nullptr);
  rec(id).setRes(nullptr); // referenced, but without its texture
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_EQ(errors("has references but no texture"), 1);
  EXPECT_EQ(texmgr_internal::array_tex_queue_count(), 0);
  EXPECT_TRUE(static_cast<PackTex *>(t)->sliceLoads.empty());
  rec(id).setRes(t);
  release_managed_res(id);
  EXPECT_EQ(release("arr_slices"), dezo::PACK_EMPTY);
}

// The part's pack held by another thread: creating and releasing the split texture post their part work
// to the main thread, which finishes it once the pack is free.
TEST_F(PackTest, PartWorkOnAHeldPackIsFinishedByDelayedActions)
{
  ASSERT_EQ(load("split_base"), dezo::PACK_LOADED);
  ASSERT_EQ(load("split_hq"), dezo::PACK_LOADED);
  const int id = get_managed_texture_id(get_managed_res_id("s*"), 1);
  int br = -1, pk = texpack2::find_tex_rec(id, &br);
  texpack2::RecInfo ri{};
  ASSERT_TRUE(texpack2::rec_info(pk, br, ri));
  std::atomic<int> stage{0};
  auto hold = [&] {
    return std::thread([&] {
      texpack2::lock_pack(ri.hqPack);
      stage = 1;
      while (stage.load() != 2)
        std::this_thread::yield();
      texpack2::unlock_pack(ri.hqPack);
    });
  };
  std::thread holder = hold();
  while (stage.load() != 1)
    std::this_thread::yield();
  auto *t = static_cast<PackTex *>(acquire_managed_tex(id));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 1); // the base only: the part waits for its pack
  stage = 2;
  holder.join();
  perform_delayed_actions();
  EXPECT_EQ(loadLogs("[now] delayed HQ tex create"), 1);
  EXPECT_TRUE(texpack2::rec_queued(ri.hqPack, ri.hqRec));
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_EQ(t->loads.size(), 2u);

  std::atomic<int> destroyed{0};
  t->destroyed = &destroyed;
  stage = 0;
  holder = hold();
  while (stage.load() != 1)
    std::this_thread::yield();
  release_managed_res(id); // the base goes; the part's hold on it is left to the main thread
  EXPECT_EQ(destroyed.load(), 0);
  stage = 2;
  holder.join();
  perform_delayed_actions();
  EXPECT_EQ(loadLogs("[now] delayed HQ tex release"), 1);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
  EXPECT_EQ(release("split_hq"), dezo::PACK_EMPTY);
  EXPECT_EQ(release("split_base"), dezo::PACK_EMPTY);
}

// Difference textures: "x*?Sbase" decodes against the level 0 that "base*" keeps in system memory.
namespace
{
bool placeholder(BaseTexture *b) { return (uintptr_t)b >= 1 && (uintptr_t)b <= 255; }
int full_id(const char *n) { return get_managed_texture_id(get_managed_res_id(n), 1); }
const char *const diff_pack_names[] = {"b*", "d1*?Sb", "a*?Szb", "zb*", "nc*", "x*?Snc", "n*?Snobase", "s*?Ss", "p*?Sr", "r*?Sp"};
} // namespace

struct DiffPackTest : PackTest
{
  void SetUp() override
  {
    PackTest::SetUp();
    ASSERT_EQ(load("diff"), dezo::PACK_LOADED);
  }
  void TearDown() override
  {
    dezo::set_decoder_workers_count(0);
    expectIdle();
    EXPECT_EQ(release("diff"), dezo::PACK_EMPTY);
    PackTest::TearDown();
  }
  // No texture of the pack is used as a base or referenced any more.
  static void expectIdle()
  {
    for (const char *n : diff_pack_names)
    {
      const int id = get_managed_res_id(n);
      ASSERT_GE(id, 0) << n;
      EXPECT_EQ(rec(id).btUsage, 0) << n;
      EXPECT_EQ(get_managed_res_refcount(id, 2), 0) << n;
    }
  }
  static PackTex *tex(int id) { return static_cast<PackTex *>(rec(id).res()); }
  // The record's bytes in the pack file (a base's whole record is its system copy in the fake driver).
  static std::vector<char> recordBytes(int id)
  {
    int r = -1;
    const int pk = pack_of(id, &r);
    texpack2::RecInfo ri{};
    if (!texpack2::rec_info(pk, r, ri))
      return {};
    const std::vector<char> file = bytes_of(pack("diff"));
    return std::vector<char>(file.begin() + ri.ofs, file.begin() + ri.ofs + ri.size);
  }
};

// Serially and through the decoder threads: the base is referenced and queued with its diff at the first
// reference, the diff decodes against the base's copy, and the base is let go once the diff is in.
TEST_F(DiffPackTest, ADiffTextureTakesItsBaseAndLetsItGoOnceLoaded)
{
  for (int workers : {0, 2})
  {
    SCOPED_TRACE(workers);
    dezo::set_decoder_workers_count(workers);
    const int d = full_id("d1*?Sb"), b = full_id("b*");
    PackTex *t = static_cast<PackTex *>(acquire_managed_tex(d));
    ASSERT_NE(t, nullptr);
    PackTex *bt = tex(b);
    ASSERT_NE(bt, nullptr) << "the base is made with its diff";
    EXPECT_EQ(t->paired, bt);
    EXPECT_EQ(rec(b).btUsage, 1);
    EXPECT_EQ(get_managed_res_refcount(b, 2), 1);
    EXPECT_EQ(bt->reqQ, 1);
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 2);

    ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
    EXPECT_EQ(logs(LOGLEVEL_WARN, "repost <"), 0) << "the base precedes its diff in the file";
    if (workers)
    {
      EXPECT_EQ(loadLogs("tex_pack2_perform_delayed_data_loading(0): decoded 2 tex (using"), 1);
    }
    EXPECT_TRUE(check_managed_texture_loaded(d));
    EXPECT_EQ(t->pairedAtLoad, bt);
    EXPECT_EQ(t->baseCopyAtLoad, recordBytes(b));
    EXPECT_EQ(t->data, recordBytes(d));
    EXPECT_TRUE(placeholder(t->paired)) << "unpaired once decoded";
    EXPECT_EQ(rec(b).btUsage, 0);
    EXPECT_EQ(get_managed_res_refcount(b, 2), 0);
    EXPECT_EQ(tex(b), nullptr) << "the unreferenced base is discarded";
    release_managed_res(d);
    expectIdle();
  }
  EXPECT_EQ(stub_made, 1) << "one stand-in base for all";
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

// Reloading a decoded diff pairs it again at load time: the base, discarded meanwhile, is made again first.
TEST_F(DiffPackTest, AReloadedDiffIsPairedAgainWithItsBase)
{
  const int d = full_id("d1*?Sb"), b = full_id("b*");
  PackTex *t = static_cast<PackTex *>(acquire_managed_tex(d));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  ASSERT_EQ(t->loads.size(), 1u);
  ASSERT_EQ(tex(b), nullptr);
  dezo::reload_active_textures(0);
  EXPECT_TRUE(placeholder(t->paired)) << "paired only when its data is read";
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_EQ(logs(LOGLEVEL_WARN, "repost <d1*?Sb> for later loading (paired basetex <b*> not ready yet)"), 1);
  ASSERT_EQ(t->loads.size(), 2u);
  EXPECT_NE(t->pairedAtLoad, nullptr);
  EXPECT_FALSE(placeholder(t->pairedAtLoad));
  EXPECT_EQ(t->baseCopyAtLoad, recordBytes(b));
  EXPECT_EQ(rec(b).btUsage, 0);
  release_managed_res(d);
}

TEST_F(DiffPackTest, ADiffReleasedBeforeItsDataLoadsGivesBackItsBase)
{
  const int d = full_id("d1*?Sb"), b = full_id("b*");
  ASSERT_NE(acquire_managed_tex(d), nullptr);
  EXPECT_EQ(rec(b).btUsage, 1);
  release_managed_res(d);
  EXPECT_EQ(rec(d).res(), nullptr);
  expectIdle();
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_EQ(loads_done, 0);
  EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
}

// a's data precedes its base zb's: it waits for a later pass, then decodes against zb's copy.
TEST_F(DiffPackTest, ADiffTextureIsRepostedWhileItsBaseIsNotReady)
{
  for (int workers : {0, 2})
  {
    SCOPED_TRACE(workers);
    dezo::set_decoder_workers_count(workers);
    const int before = logs(LOGLEVEL_WARN, "repost <a*?Szb> for later loading (paired basetex <zb*> not ready yet)");
    const int a = full_id("a*?Szb"), zb = full_id("zb*");
    PackTex *t = static_cast<PackTex *>(acquire_managed_tex(a));
    ASSERT_NE(t, nullptr);
    PackTex *zt = tex(zb);
    ASSERT_NE(zt, nullptr);
    ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
    EXPECT_EQ(logs(LOGLEVEL_WARN, "repost <a*?Szb> for later loading (paired basetex <zb*> not ready yet)"), before + 1);
    EXPECT_TRUE(check_managed_texture_loaded(a));
    EXPECT_EQ(t->loads.size(), 1u);
    EXPECT_EQ(t->pairedAtLoad, zt);
    EXPECT_EQ(t->baseCopyAtLoad, recordBytes(zb));
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
    dezo::set_decoder_workers_count(0);
    release_managed_res(a);
    expectIdle();
  }
}

// nc* keeps no system copy: its diff is delayed with an error, serially and with decoders (which must not
// wait for the copy forever), and gives its base back when released.
TEST_F(DiffPackTest, ADiffOfABaseWithoutSystemCopyIsDelayed)
{
  for (int workers : {0, 2})
  {
    SCOPED_TRACE(workers);
    dezo::set_decoder_workers_count(workers);
    const int before = logs(LOGLEVEL_ERR, "error loading diff-tex x*?Snc: base-tex is not loaded; load delayed");
    const int x = full_id("x*?Snc"), nc = full_id("nc*");
    PackTex *t = static_cast<PackTex *>(acquire_managed_tex(x));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->paired, tex(nc));
    dezo::tex_pack2_perform_delayed_data_loading(0);
    EXPECT_EQ(logs(LOGLEVEL_ERR, "error loading diff-tex x*?Snc: base-tex is not loaded; load delayed"), before + 1);
    EXPECT_EQ(logs(LOGLEVEL_ERR, "  basetex id=" + std::to_string(nc) + " <nc*> refCount=1 btUsage=1"), before + 1);
    EXPECT_TRUE(t->loads.empty());
    EXPECT_FALSE(check_managed_texture_loaded(x));
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 1) << "still queued";
    release_managed_res(x);
    dezo::set_decoder_workers_count(0);
    expectIdle();
    dezo::tex_pack2_perform_delayed_data_loading(0);
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
  }
}

// A base that stopped wanting any level while its diff waits for it is loaded all the same, for its copy.
TEST_F(DiffPackTest, ABaseADiffWaitsForLoadsForItsSystemCopy)
{
  const int a = full_id("a*?Szb"), b = full_id("b*"), zb = full_id("zb*");
  PackTex *t = static_cast<PackTex *>(acquire_managed_tex(a));
  ASSERT_NE(acquire_managed_tex(b), nullptr);
  ASSERT_NE(t, nullptr);
  PackTex *zt = tex(zb);
  ASSERT_NE(zt, nullptr);
  hold_loads = [zt] {
    if (loads_done == 0)
      zt->reqQ = -1; // while b loads, zb is asked for nothing
  };
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_EQ(loadLogs("restore ql=1 to get sysMemCopy: zb*"), 1);
  EXPECT_TRUE(check_managed_texture_loaded(a));
  EXPECT_EQ(t->baseCopyAtLoad, recordBytes(zb));
  release_managed_res(b);
  release_managed_res(a);
}

// Bad base names: an error, the texture still streams (unpaired) or waits, and nothing is left held.
TEST_F(DiffPackTest, BadBaseNamesAreErrorsNotCrashes)
{
  struct Case
  {
    const char *name, *error;
    bool paired;
  } cases[] = {
    {"n*?Snobase", "texMgr: failed to resolve basetex: nobase* (for n*?Snobase)", false},
    {"s*?Ss", "texMgr: basetex s* of s*?Ss is the texture itself or depends on it", false},
    {"p*?Sr", "texMgr: basetex p* of r*?Sp is the texture itself or depends on it", true}, // r* is made as p's base
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const int id = full_id(c.name);
    PackTex *t = static_cast<PackTex *>(acquire_managed_tex(id));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(errors(c.error), 1);
    EXPECT_EQ(t->paired != nullptr, c.paired);
    dezo::tex_pack2_perform_delayed_data_loading(0);
    if (!c.paired)
    {
      EXPECT_TRUE(check_managed_texture_loaded(id)) << "loads as it is";
    }
    release_managed_res(id);
    expectIdle();
    dezo::tex_pack2_perform_delayed_data_loading(0);
    EXPECT_EQ(texmgr_internal::get_pending_tex_prio(0), 0);
  }
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
}
