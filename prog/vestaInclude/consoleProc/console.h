#pragma once

// Engine console: command lines split into arguments and offered to registered command processors
// in priority order, command and batch files, a history of recent lines and command lists for
// completion. Main thread only.

#include <baseUtil/dynTab.h>
#include <baseUtil/tab.h>
#include <baseUtil/vestaSafeArg.h>

namespace console
{
// One entry of a command list: the command's name (owned, on strmem) and its argument counts
// (the command name counts as one).
struct CommandStruct
{
  char *command = nullptr;
  int minArgs = 0;
  int maxArgs = 0;

  CommandStruct() = default;
  CommandStruct(const char *name, int min_args, int max_args);
  CommandStruct(const CommandStruct &o) : CommandStruct(o.command, o.minArgs, o.maxArgs) {}
  CommandStruct(CommandStruct &&o) noexcept : command(o.command), minArgs(o.minArgs), maxArgs(o.maxArgs)
  {
    o.command = nullptr;
  }
  CommandStruct &operator=(const CommandStruct &o);
  CommandStruct &operator=(CommandStruct &&o) noexcept;
  ~CommandStruct();
};
typedef DynTab<CommandStruct> CommandList;

class ICommandProcessor
{
public:
  explicit ICommandProcessor(int priority = 1000) : procPriority(priority) {}
  // Unregisters the processor, so that the list never holds a dead one.
  virtual ~ICommandProcessor();
  virtual void destroy() = 0;
  // argv is null-terminated; argc counts the command name. True when the command was handled.
  virtual bool processCommand(const char *argv[], int argc) = 0;

  int getPriority() const { return procPriority; }

  // The command list being collected by get_command_list, or null.
  static CommandList *cmdCollector;

protected:
  int procPriority;
};

// A registered console function.
struct FuncLinkedList
{
  typedef bool (*Func)(const char *argv[], int argc);
  FuncLinkedList *next;
  Func func;
  static FuncLinkedList *tail;

  // Links the function in front of the list.
  explicit FuncLinkedList(Func f) : next(tail), func(f) { tail = this; }
};

// Forwards commands to the functions of FuncLinkedList; with the stop flag set, the first function
// that answers true ends the search.
class FuncCommandProcessor : public ICommandProcessor
{
public:
  bool stopOnFirst;
  FuncCommandProcessor(int priority, bool stop_on_first) : ICommandProcessor(priority), stopOnFirst(stop_on_first) {}
  void destroy() override {}
  bool processCommand(const char *argv[], int argc) override;
};
extern FuncCommandProcessor *func_command_processor; // priority 100, created at start-up

// The visual console; none is installed in the launcher.
class IVisualConsoleDriver
{
public:
  virtual ~IVisualConsoleDriver() = default;
  virtual void puts(const char *str) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() = 0;
  virtual float get_cur_height() = 0;
};

class DefaultVestaVisualConsoleDriver : public IVisualConsoleDriver
{
public:
  void puts(const char *) override {}
  void show() override { visible = true; }
  void hide() override { visible = false; }
  bool is_visible() override { return visible; }
  float get_cur_height() override { return 1.0f; }

protected:
  bool visible = false;
};

bool command(const char *cmd);
bool process_file(const char *filename);

void add_history_command(const char *cmd);
const char *get_prev_command();
const char *get_next_command();

void get_command_list(CommandList &out_list);
void get_filtered_command_list(CommandList &out_list, const char *filter);

// Match test of one command inside processCommand: while a list is collected it records the command
// and returns 0; otherwise 1 when argv0 names it (any case) with an allowed count, -1 for a wrong
// count, 0 for another command.
int collector_cmp(const char *argv0, int argc, const char *cmd, int min_args, int max_args);

bool to_bool(const char *s);
int to_int(const char *s);
float to_real(const char *s);

void puts(const char *str);
void vprintf(const char *fmt, const VestaSafeArg *args, int nargs);

void show();
void hide();
bool is_visible();
float get_cur_height();
float get_con_speed();
} // namespace console

namespace console_private
{
Tab<console::ICommandProcessor *> &getProcList();
extern Tab<char *> commandHistory; // most recent first, at most 32
extern int historyPtr;            // recall position, -1 for the fresh line
extern float conHeight;
extern float consoleSpeed;
extern console::IVisualConsoleDriver *conDriver;
void saveConsoleCommands();
} // namespace console_private

void add_con_proc(console::ICommandProcessor *proc);
bool remove_con_proc(console::ICommandProcessor *proc);
bool del_con_proc(console::ICommandProcessor *proc);
bool find_con_proc(console::ICommandProcessor *proc);
bool run_con_batch(const char *filename);
