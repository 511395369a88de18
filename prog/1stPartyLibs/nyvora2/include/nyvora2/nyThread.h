#pragma once

#include <atomic>
#include <pthread.h>
#include <string>

#include <nyvora2/nyLocks.h>

// Named thread with a stop request, a completion event and optional self-deletion. shutdown()
// waits and then cancels; a cancelled body must only be cancelled where it holds no lock
// (a plain sleep is a safe cancellation point, a wait on a NyEvent is not).
class NyThread
{
public:
  NyThread(const std::string &name, bool autoDelete = false);
  virtual ~NyThread();
  NyThread(const NyThread &) = delete;
  NyThread &operator=(const NyThread &) = delete;

  virtual void action() = 0;
  // After the body, and after a kill.
  virtual void postAction() {}

  // False when the thread is still active or cannot be created.
  bool start();
  void stop();
  void shutdown(int ms);
  void kill();

  bool wait(int ms) const;
  bool started() const { return handle.load() != 0; }
  bool stoped() const { return stopEvent.check(); }
  bool done() const { return doneEvent.check(); }
  bool active() const { return handle.load() != 0 && !doneEvent.check(); }
  const std::string &getName() const { return name; }

  static void *threadProc(void *self);
  static void threadProcImpl(NyThread *self);

  NyEvent stopEvent;
  NyEvent doneEvent;
  std::atomic<bool> autoDelete;
  std::string name;

private:
  void cancelAndReap();
  void reap();

  std::atomic<pthread_t> handle{0};
  bool joinable = false; // a created thread not yet joined; guarded by the hand-off lock
};

// Leaner thread class: a stop event that the body polls, and a finished event. Never cancelled.
// A subclass whose body uses its own members sets stopEvent and waits for finishedEvent in its
// own destructor, before those members go.
class NyBetterThread
{
public:
  explicit NyBetterThread(const std::string &name);
  virtual ~NyBetterThread();
  NyBetterThread(const NyBetterThread &) = delete;
  NyBetterThread &operator=(const NyBetterThread &) = delete;

  // Whether no thread of this object runs.
  virtual bool check() const;
  // Waits for the end of the body; 4294967295 waits without limit.
  virtual bool wait(unsigned int ms) const;
  virtual void action() = 0;

  // False when the body already runs or the thread cannot be created.
  bool start();
  const std::string &getName() const { return name; }

  static void *threadProc(void *self);

  NyEvent stopEvent;
  std::string name;
  NyEvent finishedEvent;

private:
  pthread_t handle = 0;
};
