// The launcher running a test interface script that calls a few trace natives, for end-to-end runs in tests.
// The natives (registered through the script machine's test hook):
//   test_trace(text)         appends a line to the trace file
//   test_env_int(name, def)  an integer from the environment
//   test_restart_on_exit()   the launcher starts itself again after its shutdown
//   test_exit()              asks the application to exit, as the environment says below
//   test_gui_dump(mode)      the GUI dump of that mode
//   test_presents()          frames presented so far; test_draws() frames the GUI host drew
// Driven by the environment:
//   LAUNCHER_TEST_TRACE    file that every process appends its steps to (one line each)
//   LAUNCHER_TEST_START=0  onApplicationStart answers false
//   LAUNCHER_TEST_EXIT_AFTER=N   the Nth scriptWorkCycle asks the application to exit (default 1)
//   LAUNCHER_TEST_RESTART_ONCE=F the exit is a restart, unless file F exists (it is created then)
//   LAUNCHER_TEST_EXECUTE="P A"  program P (with arguments A) to start after shutdown
//   LAUNCHER_TEST_RESTART_AT_START=1  onApplicationStart already asks for a restart (without an exit)
// Message boxes are answered at once with "Yes"/OK and traced.
#include "app.h"
#include "launcherGui.h"
#include "launcherMain.h"
#include "os.h"
#include "scriptApi.h"

#include <drv3d/vestaFrameNo.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
void trace(const std::string &line)
{
  const char *path = getenv("LAUNCHER_TEST_TRACE");
  if (!path || !*path)
    return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  std::string l = line + "\n";
  ssize_t w = write(fd, l.data(), l.size());
  (void)w;
  close(fd);
}

int env_int(const char *name, int def)
{
  const char *v = getenv(name);
  return v && *v ? atoi(v) : def;
}

void trace_native(const char *line) { trace(line); }
int env_int_native(const char *name, int def) { return env_int(name, def); }
void restart_on_exit() { app::restart_on_exit = true; }
void gui_dump(int mode) { gui::dump(mode); }
int presents() { return int(vesta_frame_no); }
int draws() { return int(gui_internal::frames_drawn()); }

void request_exit()
{
  app::exit_requested = true;
  const char *once = getenv("LAUNCHER_TEST_RESTART_ONCE");
  if (once && *once && access(once, F_OK) != 0)
  {
    close(open(once, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    app::restart_on_exit = true;
  }
  if (const char *exec = getenv("LAUNCHER_TEST_EXECUTE"); exec && *exec)
  {
    std::string e = exec;
    size_t blank = e.find(' ');
    app::properties->executeOnExit = e.substr(0, blank).c_str();
    app::properties->executeOnExitArgs = blank == std::string::npos ? "" : e.substr(blank + 1);
  }
}

int answer_box(const char *text, const char *title, int)
{
  trace(std::string("box ") + title + "|" + text);
  return 1;
}
} // namespace

int main(int argc, char **argv)
{
  std::string args;
  for (int i = 1; i < argc; i++)
    args += std::string(i > 1 ? " " : "") + argv[i];
  trace("process " + args);
  os::message_box_hook = answer_box;

  static const script_internal::ApiEntry natives[] = {
    {"test_trace", script_internal::register_native<trace_native>},
    {"test_env_int", script_internal::register_native<env_int_native>},
    {"test_restart_on_exit", script_internal::register_native<restart_on_exit>},
    {"test_exit", script_internal::register_native<request_exit>},
    {"test_gui_dump", script_internal::register_native<gui_dump>},
    {"test_presents", script_internal::register_native<presents>},
    {"test_draws", script_internal::register_native<draws>},
  };
  script_internal::set_test_api(natives, int(sizeof(natives) / sizeof(natives[0])));

  int code = launcher_main(argc, argv);
  trace("exit " + std::to_string(code));
  return code;
}
