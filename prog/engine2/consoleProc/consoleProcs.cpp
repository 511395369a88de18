// Registered command processors and the running of one command line.

#include <consoleProc/console.h>

#include <kernel/vestaAssert.h>
#include <memory/framemem.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stdlib.h>
#include <string.h>

console::CommandList *console::ICommandProcessor::cmdCollector = nullptr;
console::FuncLinkedList *console::FuncLinkedList::tail = nullptr;
console::FuncCommandProcessor *console::func_command_processor = nullptr;

Tab<console::ICommandProcessor *> &console_private::getProcList()
{
  // never destroyed: processors with static storage unregister during exit
  static Tab<console::ICommandProcessor *> *list = new Tab<console::ICommandProcessor *>(midmem);
  return *list;
}

namespace
{
struct FuncProcessorLifetime
{
  FuncProcessorLifetime()
  {
    console::func_command_processor = new console::FuncCommandProcessor(100, true);
    add_con_proc(console::func_command_processor);
  }
  ~FuncProcessorLifetime()
  {
    delete console::func_command_processor; // unregisters itself
    console::func_command_processor = nullptr;
  }
} func_processor_lifetime;

intptr_t index_of(console::ICommandProcessor *proc)
{
  Tab<console::ICommandProcessor *> &list = console_private::getProcList();
  for (intptr_t i = 0; i < list.size(); i++)
    if (list[i] == proc)
      return i;
  return -1;
}
} // namespace

console::ICommandProcessor::~ICommandProcessor() { remove_con_proc(this); }

void add_con_proc(console::ICommandProcessor *proc)
{
  if (!proc)
    return;
  remove_con_proc(proc);
  Tab<console::ICommandProcessor *> &list = console_private::getProcList();
  intptr_t at = list.size();
  for (intptr_t i = 0; i < list.size(); i++)
    if (list[i]->getPriority() < proc->getPriority())
    {
      at = i;
      break;
    }
  list.insert(at, 1, &proc);
}

bool remove_con_proc(console::ICommandProcessor *proc)
{
  intptr_t i = index_of(proc);
  if (i < 0)
    return false;
  console_private::getProcList().erase(i);
  return true;
}

bool del_con_proc(console::ICommandProcessor *proc)
{
  if (!remove_con_proc(proc))
    return false;
  proc->destroy();
  return true;
}

bool find_con_proc(console::ICommandProcessor *proc) { return proc && index_of(proc) >= 0; }

bool console::FuncCommandProcessor::processCommand(const char *argv[], int argc)
{
  for (FuncLinkedList *f = FuncLinkedList::tail; f; f = f->next)
    if (f->func && f->func(argv, argc) && stopOnFirst)
      return true;
  return false;
}

bool console::command(const char *cmd)
{
  if (!cmd || !*cmd)
    return false;

  IMemAlloc *mem = framemem;
  const size_t len = strlen(cmd);
  char *copy = (char *)mem->alloc(len + 1);
  if (!copy)
    return false;
  memcpy(copy, cmd, len + 1);

  // Spaces inside quotes must not split an argument; byte 1 stands in for them while splitting.
  bool quoted = false;
  for (char *p = copy; *p; p++)
    if (*p == '"')
      quoted = !quoted;
    else if (quoted && *p == ' ')
      *p = '\1';

  Tab<const char *> argv(mem);
  for (char *p = copy; *p;)
  {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
      *p++ = 0;
    if (!*p)
      break;
    argv.push_back(p);
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
    {
      if (*p == '\1')
        *p = ' ';
      p++;
    }
  }
  const int argc = (int)argv.size();
  bool handled = false;
  if (argc > 0)
  {
    argv.push_back(nullptr);
    Tab<ICommandProcessor *> &list = console_private::getProcList();
    // by index: a processor may register or remove processors while it runs
    for (intptr_t i = 0; i < list.size() && !handled; i++)
      handled = list[i]->processCommand(argv.data(), argc);
    if (!handled)
    {
      VestaSafeArg a(cmd);
      console::vprintf("\nunknown command: '%s'", &a, 1);
    }
  }
  argv.clear_and_shrink();
  mem->free(copy);
  return handled;
}

int console::collector_cmp(const char *argv0, int argc, const char *cmd, int min_args, int max_args)
{
  if (CommandList *list = ICommandProcessor::cmdCollector)
  {
    if (!cmd)
    {
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "cmd", nullptr))
        VES_DEBUG_BREAK();
      return 0;
    }
    if (!*cmd)
    {
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "strlen(cmd)", nullptr))
        VES_DEBUG_BREAK();
      return 0;
    }
    list->push_back(CommandStruct(cmd, min_args, max_args));
    return 0;
  }
  if (!argv0 || !cmd || vd_stricmp(argv0, cmd) != 0)
    return 0;
  return (argc < min_args || argc > max_args) ? -1 : 1;
}

bool console::to_bool(const char *s)
{
  if (!s)
    return false;
  static const char *const yes[] = {"on", "yes", "true"};
  static const char *const no[] = {"off", "no", "false"};
  for (const char *w : yes)
    if (vd_stricmp(s, w) == 0)
      return true;
  for (const char *w : no)
    if (vd_stricmp(s, w) == 0)
      return false;
  return strtol(s, nullptr, 0) != 0;
}

int console::to_int(const char *s) { return s ? (int)strtol(s, nullptr, 0) : 0; }

float console::to_real(const char *s) { return s ? (float)strtod(s, nullptr) : 0.f; }
