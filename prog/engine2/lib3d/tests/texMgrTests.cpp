// Managed texture registry: names and ids, registration, settings, tags, locks and the packed names.
#include "texMgrNameSequences.h"

#include <baseUtil/tab.h>
#include <drv3d/baseTexture.h>
#include <lib3d/dezoFormat.h>

#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <functional>
#include <string.h>
#include <thread>
#include <vector>

using namespace texmgr_internal;
using vesta_test::CheckCapture;

// An id holds the record index above bit 0 and the quality half in bit 0, so `id >> 1` compares
// records and `id & 1` compares halves. Neither slashes, letter case, "." and ".." parts nor the
// text after '?' may lead to a second record.
TEST_F(TexMgrTest, EquivalentNamesShareOneRecord)
{
  CountingFactory f;
  const int first = add_managed_texture("UI\\Tex.DDS?Ac", &f);
  ASSERT_GE(first, 0);
  EXPECT_EQ(first & 1, 1); // default half
  const struct
  {
    const char *name;
    int half;
  } rows[] = {
    {"ui/tex.dds", 1},
    {"ui\\tex.dds", 1},
    {"UI/TEX.dds", 1},
    {"ui/./tex.dds", 1},
    {"ui//tex.dds", 1},
    {"ui/x/../tex.dds", 1},
    {"ui/tex.dds?Q2", 1},
    {"ui/tex.dds?<", 0},
    {"ui/tex.dds?>", 1},
    {"ui/tex.dds?<>", 1}, // '>' wins
  };
  for (const auto &r : rows)
  {
    int id = get_managed_res_id(r.name);
    EXPECT_EQ(id >> 1, first >> 1) << r.name;
    EXPECT_EQ(id & 1, r.half) << r.name;
  }
  // Without the second argument the '<' mark would give half 0 here, as the table above shows.
  EXPECT_EQ(get_managed_res_id("ui/tex.dds?<", 1) & 1, 1); // an explicit half wins over the mark
  // Adding an equivalent name again finds the existing record. The factory is the same one, so
  // this is no conflict, and the map still has one entry below.
  EXPECT_EQ(add_managed_texture("ui/tex.dds?<", &f) & 1, 0);
  EXPECT_EQ(get_managed_res_id("ui/other.dds"), BAD_TEXTUREID);
  EXPECT_EQ(map_count(), 1);
  // The map keeps the normalised base without its suffix, while the record keeps the spelling of
  // the first registration. The two strings must not be mixed up: lookups go by the key, and
  // messages show the name.
  EXPECT_STREQ(map_key(0), "ui/tex.dds");
  EXPECT_STREQ(get_managed_res_name(first), "UI\\Tex.DDS?Ac"); // as registered
  EXPECT_STREQ(get_managed_res_name(first ^ 1), "UI\\Tex.DDS?Ac");
}

// Several of these spellings share one key, such as the first two, so the loop adds to existing
// records as well as making new ones. Using one factory throughout keeps the repeats from counting
// as conflicts.
TEST_F(TexMgrTest, KeysAreTheSimplifiedLowerCaseBase)
{
  // The kernel's file-name simplification is the oracle for every key.
  const char *names[] = {"UI\\Tex.dds", "ui/tex.dds", " ui/tex.dds ", "\"ui/tex.dds\"", "./ui/tex.dds", "ui\\\\tex.dds",
    "ui/sub/../tex.dds", "ui/./tex.dds", "\\ui\\tex", "/abs//path", "http://host//x", "a..b/c.", "ui/.hidden",
    "..\\up\\x.dds", "\tTabbed.dds", "x?Q1", "Dir/\\Mixed?Ac"};
  CountingFactory f;
  for (const char *n : names)
  {
    SCOPED_TRACE(n);
    // The base ends at the last '?', so "x?Q1" is compared as "x", and a name without a '?' is
    // taken whole.
    std::string base(n, strrchr(n, '?') ? size_t(strrchr(n, '?') - n) : strlen(n));
    // The simplification and the lower-casing work in place on a C string, hence a writable copy
    // with its own terminating zero.
    std::vector<char> want(base.begin(), base.end());
    want.push_back(0);
    vd_simplify_fname_c(want.data());
    vd_strlwr(want.data());
    int id = add_managed_texture(n, &f);
    ASSERT_GE(id, 0);
    // The map is ordered by key and not by registration, so the entry is found through the record
    // index it holds.
    bool found = false;
    for (int i = 0; i < map_count(); i++)
      if (map_index(i) == (id >> 1))
      {
        EXPECT_STREQ(map_key(i), want.data());
        found = true;
      }
    EXPECT_TRUE(found);
    // A key given back as a name must lead to the same record. This fails if normalising a key a
    // second time changes it.
    EXPECT_EQ(get_managed_res_id(want.data()), id);
  }
}

TEST_F(TexMgrTest, EmptyAndUndecodableNamesGetNoRecord)
{
  CountingFactory f;
  for (const char *n : {(const char *)nullptr, ""})
  {
    EXPECT_EQ(add_managed_texture(n, &f), BAD_TEXTUREID);
    EXPECT_EQ(get_managed_res_id(n), BAD_TEXTUREID);
    // This texture dies at the end of the loop body, so a record that kept it would be left with a
    // dangling pointer. The refusal has to leave the registry untouched.
    FakeTexture t;
    EXPECT_EQ(register_managed_tex(n, &t), BAD_TEXTUREID);
  }
  // Each bad name is refused on its own instead of sharing one record.
  EXPECT_EQ(add_managed_texture("a.dds?K", &f), BAD_TEXTUREID);
  EXPECT_EQ(add_managed_texture("b.dds?Fl", &f), BAD_TEXTUREID);
  EXPECT_EQ(errors("invalid file string <?K> at 1"), 1);
  // The refusals come before a record is taken: the table stays empty, not merely the map.
  EXPECT_EQ(managed_tex_list.count(), 0);
  EXPECT_EQ(map_count(), 0);
}

TEST_F(TexMgrTest, IdsAndTheirReaders)
{
  // The id is index * 2 + half. Index 3 gives 3 * 2 + 1 = 7 with -1, which picks the default half
  // 1, and 3 * 2 + 0 = 6 with half 0.
  EXPECT_EQ(idx_to_texid(3, -1), 7);
  EXPECT_EQ(idx_to_texid(3, 0), 6);
  EXPECT_EQ(idx_to_texid(-1, 0), BAD_TEXTUREID);
  // A half outside 0..1 gives a bad id and also raises the range assertion checked next.
  EXPECT_EQ(idx_to_texid(3, 2), BAD_TEXTUREID);
  EXPECT_TRUE(CheckCapture::hasAssert("texq >= 0 && texq < TEXID_QSUM"));

  CountingFactory f;
  int id = add_managed_texture("a", &f);
  EXPECT_EQ(get_managed_texture_quality(id), 1);
  EXPECT_EQ(get_managed_texture_quality(-1), -1);
  // The first record has index 0, so id is 1 and its other half is 0. Zero is therefore a valid
  // id, and callers must test for a negative one instead.
  EXPECT_EQ(get_managed_texture_id(id, 0), id - 1);
  EXPECT_EQ(get_managed_texture_id(id, -1), id);
  EXPECT_EQ(get_managed_texture_id(999, 0), BAD_TEXTUREID);
  EXPECT_EQ(get_managed_res_name(-1), nullptr);
  EXPECT_EQ(get_managed_res_name(999), nullptr);
  EXPECT_EQ(get_managed_res_refcount(999), -1);

  // The result is true when a new value was stored. The test factory accepts priorities from 0 up,
  // so -3 is asked for and refused.
  EXPECT_FALSE(set_managed_texture_load_priority(id, 0)); // equal to the stored one
  EXPECT_TRUE(set_managed_texture_load_priority(id, 5));
  EXPECT_FALSE(set_managed_texture_load_priority(id, -3)); // refused by the factory: not stored
  EXPECT_EQ(get_managed_texture_load_priority(id), 5);
  // The log shows two requests for three calls: an equal priority is answered without reaching the
  // factory.
  EXPECT_EQ(f.take(), "prio(1,5) prio(1,-3)");
}

TEST_F(TexMgrTest, LookupSettingsAndHooks)
{
  CountingFactory f;
  // A static can be used by the hook lambda without a capture. It outlives the test body, so it is
  // cleared before use.
  static std::vector<int> seen;
  seen.clear();
  hook_on_get_texture_id = [](int id) { seen.push_back(id); };
  EXPECT_EQ(get_managed_res_id("new"), BAD_TEXTUREID); // not added by default
  set_default_tex_factory(&f);
  auto_add_tex_on_get_id = true;
  int id = get_managed_res_id("new");
  ASSERT_GE(id, 0);
  EXPECT_EQ(rec(id).factory, &f);
  EXPECT_EQ(get_managed_res_id("NEW", 0), id - 1);
  // The failed lookup of "new" is missing here: the hook hears of ids that were found or added,
  // with the half that was asked for.
  EXPECT_EQ(seen, (std::vector<int>{id, id - 1}));
  // The default factory is a local object, so the registry must stop pointing at it before this
  // test returns.
  set_default_tex_factory(nullptr);

  // Combined high- and low-quality parts: the low-quality skip grows to the levels, in 4 bits.
  const struct
  {
    // Row by row: 3 levels lift a skip of 1 to 3, 2 levels leave a skip of 5 alone, and 20 levels
    // are cut to 15, the largest value 4 bits can hold.
    int lq, mq, levels, wantLq;
  } rows[] = {{1, 2, 3, 3}, {5, 2, 2, 5}, {0, 7, 20, 15}};
  for (const auto &r : rows)
  {
    dezo::Header h = {};
    h.lqSkip = r.lq;
    h.mqSkip = r.mq;
    process_hq_part_combined(h, r.levels);
    EXPECT_EQ(int(h.lqSkip), r.wantLq);
    EXPECT_EQ(int(h.mqSkip), r.mq);
  }
}

TEST_F(TexMgrTest, FreedRecordsAreReusedLastFreedFirstAndStartClean)
{
  CountingFactory f;
  int a = add_managed_texture("a", &f), b = add_managed_texture("b", &f), c = add_managed_texture("c", &f);
  // The priority and the usage are changed from zero so that leftovers in the reused record would
  // show up below.
  ASSERT_TRUE(set_managed_texture_load_priority(b, 7));
  rec(b).btUsage = 2;
  ASSERT_TRUE(unregister_managed_res(b));
  ASSERT_TRUE(unregister_managed_res(c));
  EXPECT_EQ(get_managed_res_name(b), nullptr);
  // Declarators are initialised from left to right, so the order of the calls is fixed. The free
  // records are taken as a stack: b (index 1) was freed first and c (index 2) second, so d gets 2,
  // e gets 1, and g is appended at 3.
  int d = add_managed_texture("d", &f), e = add_managed_texture("e", &f), g = add_managed_texture("g", &f);
  EXPECT_EQ(d >> 1, c >> 1);
  EXPECT_EQ(e >> 1, b >> 1);
  EXPECT_EQ(g >> 1, 3);
  EXPECT_EQ(get_managed_texture_load_priority(e), 0);
  EXPECT_EQ(rec(e).btUsage, 0);
  EXPECT_STREQ(get_managed_res_name(e), "e");
  EXPECT_EQ(get_managed_res_id("b"), BAD_TEXTUREID);
  EXPECT_EQ(get_managed_res_id("c"), BAD_TEXTUREID);
  (void)a;
}

TEST_F(TexMgrTest, TableHoldsAtMost65536Records)
{
  CountingFactory f;
  char name[32];
  for (int i = 0; i < 65536; i++)
  {
    snprintf(name, sizeof(name), "t%05d", i); // in key order: each lands at the map's end
    ASSERT_EQ(add_managed_texture(name, &f), i * 2 + 1);
  }
  // Outside multi-thread mode a full table is an error in the log and a bad id, not a fatal error.
  EXPECT_EQ(add_managed_texture("one.too.many", &f), BAD_TEXTUREID);
  EXPECT_EQ(errors("<one.too.many> is refused"), 1);
  EXPECT_EQ(get_managed_res_id("t65535"), 65535 * 2 + 1);
  // A freed record makes room again.
  ASSERT_TRUE(unregister_managed_res(get_managed_res_id("t00100")));
  // The new name takes over the freed index 100, hence the id 100 * 2 + 1 = 201.
  EXPECT_EQ(add_managed_texture("one.too.many", &f), 201);
}

TEST_F(TexMgrTest, FullTableInMultiThreadModeIsFatal)
{
  CountingFactory f;
  ASSERT_GE(add_managed_texture("a", &f), 0); // capacity 32
  // The table got its capacity from the first registration above. From here on it may not grow,
  // because other threads could be reading records in place.
  mt_enabled = 1;
  char name[32];
  // Starting at 1 counts the record already there: 31 more names fill all 32 places, and the next
  // one has to fail.
  for (int i = 1; i < managed_tex_list.capacity(); i++)
  {
    snprintf(name, sizeof(name), "t%d", i);
    ASSERT_GE(add_managed_texture(name, &f), 0);
  }
  EXPECT_EQ(add_managed_texture("more", &f), BAD_TEXTUREID);
  EXPECT_TRUE(CheckCapture::fatalContains("exceeded texmgr limit for mt mode: 32"));
  mt_enabled = 0;
}

TEST_F(TexMgrTest, RegistrationConflictsKeepTheOldState)
{
  CountingFactory f1, f2;
  FakeTexture t1, t2;
  int id = register_managed_tex("tex", &t1);
  ASSERT_GE(id, 0);
  EXPECT_EQ(rec(id).ldLev, 1);
  // The second texture is refused, yet the call returns the existing id. A caller cannot tell from
  // the id alone that its texture was not taken.
  EXPECT_EQ(register_managed_tex("TEX", &t2), id);
  EXPECT_EQ(errors("add_managed_texture_basetex: <TEX> texture id already used"), 1);
  EXPECT_EQ(rec(id).d3dRes, &t1);

  // A record with a factory does not accept a ready texture either: the id comes back and the
  // driver texture stays null.
  int fid = add_managed_texture("made", &f1);
  EXPECT_EQ(register_managed_tex("made", &t2), fid);
  EXPECT_EQ(rec(fid).d3dRes, nullptr);
  EXPECT_EQ(add_managed_texture("made", &f2), fid);
  EXPECT_EQ(errors("factory already set"), 1);
  EXPECT_EQ(rec(fid).factory, &f1);
  // This silences the message, so the error count stays at 1 through the next two calls.
  disable_add_warning = true;
  EXPECT_EQ(add_managed_texture("made", &f2), fid);
  EXPECT_EQ(errors("factory already set"), 1);
  EXPECT_EQ(add_managed_texture("made", &f1), fid); // the same factory is no conflict
  EXPECT_EQ(errors("factory already set"), 1);

  // The default factory serves names added without one.
  set_default_tex_factory(&f2);
  EXPECT_EQ(rec(add_managed_texture("plain")).factory, &f2);
  set_default_tex_factory(nullptr);
  // The record points at t1, which dies with this test, so it is dropped before the fixture resets
  // the registry.
  ASSERT_TRUE(unregister_managed_res(id));
}

TEST_F(TexMgrTest, TagsCountLookupsAndLoads)
{
  CountingFactory f;
  int id = add_managed_texture("a", &f);
  // Tags nest: a lookup made now is counted for both 1 and 3. Looking the same texture up twice
  // still counts it once per tag.
  textag_mark_begin(1);
  textag_mark_begin(3);
  EXPECT_EQ(get_managed_res_id("a"), id);
  EXPECT_EQ(get_managed_res_id("a"), id);
  EXPECT_EQ(textag_get_info(1).texCnt, 1u);
  EXPECT_EQ(textag_get_info(3).texCnt, 1u);
  EXPECT_EQ(textag_get_info(2).texCnt, 0u);
  textag_mark_begin(3);
  EXPECT_TRUE(CheckCapture::hasAssert("!(ctx->curMask & m)"));
  // Four ends answer three begins, so the last one at the latest finds an empty stack and raises
  // the depth condition.
  textag_mark_end();
  textag_mark_end();
  textag_mark_end();
  textag_mark_end();
  EXPECT_TRUE(CheckCapture::hasAssert("ctx->scopeMaskStackDepth > 0"));

  // Tags of other threads are their own.
  std::thread([&] {
    textag_mark_begin(5);
    // The set of open tags belongs to a thread, but the counts are common to all of them, so the
    // main thread's lookup is visible here.
    EXPECT_EQ(textag_get_info(1).texCnt, 1u);
    textag_mark_end();
  }).join();

  // This takes a record index, not an id. The generation goes up when the level rises, here to 0
  // and then to 1; reporting level 1 again leaves it at 2.
  mark_texture_rec_updated(id >> 1, 0);
  EXPECT_EQ(textag_get_info(1).loadGen, 1u);
  mark_texture_rec_updated(id >> 1, 1);
  EXPECT_EQ(textag_get_info(1).loadGen, 2u);
  EXPECT_EQ(textag_get_info(3).loadGen, 2u);
  mark_texture_rec_updated(id >> 1, 1);
  EXPECT_EQ(textag_get_info(1).loadGen, 2u);

  Tab<int> ids;
  textag_get_list(1, ids);
  ASSERT_EQ(ids.size(), 1);
  EXPECT_EQ(ids[0], id);
  // The list still holds one id from the call before, so a size of 0 also shows that the call
  // replaces the contents instead of appending.
  textag_get_list(1, ids, true);
  EXPECT_EQ(ids.size(), 0); // not referenced
  textag_clear_tag(1);
  EXPECT_EQ(textag_get_info(1).texCnt, 0u);
  ASSERT_TRUE(unregister_managed_res(id)); // drops its tags
  EXPECT_EQ(textag_get_info(3).texCnt, 0u);
}

// Assertion handlers match the raised condition by its text.
TEST_F(TexMgrTest, TagRangeChecksRaiseTheTextagCondition)
{
  const char *cond = "textag >= 0 && textag < TEXTAG__COUNT";
  Tab<int> ids;
  // std::function is needed because one of the calls captures the list, which a plain function
  // pointer could not do.
  struct Case
  {
    const char *name;
    std::function<void(int)> call;
  } cases[] = {
    {"textag_mark_begin", [](int t) { textag_mark_begin(t); }},
    {"textag_clear_tag", [](int t) { textag_clear_tag(t); }},
    {"textag_get_info", [](int t) { textag_get_info(t); }},
    {"textag_get_list", [&](int t) { textag_get_list(t, ids); }},
  };
  // -1 and TEXTAG__COUNT are the nearest values outside the two ends of the range.
  for (const Case &c : cases)
    for (int tag : {-1, int(TEXTAG__COUNT)})
    {
      // Without this, an assertion left by the previous call would satisfy the check of this one.
      CheckCapture::clear();
      c.call(tag);
      EXPECT_TRUE(CheckCapture::hasAssert(cond)) << c.name << "(" << tag << ")";
    }
  CheckCapture::clear();
  textag_mark_begin(TEXTAG__COUNT - 1); // the last tag is in range
  EXPECT_TRUE(CheckCapture::asserts.empty());
  textag_mark_end();
}

TEST_F(TexMgrTest, MipBiasRules)
{
  FakeTexture t1, t2, t3;
  add_mip_bias_rule("ui/", 0.5f);
  add_mip_bias_rule("ui/", 0.25f); // replaces the first
  add_mip_bias_rule("font", 1.0f);
  // The "font" rule gives 1.0 and the suffix adds -500 thousandths, hence 0.5 below. The pattern
  // matches inside the name, not just at its start.
  register_managed_tex("ui/font.dds?L-500", &t1); // both match: the rule added last wins
  register_managed_tex("ui/a.dds", &t2);
  register_managed_tex("other.dds", &t3);
  EXPECT_FLOAT_EQ(t1.lod, 0.5f);
  // The value is 0.25 and not 0.75: a repeated pattern replaces the earlier bias instead of adding
  // to it.
  EXPECT_FLOAT_EQ(t2.lod, 0.25f);
  EXPECT_FLOAT_EQ(t3.lod, 0.f);
  // The change reaches textures that are already registered, without another registration or load.
  set_add_lod_bias(2.f, "other");
  EXPECT_FLOAT_EQ(t3.lod, 2.f);
  add_mip_bias_rule("", 0.75f); // the default
  // The bias set here stands in for the rule's value: -1, not -1 + 0.25.
  set_add_lod_bias(-1.f, "ui/a");
  EXPECT_FLOAT_EQ(t2.lod, -1.f);
  for (const char *n : {"ui/font.dds", "ui/a.dds", "other.dds"})
    ASSERT_TRUE(unregister_managed_res(get_managed_res_id(n)));
}

TEST_F(TexMgrTest, PackedNamesSurviveUnregistering)
{
  CountingFactory f;
  int a = add_managed_texture("A/One", &f);
  int b = add_managed_texture("b/two?Ac", &f);
  pack_managed_tex_list();
  EXPECT_TRUE(in_packed_block(get_managed_res_name(a)));
  EXPECT_TRUE(in_packed_block(map_key(0)));
  ASSERT_TRUE(unregister_managed_res(a)); // frees nothing inside the block (ASan would tell)
  EXPECT_STREQ(get_managed_res_name(b), "b/two?Ac");
  int c = add_managed_texture("c", &f);
  EXPECT_FALSE(in_packed_block(get_managed_res_name(c)));
  // The second packing meets both kinds of name at once: b's lies in the earlier block and c's in
  // memory of its own. Lookups and unregistering must work for both afterwards.
  pack_managed_tex_list(); // again, over the earlier block
  EXPECT_EQ(get_managed_res_id("B/TWO"), b);
  EXPECT_EQ(get_managed_res_id("c"), c);
  EXPECT_TRUE(unregister_managed_res(c));
}

TEST_F(TexMgrTest, LockOffTheMainThreadWithoutMultiThreadMode)
{
  // The lookup takes the registry lock by itself. The assertion is captured, so the thread carries
  // on, and exactly one must be raised.
  std::thread([] { get_managed_res_id("x"); }).join();
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "is_main_thread()");
  EXPECT_EQ(CheckCapture::asserts[0].msg,
    "enable_tex_mgr_mt() was not called, but trying to acquire_texmgr_lock() from non-main thread");

  CheckCapture::clear();
  mt_enabled = 1;
  std::thread([] {
    acquire_texmgr_lock();
    acquire_texmgr_lock();
    release_all_texmgr_locks();
  }).join();
  // The lock nests, and the other thread took it twice. Had release_all dropped a single level,
  // this call would wait forever instead of failing a check.
  acquire_texmgr_lock(); // free again after release_all
  release_texmgr_lock();
  mt_enabled = 0;
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(TexMgrTest, LoadedChecks)
{
  FakeTexture *t = new FakeTexture;
  int id = register_managed_tex("t", t);
  // A ready texture counts as loaded at level 1, which satisfies the stricter question asked with
  // true.
  EXPECT_TRUE(check_managed_texture_loaded(id, true));
  rec(id).ldLev = 0;
  EXPECT_TRUE(check_managed_texture_loaded(id, false));
  EXPECT_FALSE(check_managed_texture_loaded(id, true));
  // The cap lowers what full quality means: with 0 allowed, a record at level 0 passes the strict
  // check that failed a line earlier.
  max_allowed_q = 0;
  EXPECT_TRUE(check_managed_texture_loaded(id, true));
  max_allowed_q = 1;
  // The check asks the texture itself and writes the answer back to the record, so ldLev turns
  // from 0 to -1 as a side effect.
  t->curQ = -1;
  EXPECT_FALSE(check_managed_texture_loaded(id, false));
  EXPECT_EQ(rec(id).ldLev, -1);
  EXPECT_FALSE(check_managed_texture_loaded(-1, false));
  const int ids[] = {-1, id};
  EXPECT_FALSE(check_all_managed_textures_loaded(ids, 2, false, false));
  // With the last argument set, both the bad id and the unreferenced one are passed over. Nothing
  // is left to fail, so the result is true.
  EXPECT_TRUE(check_all_managed_textures_loaded(ids, 2, false, true)); // unreferenced: skipped
  ASSERT_TRUE(unregister_managed_res(id));
  // Unregistering leaves a texture that came without a factory to its owner, so the test deletes
  // it itself.
  delete t;
}

TEST_F(TexMgrTest, UsageDump)
{
  CountingFactory f;
  int a = add_managed_texture("a", &f);
  add_managed_texture("b", &f);
  ASSERT_TRUE(unregister_managed_res(a));
  // Drops the lines logged so far, so that the counts below cover the dump alone.
  CheckCapture::clear();
  dump_texture_usage(true);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[USED]"), 1);
  // A freed record appears in the totals but gets no line of its own with this argument.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[FREE]"), 0);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "Used: 1\n  Free: 1\n  Errors: 0"), 1);
}

TEST_F(TexMgrTest, NameSequencesKeepOneRecordPerKeyAndTheMapInStep)
{
  for (const texmgr_names::Sequence &seq : texmgr_names::sequences())
  {
    // The fixture empties the registry once per test, while every sequence here needs to start
    // from an empty one.
    reset_for_tests();
    texmgr_names::run(seq);
  }
}
