#include <nyvora2/nyThread.h>

#include <mutex>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <nyvora2/nyDebug.h>

// Guards the hand-over between a finishing thread and the calls that stop, cancel or restart it:
// the body's end reads autoDelete and sets the done event under it, so shutdown either sees the
// done event or clears autoDelete before the thread decides to delete itself. It is a global lock
// because a self-deleting object cannot own the lock that is held while it goes.
// The bodies are entered through these member pointers, the one hook between the runners and the
// thread classes: the runners know the interface alone, never a class above them that fills it in.
static void (NyThread::*const nyThreadBody)() = &NyThread::action;
static void (NyBetterThread::*const betterThreadBody)() = &NyBetterThread::action;

static std::mutex &handoffLock()
{
  static std::mutex *m = new std::mutex; // never destroyed: threads may end during static destruction
  return *m;
}

// ---- NyThread ----

NyThread::NyThread(const std::string &name, bool autoDelete) : autoDelete(autoDelete), name(name) {}

NyThread::~NyThread()
{
  if (handle.load() != 0 && !doneEvent.check())
  {
    NyDebug::push("Warning: Active thread \"%s\" has been killed", name.c_str());
    autoDelete = false;
    NyDebug::push("Kill thread \"%s\"", name.c_str());
    cancelAndReap();
  }
  else
    reap();
}

void NyThread::reap()
{
  pthread_t h;
  {
    std::lock_guard<std::mutex> guard(handoffLock());
    if (!joinable)
      return;
    joinable = false;
    h = handle.load();
  }
  // The object may go from inside its own body: then nobody is left to join.
  if (pthread_equal(h, pthread_self()))
    pthread_detach(h);
  else
    pthread_join(h, nullptr);
}

void NyThread::cancelAndReap()
{
  pthread_t h;
  bool join;
  {
    std::lock_guard<std::mutex> guard(handoffLock());
    h = handle.load();
    join = joinable;
    joinable = false;
    handle = 0;
  }
  // Only a thread not yet joined or detached is cancelled: its id stays valid even after it ended.
  // The join makes sure the cancelled body no longer runs when the object is released.
  if (h == 0 || !join)
    return;
  if (pthread_equal(h, pthread_self()))
    pthread_detach(h);
  else
  {
    pthread_cancel(h);
    pthread_join(h, nullptr);
  }
}

bool NyThread::start()
{
  if (handle.load() != 0 && !doneEvent.check())
  {
    NyDebug::out("Couldn't start \"%s\" thread because thread is still active", name.c_str());
    return false;
  }
  reap();
  doneEvent.reset();
  NyDebug::out("Creating thread \"%s\"...", name.c_str());
  int rc;
  {
    // Held until the fields are written: the new thread may otherwise end and delete the object first.
    std::lock_guard<std::mutex> guard(handoffLock());
    pthread_t h;
    rc = pthread_create(&h, nullptr, &NyThread::threadProc, this);
    if (rc == 0)
    {
      handle = h;
      joinable = true;
      return true;
    }
    handle = 0;
  }
  NyDebug::out("Couldn't start thread \"%s\", error %d", name.c_str(), rc);
  return false;
}

#if defined(__SANITIZE_ADDRESS__)
// Lowest address of the calling thread's stack; a function of its own so that its locals leave
// no red zones in the caller's frame.
__attribute__((noinline)) static char *stackLow()
{
  pthread_attr_t attr;
  void *addr = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0)
  {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  return static_cast<char *>(addr);
}
#endif

// The end of a body: hands over to shutdown and, for a self-deleting object, deletes it.
static void finishThread(NyThread *self, bool &joinable)
{
  NyDebug::push("Thread \"%s\" done", self->name.c_str());
  bool del;
  {
    std::lock_guard<std::mutex> guard(handoffLock());
    del = self->autoDelete;
    if (del)
    {
      // Nobody will join a thread whose object is gone.
      joinable = false;
      pthread_detach(pthread_self());
    }
    self->doneEvent.set();
  }
  if (del)
  {
    NyDebug::push("Thread \"%s\" has been automatically deleted", self->name.c_str());
    delete self;
  }
}

void *NyThread::threadProc(void *arg)
{
#if defined(__SANITIZE_ADDRESS__)
  char *low = stackLow();
#endif
  try
  {
    NyThread *self = static_cast<NyThread *>(arg);
    if (!self)
      return nullptr;
    NyDebug::push("Thread \"%s\" started (auto delete is %d)", self->name.c_str(), self->autoDelete ? 1 : 0);
    threadProcImpl(self);
    finishThread(self, self->joinable);
  }
  catch (...) // the cancellation's forced unwind; it must go on
  {
    // Cancellation unwinds the frames without AddressSanitizer's clean-up of their poisoned red
    // zones; clear everything below this frame, or the thread's own exit trips over them.
#if defined(__SANITIZE_ADDRESS__)
    char *here = static_cast<char *>(__builtin_frame_address(0));
    if (low && here > low)
      __asan_unpoison_memory_region(low, (size_t)(here - low));
#endif
    throw;
  }
  return nullptr;
}

void NyThread::threadProcImpl(NyThread *self)
{
  (self->*nyThreadBody)();
  self->postAction();
}

void NyThread::stop()
{
  NyDebug::push("Stop thread \"%s\"", name.c_str());
  stopEvent.set();
}

void NyThread::kill()
{
  NyDebug::push("Kill thread \"%s\"", name.c_str());
  cancelAndReap();
  postAction();
  if (autoDelete)
  {
    NyDebug::push("Thread \"%s\" has been automatically deleted after kill", name.c_str());
    delete this;
  }
}

void NyThread::shutdown(int ms)
{
  bool wasAuto;
  {
    std::lock_guard<std::mutex> guard(handoffLock());
    if (handle.load() == 0 || doneEvent.check())
      return;
    wasAuto = autoDelete;
    autoDelete = false;
  }
  NyDebug::push("Stop thread \"%s\"", name.c_str());
  stopEvent.set();
  if (handle.load() == 0)
    return;
  doneEvent.wait(ms);
  if (handle.load() == 0 || doneEvent.check())
    return;
  kill();
  if (wasAuto)
  {
    NyDebug::push("Thread \"%s\" has been automatically deleted in shutdown", name.c_str());
    delete this;
  }
}

bool NyThread::wait(int ms) const
{
  if (handle.load() == 0)
    return false;
  return doneEvent.wait(ms);
}

// ---- NyBetterThread ----

NyBetterThread::NyBetterThread(const std::string &name) : name(name) { finishedEvent.set(); }

NyBetterThread::~NyBetterThread()
{
  if (!finishedEvent.check())
    NyDebug::push("Thread \"%s\" seems running at moment of its destruction", name.c_str());
  stopEvent.set();
  finishedEvent.wait(-1);
}

bool NyBetterThread::check() const { return finishedEvent.check(); }

bool NyBetterThread::wait(unsigned int ms) const { return finishedEvent.wait((int)ms); }

bool NyBetterThread::start()
{
  if (!check())
  {
    NyDebug::out("Thread \"%s\" is already running", name.c_str());
    return false;
  }
  stopEvent.reset();
  finishedEvent.reset();
  NyDebug::out("Creating thread \"%s\"...", name.c_str());
  pthread_t h;
  if (pthread_create(&h, nullptr, &NyBetterThread::threadProc, this) != 0)
  {
    NyDebug::out("Couldn't start thread \"%s\"", name.c_str());
    finishedEvent.set();
    return false;
  }
  // Everything waits through the finished event, so nobody joins: let the system reclaim it.
  pthread_detach(h);
  handle = h;
  return true;
}

void *NyBetterThread::threadProc(void *arg)
{
  NyBetterThread *self = static_cast<NyBetterThread *>(arg);
  if (!self)
    return nullptr;
  NyDebug::out("Thread \"%s\" started", self->name.c_str());
  (self->*betterThreadBody)();
  NyDebug::push("Thread \"%s\" done", self->name.c_str());
  // The object may be destroyed as soon as this is set: nothing of it is touched afterwards.
  self->finishedEvent.set();
  return nullptr;
}
