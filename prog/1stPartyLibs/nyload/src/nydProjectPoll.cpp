/*
 * Notifications become heap-allocated messages in one first-in, first-out queue, and poll hands
 * them to the callback one at a time on the thread that calls it. A message copies or owns what it
 * carries, since the reporting call may have returned long before delivery. The queue owns its
 * messages until poll takes one out or clear deletes them. One lock guards the queue; poll
 * releases it while the callback runs.
 */
#include "nydProjectPoll.h"

#include <mutex>

namespace
{
typedef NydProjectPoll::PollMessage PollMessage;

struct PollMessageStatus final : PollMessage
{
  PollMessageStatus(int32_t n, int32_t o) : newState(n), oldState(o) {}
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onProjectState(newState, oldState); }
  int32_t newState, oldState;
};

struct PollMessageProgress final : PollMessage
{
  explicit PollMessageProgress(float p) : percent(p) {}
  // onProgress finds the queued progress messages by this answer, so no other message may return
  // non-null for this id.
  void *cast(NydTypeId id) override { return id == NYD_TYPE_PROGRESS ? this : nullptr; }
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onProgress(percent); }
  float percent;
};

struct PollMessageNetStatus final : PollMessage
{
  // Keeps a copy, as the caller's pointer need not outlive onNetStatus; the callback then gets a
  // pointer into this message, which is deleted right after act.
  explicit PollMessageNetStatus(const Nyvora2DownloaderNetStatus &s) : status(s) {}
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onNetworkStatus(&status); }
  Nyvora2DownloaderNetStatus status;
};

struct PollMessageTerminated final : PollMessage
{
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onActionTerminated(); }
};

// Owns its list until it is delivered, or drops it with the message.
struct ListMessage : PollMessage
{
  explicit ListMessage(NydStrings *l) : list(l) {}
  ~ListMessage() override
  {
    if (list)
      list->free();
  }
  NydStrings *list;
};

struct PollMessageCheckDone final : ListMessage
{
  using ListMessage::ListMessage;
  void act(INyvora2DownloaderProjectCB *cb) override
  {
    // A null list stands for a check that found nothing broken.
    if (!list)
    {
      cb->onFilesCheckDone();
      return;
    }
    cb->onBrokenFiles(list);
    list->free();
    // Without the reset the destructor, which runs right after delivery, would free the list a
    // second time.
    list = nullptr;
  }
};

struct PollMessageFilesToDownload final : ListMessage
{
  using ListMessage::ListMessage;
  void act(INyvora2DownloaderProjectCB *cb) override
  {
    cb->onFilesToDownload(list);
    list->free();
    list = nullptr;
  }
};

struct PollMessageDownloadDone final : PollMessage
{
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onDownloadDone(); }
};

struct PollMessageUninstallDone final : PollMessage
{
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onUninstallDone(); }
};

struct PollMessagePurifyDone final : PollMessage
{
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onPurifyDone(); }
};

struct PollMessageError final : PollMessage
{
  explicit PollMessageError(int32_t c) : code(c) {}
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onError(code); }
  int32_t code;
};

struct PollMessagePackComplete final : PollMessage
{
  explicit PollMessagePackComplete(const std::string &p) : pack(p) {}
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onPackComplete(pack.c_str()); }
  std::string pack;
};

struct PollMessageTorrentPause final : PollMessage
{
  explicit PollMessageTorrentPause(bool p) : paused(p) {}
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onTorrentPause(paused); }
  bool paused;
};

struct PollMessageDiskWait final : PollMessage
{
  explicit PollMessageDiskWait(bool w) : waiting(w) {}
  void act(INyvora2DownloaderProjectCB *cb) override { cb->onDiskWait(waiting); }
  bool waiting;
};
} // namespace

NydProjectPoll::~NydProjectPoll()
{
  // The actions end before the queue goes, so that no notification reaches a destroyed queue;
  // what they report on the way out is dropped with the rest.
  actionManager->stopAll();
  delete actionManager;
  actionManager = nullptr;
  // The deque holds plain pointers and would not delete the messages itself.
  clear();
}

void NydProjectPoll::push(PollMessage *m)
{
  std::lock_guard<NyCriticalSection> g(lock);
  queue.push_back(m);
}

size_t NydProjectPoll::queued() const
{
  std::lock_guard<const NyCriticalSection> g(lock);
  return queue.size();
}

bool NydProjectPoll::poll()
{
  PollMessage *m = nullptr;
  {
    std::lock_guard<NyCriticalSection> g(lock);
    if (queue.empty())
      return false;
    // Taken out under the lock but run outside it, so that other threads can go on queueing during
    // a slow callback.
    m = queue.front();
    queue.pop_front();
  }
  m->act(callback);
  delete m;
  std::lock_guard<NyCriticalSection> g(lock);
  // Looks again, so messages queued during the callback count. With A and B queued, the first call
  // delivers A and returns true, the second delivers B and returns false: false does not mean that
  // nothing was delivered.
  return !queue.empty();
}

void NydProjectPoll::clear()
{
  std::lock_guard<NyCriticalSection> g(lock);
  for (PollMessage *m : queue)
    delete m;
  queue.clear();
}

void NydProjectPoll::onStateChanged(int32_t n, int32_t o) { push(new PollMessageStatus(n, o)); }

void NydProjectPoll::onProgress(float percent)
{
  // One progress message at most, with the latest value, behind everything queued before it.
  std::lock_guard<NyCriticalSection> g(lock);
  // With 10 and then a state change queued, a report of 20 leaves the state change followed by 20.
  // The lock covers both the removal and the append.
  for (auto it = queue.begin(); it != queue.end();)
    if ((*it)->cast(NYD_TYPE_PROGRESS))
    {
      delete *it;
      it = queue.erase(it);
    }
    else
      ++it;
  queue.push_back(new PollMessageProgress(percent));
}

void NydProjectPoll::onNewError(int32_t code) { push(new PollMessageError(code)); }

void NydProjectPoll::onNetStatus(const Nyvora2DownloaderNetStatus *status)
{
  if (status)
    push(new PollMessageNetStatus(*status));
}

void NydProjectPoll::onTerminated()
{
  std::lock_guard<NyCriticalSection> g(lock); // the status message follows with nothing between
  // Queued directly, as the lock is already held. If onState comes back through push on this
  // thread, the lock is taken twice, so it has to allow nesting.
  queue.push_back(new PollMessageTerminated);
  onState(NYD_STATE_IDLE, true);
}

// Takes over the list; null is queued too, unlike in onFilesToDownload.
void NydProjectPoll::onCheckDone(NydStrings *broken) { push(new PollMessageCheckDone(broken)); }
void NydProjectPoll::onDownloadDone() { push(new PollMessageDownloadDone); }
void NydProjectPoll::onUninstallDone() { push(new PollMessageUninstallDone); }
void NydProjectPoll::onPurifyDone() { push(new PollMessagePurifyDone); }

void NydProjectPoll::onFilesToDownload(NydStrings *files)
{
  if (files)
    push(new PollMessageFilesToDownload(files));
}

void NydProjectPoll::onPackComplete(const std::string &pack) { push(new PollMessagePackComplete(pack)); }
void NydProjectPoll::onTorrentPause(bool paused) { push(new PollMessageTorrentPause(paused)); }
void NydProjectPoll::onDiskWait(bool waiting) { push(new PollMessageDiskWait(waiting)); }
