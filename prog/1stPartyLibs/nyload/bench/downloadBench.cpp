// A whole download of 1 GiB of game files (NYD_BENCH_MIB overrides the size) on the loopback:
// by the download action from a second libtorrent session reached through addPeer, by the
// download action from a web seed, and by aria2c fetching the same files from the same web seed.
// "ratio" is aria2c's time over the download action's time from the web seed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <nyload/nydLook.h>
#include <nyvora2/nyFs.h>

#include "../src/nydFileWrite.h"
#include "../src/nydLoader.h"
#include "../src/nydProject.h"
#include "../tests/nydTestCB.h"

namespace
{
const int FILES = 8;
const int PIECE = 1 << 20;

std::string rawSha1(const std::string &path)
{
  const std::string hex = nyd_file_sha1_string(NyPath(path));
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

struct Fixture
{
  Fixture()
  {
    const char *mib = getenv("NYD_BENCH_MIB");
    total = (mib ? atoll(mib) : 1024) << 20;
    dir = NyFs::getTempFilePath("nyd_download_bench").str();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/seed/game");
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    lt::file_storage fs;
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t x = 12345;
    for (int f = 0; f < FILES; f++)
    {
      const std::string name = "game/f" + std::to_string(f) + ".bin";
      FILE *out = fopen((dir + "/seed/" + name).c_str(), "wb");
      for (int64_t done = 0; done < total / FILES; done += (int64_t)chunk.size())
      {
        for (uint8_t &b : chunk)
          b = uint8_t((x = x * 1103515245 + 12345) >> 24);
        fwrite(chunk.data(), 1, chunk.size(), out);
      }
      fclose(out);
      fs.add_file(name, total / FILES);
    }
    lt::create_torrent ct(fs, PIECE, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, dir + "/seed");
    lt::entry e = ct.generate();
    for (lt::entry &f : e["info"]["files"].list())
    {
      f["sha1"] = rawSha1(dir + "/seed/game/" + f["path"].list().back().string());
      f["mtime"] = 1600000000;
    }
    e["nyp"]["project"] = "game";
    e["nyp"]["version"] = "1";
    e["nyp"]["nyp_version"] = 2;
    e["nyp"]["tags"] = lt::entry::dictionary_type();
    lt::bencode(std::back_inserter(manifest), e);
    info = std::make_shared<lt::torrent_info>(manifest, lt::from_span);

    // The seeder: a second session on the loopback.
    lt::settings_pack sp;
    for (int name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp, lt::settings_pack::enable_natpmp})
      sp.set_bool(name, false);
    sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // TCP, as a seeder of the maker's would speak; uTP's congestion control caps a loopback link.
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
    sp.set_int(lt::settings_pack::alert_mask, 0);
    seeder = std::make_unique<lt::session>(sp);
    lt::add_torrent_params atp;
    atp.ti = info;
    atp.save_path = dir + "/seed";
    atp.flags = lt::torrent_flags::seed_mode;
    seeder->add_torrent(atp);

    // The web seed: <root>/game/1 leads to the seed's files.
    std::filesystem::create_directories(dir + "/web/game");
    std::filesystem::create_directory_symlink(dir + "/seed", dir + "/web/game/1");
    int fds[2];
    if (pipe(fds) == 0)
    {
      webPid = fork();
      if (webPid == 0)
      {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 1);
        execl("/usr/bin/python3", "python3", NYD_WEB_SEED_SCRIPT, (dir + "/web").c_str(), (char *)nullptr);
        _exit(127);
      }
      close(fds[1]);
      FILE *f = fdopen(fds[0], "r");
      char line[32] = {};
      if (f && fgets(line, sizeof(line), f))
        webPort = atoi(line);
      if (f)
        fclose(f);
    }
  }
  ~Fixture()
  {
    if (webPid > 0)
    {
      kill(webPid, SIGKILL);
      waitpid(webPid, nullptr, 0);
    }
    seeder.reset();
    std::filesystem::remove_all(dir);
  }
  std::string webBase() const { return "http://127.0.0.1:" + std::to_string(webPort) + "/"; }

  // One download by the download action into a fresh folder; seconds from the command to its end.
  double download(bool fromPeer)
  {
    const std::string folder = dir + "/inst/game";
    std::filesystem::remove_all(dir + "/inst");
    std::filesystem::create_directories(folder);
    NyFs::saveFile(NyPath(folder + "/game.nyp"), std::vector<uint8_t>(manifest.begin(), manifest.end()));
    auto *loader = static_cast<NydLoader *>(nyvora2_create_downloader());
    loader->setLookupPorts(36100, 36109);
    loader->setDHT(false);
    loader->setLSD(false);
    loader->setPortMapping(false);
    loader->setListenAddress("127.0.0.1");
    if (fromPeer)
      loader->addPeer("127.0.0.1", seeder->listen_port());
    else
      loader->addHttpSeed(webBase().c_str(), 1);
    nydt::RecordingCB cb;
    INyvora2DownloaderProject *p = loader->registerProject("game", folder.c_str(), &cb);
    const auto t0 = std::chrono::steady_clock::now();
    p->download();
    for (size_t seen = 0;;)
    {
      const std::vector<std::string> ev = cb.waitFor(seen + 1);
      bool done = false;
      for (; seen < ev.size(); seen++)
        done = done || ev[seen] == "download done";
      if (done || std::chrono::steady_clock::now() - t0 > std::chrono::minutes(30))
        break;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    loader->free();
    return s;
  }

  // aria2c fetching the same files from the same web seed into a fresh folder.
  double aria2c()
  {
    std::filesystem::remove_all(dir + "/aria");
    std::filesystem::create_directories(dir + "/aria");
    FILE *list = fopen((dir + "/aria.txt").c_str(), "w");
    for (int f = 0; f < FILES; f++)
      fprintf(list, "%sgame/1/game/f%d.bin\n", webBase().c_str(), f);
    fclose(list);
    const std::string cmd = "aria2c -q --allow-overwrite=true --file-allocation=none --disable-ipv6=true -d '" + dir + "/aria' -i '" + dir + "/aria.txt'";
    const auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0)
      return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  int64_t total = 0;
  std::string dir;
  std::vector<char> manifest;
  std::shared_ptr<lt::torrent_info> info;
  std::unique_ptr<lt::session> seeder;
  pid_t webPid = -1;
  int webPort = 0;
  double oursWeb = 0, aria = 0;
};

Fixture &fixture()
{
  static Fixture f;
  return f;
}

void report(benchmark::State &state, double seconds)
{
  state.SetIterationTime(seconds);
  state.counters["MiB/s"] = benchmark::Counter(double(fixture().total) / (1 << 20) / seconds);
}

void BM_DownloadFromLoopbackSeeder(benchmark::State &state)
{
  for (auto _ : state)
    report(state, fixture().download(true));
}

void BM_DownloadFromWebSeed(benchmark::State &state)
{
  for (auto _ : state)
    report(state, fixture().oursWeb = fixture().download(false));
}

void BM_Aria2cFromWebSeed(benchmark::State &state)
{
  for (auto _ : state)
  {
    const double s = fixture().aria = fixture().aria2c();
    if (s < 0)
    {
      state.SkipWithError("aria2c failed");
      return;
    }
    report(state, s);
  }
  if (fixture().oursWeb > 0)
    state.counters["ratio"] = fixture().aria / fixture().oursWeb;
}

// What the looks at the wanted names cost the web seed download, beside its time: the download looks at
// every wanted name every 2 s, and its disk layer at each file's name at most once a second as jobs touch it.
// "share%" is that many looks over the web seed run's time, each priced as measured here on its files.
void BM_LookAtTheWantedNames(benchmark::State &state)
{
  const std::string folder = fixture().dir + "/inst/game";
  const int rounds = 1000;
  double seconds = 0;
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++)
      for (int f = 0; f < FILES; f++)
        benchmark::DoNotOptimize(nyd_look_at(NyPath(folder), NyPath(folder + "/f" + std::to_string(f) + ".bin")).kind);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
  }
  const double perLook = seconds / (rounds * FILES);
  state.counters["us/look"] = perLook * 1e6;
  const double run = fixture().oursWeb;
  if (run > 0)
  {
    const double looks = run * (FILES / 2.0 + FILES / 1.0);
    state.counters["share%"] = 100.0 * looks * perLook / run;
    state.counters["webRun_s"] = run;
  }
}

BENCHMARK(BM_DownloadFromLoopbackSeeder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadFromWebSeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aria2cFromWebSeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookAtTheWantedNames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
