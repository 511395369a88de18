#pragma once

// The program's command line as kept at start-up: vgs_argv[0] is the program path, vgs_argv[vgs_argc] is null.
// The copies live in the argument table's own storage.
extern int vgs_argc;
extern char **vgs_argv;

// Stores copies of the command line, moves the environment to owned copies and turns the memory of the
// original argument strings into the process-title area. Called first thing in main.
void vgs_init_argv(int argc, char **argv);

// Value of the next occurrence of option `name` at or after argument index `it`, or `def` when there is none.
// An option is "-name", "--name" or "/name", optionally followed by ':' or '=' and a value; without one the
// next argument is the value unless it is itself an option. Advances `it` past what was read, so calling
// again with the same iterator visits repeated occurrences. A present option never yields null.
const char *vgs_get_argv(const char *name, int &it, const char *def = nullptr);

// Writes a new process title over the original argument strings (cut to fit).
void vgs_setproctitle(const char *title);
// Start of the title area (the current title); null before vgs_init_argv.
const char *vgs_getproctitle();
