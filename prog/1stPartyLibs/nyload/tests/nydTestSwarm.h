#pragma once
// What a download meets on the loopback: a game's files and its manifest, a second libtorrent
// session seeding them, and a Range-capable web seed serving them.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/session.hpp>

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

#include "nydTestTorrents.h"

namespace nydt
{
const int64_t GAME_TIME = 1600000000;

// The game's files under dir/seed/game, and its manifest: the torrent of those files with the
// per-file digests and times and the "nyp" part for project "game" and the given version.
struct Game
{
  // tags maps a tag ("pack_maps") to the path masks of its files.
  Game(const std::string &dir, const std::vector<std::pair<std::string, int>> &files, const std::string &version = "1",
    const std::map<std::string, std::vector<std::string>> &tags = {}, int pieceSize = PIECE)
    : dir(dir), version(version), files(files)
  {
    seed = dir + "/seed";
    makeFiles(seed, files, "game");
    manifest = makeManifestData(seed, files, "game", version, tags, GAME_TIME, pieceSize);
    info = std::make_shared<lt::torrent_info>(manifest, lt::from_span);
  }

  // Puts the manifest into an install folder (made when missing).
  void install(const std::string &folder) const
  {
    NyFs::createTree(NyPath(folder));
    ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/game.nyp"), std::vector<uint8_t>(manifest.begin(), manifest.end())));
  }

  // sha1sum's digest of each file, under root, in manifest order; "missing" for an absent file.
  std::vector<std::string> sha1sums(const std::string &root) const;

  std::string dir, seed, version;
  std::vector<std::pair<std::string, int>> files;
  std::vector<char> manifest;
  std::shared_ptr<lt::torrent_info> info;
};

// sha1sum's digest of each named file under root; "missing" for an absent file.
inline std::vector<std::string> sha1sums(const std::string &root, const std::vector<std::string> &names)
{
  std::vector<std::string> out;
  for (const std::string &name : names)
  {
    const std::string p = root + "/" + name;
    if (!std::filesystem::exists(p))
    {
      out.push_back("missing");
      continue;
    }
    FILE *f = popen(("sha1sum '" + p + "'").c_str(), "r");
    char buf[64] = {};
    if (f && fgets(buf, 41, f))
      out.push_back(buf);
    else
      out.push_back("error");
    if (f)
      pclose(f);
  }
  return out;
}

inline std::vector<std::string> Game::sha1sums(const std::string &root) const
{
  std::vector<std::string> names;
  for (const auto &[name, size] : files)
    names.push_back(name);
  return nydt::sha1sums(root, names);
}

// A second session on 127.0.0.1 that seeds the game's files.
struct Seeder
{
  explicit Seeder(const Game &game, const std::string &tracker = "") : Seeder(game.info, game.seed, tracker) {}
  // Seeds the torrent's files that lie under savePath; announces them to the tracker when one is named.
  Seeder(const std::shared_ptr<lt::torrent_info> &info, const std::string &savePath, const std::string &tracker = "")
  {
    lt::settings_pack sp = quietSettings();
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
    sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error | lt::alert_category::tracker);
    session = std::make_unique<lt::session>(sp);
    lt::add_torrent_params atp;
    atp.ti = info;
    atp.save_path = savePath;
    atp.flags = lt::torrent_flags::seed_mode;
    if (!tracker.empty())
      atp.trackers.push_back(tracker);
    handle = session->add_torrent(atp);
    port = session->listen_port();
    // A download that asks the tracker is told of this seeder: its announce is answered first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tracker.empty() && !announced && std::chrono::steady_clock::now() < until)
    {
      session->wait_for_alert(std::chrono::milliseconds(100));
      std::vector<lt::alert *> alerts;
      session->pop_alerts(&alerts);
      for (lt::alert *a : alerts)
        announced = announced || lt::alert_cast<lt::tracker_reply_alert>(a) != nullptr;
    }
  }
  ~Seeder()
  {
    // Nothing is announced anywhere: no tracker waits for a goodbye.
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 0);
    session->apply_settings(pack);
  }
  std::unique_ptr<lt::session> session;
  lt::torrent_handle handle;
  int port = 0;
  bool announced = false;
};

// webSeed.py serving root on 127.0.0.1 (or another loopback address), ended with the object; with
// flip, the last byte of every flip bytes of each file it serves is wrong.
struct WebSeed
{
  // flipOnce: the first reply for a path ending in it has its first byte wrong, no other reply.
  // atPort: the port to serve on (one of an earlier seed, say), 0 for any free one.
  explicit WebSeed(const std::string &root, const std::string &logFile = "", const std::string &addr = "127.0.0.1", int flip = 0,
    const std::string &flipOnce = "", int atPort = 0)
    : host(addr)
  {
    const std::string flipText = std::to_string(flip), portText = std::to_string(atPort);
    const std::string once = flipOnce; // empty: none
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid = fork();
    if (pid == 0)
    {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
#ifdef NYD_WEB_SEED_SCRIPT
      const std::string script = NYD_WEB_SEED_SCRIPT; // a test program in a folder of its own
#else
      const std::string script = std::string(VESTA_TEST_SRC_DIR) + "/webSeed.py";
#endif
      if (logFile.empty())
        execl("/usr/bin/python3", "python3", script.c_str(), "--host", host.c_str(), "--flip", flipText.c_str(), "--flip-once", once.c_str(),
          "--port", portText.c_str(), root.c_str(), (char *)nullptr);
      else
        execl("/usr/bin/python3", "python3", script.c_str(), "--host", host.c_str(), "--flip", flipText.c_str(), "--flip-once", once.c_str(),
          "--port", portText.c_str(), root.c_str(), logFile.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    FILE *f = fdopen(fds[0], "r");
    char line[32] = {};
    if (f && fgets(line, sizeof(line), f))
      port = atoi(line);
    if (f)
      fclose(f);
  }
  ~WebSeed()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The base URL that the seed pool is given: the project and version are put after it.
  std::string base() const { return "http://" + host + ":" + std::to_string(port) + "/"; }

  std::string host;
  pid_t pid = -1;
  int port = 0;
};

// opentracker on 127.0.0.1 for the game's torrent alone, ended with the object; port 0 when it did not start.
struct Tracker
{
  Tracker(const Game &game)
  {
    const std::string dir = game.dir + "/tracker";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/whitelist") << lt::aux::to_hex(game.info->info_hashes().v1) << "\n";
    for (int attempt = 0; attempt < 5 && port == 0; attempt++)
    {
      const int p = freePort();
      const std::string ps = std::to_string(p);
      pid = fork();
      if (pid == 0)
      {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0)
          _exit(126);
        // The whitelist is named relative to the folder, which opentracker makes its root.
        execlp("opentracker", "opentracker", "-i", "127.0.0.1", "-p", ps.c_str(), "-P", ps.c_str(), "-d", dir.c_str(), "-w", "whitelist",
          (char *)nullptr);
        _exit(127);
      }
      if (pid < 0)
        return;
      // Up once it takes connections; gone when it could not bind.
      for (int i = 0; i < 500 && port == 0; i++)
      {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
        {
          pid = -1;
          break;
        }
        if (connects(p))
          port = p;
        else
          usleep(10000);
      }
      if (port == 0)
        stop();
    }
  }
  ~Tracker() { stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/announce"; }

  pid_t pid = -1;
  int port = 0;

private:
  void stop()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  static sockaddr_in loopback(int p)
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  static int freePort()
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    int p = 0;
    if (bind(fd, (sockaddr *)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
      p = ntohs(a.sin_port);
    close(fd);
    return p;
  }
  static bool connects(int p)
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(p);
    const bool up = connect(fd, (const sockaddr *)&a, sizeof(a)) == 0;
    close(fd);
    return up;
  }
};

// The web seed's folder for a game: root/<project>/<version> leads to the seed's files.
inline std::string webRootFor(const Game &game)
{
  const std::string root = game.dir + "/web";
  std::filesystem::create_directories(root + "/game");
  std::error_code ec;
  std::filesystem::create_directory_symlink(game.seed, root + "/game/" + game.version, ec);
  return root;
}
} // namespace nydt
