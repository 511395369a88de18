// The news feed: fetched on a thread of the HTTP transport's pool, shown on the main thread through a delayed
// action. The body is remote content, so it reaches the scene only parsed and stripped of handlers and ids.
#include "launcherNews.h"

#include "app.h"
#include "downloaderProject.h"
#include "launcherGui.h"

#include <baseUtil/delayedAction.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyvora2/nyHttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <vector>

namespace news_feed_local
{
// A property whose value names a script function: the launcher's "on_click" and "on_change" and every
// handler form of the scripted scene.
bool is_handler_name(const char *name)
{
  return name &&
         (strncasecmp(name, "on_", 3) == 0 || strncasecmp(name, "_on_", 4) == 0 || strncasecmp(name, "snd_", 4) == 0);
}

// "news_item_<n>": the only ids a news body may give, the ones the news links are numbered by.
bool is_news_item_id(const char *id)
{
  static const char prefix[] = "news_item_";
  if (!id || strncmp(id, prefix, sizeof(prefix) - 1) != 0)
    return false;
  const char *digits = id + sizeof(prefix) - 1;
  if (!*digits)
    return false;
  for (const char *p = digits; *p; p++)
    if (*p < '0' || *p > '9')
      return false;
  return true;
}

void strip_block(DataBlock &blk, bool root)
{
  for (int i = blk.paramCount() - 1; i >= 0; i--)
  {
    const char *name = blk.getParamName(i);
    // a remote body never names local files: its include lines were read as parameters, and go
    bool drop = is_handler_name(name) || (name && strcmp(name, "@include") == 0);
    // the root's properties go onto the news element itself, which keeps its own id
    if (!drop && name && strcasecmp(name, "id") == 0)
      drop = root || blk.getParamType(i) != DataBlock::TYPE_STRING || !is_news_item_id(blk.getStr(i));
    if (drop)
      blk.removeParam(i);
  }
  for (int i = 0; i < blk.blockCount(); i++)
    strip_block(*blk.getBlock(i), false);
}

// Requests between getNews and their onHttpEnd.
std::mutex requests_lock;
std::condition_variable requests_ended;
int requests_running = 0;

void request_started()
{
  std::lock_guard<std::mutex> g(requests_lock);
  requests_running++;
}
void request_ended()
{
  std::lock_guard<std::mutex> g(requests_lock);
  requests_running--;
  requests_ended.notify_all();
}

struct SimpleStrings
{
  bool prev = DataBlock::allowSimpleString;
  bool prevIncludes = DataBlock::parseIncludesAsParams;
  SimpleStrings()
  {
    DataBlock::allowSimpleString = true;
    DataBlock::parseIncludesAsParams = true;
  }
  ~SimpleStrings()
  {
    DataBlock::allowSimpleString = prev;
    DataBlock::parseIncludesAsParams = prevIncludes;
  }
};
} // namespace news_feed_local

namespace news_internal
{
bool wait_requests_ended(int timeout_ms)
{
  std::unique_lock<std::mutex> g(news_feed_local::requests_lock);
  return news_feed_local::requests_ended.wait_for(g, std::chrono::milliseconds(timeout_ms),
    [] { return news_feed_local::requests_running == 0; });
}

void sanitise_news_blk(DataBlock &blk) { news_feed_local::strip_block(blk, true); }

bool sanitised_news_text(const char *body, std::string &out)
{
  out.clear();
  DataBlock blk;
  {
    // read as the GUI reads element content
    news_feed_local::SimpleStrings simple;
    blk.setRobustLoad(true);
    if (!blk.loadText(body ? body : "", body ? int(strlen(body)) : 0, "news"))
      return false;
  }
  sanitise_news_blk(blk);
  DynamicMemGeneralSaveCB cwr(tmpmem);
  blk.saveToTextStream(cwr);
  out.assign((const char *)cwr.data(), size_t(cwr.size()));
  return true;
}
} // namespace news_internal

void getNews(const char *url, const char *element_id)
{
  if (!url || !*url)
    return;

  class OnNewsReady final : public DelayedAction
  {
  public:
    explicit OnNewsReady(const char *id) : elementId(id ? id : "") {}

    void performAction() override
    {
      if (app::stop_evt.check())
        return;
      if (failure)
      {
        // The news area says why it stays empty instead of loading for good; the rest stays as it was.
        gui::setElementProperty("newsSpinner", "text", loc_text(failure).c_str());
        return;
      }
      gui::setElementProperty("moreNewsLink", "display", "yes");
      gui::setElementProperty("newsSpinner", "display", "hide");
      std::string content;
      if (news_internal::sanitised_news_text(text.data(), content))
        gui::setElementContent(elementId.c_str(), content.c_str(), 0);
      else
        debug("News for %s is not a BLK text: nothing added", elementId.c_str());
      gui::assignNewsItemIds(elementId.c_str());
    }

    std::string elementId;
    std::vector<char> text; // the body and one NUL
    const char *failure = nullptr; // the text key of why no news are shown, when none are
  };

  class NewsCb final : public IHttpCallback
  {
  public:
    explicit NewsCb(OnNewsReady *result) : result(result) {}

    bool onHttpStart(const std::string &) override { return !app::stop_evt.check(); }
    // Read no further than the news may be long: a body without end is cut there, not held.
    uint64_t answerLimit(const std::string &) const override { return news_internal::MAX_NEWS_BODY; }
    void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override
    {
      if (data.size() > news_internal::MAX_NEWS_BODY)
      {
        debug("News answer of %s refused: %u bytes, more than %u", url.c_str(), unsigned(data.size()),
          unsigned(news_internal::MAX_NEWS_BODY));
        result->failure = news_internal::NEWS_TOO_LONG_KEY;
        return;
      }
      result->text.assign(data.begin(), data.end());
      result->text.push_back('\0');
      add_delayed_action(result, "news.cpp:NewsCb::onHttpResponse");
      result = nullptr; // the queue's now
    }
    void onHttpError(const std::string &url, int code) override
    {
      if (!result)
        return;
      if (code == 63) // the transport's code for an answer past the bound
      {
        debug("News answer of %s refused: more than %u bytes", url.c_str(), unsigned(news_internal::MAX_NEWS_BODY));
        result->failure = news_internal::NEWS_TOO_LONG_KEY;
      }
      else
      {
        debug("News of %s could not be loaded: error %d", url.c_str(), code);
        result->failure = news_internal::NEWS_FAILED_KEY;
      }
    }
    void onHttpEnd(const std::string &) override
    {
      // A failure is shown on the main thread too; a request skipped at shutdown shows nothing.
      if (result && result->failure && !app::stop_evt.check())
      {
        add_delayed_action(result, "news.cpp:NewsCb::onHttpEnd");
        result = nullptr;
      }
      delete result;
      delete this;
      news_feed_local::request_ended();
    }
    void onHttpProgress(const std::string &, int) override {}

  private:
    OnNewsReady *result;
  };

  const std::string fetched(url);
  OnNewsReady *result = new OnNewsReady(element_id);
  news_feed_local::request_started();
  NyHttp::self()->get(fetched, new NewsCb(result));
}
