#pragma once

#include <stdint.h>

struct _os_event_t;

// Engine thread: a named OS thread whose body is the subclass's execute().
// Every started thread sits on one global list, so that all of them can be stopped together.
// The base destructor waits for a body that still runs, so the memory is never freed under it; a subclass
// whose execute() uses its own members stops the thread (terminate with wait) in its own destructor.
class VeThread
{
public:
  enum
  {
    NOT_STARTED = 0,
    RUNNING = 1,
    ZOMBIE = 2, // the body has returned, the thread is not yet taken down
  };

  static constexpr int MAX_NAME_LEN = 15;
  static constexpr uint64_t MIN_STACK_SIZE = 256 << 10;

  VeThread(const char *thread_name = nullptr, uint64_t stack_size = 64 << 10, int thread_priority = 0);
  VeThread(const VeThread &) = delete;
  VeThread &operator=(const VeThread &) = delete;

  // Declared first: the body takes the first virtual slot, the destructor the two after it.
  virtual void execute() = 0;
  virtual ~VeThread();

  bool start();
  void terminate(bool wait, int timeout_ms = -1, _os_event_t *wake_event = nullptr);
  static void terminate_all(bool wait, int timeout_ms = 3000);

  bool isThreadStarted() const { return getThreadState() != NOT_STARTED; }
  // True while the body is still running (or has not been reaped): the object must not be freed then.
  bool isThreadRunning() const;

  void setAffinity(unsigned /*mask*/) {}
  void applyThreadAffinity(unsigned /*mask*/) {}
  void setThreadIdealProcessor(int /*processor*/) {}
  void applyThreadPriority();
  void applyThreadName();

  static void *threadEntry(void *p);
  void doThread();
  void afterThreadExecution();

  const char *getName() const { return name; }
  uint64_t getStackSize() const { return stackSize; }
  int getPriority() const { return priority; }
  int getThreadState() const { return __atomic_load_n(&threadState, __ATOMIC_ACQUIRE); }
  bool isTerminating() const { return __atomic_load_n(&terminating, __ATOMIC_RELAXED) != 0; }

  static void push_thread_to_list(VeThread *t);
  static bool remove_thread_from_list(VeThread *t);

  static VeThread *threads_list_head;
  static VeThread *threads_list_tail;

protected:
  volatile int threadState = NOT_STARTED;
  uint64_t stackSize = 0;
  int priority = 0;
  char name[MAX_NAME_LEN + 1];
  VeThread *next = nullptr;
  uintptr_t id = ~uintptr_t(0);
  volatile int terminating = 0;

private:
  // Joins a body that has already left execute(); returns false while it still runs.
  bool reapFinishedBody();
  void waitBodyExit();

  volatile int bodyActive = 0; // 1 from start until the OS thread stops touching this object
  bool joinPending = false;    // the OS thread was created and has not been joined yet
};

// Called on every engine thread right before execute() (with its name) and right after it; null unless an
// embedding program sets them.
extern void (*vgs_on_thread_enter_cb)(const char *name);
extern void (*vgs_on_thread_exit_cb)();
