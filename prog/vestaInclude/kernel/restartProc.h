#pragma once

// Start-up and shutdown procedures: started from the highest priority down, shut down from the lowest up.
class RestartProc
{
public:
  int priority;

  explicit RestartProc(int prio) : priority(prio) {}
  virtual ~RestartProc() {}

  virtual void destroy() = 0;
  virtual void startupf(int flags) = 0;
  virtual void shutdownf(int flags) = 0;
  virtual const char *procname() = 0;
};

// A procedure that takes part in start-ups and shutdowns whose flags share a bit with its own.
class SRestartProc : public RestartProc
{
public:
  unsigned flags;
  int inited = 0; // 0 not started, 1 started, -1 while its own start-up or shutdown runs

  SRestartProc(unsigned proc_flags, int prio) : RestartProc(prio), flags(proc_flags) {}

  void destroy() override;
  void startupf(int f) override;
  void shutdownf(int f) override;

  virtual void startup() = 0;
  virtual void shutdown() = 0;
};

enum
{
  RESTART_PENDING = int(0x80000000u), // a run-time restart was asked for
  RESTART_REMOVE_PROCS = 0x40000000,  // shutdown_game takes every visited procedure out of the registry
  RESTART_ALL = 0x3FFFFFFF,
};

// Registered procedures are held, not owned.
void add_restart_proc(RestartProc *p);
bool remove_restart_proc(RestartProc *p);
bool del_restart_proc(RestartProc *p); // takes it out, then calls its destroy
bool find_restart_proc(RestartProc *p);

void set_restart_flags(int flags);
int is_restart_required(int mask);

void startup_game(int flags, void (*before)(const char *name) = nullptr, void (*after)(const char *name) = nullptr);
void shutdown_game(int flags);

// Called around every procedure's start-up when set.
extern void (*loading_progress_point_cb)();
