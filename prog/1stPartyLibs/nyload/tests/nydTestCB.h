#pragma once
// The project callback that the tests watch: every call as a line of text, with its thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nyload/nydProjectCB.h>

namespace nydt
{
// Records every callback as a line of text, with the thread it came on.
class RecordingCB : public INyvora2DownloaderProjectCB
{
public:
  explicit RecordingCB(bool poll = false) : polling(poll) {}

  void onProjectState(int32_t n, int32_t o) override { add("state " + std::to_string(n) + " " + std::to_string(o)); }
  void onProgress(float p) override { add("progress " + std::to_string(int(p))); }
  void onNetworkStatus(const Nyvora2DownloaderNetStatus *s) override { add("net " + std::to_string(s->downloaded)); }
  void onPackComplete(const char *p) override { add(std::string("pack ") + p); }
  void onActionTerminated() override { add("terminated"); }
  void onBrokenFiles(const INyvora2Strings *f) override
  {
    std::string e = "broken " + std::to_string(f->count());
    for (uint32_t i = 0; i < f->count(); i++)
      e += std::string(" ") + f->get(i);
    add(e);
  }
  void onFilesCheckDone() override { add("check done"); }
  void onDownloadDone() override { add("download done"); }
  void onUninstallDone() override { add("uninstall done"); }
  void onPurifyDone() override { add("purify done"); }
  void onError(int32_t c) override { add("error " + std::to_string(c)); }
  void onTorrentPause(bool p) override { add(p ? "paused" : "resumed"); }
  void onFilesToDownload(const INyvora2Strings *f) override { add("to download " + std::to_string(f->count())); }
  void onOldNypUpdateFiles(const INyvora2Strings *f) override
  {
    std::string e = "old nyp files " + (f ? std::to_string(f->count()) : std::string("null"));
    for (uint32_t i = 0; f && i < f->count(); i++)
      e += std::string(" ") + f->get(i);
    add(e + (std::this_thread::get_id() == mainThread ? " main" : " other"));
  }
  bool usePoll() const override
  {
    usePollAsked++;
    return polling;
  }

  std::vector<std::string> events()
  {
    std::lock_guard<std::mutex> g(m);
    return log;
  }
  // Waits until n events have arrived (or a generous time is up) and returns them.
  std::vector<std::string> waitFor(size_t n)
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return log.size() >= n; });
    return log;
  }
  std::vector<std::thread::id> threads()
  {
    std::lock_guard<std::mutex> g(m);
    return ids;
  }

  bool polling;
  mutable int usePollAsked = 0;
  std::thread::id mainThread = std::this_thread::get_id();

private:
  void add(const std::string &e)
  {
    std::lock_guard<std::mutex> g(m);
    log.push_back(e);
    ids.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::vector<std::thread::id> ids;
};

// Every line, one a line: a failure shows the whole log, not its first few lines.
inline std::string joined(const std::vector<std::string> &lines)
{
  std::string out = "\n";
  for (const std::string &l : lines)
    out += l + "\n";
  return out;
}

} // namespace nydt
