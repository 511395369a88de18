// Command lists collected from the processors, and their filtering for completion.

#include <consoleProc/console.h>

#include <memory/vestaMem.h>
#include <string.h>
#include <string>

console::CommandStruct::CommandStruct(const char *name, int min_args, int max_args) :
  command(name ? str_dup(name, strmem) : nullptr), minArgs(min_args), maxArgs(max_args)
{}

console::CommandStruct &console::CommandStruct::operator=(const CommandStruct &o)
{
  if (this != &o)
  {
    char *c = o.command ? str_dup(o.command, strmem) : nullptr;
    if (command)
      strmem->free(command);
    command = c;
    minArgs = o.minArgs;
    maxArgs = o.maxArgs;
  }
  return *this;
}

console::CommandStruct &console::CommandStruct::operator=(CommandStruct &&o) noexcept
{
  if (this != &o)
  {
    if (command)
      strmem->free(command);
    command = o.command;
    o.command = nullptr;
    minArgs = o.minArgs;
    maxArgs = o.maxArgs;
  }
  return *this;
}

console::CommandStruct::~CommandStruct()
{
  if (command)
    strmem->free(command);
}

void console::get_command_list(CommandList &out_list)
{
  out_list.clear();
  CommandList *prevCollector = ICommandProcessor::cmdCollector;
  ICommandProcessor::cmdCollector = &out_list;
  if (func_command_processor)
    func_command_processor->stopOnFirst = false;

  const char *argv[] = {"", nullptr};
  Tab<ICommandProcessor *> &list = console_private::getProcList();
  for (intptr_t i = 0; i < list.size(); i++)
    list[i]->processCommand(argv, 1);

  if (func_command_processor)
    func_command_processor->stopOnFirst = true;
  ICommandProcessor::cmdCollector = prevCollector;
}

// Lower case without underscores: "Foo_Bar.x" and "foobar.X" compare equal.
static std::string normalize(const char *s)
{
  std::string r;
  for (; *s; s++)
    if (*s != '_')
      r += (*s >= 'A' && *s <= 'Z') ? char(*s - 'A' + 'a') : *s;
  return r;
}

void console::get_filtered_command_list(CommandList &out_list, const char *filter)
{
  CommandList all(tmpmem);
  get_command_list(all);
  out_list.clear();
  const std::string f = normalize(filter ? filter : "");
  const bool filterHasDot = f.find('.') != std::string::npos;

  intptr_t groups = 0, prefixEnd = 0;
  for (const CommandStruct &c : all)
  {
    if (!c.command || strlen(c.command) < f.size())
      continue;
    const std::string name = normalize(c.command);
    const size_t pos = name.find(f);
    if (pos == std::string::npos)
      continue;
    const size_t dot = name.find('.');
    const char *rawDot = strchr(c.command, '.');
    if (pos == 0 && rawDot && !filterHasDot)
    {
      std::string group(c.command, rawDot - c.command + 1);
      bool known = false;
      for (intptr_t i = 0; i < groups && !known; i++)
        known = strcmp(out_list[i].command, group.c_str()) == 0;
      if (!known)
      {
        out_list.insert(groups++, CommandStruct(group.c_str(), 0, 0));
        prefixEnd++;
      }
    }
    if (pos == 0 || (dot != std::string::npos && pos == dot + 1))
      out_list.insert(prefixEnd++, c);
    else
      out_list.push_back(c);
  }
}
