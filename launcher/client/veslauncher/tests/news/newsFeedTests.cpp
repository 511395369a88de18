// The news feed against a loopback HTTP server: answers of every kind reach a real scene (or do not) on the
// main thread, and what a remote body may not set never reaches it.
#include "app.h"
#include "embeddedWebServer.h"
#include "launcherGui.h"
#include "launcherNews.h"

#include "support/sceneHarness.h"

#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <baseUtil/delayedAction.h>
#include <coreUtil/localization.h>
#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/basePath.h>
#include <veGUI/propNames.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>

using namespace vegui;
using namespace vegui_test;

namespace
{
// What the loopback server answers, by path; "/slow" waits until the test lets it go.
struct NewsServer
{
  std::mutex lock;
  std::condition_variable cv;
  std::map<std::string, std::pair<int, std::string>> answers;
  std::map<std::string, int> hits;
  bool slowArrived = false, slowReleased = false;
  size_t endlessSent = 0; // what "/endless" wrote before the client hung up
  bool endlessDone = false;
  webserver::Context *ctx = nullptr;

  static NewsServer &get()
  {
    static NewsServer s;
    return s;
  }
  static int serve(webserver::Connection *conn)
  {
    NewsServer &s = get();
    const std::string uri = webserver::get_request_info(conn).uri;
    std::pair<int, std::string> answer{404, "not here"};
    {
      std::unique_lock<std::mutex> g(s.lock);
      s.hits[uri]++;
      if (uri == "/slow")
      {
        s.slowArrived = true;
        s.cv.notify_all();
        s.cv.wait_for(g, std::chrono::seconds(20), [&] { return s.slowReleased; });
      }
      auto it = s.answers.find(uri);
      if (it != s.answers.end())
        answer = it->second;
    }
    if (uri == "/endless")
    {
      // No length and no end: spaces until the client hangs up (or 256 MB, so that no fault hangs the test).
      const char *headers[] = {"Content-Type", "text/plain", "Connection", "close", nullptr};
      webserver::send_head(conn, 200, headers);
      const std::string block(64 * 1024, ' ');
      size_t sent = 0;
      while (sent < (size_t(256) << 20) && webserver::write(conn, block.data(), block.size()) > 0)
        sent += block.size();
      std::lock_guard<std::mutex> g(s.lock);
      s.endlessSent = sent;
      s.endlessDone = true;
      s.cv.notify_all();
      return 1;
    }
    const std::string length = std::to_string(answer.second.size());
    const char *headers[] = {"Content-Type", "text/plain", "Content-Length", length.c_str(), nullptr};
    webserver::send_head(conn, answer.first, headers);
    webserver::write(conn, answer.second.data(), answer.second.size());
    return 1;
  }
  std::string url(const char *path)
  {
    if (!ctx)
    {
      webserver::Callbacks cb;
      cb.beginRequest = &NewsServer::serve;
      ctx = webserver::start(cb, "127.0.0.1:0");
    }
    return "http://127.0.0.1:" + std::to_string(webserver::port(ctx)) + path;
  }
};

const char SCENE[] = R"(
box{ id:t="news"
  box{ id:t="newsSpinner" }
}
box{ id:t="moreNewsLink" display:t="hide" }
box{ id:t="playButton" on_click:t="onPlay" }
)";

struct NewsFeed : testing::Test
{
  std::unique_ptr<SceneHarness> h;
  LogCapture log;
  NewsServer &srv = NewsServer::get();

  void SetUp() override
  {
    init_main_thread_id();
    vd_add_base_path("");
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
    for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(v);
    app::stop_evt.reset();
    reset_test_registries();
    h = std::make_unique<SceneHarness>();
    ASSERT_TRUE(h->load(SCENE));
    gui_internal::control() = h->scene.get();
    ASSERT_NE(srv.url("/"), "http://127.0.0.1:0/") << "the loopback server did not start";
    language("English");
    log.clear();
  }
  // The launcher's own table, in one of its languages.
  void language(const char *lang)
  {
    shutdown_localization();
    ASSERT_TRUE(load_localization_table_from_csv_V2((std::string(LAUNCHER_RES) + "/main.csv").c_str(), lang)) << lang;
  }
  static std::string text_of(const char *key)
  {
    const char *t = get_localized_text(get_optional_localized_text_id(key));
    return t ? t : "";
  }
  void TearDown() override
  {
    app::stop_evt.reset();
    gui_internal::control() = nullptr;
    h.reset();
    reset_test_registries();
    shutdown_localization();
  }
  void serve(const char *path, int status, const std::string &body)
  {
    std::lock_guard<std::mutex> g(srv.lock);
    srv.answers[path] = {status, body};
  }
  int hits(const char *path)
  {
    std::lock_guard<std::mutex> g(srv.lock);
    return srv.hits[path];
  }
  // The request's end, then the main thread's pass over the delayed actions.
  void fetch(const char *path)
  {
    getNews(srv.url(path).c_str(), "news");
    ASSERT_TRUE(news_internal::wait_requests_ended(20000));
    perform_delayed_actions();
  }
  std::string prop(const char *id, const char *name)
  {
    Object *o = gui::findElement(id);
    const char *v = o ? o->finalProps.getProp(get_prop_name_id(name)) : nullptr;
    return v ? v : "-";
  }
  std::string children(const char *id)
  {
    std::string s;
    for (Object *c : gui::findElement(id)->children)
    {
      const char *v = c->finalProps.getProp(PROPID_ID);
      s += std::string(s.empty() ? "" : ",") + (v ? v : "?");
    }
    return s;
  }
  bool logged(const std::string &line)
  {
    for (const std::string &l : log.texts(LOGLEVEL_DEBUG))
      if (l == line)
        return true;
    return false;
  }
  bool untouched()
  {
    return children("news") == "newsSpinner" && prop("moreNewsLink", "display") == "hide" &&
           prop("newsSpinner", "display") == "-";
  }
};

TEST_F(NewsFeed, AnswersOfEveryKind)
{
  struct Case
  {
    const char *name;
    int status;
    std::string body;
    bool shown;             // "moreNewsLink" shown and the spinner hidden
    const char *children;   // of the news element afterwards
    const char *firstLink;  // id of the first item's linked child
    const char *spinnerKey; // the text the news area shows in place of news it cannot show
  } cases[] = {
    {"/ok", 200,
      "box{ id:t=\"news_item_1\" box{ link:t=\"u1\" } }\nbox{ id:t=\"news_item_2\" box{ link:t=\"u2\" } }", true,
      "news_item_1,news_item_2,newsSpinner", "news_link_1", nullptr},
    {"/missing", 404, "box{ id:t=\"news_item_1\" }", false, "newsSpinner", nullptr, "news_failed"},
    {"/error", 500, "box{ id:t=\"news_item_1\" }", false, "newsSpinner", nullptr, "news_failed"},
    {"/empty", 200, "", true, "newsSpinner", nullptr, nullptr},
    {"/nul", 200,
      std::string("box{ id:t=\"news_item_1\" box{ link:t=\"u\" } }") + '\0' + "box{ id:t=\"news_item_2\" }", true,
      "news_item_1,newsSpinner", "news_link_1", nullptr},
    {"/notblk", 200, "box{ id:t=", true, "newsSpinner", nullptr, nullptr},
    {"/limit", 200, std::string(news_internal::MAX_NEWS_BODY, ' '), true, "newsSpinner", nullptr, nullptr},
    {"/toolong", 200, std::string(news_internal::MAX_NEWS_BODY + 1, ' '), false, "newsSpinner", nullptr, "news_too_long"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    SetUp();
    serve(c.name, c.status, c.body);
    fetch(c.name);
    EXPECT_EQ(hits(c.name), 1);
    EXPECT_EQ(children("news"), c.children);
    EXPECT_EQ(prop("moreNewsLink", "display"), c.shown ? "yes" : "hide");
    EXPECT_EQ(prop("newsSpinner", "display"), c.shown ? "hide" : "-");
    EXPECT_EQ(prop("newsSpinner", "text"), c.spinnerKey ? text_of(c.spinnerKey) : "-");
    if (c.firstLink)
    {
      EXPECT_EQ(std::string(gui::findElement("news_item_1")->children[0]->finalProps.getProp(PROPID_ID)), c.firstLink);
    }
    TearDown();
  }
}

TEST_F(NewsFeed, RefusedAndUnparsableBodiesAreLogged)
{
  serve("/toolong", 200, std::string(news_internal::MAX_NEWS_BODY + 1, ' '));
  fetch("/toolong");
  // The transport stops reading at the news' bound, and the news say so.
  const std::string refused = "News answer of " + srv.url("/toolong") + " refused: more than 1048576 bytes";
  EXPECT_TRUE(logged(refused));
  EXPECT_TRUE(untouched());
  EXPECT_EQ(prop("newsSpinner", "text"), text_of("news_too_long"));
  serve("/notblk", 200, "box{ id:t=");
  fetch("/notblk");
  EXPECT_TRUE(logged("News for news is not a BLK text: nothing added"));
}

// A body without length that never ends is read no further than the news' bound: the request fails, the
// log names the reply and the size, the scene stays as it was, and the server is left with its bytes.
TEST_F(NewsFeed, BodyWithoutEndIsCutAtTheNewsBound)
{
  fetch("/endless");
  EXPECT_EQ(hits("/endless"), 1);
  EXPECT_TRUE(logged("News answer of " + srv.url("/endless") + " refused: more than 1048576 bytes"));
  EXPECT_TRUE(untouched());
  EXPECT_EQ(prop("newsSpinner", "text"), text_of("news_too_long"));
  // Reading stopped near the bound: what the server got out is the bound and what the sockets buffer.
  std::unique_lock<std::mutex> g(srv.lock);
  EXPECT_TRUE(srv.cv.wait_for(g, std::chrono::seconds(20), [&] { return srv.endlessDone; }));
  EXPECT_LT(srv.endlessSent, size_t(64) << 20);
}

// The news area says why it shows no news, in each language of the launcher's table, in place of the
// spinner's text; a request that could not connect at all says so too.
TEST_F(NewsFeed, NewsThatCannotBeShownSaySoInEachLanguage)
{
  serve("/toolong", 200, std::string(news_internal::MAX_NEWS_BODY + 1, ' '));
  std::set<std::string> texts;
  for (const char *lang : {"English", "German"})
  {
    SCOPED_TRACE(lang);
    language(lang);
    const std::string failed = text_of("news_failed"), tooLong = text_of("news_too_long");
    EXPECT_FALSE(failed.empty());
    EXPECT_FALSE(tooLong.empty());
    EXPECT_NE(failed, tooLong);
    texts.insert({failed, tooLong});
    fetch("/toolong");
    EXPECT_EQ(prop("newsSpinner", "text"), tooLong);
    fetch("/missing");
    EXPECT_EQ(prop("newsSpinner", "text"), failed);
    getNews("http://127.0.0.1:1/news", "news"); // nothing listens there
    ASSERT_TRUE(news_internal::wait_requests_ended(20000));
    perform_delayed_actions();
    EXPECT_EQ(prop("newsSpinner", "text"), failed);
    EXPECT_TRUE(untouched());
  }
  EXPECT_EQ(texts.size(), 4u) << "each language has its own texts";
}

TEST_F(NewsFeed, EmptyUrlSendsNothing)
{
  getNews("", "news");
  getNews(nullptr, "news");
  EXPECT_TRUE(news_internal::wait_requests_ended(0)) << "no request was started";
  perform_delayed_actions();
  EXPECT_TRUE(untouched());
}

TEST_F(NewsFeed, AfterStopNothingIsSentAndASlowAnswerIsDropped)
{
  serve("/late", 200, "box{ id:t=\"news_item_1\" }");
  app::stop_evt.set();
  fetch("/late");
  EXPECT_EQ(hits("/late"), 0) << "a request not yet started is skipped";
  app::stop_evt.reset();

  serve("/slow", 200, "box{ id:t=\"news_item_1\" }\nbox{ id:t=\"news_item_2\" }");
  {
    std::lock_guard<std::mutex> g(srv.lock);
    srv.slowArrived = srv.slowReleased = false;
  }
  getNews(srv.url("/slow").c_str(), "news");
  {
    std::unique_lock<std::mutex> g(srv.lock);
    ASSERT_TRUE(srv.cv.wait_for(g, std::chrono::seconds(20), [&] { return srv.slowArrived; }));
  }
  app::stop_evt.set(); // the launcher shuts down while the answer is on its way
  {
    std::lock_guard<std::mutex> g(srv.lock);
    srv.slowReleased = true;
  }
  srv.cv.notify_all();
  ASSERT_TRUE(news_internal::wait_requests_ended(20000));
  perform_delayed_actions();
  EXPECT_TRUE(untouched()) << "an answer not yet shown is dropped";
  EXPECT_EQ(prop("newsSpinner", "text"), "-");
}

struct InDir
{
  vesta_test::TempDir dir{"news_dump_"};
  std::filesystem::path prev = std::filesystem::current_path();
  InDir() { std::filesystem::current_path(dir.root); }
  ~InDir() { std::filesystem::current_path(prev); }
};

bool is_handler(const char *name)
{
  return !strncasecmp(name, "on_", 3) || !strncasecmp(name, "_on_", 4) || !strncasecmp(name, "snd_", 4);
}

// Every handler property and every id in the dumped tree, as "path:name=value".
void collect(const DataBlock &b, const std::string &path, std::vector<std::string> &handlers,
  std::vector<std::string> &ids)
{
  for (int i = 0; i < b.paramCount(); i++)
  {
    const char *name = b.getParamName(i);
    const char *v = b.getParamType(i) == DataBlock::TYPE_STRING ? b.getStr(i) : "?";
    if (is_handler(name))
      handlers.push_back(path + ":" + name + "=" + v);
    if (!strcasecmp(name, "id"))
      ids.push_back(v);
  }
  for (int i = 0; i < b.blockCount(); i++)
    collect(*b.getBlock(i), path + "/" + b.getBlock(i)->getBlockName(), handlers, ids);
}

TEST_F(NewsFeed, InjectedHandlersAndForeignIdsNeverReachTheScene)
{
  serve("/injected", 200, R"(id:t="evil" on_click:t="restart_application" note:t="from the feed"
box{ id:t="news_item_1" on_click:t="determine_download_folder" _on_click:t="onPlay" ON_Change:t="onPlay"
  box{ link:t="https://example.invalid/" snd_click:t="boom" on_change:t="onPlay" text:t="read more" }
  box{ id:t="playButton" _on_hover:t="x" }
}
box{ id:t="news_item_2x" }
box{
  id:i=3
}
)");
  fetch("/injected");
  EXPECT_EQ(children("news"), "news_item_1,?,?,newsSpinner");

  InDir in;
  gui::dump(3);
  DataBlock dumped;
  ASSERT_TRUE(dumped.load("vegui-dump.blk"));
  std::vector<std::string> handlers, ids;
  collect(dumped, "", handlers, ids);
  EXPECT_EQ(handlers, std::vector<std::string>{"/box:on_click=onPlay"}) << "only the scene's own handler";
  EXPECT_EQ(ids, (std::vector<std::string>{"news", "news_item_1", "news_link_1", "newsSpinner", "moreNewsLink",
                   "playButton"}));
  EXPECT_STREQ(gui::findElement("news")->props.getProp(get_prop_name_id("note")), "from the feed")
    << "harmless properties of the body's root stay";
  Object *link = gui::findElement("news_link_1");
  ASSERT_NE(link, nullptr);
  EXPECT_STREQ(link->finalProps.getProp(get_prop_name_id("text")), "read more");
}

// An include line of a remote body would read a local file into the scene.
TEST_F(NewsFeed, IncludeLinesOfTheBodyReadNoLocalFile)
{
  InDir in;
  const std::string secret = in.dir.path("secret.blk");
  in.dir.write("secret.blk", "leaked:t=\"yes\"\n");
  for (const std::string &line : {"include \"" + secret + "\"", "include " + secret, "box{ include \"" + secret + "\" }"})
  {
    SCOPED_TRACE(line);
    std::string out;
    ASSERT_TRUE(news_internal::sanitised_news_text((line + "\nbox{ text:t=\"kept\" }\n").c_str(), out));
    EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
    EXPECT_EQ(out.find("include"), std::string::npos) << out;
    EXPECT_NE(out.find("kept"), std::string::npos) << out;
  }
  EXPECT_FALSE(DataBlock::parseIncludesAsParams) << "the setting is restored";
}

TEST_F(NewsFeed, SanitiserKeepsTheNewsItemIdsOnly)
{
  struct Row
  {
    const char *id;
    bool kept;
  } rows[] = {{"news_item_1", true}, {"news_item_12", true}, {"news_item_", false}, {"news_item_1a", false},
    {"NEWS_ITEM_1", false}, {"playButton", false}, {"news_link_1", false}, {"", false}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.id);
    std::string out;
    ASSERT_TRUE(news_internal::sanitised_news_text(("box{ id:t=\"" + std::string(r.id) + "\" }").c_str(), out));
    DataBlock b;
    ASSERT_TRUE(b.loadText(out.c_str(), int(out.size())));
    ASSERT_EQ(b.blockCount(), 1);
    EXPECT_EQ(b.getBlock(0)->paramCount(), r.kept ? 1 : 0);
  }
}
} // namespace
