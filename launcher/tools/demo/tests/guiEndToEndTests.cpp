// The whole product as a user meets it: the run command's demo services on 127.0.0.1, the launcher with the
// demo pack in its own window on a private X server (Mesa's software Vulkan driver, the validation layer
// with synchronisation checks), driven by real X clicks. Each step's window is compared with a reference
// screen composed from the pack's design note; the logs, the services' byte counts, the installed files,
// the game's record and the launcher's sockets are checked beside it.
#include <vestaTest/headlessBrowser.h>
#include <vestaTest/loopbackClient.h>
#include <vestaTest/privateXServer.h>
#include <vestaTest/x11WindowOf.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
// Xlib's macros clash with gtest names: include it after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr int WIN_W = 800, WIN_H = 600;
const std::string BUILD = VESTA_BINARY_ROOT;
const std::string RUN_DEMO = std::string(VESTA_SOURCE_ROOT) + "/scripts/run-demo.sh";
const std::string SCREENS = std::string(VESTA_SOURCE_ROOT) + "/launcher/tools/demo/tests/refcompose/screens.py";
const std::string RUN_DIR = BUILD + "/demo-run";

// A leak report of Mesa's software driver alone. Its compiler allocates through the program's global
// operator new, and the fast unwinder cannot walk its frames, so the objects its suppressed roots hold
// come out as indirect leaks without a direct one. A leak of the launcher's own has a direct leak.
bool only_driver_leaks(const std::string &err)
{
  return err.find("ERROR: LeakSanitizer") != std::string::npos && err.find("Direct leak") == std::string::npos &&
    err.find("ERROR: AddressSanitizer") == std::string::npos;
}
const std::string LAUNCHER_DIR = RUN_DIR + "/launcher";
const std::string ARTEFACTS = BUILD + "/demo_gui_e2e_artefacts";

// Button centres of the design note.
struct Point
{
  int x, y;
};
constexpr Point INSTALL{120, 552}, PAUSE{300, 552}, PLAY{680, 552};

std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  // A file of /proc whose process ends while it is read fails the read with an exception.
  try
  {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  catch (const std::exception &)
  {
    return std::string();
  }
}

std::string shell_quote(const std::string &s)
{
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string command_output(const std::string &cmd)
{
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The whole test's limit: no wait runs past it, so that the services are always stopped in time.
Clock::time_point test_deadline = Clock::time_point::max();

// Polls until the condition holds or the time is up; the pause between polls is the only wait.
bool wait_for(const std::function<bool()> &cond, int ms, int step_ms = 100)
{
  const auto end = std::min(Clock::now() + std::chrono::milliseconds(ms), test_deadline);
  for (;;)
  {
    if (cond())
      return true;
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

std::string http_get(int port, const std::string &target, int *status = nullptr)
{
  LoopbackClient c(port);
  std::string head, body;
  if (status)
    *status = 0;
  if (!c.connected || !c.httpGet(target, head, body))
    return std::string();
  if (status && head.size() > 12)
    *status = atoi(head.c_str() + 9); // "HTTP/1.1 200 OK"
  return body;
}

bool http_ok(int port, const std::string &target)
{
  int status = 0;
  http_get(port, target, &status);
  return status == 200;
}

// One line of the pack's state log: "demo: state=<s> progress=<p> version=<v>".
struct StateLine
{
  std::string state, version;
  int progress = -1;
};

std::vector<StateLine> state_lines(const std::string &log)
{
  static const std::regex re(R"(demo: state=(.*) progress=(-?\d+) version=(.*))");
  std::vector<StateLine> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
  {
    std::smatch m;
    if (std::regex_search(line, m, re))
      out.push_back({m[1], m[3], std::stoi(m[2])});
  }
  return out;
}

bool begins(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A launcher run through the run command, its output in files of its own.
struct LauncherRun
{
  pid_t shell = -1;
  std::string out, err;
  int exitCode = -1;

  bool start(const std::string &name, const std::string &record)
  {
    out = ARTEFACTS + "/" + name + ".log";
    err = ARTEFACTS + "/" + name + ".err";
    shell = fork();
    if (shell == 0)
    {
      setpgid(0, 0);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1), dup2(e, 2);
      setenv("DEMO_GAME_RECORD", record.c_str(), 1);
      execl("/bin/bash", "bash", RUN_DEMO.c_str(), BUILD.c_str(), "launcher", (char *)nullptr);
      _exit(127);
    }
    return shell > 0;
  }
  std::string log() const { return slurp(out); }
  std::vector<StateLine> lines() const { return state_lines(log()); }
  // The launcher process below the run command (the command itself when it replaced its shell).
  pid_t launcher() const
  {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    if (DIR *d = opendir("/proc"))
    {
      while (dirent *e = readdir(d))
      {
        const pid_t p = atoi(e->d_name);
        if (p <= 0)
          continue;
        const std::string stat = slurp("/proc/" + std::string(e->d_name) + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
          continue;
        name[p] = stat.substr(open + 1, close - open - 1);
        int pp = 0;
        if (sscanf(stat.c_str() + close + 2, "%*c %d", &pp) == 1)
          parent[p] = pp;
      }
      closedir(d);
    }
    for (auto &[p, n] : name)
      if (n.rfind("veslauncher", 0) == 0)
        for (pid_t a = p; a > 1 && parent.count(a); a = parent[a])
          if (a == shell)
            return p;
    return -1;
  }
  bool running()
  {
    if (shell <= 0 || exitCode != -1)
      return false;
    int st = 0;
    if (waitpid(shell, &st, WNOHANG) == shell)
    {
      exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
      return false;
    }
    return true;
  }
  bool waitExit(int ms)
  {
    return wait_for([&] { return !running(); }, ms, 50);
  }
  void kill9()
  {
    if (shell > 0 && exitCode == -1)
    {
      ::kill(-shell, SIGKILL);
      waitExit(5000);
    }
  }
};

// The launcher's window on the private server, found by its title.
Window find_window(Display *d, Window w, const char *title)
{
  char *name = nullptr;
  if (XFetchName(d, w, &name) && name)
  {
    const bool match = strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
      return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n))
  {
    for (unsigned i = 0; i < n && !found; i++)
      found = find_window(d, kids[i], title);
    if (kids)
      XFree(kids);
  }
  return found;
}

struct Image
{
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

void write_ppm(const std::string &path, const Image &img)
{
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << img.w << " " << img.h << "\n255\n";
  f.write((const char *)img.rgb.data(), (std::streamsize)img.rgb.size());
}

// The sockets of a process whose peer is outside 127.0.0.0/8, from `ss -tunap`.
std::vector<std::string> foreign_sockets(pid_t pid)
{
  std::vector<std::string> out;
  std::istringstream in(command_output("ss -tunapH 2>/dev/null"));
  const std::string tag = "pid=" + std::to_string(pid) + ",";
  for (std::string line; std::getline(in, line);)
  {
    if (line.find(tag) == std::string::npos)
      continue;
    std::istringstream cols(line);
    std::string netid, state, recvq, sendq, local, peer;
    cols >> netid >> state >> recvq >> sendq >> local >> peer;
    const std::string host = peer.substr(0, peer.rfind(':'));
    if (host == "*" || host == "0.0.0.0" || host == "[::]" || host == "[::ffff:0.0.0.0]")
      continue; // a listening or unconnected socket has no peer
    if (begins(host, "127.") || begins(host, "[::ffff:127.") || host == "[::1]")
      continue;
    out.push_back(line);
  }
  return out;
}

class DemoGui : public testing::Test
{
protected:
  void SetUp() override
  {
    if (!getenv("DISPLAY") && system("command -v Xvfb >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no X server";
    ASSERT_TRUE(server.start("1024x768x24")) << "a private Xvfb";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Mesa's software driver and the validation layer with synchronisation checks for the launcher.
    const char *lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    setenv("VK_ICD_FILENAMES", lvp, 1), setenv("VK_DRIVER_FILES", lvp, 1);
    fs::remove_all(ARTEFACTS);
    fs::create_directories(ARTEFACTS);
    // The launcher's per-user project store of this run alone: one left by an earlier run would already
    // know the game's files.
    setenv("XDG_CONFIG_HOME", (ARTEFACTS + "/config").c_str(), 1);
    // The loader enables the layer in every process of the run; it writes what it finds to one file.
    validationLog = ARTEFACTS + "/validation.txt";
    {
      std::ofstream s(ARTEFACTS + "/vk_layer_settings.txt");
      s << "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
           "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
           "khronos_validation.report_flags = error,warn\n"
           "khronos_validation.log_filename = " << validationLog << "\n";
    }
    setenv("VK_LAYER_SETTINGS_PATH", ARTEFACTS.c_str(), 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    // Mesa's software driver keeps compiler state that it never frees; only its own allocations are let go.
    {
      std::ofstream s(ARTEFACTS + "/lsan.supp");
      s << "leak:libLLVM\nleak:libvulkan_lvp\n";
    }
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    setenv("LSAN_OPTIONS", ("suppressions=" + ARTEFACTS + "/lsan.supp").c_str(), 1);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 1);
    record = ARTEFACTS + "/game-record.txt";
    fs::remove_all(RUN_DIR);
  }
  void TearDown() override
  {
    stopSampling();
    for (LauncherRun *r : {&first, &second})
      r->kill9();
    // The services' pid file, whatever its name.
    std::error_code ec;
    for (fs::directory_iterator it(RUN_DIR, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".pid")
        if (pid_t p = atoi(slurp(it->path().string()).c_str()); p > 0)
        {
          ::kill(p, SIGTERM);
          wait_for([&] { return ::kill(p, 0) != 0; }, 5000, 50);
        }
    if (display)
      XCloseDisplay(display);
    server.stop();
    keepFailedArtefacts();
  }

  // A failed run's logs and pictures stay beside the next run's, which starts from an empty folder: a rerun
  // would otherwise leave nothing of what the failure met. The game's large files are not kept.
  void keepFailedArtefacts() const
  {
    if (!HasFailure())
      return;
    char stamp[32];
    const time_t now = time(nullptr);
    strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", gmtime(&now));
    const std::string kept = ARTEFACTS + "-failed-" + stamp + "-" + std::to_string(getpid());
    std::error_code ec;
    for (fs::recursive_directory_iterator it(ARTEFACTS, ec), end; !ec && it != end; it.increment(ec))
    {
      const fs::path to = kept / fs::relative(it->path(), ARTEFACTS, ec);
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::create_directories(to, ec);
      else if (it->is_regular_file(ec) && it->file_size(ec) <= (16u << 20))
        fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
    }
    printf("the failed run's logs and pictures are kept in %s\n", kept.c_str());
  }

  // The last lines of each launcher's log, for a step that failed.
  static void printLogTails(const std::vector<const LauncherRun *> &runs, size_t lines = 40)
  {
    for (const LauncherRun *r : runs)
    {
      if (r->out.empty())
        continue;
      const std::string log = slurp(r->out);
      size_t from = log.size();
      for (size_t n = 0; from > 0 && n <= lines; n++)
      {
        const size_t nl = log.rfind('\n', from - 1);
        from = nl == std::string::npos ? 0 : nl;
      }
      printf("--- the last lines of %s:\n%s\n---\n", r->out.c_str(), log.substr(from).c_str());
    }
    fflush(stdout);
  }

  // --- the services
  bool startServices(int rate = 262144)
  {
    const std::string cmd = "bash " + shell_quote(RUN_DEMO) + " " + shell_quote(BUILD) + " services --rate " + std::to_string(rate) + " > " +
      shell_quote(ARTEFACTS + "/services.out") + " 2>&1";
    if (system(cmd.c_str()) != 0)
      return false;
    // The services write the launcher's configuration once they listen.
    if (!wait_for([&] { return slurp(LAUNCHER_DIR + "/config.blk").find("demo{") != std::string::npos; }, 60000))
      return false;
    const std::string cfg = slurp(LAUNCHER_DIR + "/config.blk");
    std::smatch m;
    static const std::regex host(R"(nypMasterHost:t=\"127\.0\.0\.1:(\d+)\")"), status(R"(webStatusPort:i=(\d+))");
    if (std::regex_search(cfg, m, host))
      webPort = std::stoi(m[1]);
    if (std::regex_search(cfg, m, status))
      statusPort = std::stoi(m[1]);
    return webPort > 0;
  }
  int64_t sentBytes()
  {
    const Json::Value v = HeadlessBrowser::parseJson(http_get(webPort, "/demo/stats"));
    int64_t sum = 0;
    for (const std::string &k : v.getMemberNames())
      if (k.find("ytes") != std::string::npos && v[k].isIntegral())
        sum += v[k].asInt64();
    return v.isObject() ? sum : -1;
  }
  bool hold(bool on) { return http_ok(webPort, std::string("/demo/hold?on=") + (on ? "1" : "0")); }
  std::vector<std::string> newsTitles()
  {
    std::vector<std::string> out;
    const std::string body = http_get(webPort, "/demo/news.blk");
    static const std::regex text(R"(text:t=\"([^\"]*)\")");
    for (std::sregex_iterator it(body.begin(), body.end(), text), end; it != end; ++it)
      out.push_back((*it)[1]);
    return out;
  }

  // --- the window
  Window window()
  {
    return find_window(display, DefaultRootWindow(display), "Halden Launcher");
  }
  // The window manager's close: WM_DELETE_WINDOW sent to the launcher's window.
  bool closeWindow()
  {
    const Window w = window();
    if (!w)
      return false;
    return vesta_test::ask_to_close(display, w);
  }
  // The run's end after a close: within 10 s, with the launcher's own code (a driver-only leak report aside).
  void expectClosed(LauncherRun &run)
  {
    ASSERT_TRUE(closeWindow()) << "no window to close";
    ASSERT_TRUE(run.waitExit(10000)) << "the launcher still runs 10 s after the window's close\n" << run.log();
    if (!(run.exitCode == 1 && only_driver_leaks(slurp(run.err))))
    {
      EXPECT_EQ(run.exitCode, 0) << slurp(run.err);
    }
  }
  bool grab(Window w, Image &img)
  {
    XImage *x = XGetImage(display, w, 0, 0, WIN_W, WIN_H, AllPlanes, ZPixmap);
    if (!x)
      return false;
    img.w = WIN_W, img.h = WIN_H;
    img.rgb.resize(size_t(WIN_W) * WIN_H * 3);
    for (int y = 0; y < WIN_H; y++)
      for (int xx = 0; xx < WIN_W; xx++)
      {
        const unsigned long p = XGetPixel(x, xx, y);
        uint8_t *o = &img.rgb[(size_t(y) * WIN_W + xx) * 3];
        o[0] = (p >> 16) & 255, o[1] = (p >> 8) & 255, o[2] = p & 255;
      }
    XDestroyImage(x);
    return true;
  }
  void park()
  {
    (void)system("xdotool mousemove --sync 1020 764 >/dev/null 2>&1");
  }
  bool click(Window w, Point p)
  {
    const std::string cmd = "xdotool mousemove --window " + std::to_string((unsigned long)w) + " " + std::to_string(p.x) + " " +
      std::to_string(p.y) + " click 1 >/dev/null 2>&1";
    const bool ok = system(cmd.c_str()) == 0;
    park();
    return ok;
  }
  // Composes the reference of a screen; false when the composer fails.
  bool reference(const std::string &name, const std::string &screen, const std::map<std::string, std::string> &values,
    Image &ref, std::vector<uint8_t> &mask)
  {
    std::string cmd = "/usr/bin/python3 " + shell_quote(SCREENS) + " " + screen + " " + shell_quote(ARTEFACTS + "/" + name + "-ref.raw") +
      " " + shell_quote(ARTEFACTS + "/" + name + "-mask.raw");
    for (auto &[k, v] : values)
      cmd += " " + shell_quote(k + "=" + v);
    if (system((cmd + " >/dev/null").c_str()) != 0)
      return false;
    const std::string px = slurp(ARTEFACTS + "/" + name + "-ref.raw"), m = slurp(ARTEFACTS + "/" + name + "-mask.raw");
    if (px.size() != size_t(WIN_W) * WIN_H * 3 || m.size() != size_t(WIN_W) * WIN_H)
      return false;
    ref.w = WIN_W, ref.h = WIN_H, ref.rgb.assign(px.begin(), px.end());
    mask.assign(m.begin(), m.end());
    return true;
  }
  // ±2 a channel everywhere, ±24 on at most 0.5 % of the pixels (text edges); masked pixels are skipped.
  static std::string differs(const Image &a, const Image &ref, const std::vector<uint8_t> &mask, Image *diff)
  {
    int soft = 0, hard = 0;
    if (diff)
      diff->w = a.w, diff->h = a.h, diff->rgb.assign(a.rgb.size(), 0);
    for (size_t i = 0; i < size_t(a.w) * a.h; i++)
    {
      if (mask[i])
        continue;
      int worst = 0;
      for (int c = 0; c < 3; c++)
        worst = std::max(worst, std::abs(int(a.rgb[i * 3 + c]) - int(ref.rgb[i * 3 + c])));
      if (worst > 24)
        hard++;
      else if (worst > 2)
        soft++;
      if (diff && worst > 2)
        diff->rgb[i * 3 + (worst > 24 ? 0 : 1)] = 255;
    }
    if (hard == 0 && soft * 200 <= a.w * a.h)
      return std::string();
    return std::to_string(hard) + " pixels off by more than 24, " + std::to_string(soft) + " by more than 2";
  }
  // The window against its reference, every 200 ms for up to 10 s; on failure the images stay as artefacts.
  // current, where given, tells the values as the window's last line has them now: a download that the held
  // web seed leaves to the seeder still moves now and then, and the reference follows it.
  bool screenshot(const std::string &name, const std::string &screen, std::map<std::string, std::string> values,
    const std::function<std::map<std::string, std::string>()> &current = nullptr)
  {
    Image ref, img, diff;
    std::vector<uint8_t> mask;
    if (!reference(name, screen, values, ref, mask))
    {
      ADD_FAILURE() << name << ": the reference composer failed";
      return false;
    }
    park();
    std::string why = "no window";
    const bool ok = wait_for(
      [&] {
        if (current)
          if (std::map<std::string, std::string> now = current(); now != values)
          {
            if (!reference(name, screen, now, ref, mask))
              return false;
            values = now;
          }
        Window w = window();
        if (!w || !grab(w, img))
          return false;
        why = differs(img, ref, mask, nullptr);
        return why.empty();
      },
      10000, 200);
    if (!ok)
    {
      if (!img.rgb.empty())
      {
        differs(img, ref, mask, &diff);
        write_ppm(ARTEFACTS + "/" + name + "-actual.ppm", img);
        write_ppm(ARTEFACTS + "/" + name + "-diff.ppm", diff);
      }
      write_ppm(ARTEFACTS + "/" + name + "-reference.ppm", ref);
      ADD_FAILURE() << name << ": " << why << " (images in " << ARTEFACTS << ")";
    }
    return ok;
  }

  // --- the run's state lines
  bool waitLine(LauncherRun &run, const std::function<bool(const StateLine &)> &pred, int ms, StateLine *found = nullptr)
  {
    return wait_for(
      [&] {
        for (const StateLine &l : run.lines())
          if (pred(l))
          {
            if (found)
              *found = l;
            return true;
          }
        return false;
      },
      ms, 100);
  }
  StateLine lastLine(LauncherRun &run)
  {
    std::vector<StateLine> l = run.lines();
    return l.empty() ? StateLine{} : l.back();
  }
  // Waits until the run has logged no new state line for the quiet time (bounded).
  bool waitQuiet(LauncherRun &run, int quiet_ms, int ms)
  {
    size_t count = run.lines().size();
    auto since = Clock::now();
    return wait_for(
      [&] {
        const size_t now = run.lines().size();
        if (now != count)
          count = now, since = Clock::now();
        return Clock::now() - since >= std::chrono::milliseconds(quiet_ms);
      },
      ms, 100);
  }

  // --- the installed game against a version of the maker's files: every installed file of the version's
  // tree has its bytes (files of packs the project does not fetch stay away), and none of the other version's
  // files that this one no longer has is left behind.
  std::string installedDiffers(int version)
  {
    auto versionTree = [](int v) { return RUN_DIR + "/web/game/" + std::to_string(v) + "/game"; };
    const std::string src = versionTree(version), other = versionTree(version == 1 ? 2 : 1);
    std::string root = LAUNCHER_DIR + "/game";
    if (!fs::exists(root + "/bin/game") && fs::exists(root + "/game/bin/game"))
      root += "/game";
    std::error_code ec;
    int compared = 0;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    {
      if (!it->is_regular_file())
        continue;
      const std::string rel = fs::relative(it->path(), root).generic_string();
      if (fs::exists(src + "/" + rel))
      {
        compared++;
        if (slurp(it->path().string()) != slurp(src + "/" + rel))
          return rel + " differs from version " + std::to_string(version);
      }
      else if (fs::exists(other + "/" + rel) && !begins(rel, ".obsolete/"))
        return rel + " of the other version is left in the game";
    }
    if (!fs::exists(root + "/" + std::string("bin/game")))
      return "no game program in " + root;
    return compared ? std::string() : "no file of version " + std::to_string(version) + " in " + root;
  }
  int64_t versionBytes(int version)
  {
    int64_t sum = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(RUN_DIR + "/web/game/" + std::to_string(version) + "/game", ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_regular_file())
        sum += (int64_t)it->file_size();
    return sum;
  }

  // --- the loopback check, sampled every second while launchers run
  void startSampling()
  {
    sampling = true;
    sampler = std::thread([this] {
      while (sampling)
      {
        for (LauncherRun *r : {&first, &second})
          if (pid_t p = r->launcher(); p > 0)
            for (const std::string &s : foreign_sockets(p))
            {
              std::lock_guard<std::mutex> g(foreignLock);
              foreign.insert(s);
            }
        for (int i = 0; i < 10 && sampling; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void stopSampling()
  {
    sampling = false;
    if (sampler.joinable())
      sampler.join();
  }

  std::map<std::string, std::string> news()
  {
    std::string joined;
    for (const std::string &t : titles)
      joined += (joined.empty() ? "" : "|") + t;
    return {{"news", joined}};
  }

  vesta_test::PrivateXServer server;
  Display *display = nullptr;
  int webPort = 0, statusPort = 0;
  std::string record, validationLog;
  std::vector<std::string> titles;
  LauncherRun first, second;
  std::thread sampler;
  std::atomic<bool> sampling{false};
  std::mutex foreignLock;
  std::set<std::string> foreign;
  std::vector<std::string> passed;
};

// The launcher with the demo pack on a screen larger than its design: the window takes the pack's size, not
// the screen's, and the scene fills exactly that window.
class DemoWindow : public testing::Test
{
protected:
  void SetUp() override
  {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(server.start("1920x1080x24")) << "a private Xvfb";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const char *lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    setenv("VK_ICD_FILENAMES", lvp, 1), setenv("VK_DRIVER_FILES", lvp, 1);
    dir = BUILD + "/demo_window_e2e";
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    {
      std::ofstream s(dir + "/lsan.supp");
      s << "leak:libLLVM\nleak:libvulkan_lvp\n";
    }
    setenv("LSAN_OPTIONS", ("suppressions=" + dir + "/lsan.supp").c_str(), 1);
  }
  void TearDown() override
  {
    if (launcher > 0)
    {
      ::kill(launcher, SIGKILL);
      waitpid(launcher, nullptr, 0);
    }
    if (display)
      XCloseDisplay(display);
    server.stop();
  }
  vesta_test::PrivateXServer server;
  Display *display = nullptr;
  std::string dir;
  pid_t launcher = -1;
};

TEST_F(DemoWindow, TheWindowTakesThePacksSizeOnALargerScreen)
{
  const std::string pack = BUILD + "/launcher/tools/demo/launcher.rofs.bin";
  ASSERT_TRUE(fs::exists(pack)) << pack;
  fs::copy_file(BUILD + "/launcher/client/veslauncher/veslauncher", dir + "/veslauncher");
  fs::copy_file(pack, dir + "/launcher.rofs.bin");
  const std::string out = dir + "/launcher.log";
  launcher = fork();
  if (launcher == 0)
  {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1), dup2(o, 2);
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    execl((dir + "/veslauncher").c_str(), "veslauncher", "-copy_log_to_stdout", "-dontrunstartapp", (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(launcher, 0);
  Window w = 0;
  ASSERT_TRUE(wait_for([&] { return (w = find_window(display, DefaultRootWindow(display), "Halden Launcher")) != 0; }, 60000))
    << slurp(out);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display, w, &a));
  EXPECT_EQ(a.width, WIN_W);
  EXPECT_EQ(a.height, WIN_H);
  // The scene laid out at the window's size: the root's colour reaches its far corner, the buttons sit where
  // the design puts them (Install enabled, Play greyed on "Not installed").
  ASSERT_TRUE(wait_for([&] { return slurp(out).find("demo: state=Not installed") != std::string::npos; }, 30000)) << slurp(out);
  const auto pixel = [&](int x, int y) -> unsigned long {
    XImage *img = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
      return ~0ul;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  };
  EXPECT_TRUE(wait_for([&] { return pixel(799, 599) == 0x1B1F24 && pixel(45, 537) == 0x2F6FB0 && pixel(605, 537) == 0x3A424C; },
    10000))
    << std::hex << "corner " << pixel(799, 599) << ", Install " << pixel(45, 537) << ", Play " << pixel(605, 537);
  EXPECT_EQ(pixel(0, 0), 0x1B1F24u);
  EXPECT_NE(slurp(out).find("demo: state=Not installed"), std::string::npos);
}

#define STEP_REQUIRE(cond, what)                 \
  do                                             \
  {                                              \
    if (!(cond))                                 \
    {                                            \
      ADD_FAILURE() << what;                     \
      return false;                              \
    }                                            \
  } while (0)
} // namespace

TEST_F(DemoGui, InstallPauseResumeKillUpdateAndPlayThroughTheWindow)
{
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  test_deadline = deadline;
  ASSERT_TRUE(fs::exists(RUN_DEMO)) << RUN_DEMO;
  ASSERT_TRUE(startServices()) << slurp(ARTEFACTS + "/services.out");
  titles = newsTitles();
  startSampling();
  int pAtKill = 0;
  int64_t missingAtKill = 0, sentAtRelease = 0;

  using Step = std::function<bool()>;
  const std::vector<std::pair<const char *, Step>> steps = {
    {"1 first view",
      [&] {
        STEP_REQUIRE(first.start("launcher-1", record), "the run command");
        STEP_REQUIRE(wait_for([&] { return window() != 0; }, 60000), "no \"Halden Launcher\" window\n" << first.log());
        STEP_REQUIRE(waitLine(first, [](const StateLine &l) { return l.state == "Not installed"; }, 30000),
          "no \"Not installed\" line\n" << first.log());
        return screenshot("01-not-installed", "not-installed", news());
      }},
    {"2 install and a held download",
      [&] {
        STEP_REQUIRE(click(window(), INSTALL), "the click");
        STEP_REQUIRE(waitLine(first, [](const StateLine &l) { return l.state == "Checking files" || begins(l.state, "Downloading "); }, 30000),
          "no checking or downloading after Install");
        StateLine l;
        STEP_REQUIRE(waitLine(first, [](const StateLine &s) { return begins(s.state, "Downloading ") && s.progress >= 30; }, 120000, &l),
          "the download never reached 30 %");
        STEP_REQUIRE(hold(true), "/demo/hold");
        STEP_REQUIRE(waitQuiet(first, 2000, 20000), "the state kept changing while the sources were held");
        const int p = lastLine(first).progress;
        STEP_REQUIRE(lastLine(first).state == "Downloading " + std::to_string(p) + "%", "state " << lastLine(first).state);
        std::map<std::string, std::string> v = news();
        v["progress"] = std::to_string(p);
        const bool shot = screenshot("02-downloading", "downloading", v);
        if (HeadlessBrowser::available() && statusPort > 0)
        {
          HeadlessBrowser browser(ARTEFACTS + "/chromium", "http://127.0.0.1:" + std::to_string(statusPort) + "/");
          double shown = -1;
          wait_for(
            [&] {
              const Json::Value t = browser.evaluate("document.getElementById('progress').textContent");
              shown = t.isString() ? atof(t.asString().c_str()) : -1;
              return std::fabs(shown - p) <= 1.0;
            },
            10000, 200);
          EXPECT_LE(std::fabs(shown - p), 1.0) << "the status page shows " << shown << ", the window " << p;
        }
        return shot;
      }},
    {"3 pause",
      [&] {
        STEP_REQUIRE(hold(false), "/demo/hold");
        STEP_REQUIRE(click(window(), PAUSE), "the click");
        StateLine l;
        STEP_REQUIRE(waitLine(first, [](const StateLine &s) { return begins(s.state, "Paused "); }, 10000, &l), "no \"Paused\" line");
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the grace the pause has to settle
        const int64_t before = sentBytes();
        const int p = lastLine(first).progress;
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the window in which nothing may be sent
        EXPECT_EQ(sentBytes(), before) << "bytes were sent while paused";
        EXPECT_EQ(lastLine(first).progress, p) << "the progress moved while paused";
        std::map<std::string, std::string> v = news();
        v["progress"] = std::to_string(p);
        return screenshot("03-paused", "paused", v);
      }},
    {"4 resume",
      [&] {
        const int p = lastLine(first).progress;
        STEP_REQUIRE(click(window(), PAUSE), "the click");
        STEP_REQUIRE(waitLine(first, [&](const StateLine &s) { return begins(s.state, "Downloading ") && s.progress > p; }, 5000),
          "the progress did not grow within 5 s of Resume");
        return true;
      }},
    {"5 kill in the middle and resume",
      [&] {
        StateLine l;
        STEP_REQUIRE(waitLine(first, [](const StateLine &s) { return begins(s.state, "Downloading ") && s.progress >= 50; }, 120000, &l),
          "the download never reached 50 %");
        STEP_REQUIRE(hold(true), "/demo/hold");
        pAtKill = lastLine(first).progress;
        STEP_REQUIRE(pAtKill >= 50 && pAtKill <= 80, "progress " << pAtKill << " at the kill");
        missingAtKill = versionBytes(1) * (100 - pAtKill) / 100;
        first.kill9();
        STEP_REQUIRE(wait_for([&] { return window() == 0; }, 10000), "the window stayed after kill -9");
        STEP_REQUIRE(second.start("launcher-2", record), "the run command");
        // The check of the files may end before the window's first line: once it is done the window shows the
        // download, at 0 % too.
        STEP_REQUIRE(waitLine(second, [](const StateLine &s) { return s.state == "Checking files" || begins(s.state, "Downloading "); }, 60000),
          "no \"Checking files\" or \"Downloading\"");
        StateLine q;
        STEP_REQUIRE(waitLine(second, [](const StateLine &s) { return begins(s.state, "Downloading "); }, 60000, &q), "no \"Downloading\"");
        // Progress counts against the bytes still missing when this run's download began, so the resumed run
        // counts from near 0 again; that nothing already there is fetched twice is the byte bound of the next step.
        EXPECT_GE(q.progress, 0);
        EXPECT_LT(q.progress, pAtKill) << "progress of the whole game rather than of this run's download";
        STEP_REQUIRE(waitQuiet(second, 2000, 20000), "the state kept changing while the sources were held");
        auto now = [&] {
          std::map<std::string, std::string> v = news();
          v["progress"] = std::to_string(lastLine(second).progress);
          return v;
        };
        const bool shot = screenshot("04-resumed", "resumed", now(), now);
        sentAtRelease = sentBytes();
        STEP_REQUIRE(hold(false), "/demo/hold");
        return shot;
      }},
    {"6 ready",
      [&] {
        STEP_REQUIRE(waitLine(second, [](const StateLine &s) { return s.state == "Ready"; }, 120000), "never \"Ready\"");
        int lowest = 100, first_q = -1;
        for (const StateLine &s : second.lines())
          if (begins(s.state, "Downloading "))
          {
            if (first_q < 0)
              first_q = s.progress;
            lowest = std::min(lowest, s.progress);
          }
        EXPECT_GE(lowest, first_q) << "a later line showed less than the resumed progress";
        EXPECT_EQ(lastLine(second).version, "1");
        // Two sources near the end of a download fetch some blocks twice, and the blocks in flight at the kill are
        // lost: an eighth of the game on top of the allowance still tells that apart from starting over, which
        // sends the whole game again.
        EXPECT_LE(sentBytes() - sentAtRelease, missingAtKill + (2 << 20) + versionBytes(1) / 8)
          << "the resumed download fetched too much again";
        EXPECT_LT(sentBytes() - sentAtRelease, versionBytes(1)) << "the resumed download started over";
        EXPECT_EQ(installedDiffers(1), "");
        std::map<std::string, std::string> v = news();
        v["version"] = "1";
        return screenshot("05-ready", "ready", v);
      }},
    {"7 update",
      [&] {
        STEP_REQUIRE(http_ok(webPort, "/demo/publish?version=2"), "/demo/publish");
        const size_t before = second.lines().size();
        const int64_t sentBefore = sentBytes();
        // The sources hold the new files back, so that the update is still replacing files when Play is
        // clicked: at once after Update (before the script's next cycle) and again once the update shows.
        fs::remove(record);
        STEP_REQUIRE(hold(true), "/demo/hold");
        STEP_REQUIRE(click(window(), INSTALL), "the click");
        STEP_REQUIRE(click(window(), PLAY), "the click on Play");
        // The update of the small demo game can end within one of the script's once-a-second lines, so its
        // "Downloading" may never be sampled: the action shows as any line other than "Ready", and the bytes
        // the sources sent for it.
        STEP_REQUIRE(wait_for(
                       [&] {
                         std::vector<StateLine> l = second.lines();
                         for (size_t i = before; i < l.size(); i++)
                           if (l[i].state == "Checking files" || begins(l[i].state, "Downloading "))
                             return true;
                         return false;
                       },
                       60000),
          "no \"Checking files\" or \"Downloading\" after Update");
        STEP_REQUIRE(click(window(), PLAY), "the click on Play");
        // Nothing starts: the launcher stays, and the game leaves no record, for a few of the script's cycles.
        EXPECT_FALSE(wait_for([&] { return !second.running() || fs::exists(record); }, 3000))
          << "Play started the game during the update";
        STEP_REQUIRE(second.running(), "the launcher ended on Play during the update");
        STEP_REQUIRE(hold(false), "/demo/hold");
        STEP_REQUIRE(waitLine(second, [](const StateLine &s) { return s.state == "Ready" && s.version == "2"; }, 120000),
          "never \"Ready\" with version 2");
        EXPECT_GT(sentBytes(), sentBefore) << "the update fetched nothing";
        EXPECT_EQ(installedDiffers(2), "");
        std::map<std::string, std::string> v = news();
        v["version"] = "2";
        return screenshot("06-updated", "updated", v);
      }},
    {"8 play",
      [&] {
        fs::remove(record);
        STEP_REQUIRE(click(window(), PLAY), "the click");
        STEP_REQUIRE(second.waitExit(5000), "the launcher did not exit within 5 s of Play");
        // a driver-only leak report (see only_driver_leaks) sets the sanitizer's exit code 1
        if (!(second.exitCode == 1 && only_driver_leaks(slurp(second.err))))
        {
          EXPECT_EQ(second.exitCode, 0);
        }
        STEP_REQUIRE(wait_for([&] { return slurp(record).find("-windowed") != std::string::npos; }, 10000), "the game never started");
        EXPECT_EQ(slurp(record), "-demo\n-windowed\n");
        return true;
      }},
    {"9 the whole run",
      [&] {
        stopSampling();
        bool clean = true;
        for (const LauncherRun *r : {&first, &second})
        {
          const std::string log = r->log(), err = slurp(r->err);
          for (const char *bad : {"[GUI/E]", "[GUI/F]", "Sdoradiv error", "not found", "Missing function", "Vulkan: Validation: Error",
                 "Vulkan: Validation: Warning"})
            if (log.find(bad) != std::string::npos)
            {
              ADD_FAILURE() << r->out << " has \"" << bad << "\"";
              clean = false;
            }
          for (const char *bad : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            if ((err.find(bad) != std::string::npos || log.find(bad) != std::string::npos) &&
                !(strcmp(bad, "ERROR: LeakSanitizer") == 0 && only_driver_leaks(err)))
            {
              ADD_FAILURE() << r->err << " has \"" << bad << "\"";
              clean = false;
            }
        }
        if (!fs::exists(validationLog))
        {
          ADD_FAILURE() << "the validation layer did not run (no " << validationLog << ")";
          clean = false;
        }
        else if (const std::string v = slurp(validationLog); !v.empty())
        {
          ADD_FAILURE() << "validation messages:\n" << v.substr(0, 4000);
          clean = false;
        }
        for (const std::string &s : foreign)
        {
          ADD_FAILURE() << "a socket outside 127.0.0.0/8: " << s;
          clean = false;
        }
        return clean;
      }},
  };
  for (auto &[name, step] : steps)
  {
    SCOPED_TRACE(name);
    if (Clock::now() > deadline)
    {
      ADD_FAILURE() << "the 300 s limit passed before step " << name;
      break;
    }
    // A failed step does not stop the run: later steps report what they still can.
    const int failuresBefore = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    const bool ok = step() && testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failuresBefore;
    printf("step %s: %s\n", name, ok ? "passed" : "FAILED");
    fflush(stdout);
    if (ok)
      passed.push_back(name);
    else
      printLogTails({&first, &second});
  }
  RecordProperty("steps_passed", (int)passed.size());
  EXPECT_EQ(passed.size(), steps.size());
}

// A pipe at one of the launcher's own files of an installed game, as another program may leave one, or a
// manifest that is a link to itself: the start never waits on it, the window shows the game ready (the
// manifest and the status block replace the pipe, the resume data is not needed; a manifest that is a link to
// itself shows no game until the user's Install, which replaces it). A link to a pipe at the game's program
// ends the start in the special-file text. The window's close ends the launcher.
TEST_F(DemoGui, APipeAtALauncherFileNeverHoldsTheStart)
{
  test_deadline = Clock::now() + std::chrono::seconds(150);
  ASSERT_TRUE(startServices(0)) << slurp(ARTEFACTS + "/services.out");
  // The installed game: one Install through the window.
  ASSERT_TRUE(first.start("pipe-install", record));
  ASSERT_TRUE(wait_for([&] { return window() != 0; }, 60000)) << "no \"Halden Launcher\" window\n" << first.log();
  ASSERT_TRUE(waitLine(first, [](const StateLine &l) { return l.state == "Not installed"; }, 30000)) << first.log();
  ASSERT_TRUE(click(window(), INSTALL));
  ASSERT_TRUE(waitLine(first, [](const StateLine &l) { return l.state == "Ready"; }, 60000)) << first.log();
  expectClosed(first);
  const struct
  {
    const char *name;
    bool replaced;    // a regular file at the name after the start
    const char *link; // null: a pipe at the name; else a link with this text (to a pipe beside it: "@pipe")
    const char *ends; // what the state line says at the end: "Ready", or the start of an error
    bool install;     // the start finds no manifest ("Not installed"): the user's Install ends it
  } cases[] = {{"game.nyp", true, nullptr, "Ready", false}, {"game.nyp.resume", false, nullptr, "Ready", false},
    {"content/game.blk", true, nullptr, "Ready", false}, {"game.nyp", true, "game.nyp", "Ready", true}, {"bin/game", false, "@pipe", "Error", false}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + (c.link ? std::string(" a link to ") + c.link : std::string()));
    const std::string at = LAUNCHER_DIR + "/game/" + c.name, pipe = at + ".pipe";
    std::error_code ec;
    fs::remove(at, ec);
    if (!c.link)
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << at;
    else if (std::string(c.link) == "@pipe")
    {
      ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0) << pipe;
      ASSERT_EQ(symlink(fs::path(pipe).filename().c_str(), at.c_str()), 0) << at;
    }
    else
      ASSERT_EQ(symlink(c.link, at.c_str()), 0) << at;
    second = LauncherRun{};
    ASSERT_TRUE(second.start("pipe-" + fs::path(c.name).filename().string() + (c.link ? "-link" : ""), record));
    StateLine l;
    if (c.install)
    {
      ASSERT_TRUE(wait_for([&] { return window() != 0; }, 60000)) << "no \"Halden Launcher\" window\n" << second.log();
      ASSERT_TRUE(waitLine(second, [](const StateLine &s) { return s.state == "Not installed"; }, 30000)) << second.log();
      ASSERT_TRUE(click(window(), INSTALL));
      // Every file is there: the Install's check finds them right and only the manifest is fetched.
      EXPECT_TRUE(waitLine(second, [](const StateLine &s) { return s.state == "Ready"; }, 60000, &l)) << second.log();
    }
    // A manifest replaced by a fetched one is downloaded over the whole game for a moment: the state that
    // ends the start is the first one that is ready or an error, after the launcher's steps.
    else
      EXPECT_TRUE(waitLine(second, [](const StateLine &s) { return begins(s.state, "Ready") || begins(s.state, "Error"); }, 30000, &l))
        << second.log();
    EXPECT_TRUE(begins(l.state, c.ends)) << l.state << "\n" << second.log();
    if (std::string(c.ends) == "Error")
    {
      EXPECT_NE(l.state.find("pipe, socket or device"), std::string::npos) << l.state;
    }
    expectClosed(second);
    struct stat st;
    const bool file = lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (c.replaced)
    {
      EXPECT_TRUE(file) << "no file at " << at;
    }
    fs::remove(pipe, ec);
    if (!file)
      fs::remove(at, ec); // a pipe left for the launcher's next use goes before the next case
  }
}
