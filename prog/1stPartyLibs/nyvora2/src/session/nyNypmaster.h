#pragma once

#include <nyvora2/nyHttp.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

// Fetches a file through the manifest master: asks the master for the file's MD5 hash and URL,
// downloads it and checks the hash, asking again (with the failed URLs listed) on failure and
// switching once to the master's failback address when the master cannot be used. To its caller
// the whole exchange looks like one request: onHttpStart per request, progress of the download,
// then onHttpResponse with the verified file or onHttpError, and one onHttpEnd.
//
// Heap-allocated; after get/post/request returned true it owns itself and is deleted after the
// final onHttpEnd. When they return false the maker deletes it.
class NypmasterGetFile : public IHttpCallback
{
public:
  explicit NypmasterGetFile(int maxRetries);
  NypmasterGetFile(int maxRetries, const std::string &failbackIp);

  bool onHttpStart(const std::string &url) override;
  void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override;
  void onHttpError(const std::string &url, int code) override;
  void onHttpEnd(const std::string &url) override;
  void onHttpProgress(const std::string &url, int percent) override;
  bool onHttpHeaders(const std::string &url, const std::map<std::string, std::string> &headers) override;
  uint64_t answerLimit(const std::string &) const override { return maxAnswer; }
  virtual void *retryRequest();
  virtual void onFileUrlAnswer(const std::string &url, const std::vector<uint8_t> &answer);
  // Self-deletion goes through the concrete type.
  virtual ~NypmasterGetFile();

  bool get(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb);
  bool post(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb);
  bool request(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb, bool post);
  // Only until the final onHttpEnd has returned: the fetcher deletes itself right after it.
  bool stop();
  bool readyForRequest(const IHttpCallback *cb) const;
  void *runFileGet();
  void *doFailback(const std::string &url);

  // Total time-out of the download for fetches started by get and post; 0 for none.
  static std::atomic<uint32_t> defaultTimeoutSec;
  // The bound on each answer of the fetch (the master's and the file's); 0: the transport's. Set before get.
  uint64_t maxAnswer = 0;

  enum
  {
    ERROR_NO_ITEM = 78,
    ERROR_BAD_ANSWER = 94,
    ERROR_EXHAUSTED = 95,
  };

protected:
  bool start(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb, bool post, bool defaultTimeout);
  void report(const std::string &url, int code);
  void cancelIfStopped(void *h);
  void *startDownload();

  IHttpCallback *callback = nullptr;
  std::atomic<bool> busy{false}; // taken by the one request a fetcher serves
  std::atomic<void *> currentRequest{nullptr};
  // Set by stop(): a request started after it (a retry, the file after the master's answer) is cancelled too.
  std::atomic<bool> stopRequested{false};
  int32_t usePost = 1;
  uint32_t timeoutSec = 0;
  std::string failbackIp;
  std::string masterUrl;
  NyHttp::StrMap params;
  std::map<std::string, std::string> fileHeaders;
  int32_t maxRetries;
  int32_t tries = 0;
  bool fileStage = false;
  bool finished = false;
  bool failbackUsed = false;
  std::string fileUrl;
  std::string fileHash;
  std::set<std::string> ignored;
  // Handlers of two requests of a fetch may overlap: the next request starts inside a handler of
  // the previous one, whose end then comes later. Both are guarded by this lock.
  NyCriticalSection lock;
  int liveRequests = 0; // started requests whose onHttpEnd has not come yet

public:
  NyEvent done;
};

// The master's answer lists several download URLs; retries go to the untried ones.
class NypmasterGetFileEx : public NypmasterGetFile
{
public:
  using NypmasterGetFile::NypmasterGetFile;

  void *retryRequest() override;
  void onFileUrlAnswer(const std::string &url, const std::vector<uint8_t> &answer) override;

protected:
  std::set<std::string> mirrors;
};

// The URL with its host (and port, when the address names one) replaced by a failback address.
std::string ny_failback_url(const std::string &url, const std::string &address);
