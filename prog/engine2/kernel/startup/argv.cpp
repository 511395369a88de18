// The argument table: owned copies of the command line for option lookup, the relocated environment and
// the process-title area made of the memory the process received its strings in.
#include <kernel/vestaArgv.h>
#include <kernel/vestaAssert.h>
#include <baseUtil/dynTab.h>
#include <memory/vestaMem.h>
#include <string.h>
#include <unistd.h>

int vgs_argc = 0;
char **vgs_argv = nullptr;

namespace
{
// Owned strings on strmem plus a null terminator entry.
struct OwnedStrTable
{
  DynTab<char *> strings;
  OwnedStrTable() : strings(strmem) {}
  ~OwnedStrTable() { release(); }

  void release()
  {
    for (char *s : strings)
      if (s)
        strmem->free(s);
    strings.clear_and_shrink();
  }
  // Fresh copies of src[0..n) and the null entry; the old copies are freed only afterwards, so src may
  // point at them.
  void assign(char *const *src, int n)
  {
    DynTab<char *> fresh(strmem);
    fresh.resize(n + 1);
    for (int i = 0; i < n; i++)
      fresh[i] = str_dup(src[i] ? src[i] : "", strmem);
    fresh[n] = nullptr;
    release();
    strings = static_cast<DynTab<char *> &&>(fresh);
  }
};

char *empty_environ[1] = {nullptr};

struct ArgvState
{
  OwnedStrTable argv_storage, env_storage;
  // What environ points at: the C library rewrites entries of this array (setenv, unsetenv), so the owned
  // copies are kept apart in env_storage.
  DynTab<char *> env_array{strmem};
  ~ArgvState()
  {
    // Readers that run after us (other exit handlers, getenv) must not see freed copies.
    environ = empty_environ;
    vgs_argc = 0;
    vgs_argv = nullptr;
  }
};
// Built early and destroyed late, so the table outlives ordinary static objects.
__attribute__((init_priority(102))) ArgvState state;

char *ps_title = nullptr;
size_t ps_title_size = 0;
size_t ps_title_len = 0;

// The option text after the prefix, or null when the argument is not an option.
const char *option_text(const char *a)
{
  if (!a)
    return nullptr;
  if (a[0] == '-')
  {
    const char *t = a[1] == '-' ? a + 2 : a + 1;
    return *t ? t : nullptr;
  }
  if (a[0] == '/')
  {
    const char *t = a + 1;
    if (!*t)
      return nullptr;
    const char *sep = strpbrk(t, ":=");
    const char *slash = strchr(t, '/');
    if (slash && (!sep || slash < sep))
      return nullptr;
    return t;
  }
  return nullptr;
}

// The character after the name when the option text names it (end, ':' or '='), else null.
const char *match_name(const char *text, const char *name, size_t name_len)
{
  if (!text || strncmp(text, name, name_len) != 0)
    return nullptr;
  const char *after = text + name_len;
  return (*after == '\0' || *after == ':' || *after == '=') ? after : nullptr;
}
} // namespace

void vgs_init_argv(int argc, char **argv)
{
  if (argc < 0 || !argv)
    argc = 0;
  // Our own table handed back in: its strings are no title area to take over, and the array goes away
  // when the copies are renewed, so nothing may be written into it.
  const bool own = argv == state.argv_storage.strings.data();
  if (own && argc == vgs_argc)
    return;

  char *eob = nullptr; // end of the contiguous string area
  for (int i = 0; i < argc && !own; i++)
  {
    if (!argv[i])
      continue;
    if (i == 0 || (eob && argv[i] == eob + 1))
      eob = argv[i] + strlen(argv[i]);
  }
  if (!own)
    VES_ASSERT(eob);
  char *title = (!own && eob && argc > 0) ? argv[0] : nullptr;
  state.argv_storage.assign(argv, argc); // after this an own array is gone
  vgs_argc = argc;
  vgs_argv = state.argv_storage.strings.data();

  int envc = 0;
  if (environ)
    for (; environ[envc]; envc++)
      if (eob && environ[envc] == eob + 1)
        eob = environ[envc] + strlen(environ[envc]);

  char *const no_env[1] = {nullptr};
  state.env_storage.assign(environ ? environ : no_env, envc);
  state.env_array.resize(envc + 1);
  for (int i = 0; i <= envc; i++)
    state.env_array[i] = state.env_storage.strings[i];
  environ = state.env_array.data();

  if (own)
    return;
  // The caller's entries read as empty strings once the area holds a title: they point at the area's final
  // zero, past any environment strings it took in, which no title ever overwrites.
  if (title)
    for (int i = 1; i < argc; i++)
      argv[i] = eob;
  ps_title = title;
  ps_title_size = ps_title_len = title ? size_t(eob - title) : 0;
}

const char *vgs_get_argv(const char *name, int &it, const char *def)
{
  if (!name || it >= vgs_argc || !vgs_argv)
    return def;
  if (it < 0)
    it = 0;
  const size_t name_len = strlen(name);
  for (; it < vgs_argc; it++)
  {
    const char *after = match_name(option_text(vgs_argv[it]), name, name_len);
    if (!after)
      continue;
    if (*after)
    {
      it++;
      return after + 1;
    }
    const int next = it + 1;
    if (next >= vgs_argc)
    {
      it = next + 1;
      return "";
    }
    const char *next_text = option_text(vgs_argv[next]);
    if (!next_text)
    {
      it = next + 1;
      return vgs_argv[next];
    }
    // A following option is no value; skip it too unless it is another occurrence of this option.
    it = match_name(next_text, name, name_len) ? next : next + 1;
    return "";
  }
  return def;
}

void vgs_setproctitle(const char *title)
{
  if (!ps_title || !ps_title_size)
  {
    VES_ASSERT(ps_title && ps_title_size);
    return;
  }
  if (!title)
    title = "";
  size_t len = strlen(title);
  if (len > ps_title_size - 1)
    len = ps_title_size - 1;
  memcpy(ps_title, title, len);
  ps_title[len] = '\0';
  if (len < ps_title_len)
    memset(ps_title + len, 0, ps_title_len - len);
  ps_title_len = len;
}

const char *vgs_getproctitle() { return ps_title; }
