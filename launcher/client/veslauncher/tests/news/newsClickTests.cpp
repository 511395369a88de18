// The launcher with its GUI in a 256 x 256 window shows a news answer that names script functions as
// handlers; real clicks on the news object reach no script function, while a click on the pack's own button
// is handled.
// A second run lists the display server's video modes.
#include "embeddedWebServer.h"

#include <vestaTest/privateXServer.h>
#include <vestaTest/tempDir.h>
#include <vestaTest/x11WindowOf.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The injected object covers the window's top left corner, the pack's button sits below it.
const char CLICK_NEWS_BODY[] = R"(on_click:t="onEvil"
panel{ id:t="news_item_1" position:t="absolute" pos:t="0, 0" size:t="120, 60" behaviour:t="button"
  on_click:t="onEvil" _on_click:t="onEvil" snd_click:t="onEvil" }
)";

const char CLICK_SCRIPT[] = R"(
function onApplicationStart(cfg) {
  fill_video_modes("modes", 0, 0)
  test_trace("default [" + get_default_resolution(0, 0) + "]")
  get_news("http://127.0.0.1:" + test_env_int("NEWS_PORT", 0) + "/news", "news")
  return true
}
function onEvil(obj) { test_trace("evil") }
function onPlay(obj) { test_trace("play") }
shown <- false
function scriptWorkCycle() {
  if (!shown && find_element("news_item_1") != null) {
    shown = true
    test_trace("news shown")
  }
}
function onApplicationClose() { return true }
)";

const char CLICK_SCENE[] = R"(panel{ id:t="news" position:t="absolute" pos:t="0, 0" size:t="256, 100"
  panel{ id:t="newsSpinner" position:t="absolute" pos:t="200, 80" size:t="10, 10" }
}
panel{ id:t="modes" position:t="absolute" pos:t="0, 220" size:t="10, 10" }
panel{ id:t="moreNewsLink" position:t="absolute" pos:t="200, 200" size:t="10, 10" display:t="hide" }
panel{ id:t="playButton" position:t="absolute" pos:t="0, 150" size:t="120, 60" behaviour:t="button"
  on_click:t="onPlay" }
)";

int click_news_server(webserver::Connection *conn)
{
  const std::string length = std::to_string(sizeof(CLICK_NEWS_BODY) - 1);
  const char *headers[] = {"Content-Type", "text/plain", "Content-Length", length.c_str(), nullptr};
  webserver::send_head(conn, 200, headers);
  webserver::write(conn, CLICK_NEWS_BODY, sizeof(CLICK_NEWS_BODY) - 1);
  return 1;
}


struct NewsClick : testing::Test
{
  // windows of other programs on a shared server could take the clicks
  vesta_test::PrivateXServer xserver;
  vesta_test::TempDir dir{"news_click_"};
  webserver::Context *srv = nullptr;
  pid_t pid = -1;

  void SetUp() override
  {
    if (getenv("DISPLAY") && *getenv("DISPLAY"))
    {
      ASSERT_TRUE(xserver.start("1280x1024x24"));
    }
  }
  void TearDown() override
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (srv)
      webserver::stop(srv);
    xserver.stop();
  }
  void install()
  {
    fs::copy_file(SCRIPTED_EXE, dir.path("veslauncher"));
    fs::permissions(dir.path("veslauncher"), fs::perms::owner_all);
    fs::copy(LAUNCHER_RES, dir.path("launcher.rofs.bin"), fs::copy_options::recursive);
    const std::string props = dir.read("launcher.rofs.bin/app_properties.blk");
    fs::permissions(dir.path("launcher.rofs.bin/app_properties.blk"), fs::perms::owner_read | fs::perms::owner_write);
    dir.write("launcher.rofs.bin/app_properties.blk",
      props + "\nvideo{\n  resolution:t=\"256 x 256\"\n  windowed:b=yes\n}\n"
              // two clicks on different objects are never one double click
              "gui-settings{\n  double-click-time:i=0\n}\n");
    dir.write("launcher.rofs.bin/script.nut", CLICK_SCRIPT);
    dir.write("launcher.rofs.bin/gui.blk", CLICK_SCENE);
    dir.write("launcher.rofs.bin/css.css", "panel { color: #FFFFFFFF; }\n");
    fs::create_directories(dir.path("rovuza"));
    fs::copy_file(LAUNCHER_SHDUMP, dir.path("rovuza/gameSpirV.ps50.shdump.bin"));
  }
  // Bounded wait for a line of the trace or a text of the log.
  bool wait_for(const std::string &trace_line, const std::string &log_text = "")
  {
    for (int i = 0; i < 1500; i++)
    {
      if (!trace_line.empty() && ("\n" + dir.read("trace.txt")).find("\n" + trace_line + "\n") != std::string::npos)
        return true;
      if (!log_text.empty() && log().find(log_text) != std::string::npos)
        return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid)
      {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string log()
  {
    std::string all;
    if (fs::exists(dir.path(".halden_launcher_logs")))
      for (auto &e : fs::directory_iterator(dir.path(".halden_launcher_logs")))
        all += dir.read(".halden_launcher_logs/" + e.path().filename().string());
    return all;
  }
  // The scripted launcher on its own pack with the script and scene above, the news from a loopback server.
  void start()
  {
    webserver::Callbacks cb;
    cb.beginRequest = click_news_server;
    srv = webserver::start(cb, "127.0.0.1:0");
    ASSERT_NE(srv, nullptr);
    install();
    pid = fork();
    if (pid == 0)
    {
      for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(v);
      setenv("LAUNCHER_TEST_TRACE", dir.path("trace.txt").c_str(), 1);
      setenv("LAUNCHER_TEST_EXIT_AFTER", "100000", 1);
      setenv("NEWS_PORT", std::to_string(webserver::port(srv)).c_str(), 1);
      execl(dir.path("veslauncher").c_str(), dir.path("veslauncher").c_str(), "-dontrunstartapp", (char *)nullptr);
      _exit(127);
    }
  }
  // Asks the window to close, as the window manager would, and waits (bounded) for the launcher's end.
  void close(Display *d, Window w)
  {
    vesta_test::ask_to_close(d, w);
    int st = 0;
    for (int i = 0; i < 1500 && pid > 0; i++)
    {
      if (waitpid(pid, &st, WNOHANG) == pid)
        pid = -1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(pid, -1) << "the launcher closed";
  }
  static int xdotool(const std::string &args) { return system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }
};

TEST_F(NewsClick, ClickOnTheInjectedHandlerCallsNothing)
{
  if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
    GTEST_SKIP() << "no X display";
  start();
  ASSERT_TRUE(wait_for("news shown")) << log();

  Display *d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = vesta_test::window_of_pid(d, pid);
  ASSERT_NE(w, 0u);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, w, &attrs);
  EXPECT_EQ(attrs.width, 256);
  EXPECT_EQ(attrs.height, 256);
  const std::string win = std::to_string(w);
  // the injected object: the host logs the click with the handler it found, none
  EXPECT_EQ(xdotool("mousemove --window " + win + " 60 30 click 1"), 0);
  EXPECT_TRUE(wait_for("", "mouse: click on [news_item_1][]")) << log();
  // then the pack's own button, whose handler shows that clicks reach the script (and, handlers being called
  // at once, that the first click called none)
  EXPECT_EQ(xdotool("mousemove --window " + win + " 60 180 click 1"), 0);
  const bool second = wait_for("play");

  close(d, w);
  XCloseDisplay(d);

  ASSERT_TRUE(second) << "the click on the pack's button called its handler\n" << log();
  const std::string trace = dir.read("trace.txt");
  EXPECT_EQ(trace.find("evil"), std::string::npos) << trace;
}
} // namespace

namespace
{
// "W x H" of every mode line of xrandr's report, in its order, once each.
std::vector<std::string> xrandr_modes()
{
  std::vector<std::string> modes;
  FILE *p = popen("xrandr 2>/dev/null", "r");
  if (!p)
    return modes;
  char line[512];
  while (fgets(line, sizeof(line), p))
  {
    int w = 0, h = 0;
    if (line[0] == ' ' && sscanf(line, " %dx%d", &w, &h) == 2)
    {
      const std::string m = std::to_string(w) + " x " + std::to_string(h);
      if (std::find(modes.begin(), modes.end(), m) == modes.end())
        modes.push_back(m);
    }
  }
  pclose(p);
  return modes;
}
} // namespace

TEST_F(NewsClick, VideoModesOfTheDisplayServer)
{
  if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
    GTEST_SKIP() << "no X display";
  const std::vector<std::string> expected = xrandr_modes();
  ASSERT_FALSE(expected.empty()) << "xrandr lists no mode";
  start();
  ASSERT_TRUE(wait_for("news shown")) << log();
  Display *d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = vesta_test::window_of_pid(d, pid);
  ASSERT_NE(w, 0u);
  close(d, w);
  XCloseDisplay(d);

  std::vector<std::string> logged;
  const std::string all = log();
  static const char tag[] = "Available video mode: ";
  for (size_t at = all.find(tag); at != std::string::npos; at = all.find(tag, at + 1))
    logged.push_back(all.substr(at + sizeof(tag) - 1, all.find('\n', at) - at - (sizeof(tag) - 1)));
  EXPECT_EQ(logged, expected);
  const std::string chosen = expected.size() < 2 ? "" : expected[0];
  EXPECT_NE(dir.read("trace.txt").find("default [" + chosen + "]\n"), std::string::npos) << dir.read("trace.txt");
}
