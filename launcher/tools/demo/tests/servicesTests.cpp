// The maker's side on its own: the manifests it builds, as the downloader reads them back, and what its
// web services and web seed answer.
#include "demoServices.h"
#include "tests/web/statusFakes.h"

#include <vestaTest/tempDir.h>

#include <nyload/nydMaker.h>
#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace
{
// A file that cannot be opened reads as an empty string, the same as a file with no bytes.
std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the services against a small generated game in a temporary folder. GoogleTest builds a new
// fixture for every test, so a version published or an offer withdrawn in one test does not show
// in the next. The web seed is the one source of data left on here.
class MakerSide : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(tmp.root.empty());
    o.folder = tmp.path("maker");
    o.mkrofs = MKROFS_EXE;
    // Keep these sizes in step with the tests: the range cases count on a big file of exactly
    // 100000 bytes, so that "bytes=99990-" yields 10 bytes and "bytes=100000-" starts just past
    // the end.
    o.game.smallFiles = 5;
    o.game.midFiles = 2;
    o.game.bigSize = 100000;
    o.seeder = false;
    o.tracker = false;
    std::string err;
    // A fatal failure in SetUp keeps the test body from running, so the tests can take started
    // services for granted.
    ASSERT_TRUE(services.start(o, err)) << err;
  }
  // One request on a fresh connection: the status code and the body.
  std::pair<int, std::string> get(const std::string &target, const std::string &headers = "")
  {
    LoopbackClient c(services.httpPort());
    // Extra headers must bring their own line ends, because they are pasted in before the last
    // header. "Connection: close" asks the server to hang up after its answer, and that ends the
    // read loop below.
    if (!c.connected || !c.sendAll("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n"))
      return {0, ""};
    // Asks for one byte more than is already buffered until that fails, so the body is read to the
    // end of the connection without looking at Content-Length.
    while (c.readAtLeast(c.buf.size() + 1))
      ;
    const size_t end = c.buf.find("\r\n\r\n");
    // Twelve bytes are the least that hold a status: "HTTP/1.1 " takes 9 and the code 3. A failed
    // connection or a cut-off header comes back as status 0, which no expected code matches.
    if (c.buf.size() < 12 || end == std::string::npos)
      return {0, ""};
    return {atoi(c.buf.c_str() + 9), c.buf.substr(end + 4)};
  }

  // Declared before the services, so it is destroyed after them; their folder lies inside it.
  vesta_test::TempDir tmp{"demo_maker_"};
  demo::ServicesOptions o;
  demo::Services services;
};
} // namespace

TEST_F(MakerSide, ManifestsReadBackAsTheDownloaderSeesThem)
{
  for (int v : {1, 2})
  {
    const demo::GameVersion &gv = services.version(v);
    NydNyp nyp;
    ASSERT_TRUE(nyd_parse_nyp_from_buf(gv.nyp, nyp, 0)) << v;
    EXPECT_EQ(nyp.project, "game");
    EXPECT_EQ(nyp.version, std::to_string(v));
    EXPECT_EQ(nyp.pieceLength, o.game.pieceSize);
    // A SHA-1 written in hex has 40 digits.
    EXPECT_EQ(gv.infoHash.size(), 40u);
    const std::string root = gv.root + "/game/";
    size_t maps = 0;
    for (const NydNyp::File &f : nyp.files)
    {
      const std::string bytes = slurp(root + f.path.str());
      EXPECT_EQ(f.size, int64_t(bytes.size())) << f.path.str();
      EXPECT_EQ(f.hash, nyd_sha1_string(bytes.data(), bytes.size())) << f.path.str();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      const bool inMaps = f.path.str().rfind("content/maps/", 0) == 0;
      EXPECT_EQ(f.inPack, inMaps) << f.path.str();
      maps += inMaps;
    }
    EXPECT_EQ(maps, 5u);
    // The loop above checks what the manifest lists; this count catches files that are on disk but
    // not listed. Directories are not counted.
    EXPECT_EQ(nyp.files.size(), [&] {
      size_t n = 0;
      for (const auto &e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file();
      return n;
    }());
    // The game program is installed runnable; only version 2 carries the resource patch.
    EXPECT_NE(std::string(gv.nyp.begin(), gv.nyp.end()).find("4:attr1:x"), std::string::npos);
    // Bencoding puts the length before a string, so the key is searched for as "8:respatch".
    // Comparing with v == 2 demands it in version 2 and its absence in version 1.
    EXPECT_EQ(std::string(gv.nyp.begin(), gv.nyp.end()).find("8:respatch") != std::string::npos, v == 2);
  }
  std::string err;
  std::vector<uint8_t> out;
  // The failing paths: a folder that was not created must give false and an error text, and a byte
  // that is no bencoded data must give an empty hash.
  NydNypSpec empty;
  empty.folder = tmp.path("none");
  empty.name = "game";
  EXPECT_FALSE(nyd_make_nyp(empty, out, err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(nyd_nyp_info_hash({'x'}), "");
}

// The archives, and only they, are marked for unpacking; read back with libzip they hold what the
// version says the downloader unpacks, with the game's time.
TEST_F(MakerSide, ArchivesAreMarkedForUnpackingAndHoldTheUnpackedFiles)
{
  for (int v : {1, 2})
  {
    const demo::GameVersion &gv = services.version(v);
    NydNyp nyp;
    ASSERT_TRUE(nyd_parse_nyp_from_buf(gv.nyp, nyp, 0)) << v;
    std::map<std::string, std::string> unpacked;
    size_t archives = 0;
    for (const NydNyp::File &f : nyp.files)
    {
      const std::string rel = f.path.str();
      const bool zip = fs::path(rel).extension() == ".zip";
      EXPECT_EQ(f.unpackable, zip) << rel;
      if (!zip)
        continue;
      archives++;
      EXPECT_EQ(f.unpackType, 1) << rel;
      int code = 0;
      // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse to
      // open it if they disagree.
      zip_t *z = zip_open((gv.root + "/game/" + rel).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code);
      ASSERT_NE(z, nullptr) << rel << " " << code;
      // Entries are keyed beside their archive: an entry "a.txt" in scripts/scripts.zip becomes
      // "scripts/a.txt".
      const std::string folder = fs::path(rel).parent_path().generic_string();
      for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++)
      {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, zip_uint64_t(i), 0, &st), 0);
        EXPECT_EQ(st.mtime, time_t(1600000000)) << st.name;
        std::string data(size_t(st.size), '\0');
        zip_file_t *e = zip_fopen_index(z, zip_uint64_t(i), 0);
        ASSERT_NE(e, nullptr) << st.name;
        // zip_fread returns the number of bytes it read, so a short read fails here too.
        EXPECT_EQ(zip_fread(e, data.data(), st.size), zip_int64_t(st.size)) << st.name;
        zip_fclose(e);
        unpacked[folder + "/" + st.name] = data;
      }
      // Frees the handle without writing anything back to the archive.
      zip_discard(z);
    }
    EXPECT_EQ(archives, 2u) << v;
    // Whole maps are compared, so a missing entry, an extra one or changed content fails alike.
    EXPECT_EQ(unpacked, gv.unpacked) << v;
  }
  // Version 2 changes one archive and leaves the other as it was.
  const std::string a = "/game/scripts/scripts.zip", b = "/game/ui/ui.zip";
  EXPECT_EQ(slurp(services.version(1).root + a), slurp(services.version(2).root + a));
  EXPECT_NE(slurp(services.version(1).root + b), slurp(services.version(2).root + b));
}

TEST_F(MakerSide, WebSeedAnswersRangesAndStaysInItsFolder)
{
  const std::string file = services.version(1).root + "/game/data/big.bin";
  const std::string whole = slurp(file), url = "/seed/game/1/game/data/big.bin";
  const std::string size = std::to_string(whole.size());
  struct
  {
    // An empty range means the request goes out with no Range header. first and len give the slice
    // of the file expected as the body; they are not used for 416.
    const char *range;
    int status;
    size_t first, len;
  } cases[] = {
    {"", 200, 0, whole.size()},
    {"bytes=0-9", 206, 0, 10},
    {"bytes=99990-", 206, 99990, 10},
    {"bytes=-7", 206, whole.size() - 7, 7},
    {"bytes=99995-200000", 206, 99995, 5}, // clipped at the end
    {"bytes=100000-", 416, 0, 0},
    {"bytes=5-2", 416, 0, 0},
    {"bytes=1-2,5-6", 416, 0, 0}, // one range only
    {"items=0-1", 416, 0, 0},
  };
  for (const auto &c : cases)
  {
    const auto [status, body] = get(url, *c.range ? std::string("Range: ") + c.range + "\r\n" : "");
    EXPECT_EQ(status, c.status) << c.range;
    if (status == c.status && c.status != 416)
    {
      // Compared inside EXPECT_TRUE so that a mismatch does not print up to 100000 binary bytes.
      EXPECT_TRUE(body == whole.substr(c.first, c.len)) << c.range;
    }
  }
  // A path that climbs out with "..", a missing file, and two folders, which get no listing.
  for (const char *bad : {"/seed/game/1/../../nyp/game_1.nyp", "/seed/game/1/game/missing.bin", "/seed/", "/seed/game/1/game/data"})
    EXPECT_EQ(get(bad).first, 404) << bad;
  std::vector<demo::SeedRequest> log = services.seedRequests();
  ASSERT_FALSE(log.empty());
  // The log is in request order: entry 0 is the plain request and entry 1 the "bytes=0-9" case.
  // Reordering the cases breaks these checks.
  EXPECT_EQ(log[1].path, url);
  EXPECT_EQ(log[1].range, "bytes=0-9");
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[1].bytes, 10);
}

TEST_F(MakerSide, WebServicesPublishVersionsAndManifests)
{
  EXPECT_EQ(get("/nyitem/get_version.php?proj=game&tag=").second, "1");
  EXPECT_EQ(get("/nyitem/get_version.php?proj=other&tag=").second, "NOITEM");
  // Only the named tag moves to version 2; the empty tag must still answer 1 afterwards.
  services.publish("production-rc", "2");
  EXPECT_EQ(get("/nyitem/get_version.php?proj=game&tag=production-rc").second, "2");
  EXPECT_EQ(get("/nyitem/get_version.php?proj=game&tag=").second, "1");
  // The master names the manifest's digest and where it is; the manifest is served as built.
  const std::string master = get("/nyitem/get_nyp.php?proj=game&tag=production-rc&consist=1").second;
  const size_t nl = master.find('\n');
  ASSERT_EQ(nl, 32u) << master;
  // The answer is two lines, the 32-character digest and the address. Subtracting 2 leaves out the
  // first newline and the one that ends the answer.
  const std::string where = master.substr(nl + 1, master.size() - nl - 2);
  ASSERT_EQ(where.rfind("http://127.0.0.1:", 0), 0u) << where;
  const auto manifest = get(where.substr(where.find('/', 7)));
  EXPECT_EQ(manifest.first, 200);
  EXPECT_TRUE(manifest.second == std::string(services.version(2).nyp.begin(), services.version(2).nyp.end()));
  EXPECT_EQ(get("/nyitem/get_nyp.php?proj=other").second, "NOITEM\n");
  // The CDN configuration: the web seed, and a closed loopback port for the tracker that is not offered.
  EXPECT_EQ(get("/launcher/cdn_conf.php?proj=game").second,
    "{\"status\":\"OK\",\"trackers\":[\"http://127.0.0.1:9/announce\"],\"seeds\":[{\"url\":\"" + services.webSeedBase() +
      "\",\"tier\":1}],\"speed_min\":0,\"speed_good\":0}");
  // Withdrawing the offer shows in the next answer, with the services still running; the seeds key
  // disappears altogether.
  services.offer(false, false);
  EXPECT_EQ(get("/launcher/cdn_conf.php?proj=game").second.find("seeds"), std::string::npos);
  EXPECT_NE(get("/launcher/cdn_conf.php?proj=x").second.find("\"status\":\"ERROR\""), std::string::npos);
  EXPECT_EQ(get("/nothing").first, 404);
}

TEST_F(MakerSide, LauncherFilesPointAtTheServices)
{
  const std::string dir = tmp.path("launcher");
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // writeLauncherConfig runs.
  std::ofstream(dir + "/config.blk") << "language:t=\"German\"\n";
  std::string err;
  ASSERT_TRUE(services.writeLauncherConfig(dir, err)) << err;
  const std::string cfg = slurp(dir + "/config.blk"), svc = slurp(dir + "/demo_services.blk");
  const std::string here = "127.0.0.1:" + std::to_string(services.httpPort());
  EXPECT_NE(cfg.find("language:t=\"German\""), std::string::npos) << cfg; // the user's keys stay
  EXPECT_NE(cfg.find("nypMasterHost:t=\"" + here + "\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("cdnAllowLocalSeeds:b=yes"), std::string::npos) << cfg;
  EXPECT_NE(svc.find("gameVersionUrl:t=\"http://" + here + "/nyitem/get_version.php\""), std::string::npos) << svc;
  EXPECT_NE(svc.find("statsdPort:i=" + std::to_string(services.statsdPort())), std::string::npos) << svc;
  // Nothing in them names a host beyond the loopback.
  for (const std::string &text : {cfg, svc})
    for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3))
      EXPECT_EQ(text.compare(at + 3, 10, "127.0.0.1:"), 0) << text.substr(at, 40);
}

// Ports handed to later binds lie below the kernel's ephemeral range, where no outgoing connection can
// take them meanwhile, and are free for both TCP and UDP.
TEST(FreeLoopbackPort, LiesBelowTheEphemeralRangeAndIsFreeForTcpAndUdp)
{
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // Ports are expected from 10000 up to the range's lower end, so at least 1000 numbers must lie
  // between. An unreadable range skips the test as well.
  if (!(range >> low) || low < 11000)
    GTEST_SKIP() << "no room below the ephemeral range";
  for (int i = 0; i < 20; i++)
  {
    const int p = demo::free_loopback_port();
    EXPECT_GE(p, 10000);
    EXPECT_LT(p, low);
    // TCP and UDP number their ports separately, so a port free for one may be taken for the
    // other; both are tried.
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
    {
      const int fd = socket(AF_INET, type, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(p));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0) << p << (type == SOCK_STREAM ? " tcp" : " udp");
      // Releases the port before the next bind, since a later round may be handed the same number
      // again.
      close(fd);
    }
  }
}
