// The pack patcher on generated games: rebuilt packs against target packs built directly, interrupted
// and cancelled runs, dry runs, and packs past 2 GiB.
#include "packFixture.h"

#include "gameResPatch.h"

#include <ioSys/genIo.h>
#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <vestaTest/logCapture.h>

#include <signal.h>
#include <sys/wait.h>

using namespace packs;

namespace
{
constexpr const char *CACHE = "grp_hdr.rofs.bin";
constexpr const char *LIST = "resPacks.blk";

// Records stages and progress; can cancel, or kill the process, at its n-th call.
struct Bar final : IGameResPatchProgressBar
{
  std::vector<int> stages, promille;
  int calls = 0, cancelAt = 0, killAt = 0;
  std::string ignore;

  void tick()
  {
    if (++calls == killAt)
      raise(SIGKILL);
  }
  void setStage(int s) override
  {
    tick();
    stages.push_back(s);
  }
  void setPromilleDone(int p) override
  {
    tick();
    promille.push_back(p);
  }
  bool isCancelled() override
  {
    tick();
    return cancelAt > 0 && calls >= cancelAt;
  }
  bool ignoreResFile(const char *path) override { return !ignore.empty() && strstr(path, ignore.c_str()); }
};

class ResPatch : public LauncherFolderTest
{
protected:
  std::string game() const { return dir.path("game"); }
  std::string res(const std::string &rel) const { return game() + "/res/" + rel; }
  void install(const Version &v, const std::string &image)
  {
    std::filesystem::remove_all(game());
    for (const auto &p : v.grp)
      write_file(res(p.first), p.second);
    for (const auto &p : v.dxp)
      write_file(res(p.first), p.second);
    if (!image.empty())
      write_file(res(CACHE), image);
  }
  int patch(const std::string &image, IGameResPatchProgressBar *pb = nullptr, bool dry = false, const char *mount = "res")
  {
    return patch_update_game_resources_mem(game().c_str(), image.data(), int(image.size()), mount, pb, dry, CACHE, LIST);
  }
  // Every pack of the version as it should be on disk.
  void expectPacks(const Version &v, const std::string &what)
  {
    for (const auto *list : {&v.grp, &v.dxp})
      for (const auto &p : *list)
        EXPECT_TRUE(read_file(res(p.first)) == p.second) << p.first << " " << what;
  }
  // The pack is whole: as installed before, as rebuilt, or not there yet when it is new.
  bool whole(const Game &g, const std::string &path, const std::string &want)
  {
    if (!std::filesystem::exists(res(path)))
      return path == "grp/c.grp";
    const std::string now = read_file(res(path));
    if (now == want)
      return true;
    for (const auto *l : {&g.v1.grp, &g.v1.dxp})
      for (const auto &q : *l)
        if (q.first == path && q.second == now)
          return true;
    return false;
  }
  void expectWhole(const Game &g, const std::string &what)
  {
    for (const auto *l : {&g.expected.grp, &g.expected.dxp})
      for (const auto &p : *l)
        EXPECT_TRUE(whole(g, p.first, p.second)) << p.first << " " << what;
  }
  std::vector<std::string> leftovers()
  {
    std::vector<std::string> r;
    for (const auto &e : std::filesystem::recursive_directory_iterator(game()))
    {
      const std::string n = e.path().filename().string();
      if (n.size() > 2 && n.compare(n.size() - 2, 2, ".1") == 0)
        r.push_back(e.path().string());
      if (n.rfind(".ny", 0) == 0)
        r.push_back(e.path().string());
    }
    return r;
  }
};

TEST_F(ResPatch, RebuiltPacksEqualTargetsWithOnlyNewDataMissing)
{
  Game g(dir.root);
  ASSERT_FALSE(g.image1.empty());
  ASSERT_FALSE(g.image2.empty());
  install(g.v1, g.image1);
  Bar bar;
  LogCapture log;
  EXPECT_EQ(patch(g.image2, &bar), g.reusePct());
  expectPacks(g.expected, "after the patch");
  EXPECT_TRUE(read_file(res(CACHE)) == g.image2);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(bar.stages, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_FALSE(bar.promille.empty());
  for (int v : bar.promille)
    EXPECT_TRUE(v >= 0 && v <= 1000) << v;
  EXPECT_EQ(log.count("skipping identical " + res("grp/B.grp")), 1);
  EXPECT_EQ(log.count("moved res: mv  sz=40"), 1);
  EXPECT_EQ(log.count("new res: shared  sz=30"), 1); // a.grp was rebuilt before c.grp
  EXPECT_EQ(log.count("new tex: t4  sz=16"), 1);
  EXPECT_EQ(log.countPrefix("patch_update_game_resources results:"), 1);

  // Applying the same patch again finds every pack identical.
  log.clear();
  EXPECT_EQ(patch(g.image2), 100);
  expectPacks(g.expected, "after a second run");
  EXPECT_EQ(log.countPrefix("skipping identical "), 4);
}

TEST_F(ResPatch, DamagedInstalledPackIsRebuiltWithoutBeingASource)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  write_file(res("grp/a.grp"), g.v1.grp[0].second.substr(0, 20)); // partly written
  LogCapture log;
  EXPECT_GE(patch(g.image2), 0);
  EXPECT_EQ(log.count("damaged " + res("grp/a.grp")), 1);
  // a1 lived only in the damaged pack; mv still comes from B.grp.
  Grp ea{{{"a1", std::string(100, '\0')}, {"a2", std::string(60, '\0')}, {"mv", bytes(40, 5)}, {"new1", std::string(20, '\0')}}};
  EXPECT_TRUE(read_file(res("grp/a.grp")) == ea.build());
}

TEST(SafeCopy, StopsAtTheFirstShortRead)
{
  vesta_test::TempDir t{"safecopy_"};
  write_file(t.path("src"), bytes(70000, 7));
  file_ptr_t in = vf_open(t.path("src").c_str(), VF_READ);
  file_ptr_t out = vf_open(t.path("dst").c_str(), VF_WRITE);
  ASSERT_TRUE(in && out);
  EXPECT_TRUE(safe_copy_file_to_file(in, out, 65536 + 100));
  EXPECT_FALSE(safe_copy_file_to_file(in, out, 10000)); // only 4364 bytes are left
  vf_close(in);
  vf_close(out);
  EXPECT_EQ(read_file(t.path("dst")).substr(0, 65636), bytes(70000, 7).substr(0, 65636));
}

TEST_F(ResPatch, WithoutTheInstalledCacheNothingIsWritten)
{
  Game g(dir.root);
  install(g.v1, std::string());
  LogCapture log;
  EXPECT_EQ(patch(g.image2), 0);
  EXPECT_EQ(log.count("failed to load old ROFS " + res(CACHE)), 1);
  expectPacks(g.v1, "untouched");
  EXPECT_FALSE(std::filesystem::exists(res(CACHE)));
}

TEST_F(ResPatch, UnusableInputsFail)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  LogCapture log;
  std::string truncated = g.image2.substr(0, g.image2.size() / 2);
  EXPECT_EQ(patch(truncated), -1);
  EXPECT_EQ(patch(std::string()), -1);
  EXPECT_EQ(log.countPrefix("failed to load new ROFS "), 2);
  // An image without the pack list.
  std::string noList = make_image(dir.root, g.v2, "other/");
  EXPECT_EQ(patch(noList), -1);
  EXPECT_EQ(log.count("can't load new pack headers"), 1);
  write_file(res(CACHE), noList);
  EXPECT_EQ(patch(g.image2), -1);
  EXPECT_EQ(log.count("can't load old packs"), 1);
  expectPacks(g.v1, "untouched");
  EXPECT_TRUE(rofs_get_entries().cnt == 0);
}

TEST_F(ResPatch, StreamErrorLeavesNothingMounted)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  write_file(res("tex/t.dxp.bin"), "VeZ2"); // shorter than a prefix
  EXPECT_THROW(patch(g.image2), IGenLoad::LoadException);
  EXPECT_TRUE(rofs_get_entries().cnt == 0);
}

TEST_F(ResPatch, DryRunChangesNothingButLeftoverTemporaries)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  write_file(res("grp/B.grp.1"), "leftover");
  LogCapture log;
  EXPECT_EQ(patch(g.image2, nullptr, true), g.reusePct());
  expectPacks(g.v1, "after a dry run");
  EXPECT_TRUE(read_file(res(CACHE)) == g.image1);
  EXPECT_FALSE(std::filesystem::exists(res("grp/B.grp.1")));
  EXPECT_FALSE(std::filesystem::exists(res("grp/c.grp")));
  EXPECT_EQ(log.countPrefix("patch_update_game_resources [DRY RUN]"), 1);
  bool said = false;
  for (const auto &l : log.all())
    said = said || l.text.find("NO DATA CHANGED") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(ResPatch, NoPacksGiveFullReuse)
{
  Version none;
  std::string img = make_image(dir.root, none);
  install(none, img);
  EXPECT_EQ(patch(img), 100);
}

TEST_F(ResPatch, CancelledRunsLeaveEveryPackWhole)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  Bar count;
  ASSERT_GE(patch(g.image2, &count, true), 0);
  for (int at = 1; at <= count.calls; at++)
  {
    install(g.v1, g.image1);
    Bar bar;
    bar.cancelAt = at;
    if (patch(g.image2, &bar) == -1)
    {
      EXPECT_TRUE(read_file(res(CACHE)) == g.image1) << at;
    }
    expectWhole(g, "cancelled at " + std::to_string(at));
    EXPECT_TRUE(leftovers().empty()) << at;
  }
}

TEST_F(ResPatch, KilledRunsLeaveOldOrNewPacksAndTheNextRunFinishes)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  Bar count;
  ASSERT_GE(patch(g.image2, &count, true), 0);
  ASSERT_GT(count.calls, 10);
  for (int at = 1; at <= count.calls + 1; at++)
  {
    install(g.v1, g.image1);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
    {
      Bar bar;
      bar.killAt = at;
      patch(g.image2, &bar);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // Each pack is whole, and the cache is one of the two images.
    expectWhole(g, "killed at " + std::to_string(at));
    const std::string cache = read_file(res(CACHE));
    EXPECT_TRUE(cache == g.image1 || cache == g.image2) << at;
    // The next run completes the job from whatever is on disk.
    EXPECT_GE(patch(g.image2), 0) << at;
    expectPacks(g.expected, "rerun after kill at " + std::to_string(at));
    EXPECT_TRUE(leftovers().empty()) << at;
  }
}

TEST_F(ResPatch, TemporaryLinkIsNotFollowedAndIgnoredPacksStay)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  write_file(dir.path("victim"), "keep me");
  std::filesystem::create_symlink(dir.path("victim"), res("grp/a.grp.1"));
  Bar bar;
  bar.ignore = "t.dxp.bin";
  EXPECT_GE(patch(g.image2, &bar), 0);
  EXPECT_EQ(read_file(dir.path("victim")), "keep me");
  EXPECT_TRUE(read_file(res("grp/a.grp")) == g.expected.grp[0].second);
  EXPECT_TRUE(read_file(res("tex/t.dxp.bin")) == g.v1.dxp[0].second); // not listed for this run
}

namespace
{
// Every file below a folder with its bytes, links as their text.
std::map<std::string, std::string> below(const std::string &folder)
{
  std::map<std::string, std::string> r;
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
    r[e.path().string()] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string() : e.is_regular_file() ? read_file(e.path().string()) : "";
  return r;
}
} // namespace

// A pack folder, or the resource folder, that is a link out of the game folder: the patch writes nothing,
// neither a pack nor the header cache, into the folder the link leads to. A link at the cache's own name
// is replaced, never written through.
TEST_F(ResPatch, LinksOutOfTheGameFolderAreRefusedBeforeAByte)
{
  Game g(dir.root);
  struct Case
  {
    const char *what, *link; // the folder below res that becomes a link to the user's copy of it
  };
  for (const Case &c : {Case{"the packs' folder", "grp"}, Case{"the texture folder", "tex"}})
  {
    SCOPED_TRACE(c.what);
    install(g.v1, g.image1);
    const std::string mine = dir.path(std::string("mine_") + c.link);
    std::filesystem::remove_all(mine);
    std::filesystem::rename(res(c.link), mine);
    std::filesystem::create_symlink(mine, res(c.link));
    const std::map<std::string, std::string> before = below(mine), cache = below(game());
    LogCapture log;
    EXPECT_EQ(patch(g.image2), -1);
    EXPECT_EQ(log.countPrefix("link " + res(c.link) + " leads out of " + game()), 1);
    EXPECT_EQ(below(mine), before);
    EXPECT_EQ(below(game()), cache) << "nothing written in the game folder either";
  }
  // The header cache a link to a file of the user's: the link is replaced by the new cache.
  install(g.v1, std::string());
  write_file(dir.path("mine_cache"), g.image1);
  std::filesystem::create_symlink(dir.path("mine_cache"), res(CACHE));
  EXPECT_EQ(patch(g.image2), g.reusePct());
  EXPECT_TRUE(read_file(dir.path("mine_cache")) == g.image1);
  EXPECT_FALSE(std::filesystem::is_symlink(res(CACHE)));
  EXPECT_TRUE(read_file(res(CACHE)) == g.image2);
}

// A pipe at the header cache, the pack list or a pack is taken as a damaged file: the patch ends at once,
// and leaves the pipe to the download.
TEST_F(ResPatch, APipeAtAnyOfItsFilesNeverHoldsThePatch)
{
  Game g(dir.root);
  for (const std::string &name : {std::string(CACHE), std::string(LIST), std::string("grp/a.grp"), std::string("grp/B.grp")})
  {
    SCOPED_TRACE(name);
    install(g.v1, g.image1);
    std::filesystem::remove(res(name));
    ASSERT_EQ(mkfifo(res(name).c_str(), 0600), 0);
    LogCapture log;
    EXPECT_LE(patch(g.image2), 100); // it returns: a pipe opened for reading would never let it
    EXPECT_GE(log.count(res(name) + " is no regular file"), 1);
  }
}

TEST_F(ResPatch, PatchTargetFolderUsesItsOwnMount)
{
  Game g(dir.root);
  const std::string folder = game() + "/dlc";
  std::filesystem::remove_all(game());
  for (const auto &p : g.v1.grp)
    write_file(folder + "/" + p.first, p.second);
  for (const auto &p : g.v1.dxp)
    write_file(folder + "/" + p.first, p.second);
  write_file(folder + "/" + CACHE, make_image(dir.root, g.v1, ""));
  const std::string img2 = make_image(dir.root, g.v2, "");
  EXPECT_EQ(patch(img2, nullptr, false, "dlc"), g.reusePct());
  for (const auto &p : g.expected.grp)
    EXPECT_TRUE(read_file(folder + "/" + p.first) == p.second) << p.first;
  EXPECT_TRUE(read_file(folder + "/" + CACHE) == img2);
}

TEST_F(ResPatch, PatchFileFormReadsTheImage)
{
  Game g(dir.root);
  install(g.v1, g.image1);
  write_file(dir.path("patch.bin"), g.image2);
  LogCapture log;
  EXPECT_EQ(patch_update_game_resources(game().c_str(), dir.path("patch.bin").c_str(), "res", nullptr, false, CACHE, LIST),
    g.reusePct());
  expectPacks(g.expected, "from a file");
  EXPECT_EQ(patch_update_game_resources(game().c_str(), dir.path("missing.bin").c_str(), "res", nullptr, false, CACHE, LIST), -1);
}

// A pack past 2 GiB, kept sparse: only its header and two small resources hold data.
TEST_F(ResPatch, PacksPastTwoGibKeepTheirOffsets)
{
  const int64_t filler = (int64_t(1) << 31) + 4096;
  const std::string head = bytes(100, 1), tail = bytes(64, 2);
  auto write_big = [&](const std::string &path, int64_t fillerSize, std::string *hdrOut) {
    // Headers from small stand-ins, offsets then moved to where the big data would put them.
    Grp g{{{"head", head}, {"filler", std::string(8, '\0')}, {"tail", tail}}};
    std::string f = g.build();
    const int64_t tailOfs = int64_t(g.dataOfs[2]) - 8 + fillerSize;
    put32(f, g.resTable + 2 * 12 + 4, uint32_t(tailOfs));
    put32(f, 12, uint32_t(tailOfs + 64 - 16));
    std::string hdrArea = f.substr(0, g.hdrArea);
    if (hdrOut)
      *hdrOut = f;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, f.data(), g.dataOfs[1], 0), ssize_t(g.dataOfs[1]));
    EXPECT_EQ(pwrite(fd, tail.data(), 64, tailOfs), 64);
    close(fd);
    return std::make_pair(hdrArea, tailOfs);
  };
  std::string oldHdr, newHdr;
  auto [oldArea, oldTail] = write_big(res("big.grp"), filler, &oldHdr);
  Version v1{{{"big.grp", oldArea}}, {}}, v2;
  // The new version: the filler grows by 8 bytes, so the tail moves.
  auto [newArea, newTail] = write_big(dir.path("target/big.grp"), filler + 8, &newHdr);
  v2.grp = {{"big.grp", newArea}};
  write_file(res(CACHE), make_image(dir.root, v1));
  ASSERT_GT(oldTail, int64_t(1) << 31);
  const std::string img = make_image(dir.root, v2);
  EXPECT_GE(patch(img), 0);

  int fd = open(res("big.grp").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, newTail + 64);
  std::string got(size_t(newArea.size()) + 100, '\0');
  ASSERT_EQ(pread(fd, got.data(), got.size(), 0), ssize_t(got.size()));
  EXPECT_TRUE(got == newArea + head);
  std::string t(64, '\0');
  ASSERT_EQ(pread(fd, t.data(), 64, newTail), 64);
  EXPECT_TRUE(t == tail);
  // Nothing was written between the head and the tail: the filler is still a hole, that is zeros.
  off_t data = lseek(fd, off_t((newArea.size() + 100 + 4095) / 4096 * 4096), SEEK_DATA);
  EXPECT_GE(int64_t(data), newTail / 4096 * 4096);
  close(fd);
}
} // namespace
