#pragma once

#include <deque>

#include "nydProject.h"

// A project whose notifications wait in a queue until the caller's own thread polls them.
class NydProjectPoll final : public NydProject
{
public:
  class PollMessage : public NydRtti
  {
  public:
    virtual void act(INyvora2DownloaderProjectCB *cb) = 0;
  };

  NydProjectPoll(NydLoader &loader, const std::string &name, const NyPath &folder, INyvora2DownloaderProjectCB *cb)
    : NydProject(loader, name, folder, cb)
  {}
  ~NydProjectPoll();

  // Delivers at most one message; true when more are waiting.
  bool poll() override;
  // Drops every queued message undelivered.
  void clear();

  void onStateChanged(int32_t newState, int32_t oldState) override;
  void onProgress(float percent) override;
  void onNewError(int32_t code) override;
  void onNetStatus(const Nyvora2DownloaderNetStatus *status) override;
  void onTerminated() override;
  void onCheckDone(NydStrings *broken) override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onFilesToDownload(NydStrings *files) override;
  void onPackComplete(const std::string &pack) override;
  void onTorrentPause(bool paused) override;
  void onDiskWait(bool waiting) override;

  size_t queued() const;

private:
  void push(PollMessage *m);

  NyCriticalSection lock;
  std::deque<PollMessage *> queue;
};
