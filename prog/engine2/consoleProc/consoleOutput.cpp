// Console output, the visual console driver and the command history.

#include <consoleProc/console.h>

#include <baseUtil/vestaString.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

#include <string.h>

static constexpr int MAX_HISTORY = 32;

Tab<char *> console_private::commandHistory(midmem);
int console_private::historyPtr = -1;
float console_private::conHeight = 0.33f;
float console_private::consoleSpeed = 1400.0f;
console::IVisualConsoleDriver *console_private::conDriver = nullptr;

namespace
{
// The history owns its lines; they go with it at exit.
struct HistoryRelease
{
  ~HistoryRelease()
  {
    for (char *s : console_private::commandHistory)
      strmem->free(s);
    console_private::commandHistory.clear();
  }
} history_release;
} // namespace

using namespace console_private;

void console::puts(const char *str)
{
  if (conDriver)
    conDriver->puts(str ? str : "");
}

void console::vprintf(const char *fmt, const VestaSafeArg *args, int nargs)
{
  static String *buf = nullptr; // reused by every call
  if (!buf)
    buf = new String(strmem);
  buf->vprintf(0, fmt ? fmt : "", args, nargs);
  console::puts(buf->str());
}

void console::show()
{
  if (conDriver)
    conDriver->show();
}

void console::hide()
{
  saveConsoleCommands();
  if (conDriver)
    conDriver->hide();
}

bool console::is_visible() { return conDriver ? conDriver->is_visible() : false; }
float console::get_cur_height() { return conDriver ? conDriver->get_cur_height() : 0.f; }
float console::get_con_speed() { return consoleSpeed; }

void console::add_history_command(const char *cmd)
{
  if (!cmd || !*cmd)
    return;
  for (intptr_t i = commandHistory.size() - 1; i >= 0; i--)
    if (commandHistory[i] && strcmp(commandHistory[i], cmd) == 0)
    {
      strmem->free(commandHistory[i]);
      commandHistory.erase(i);
    }
  historyPtr = -1;
  char *copy = str_dup(cmd, strmem);
  commandHistory.insert(0, 1, &copy);
  while (commandHistory.size() > MAX_HISTORY)
  {
    strmem->free(commandHistory.back());
    commandHistory.pop_back();
  }
}

static const char *history_entry(int i)
{
  if (i < 0 || i >= commandHistory.size() || !commandHistory[i])
    return "";
  return commandHistory[i];
}

const char *console::get_prev_command()
{
  historyPtr++;
  if (historyPtr >= commandHistory.size())
  {
    historyPtr = -1;
    return "";
  }
  return history_entry(historyPtr);
}

const char *console::get_next_command()
{
  historyPtr--;
  if (historyPtr < -1)
    historyPtr = (int)commandHistory.size() - 1;
  if (historyPtr == -1)
    return "";
  return history_entry(historyPtr);
}

void console_private::saveConsoleCommands()
{
  if (!commandHistory.empty())
  {
    DataBlock blk;
    for (intptr_t i = 0; i < commandHistory.size(); i++)
      blk.addStr("cmd", history_entry((int)i));
    blk.addReal("cur_height", conHeight);
    if (!blk.saveToTextFile("console_cmd.blk"))
      logerr("cannot save console history to %s", "console_cmd.blk");
  }
  historyPtr = -1;
}
