// Textures made from files by name: which loader a name reaches, the queued path for large registered
// files, the substitute for missing files, the create-factory chain and the reload callback.
#include "dezoTestSupport.h"

#include <3d/texMetaData.h>
#include <ioSys/romFsData.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/romFsMount.h>

using vesta_test::CheckCapture;

namespace
{
struct TexFactory : DezoTest
{
  void SetUp() override
  {
    DezoTest::SetUp();
    // The file factory is a single object that outlives the registry of one test, so an id or
    // texture left from the previous test would point at records that are gone.
    FileTextureFactory::self.missingTexId = -1;
    FileTextureFactory::self.missingTex = nullptr;
    FileTextureFactory::self.useMissingTex = false;
    register_common_game_tex_factories();
  }
  // Relative names are looked up below the base paths.
  void useBasePath()
  {
    // Clearing first leaves this test's directory as the only base path, even when a test calls
    // this more than once.
    vd_clear_base_paths();
    vd_add_base_path((dir.root + "/").c_str());
  }
  void TearDown() override
  {
    // Base paths and the not-found hook are program-wide and would change lookups in later tests.
    vd_clear_base_paths();
    ves_on_file_not_found = nullptr;
    DezoTest::TearDown();
  }
  BaseTexture *make(const std::string &name, bool fatal = false)
  {
    BaseTexture *t = create_texture(name.c_str(), 0, 0, fatal, nullptr);
    // Kept for TearDown() to destroy; a failed creation adds nothing.
    if (t)
      owned.push_back(t);
    return t;
  }
  // Writes an atlas file: four bytes of signature, four bytes of description length, the
  // description, then DEZo data. With 17 characters of description the data starts at 8 + 17 = 25,
  // the "at25" expected from the driver.
  static void atlas(const std::string &path, uint32_t sig)
  {
    const std::string desc = "atlas description";
    std::vector<char> b(8);
    memcpy(b.data(), &sig, 4);
    const uint32_t len = uint32_t(desc.size());
    memcpy(b.data() + 4, &len, 4);
    b.insert(b.end(), desc.begin(), desc.end());
    std::vector<char> dz = file_bytes(dezo_files() + "/argb_draw.dezo");
    b.insert(b.end(), dz.begin(), dz.end());
    write_bytes(path, b);
  }
};

TEST_F(TexFactory, StartUpReservesIdZeroAndInstallsTheFileFactory)
{
  EXPECT_STREQ(get_managed_res_name(0), "fake texture with id == 0");
  EXPECT_EQ(get_default_tex_factory(), &FileTextureFactory::self);
  // The record index is the id without its lowest bit, so the shift compares records and ignores
  // that bit.
  EXPECT_EQ(get_managed_res_id("fake texture with id == 0") >> 1, 0);
  // a second registration leaves record 0 as it is
  register_common_game_tex_factories();
  EXPECT_EQ(get_managed_res_id("fake texture with id == 0") >> 1, 0);
  EXPECT_EQ(texmgr_internal::managed_tex_list.count(), 1);
}

TEST_F(TexFactory, NamesReachTheLoaderOfTheirExtension)
{
  // The DEZo copies share the same bytes, so a difference in outcome comes from the name alone.
  copy_dezo("argb_fwd_stored.dezo", path("a.dezo"));
  copy_dezo("argb_fwd_stored.dezo", path("b.dezo"));
  // ".dds" with a fifth character: a lower-case 'x' means DEZo data read as a file, any other keeps the ".dds" path.
  const std::string c = std::string("c.dds") + 'x', e = std::string("e.dds") + 'X';
  copy_dezo("argb_fwd_stored.dezo", path(c));
  copy_dezo("argb_fwd_stored.dezo", path("d.dds"));
  copy_dezo("argb_fwd_stored.dezo", path(e));
  copy_dezo("argb_fwd_stored.dezo", path("f.DEZO"));
  copy_dezo("argb_fwd_stored.dezo", path("plain.bin"));
  copy_dezo("argb_fwd_stored.dezo", path("g.png"));
  atlas(path("atlas.ta.bin"), 0x2E415400u);
  // Differs from the accepted signature by one, which is enough for the file to be refused.
  atlas(path("bad.ta.bin"), 0x2E415401u);
  // The ".dds" path hands the driver the whole file in memory, so the logged size is the file
  // size.
  const int dsize = int(file_bytes(path("d.dds")).size());
  struct Case
  {
    // The name "b" has no extension: ".dezo" is added to find the file, and the driver sees the
    // completed name. Upper-case ".DEZO" matches no loader, and neither does a DEZo file under a
    // foreign extension.
    std::string name, call; // call: the driver's first, empty when none
  } cases[] = {
    {"a.dezo", "create(" + path("a.dezo") + ",32x16,q0,at0)"},
    {"b", "create(" + path("b.dezo") + ",32x16,q0,at0)"},
    {c, "create(" + path(c) + ",32x16,q0,at0)"},
    {"d.dds", "dds(" + path("d.dds") + "," + std::to_string(dsize) + ",q0)"},
    {e, "dds(" + path(e) + "," + std::to_string(dsize) + ",q0)"},
    {"f.DEZO", ""},
    {"atlas.ta.bin", "create(" + path("atlas.ta.bin") + ",64x64,q0,at25)"},
    {"bad.ta.bin", ""},
    {"plain.bin", ""},
    {"g.png", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeDriver::take();
    BaseTexture *t = make(path(c.name));
    std::vector<std::string> calls = FakeDriver::take();
    EXPECT_EQ(t != nullptr, !c.call.empty());
    EXPECT_EQ(calls.empty() ? std::string() : calls[0], c.call);
  }
}

TEST_F(TexFactory, DdsDataTakesTheMipOfTheGlobalQuality)
{
  copy_dezo("argb_fwd_stored.dezo", path("q.dds"));
  const int size = int(file_bytes(path("q.dds")).size());
  const std::string name = path("q.dds") + "?Q3-5-7";
  TextureMetaData tmd;
  // The expected mips are taken from the decoder, so the test checks which field is chosen and not
  // how the suffix is parsed.
  ASSERT_TRUE(tmd.decodeData(name.c_str(), false));
  struct Case
  {
    // Settings 0, 1 and 2 choose the hq, mq and lq mip, 3 gives 99, and the out-of-range -1 falls
    // back to the hq mip.
    int quality, mip;
  } cases[] = {{0, int(tmd.hqMip)}, {1, int(tmd.mqMip)}, {2, int(tmd.lqMip)}, {3, 99}, {-1, int(tmd.hqMip)}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.quality);
    vgs_tex_quality = c.quality;
    FakeDriver::take();
    make(name);
    std::vector<std::string> calls = FakeDriver::take();
    ASSERT_FALSE(calls.empty());
    // The logged name ends before the "?", so the suffix is cut off before the driver is called.
    EXPECT_EQ(calls[0], "dds(" + path("q.dds") + "," + std::to_string(size) + ",q" + std::to_string(c.mip) + ")");
  }
  vgs_tex_quality = 0;
}

TEST_F(TexFactory, ANameWithoutExtensionKeepsTheMissingFileHookQuiet)
{
  static int notFound;
  // The counter is static because the hook can't capture, so it needs a fresh zero on every run of
  // the test.
  notFound = 0;
  ves_on_file_not_found = [](const char *) { notFound++; };
  EXPECT_EQ(make(path("nothing")), nullptr);
  // A name without an extension is only tried as a guess, so its failure isn't reported; the same
  // name with ".dezo" written out is.
  EXPECT_EQ(notFound, 0);
  EXPECT_EQ(make(path("nothing.dezo")), nullptr);
  EXPECT_EQ(notFound, 1);
}

TEST_F(TexFactory, LargeRegisteredFilesLoadThroughTheQueue)
{
  struct Case
  {
    const char *name;
    size_t size;
    // Queued only above 0x20000 bytes, which is 131072: 200 << 10 is 204800 and waits, 100 << 10
    // is 102400 and loads at once, and the edge file of exactly 131072 loads at once as well.
    bool queued;
  } cases[] = {{"big.dezo", 200 << 10, true}, {"small.dezo", 100 << 10, false}, {"edge.dezo", 0x20000, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    copy_dezo("argb_draw.dezo", path(c.name), c.size);
    int id = add_managed_texture(path(c.name).c_str());
    FakeDriver::take();
    BaseTexture *t = acquire_managed_tex(id);
    ASSERT_NE(t, nullptr);
    std::vector<std::string> calls = FakeDriver::take();
    ASSERT_EQ(calls.size(), 1u);
    // rfind() with position 0 tests for a prefix. A queued file yields a texture straight away
    // through alloc, and its contents are still to come.
    EXPECT_EQ(calls[0].rfind(c.queued ? "alloc(" : "create(", 0), 0u) << calls[0];
    EXPECT_EQ(dezo::dezo_load_queue_pending(), c.queued ? 1 : 0);
    // Draining produces the single load call for a queued file and must do nothing for the others.
    dezo::process_dezo_load_queue();
    calls = FakeDriver::take();
    EXPECT_EQ(calls.size(), c.queued ? 1u : 0u);
    if (c.queued)
    {
      EXPECT_EQ(calls[0], "load(" + path(c.name) + ",64,0)");
    }
    // The queue has given back whatever it held, and the acquire above remains.
    EXPECT_EQ(get_managed_res_refcount(id, 2), 1);
    release_managed_res(id);
  }
}

TEST_F(TexFactory, ANamedBaseTextureQueuesEvenASmallFile)
{
  DriverTex *b;
  int base = userTex("sbase.dezo", b, "paired_base.dezo");
  // Marks the base as having its system-memory copy, so the queued load can go ahead in one drain.
  b->sysmemCopy = true;
  // 102400 bytes is below the size limit for queueing, so only the base named after "?S" can send
  // this file to the queue.
  copy_dezo("paired_diff_bc1.dezo", path("sdiff.dezo"), 100 << 10);
  int id = add_managed_texture((path("sdiff.dezo") + "?S" + path("sbase.dezo")).c_str());
  FakeDriver::take();
  BaseTexture *t = acquire_managed_tex(id);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> calls = FakeDriver::take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("alloc(" + path("sdiff.dezo"), 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find(",base)"), std::string::npos) << calls[0];
  // The new texture starts out detached from its base and is paired only when the contents are
  // about to load.
  EXPECT_EQ(calls[1], "pair(" + path("sdiff.dezo") + ",-)");
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 1);
  EXPECT_EQ(get_managed_res_refcount(base, 2), 2); // the user's and the queued request's
  dezo::process_dezo_load_queue();
  calls = FakeDriver::take();
  ASSERT_EQ(calls.size(), 2u);
  // Pairing comes before the load, since the contents depend on the base. The base appears here
  // under its short name.
  EXPECT_EQ(calls[0], "pair(" + path("sdiff.dezo") + ",sbase.dezo)");
  EXPECT_EQ(calls[1].rfind("load(" + path("sdiff.dezo"), 0), 0u);
  // The request's reference is dropped once the load is done, leaving the user's.
  EXPECT_EQ(get_managed_res_refcount(base, 2), 1);
  EXPECT_EQ(rec(base).btUsage, 0);
  release_managed_res(id);
  release_managed_res(base);
}

TEST_F(TexFactory, FilesOfAMountedImageLoadAtOnce)
{
  copy_dezo("argb_draw.dezo", path("src/rtex/big.dezo"), 200 << 10);
  copy_dezo("argb_fwd_stored.dezo", path("src/rtex/small.dezo"));
  const std::string cmd = std::string("'") + MKROFS_EXE + "' -pack:none -o '" + path("tex.rofs") + "' '" + path("src") + "' 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  VirtualRomFsData *fs = load_rofs_dump(path("tex.rofs").c_str(), tmpmem);
  ASSERT_NE(fs, nullptr);
  add_rofs(fs, true, nullptr);
  // Proves that the image is mounted before the cases run, so a null texture below can't be blamed
  // on the mount.
  ASSERT_NE(rofs_get_file_data("rtex/big.dezo").ptr, nullptr);

  struct Case
  {
    // The first file is 204800 bytes, large enough to be queued on disk, yet it is created
    // directly. Names reach the driver as image paths, with ".dezo" added for "rtex/small".
    const char *name, *call;
  } cases[] = {{"rtex/big.dezo", "create(rtex/big.dezo,64x64,q0,at0)"}, {"rtex/small", "create(rtex/small.dezo,32x16,q0,at0)"},
    {"rtex/none.dezo", ""}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    int id = add_managed_texture(c.name); // registered, yet an image's file is never queued
    FakeDriver::take();
    BaseTexture *t = acquire_managed_tex(id);
    std::vector<std::string> calls = FakeDriver::take();
    EXPECT_EQ(t != nullptr, *c.call != 0);
    EXPECT_EQ(calls.empty() ? std::string() : calls[0], c.call);
    EXPECT_EQ(dezo::dezo_load_queue_pending(), 0);
    release_managed_res(id);
  }
  // Unmounted before its memory is freed, because lookups would otherwise still reach the image.
  remove_rofs(fs);
  tmpmem->free(fs);
}

TEST_F(TexFactory, MissingNamesShareOneSubstitute)
{
  copy_dezo("argb_fwd_stored.dezo", path("tex/missing.dezo"));
  useBasePath();
  set_missing_texture_usage(true);
  // One name has an extension and the other none; each gets its own error, worded exactly as it
  // was registered.
  int a = add_managed_texture("gone/a.dezo");
  int b = add_managed_texture("gone/b");
  BaseTexture *ta = acquire_managed_tex(a);
  BaseTexture *tb = acquire_managed_tex(b);
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(ta, tb);
  const int subst = FileTextureFactory::self.missingTexId;
  EXPECT_STREQ(get_managed_res_name(subst), "tex/missing");
  // One reference for each missing name that was given the substitute, so it stays loaded until
  // both are released.
  EXPECT_EQ(get_managed_res_refcount(subst, 2), 2);
  EXPECT_EQ(errors("missing texture 'gone/a.dezo'"), 1);
  EXPECT_EQ(errors("missing texture 'gone/b'"), 1);
  release_managed_res(a);
  EXPECT_EQ(get_managed_res_refcount(subst, 2), 1);
  EXPECT_EQ(FileTextureFactory::self.missingTex, tb);
  release_managed_res(b);
  EXPECT_EQ(get_managed_res_refcount(subst, 2), 0);
  // The last release clears the texture pointer but keeps the registration, so the same id can be
  // handed out again.
  EXPECT_EQ(FileTextureFactory::self.missingTex, nullptr);
  EXPECT_EQ(FileTextureFactory::self.getReplaceBadTexId(), subst);
}

TEST_F(TexFactory, WithoutTheSubstituteMissingNamesGiveNothing)
{
  for (bool use : {false, true})
  {
    SCOPED_TRACE(use);
    // The directory is new for this test, so the substitute can be registered by name but its own
    // load fails as well.
    useBasePath(); // no tex/missing.dezo there
    set_missing_texture_usage(use);
    CheckCapture::clear();
    // A different name per round, so the second doesn't meet the record of the first.
    const std::string n = use ? "gone/u" : "gone/n";
    int id = add_managed_texture(n.c_str());
    EXPECT_EQ(acquire_managed_tex(id), nullptr);
    EXPECT_EQ(errors("missing texture '" + n + "'"), 1);
    EXPECT_EQ(FileTextureFactory::self.getReplaceBadTexId() != -1, use);
    if (use)
    {
      // The failed attempt to use the substitute must not leave a reference on it.
      EXPECT_EQ(get_managed_res_refcount(FileTextureFactory::self.missingTexId, 2), 0);
    }
    release_managed_res(id);
  }
}

TEST_F(TexFactory, TheSubstituteNameChangesOnlyWhileNoneIsHandedOut)
{
  FileTextureFactory &f = FileTextureFactory::self;
  set_missing_texture_name("tex/other", true); // use was off: nothing registered yet
  // While use is off only the name is stored; the id appears when getReplaceBadTexId() asks for it
  // below.
  EXPECT_EQ(f.missingTexId, -1);
  EXPECT_TRUE(f.useMissingTex);
  EXPECT_STREQ(get_managed_res_name(f.getReplaceBadTexId()), "tex/other");
  set_missing_texture_name("tex/third", true); // use was on: registered at once
  EXPECT_STREQ(get_managed_res_name(f.missingTexId), "tex/third");

  copy_dezo("argb_fwd_stored.dezo", path("tex/third.dezo"));
  useBasePath();
  int a = add_managed_texture("gone/c");
  ASSERT_NE(acquire_managed_tex(a), nullptr);
  const int subst = f.missingTexId;
  // Refused because a missing texture still holds the current substitute; a new id now would lose
  // track of that reference.
  set_missing_texture_name("tex/fourth", true);
  EXPECT_EQ(errors("missing texture name 'tex/fourth' not changed"), 1);
  EXPECT_EQ(f.missingTexId, subst);
  release_managed_res(a);
  EXPECT_EQ(get_managed_res_refcount(subst, 2), 0);
  // Restores the name by hand, since SetUp() resets the id, the texture and the switch but not the
  // name, and another test expects "tex/missing". It works here because the count has dropped to
  // 0.
  set_missing_texture_name("tex/missing", false);
}

TEST_F(TexFactory, TheChainKeepsEachFactoryOnce)
{
  struct Counting : ICreateTexFactory
  {
    int calls = 0;
    BaseTexture *createTex(const char *, int, int, const char *, const TextureMetaData &) override
    {
      calls++;
      return nullptr;
    }
  } f;
  add_create_tex_factory(&f);
  add_create_tex_factory(&f);
  TextureMetaData tmd;
  EXPECT_EQ(create_texture_via_factories(path("none.png").c_str(), 0, 0, ".png", tmd), nullptr);
  // Added twice but asked once, so the second add had no effect.
  EXPECT_EQ(f.calls, 1);
  // The last argument names a factory to leave out, which keeps the count at 1.
  EXPECT_EQ(create_texture_via_factories(path("none.png").c_str(), 0, 0, ".png", tmd, &f), nullptr);
  EXPECT_EQ(f.calls, 1);
  // The factory is a local, so it has to leave the chain before the test ends. Removing it a
  // second time must do no harm.
  del_create_tex_factory(&f);
  del_create_tex_factory(&f);
  EXPECT_EQ(create_texture_via_factories(path("none.png").c_str(), 0, 0, ".png", tmd), nullptr);
  EXPECT_EQ(f.calls, 1);
}

TEST_F(TexFactory, BadNamesAreRefusedWithAnError)
{
  // With fatal set, the bad suffix raises a fatal error, which the capture records so that the
  // test can go on. The same name through make() raises none.
  create_texture((path("a.dezo") + "?Zq").c_str(), 0, 0, true, nullptr);
  EXPECT_TRUE(CheckCapture::fatalContains("invalid file string: " + path("a.dezo") + "?Zq"));
  CheckCapture::clear();
  EXPECT_EQ(make(path("a.dezo") + "?Zq"), nullptr);
  EXPECT_TRUE(CheckCapture::fatals.empty());

  struct Case
  {
    size_t len;
    const char *ext;
    // The limit is 511 characters with the extension counted in. A bare name gets five more for
    // ".dezo": 506 becomes 511 and passes, 507 becomes 512 and is refused.
    bool refused;
  } cases[] = {{600, "", true}, {600, ".dezo", true}, {506, "", false}, {507, "", true}, {511, ".dezo", false}, {512, ".dezo", true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.len) + c.ext);
    CheckCapture::clear();
    // Five characters go to "/tmp/" and the rest is filled with 'n': for 511 with ".dezo" that is
    // 511 - 5 - 5 = 501.
    std::string n = "/tmp/" + std::string(c.len - 5 - strlen(c.ext), 'n') + c.ext;
    ASSERT_EQ(n.size(), c.len);
    // None of these files exist, so the result is null in every row and only the error tells a
    // refusal from a failed lookup.
    EXPECT_EQ(make(n), nullptr);
    EXPECT_EQ(errors("texture file name too long"), c.refused ? 1 : 0);

  }
}

TEST_F(TexFactory, TheReloadCallbackReadsTheFileAgain)
{
  copy_dezo("argb_fwd_stored.dezo", path("r.dezo"));
  atlas(path("r.ta.bin"), 0x2E415400u);
  struct Case
  {
    const char *name;
    // The width comes from the header read during the reload. For the atlas it is 64, so the
    // reload also finds the data behind the description.
    std::string load;
  } cases[] = {{"r.dezo", "load(" + path("r.dezo") + ",32,0)"}, {"r.ta.bin", "load(" + path("r.ta.bin") + ",64,0)"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    DriverTex *t = static_cast<DriverTex *>(make(path(c.name)));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->rld, nullptr);
    // Drops the create call, leaving only what the reload asks for.
    FakeDriver::take();
    t->rld->reloadD3dRes(t);
    std::vector<std::string> calls = FakeDriver::take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], c.load);

    std::filesystem::remove(path(c.name));
    // With the file gone the reload reports an error and makes no driver call, so the texture
    // object stays in place.
    t->rld->reloadD3dRes(t);
    EXPECT_TRUE(FakeDriver::take().empty());
    EXPECT_EQ(errors("cannot restore texture, file is missing: " + path(c.name)), 1);
  }
}

TEST_F(TexFactory, AReloadWaitsForTheBaseCopyOnlyOneDrain)
{
  DriverTex *b;
  int base = userTex("rbase.dezo", b, "paired_base.dezo");
  DriverTex *t = new DriverTex("diff");
  owned.push_back(t);
  copy_dezo("paired_diff_bc1.dezo", path("diff.dezo"));
  // Attached by hand because this texture wasn't made by the factory; the last argument is the id
  // of its base.
  set_dezo_reloadable_callback(t, path("diff.dezo").c_str(), 0, base);
  ASSERT_NE(t->rld, nullptr);
  // The base has no system-memory copy yet, so the reload gives up with an error and returns.
  t->rld->reloadD3dRes(t);
  EXPECT_EQ(errors("failed to reload <" + path("diff.dezo") + ":0x0> due to missing sysMemCopy in basetex <" +
                   path("rbase.dezo") + "> (bt refc=1)"),
    1);
  b->sysmemCopy = true;
  FakeDriver::take();
  t->rld->reloadD3dRes(t);
  std::vector<std::string> calls = FakeDriver::take();
  // Pair, load, then unpair: a reload holds on to the base only while the contents are read.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "pair(diff,rbase.dezo)");
  EXPECT_EQ(calls[2], "pair(diff,-)");
  EXPECT_EQ(get_managed_res_refcount(base, 2), 1);
  release_managed_res(base);
  set_dezo_reloadable_callback(nullptr, "x", 0, -1); // nothing to attach to
}
} // namespace
