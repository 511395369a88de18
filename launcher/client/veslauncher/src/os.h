#pragma once

// Operating-system layer of the launcher: emulated registry, message boxes, process start, URL opening and
// platform queries.

#include <baseUtil/vestaString.h>

#include <stdint.h>
#include <string>
#include <vector>

class DataBlock;

namespace os
{
// Registry ("registry.blk" next to the executable): one block per whole key path, one parameter per value.
bool reg_key_exists(const char *key);
bool reg_value_exists(const char *key, const char *name);
const char *get_reg_string(const char *key, const char *name, const char *def);
int32_t get_reg_int(const char *key, const char *name, int32_t def);
int64_t get_reg_int64(const char *key, const char *name, int64_t def);
bool set_reg_string(const char *key, const char *name, const char *text);
bool set_reg_int(const char *key, const char *name, int32_t value);
bool set_reg_int64(const char *key, const char *name, int64_t value);
bool delete_reg_key(const char *key);
bool delete_reg_value(const char *key, const char *name);
DataBlock &getRegistry();
const char *getRegistryFilePath();

// Message boxes; both arguments are localization keys.
bool question_message(const char *text_key, const char *title_key);
void info_message(const char *text_key, const char *title_key);
void error_message(const char *text_key, const char *title_key);

// Shows one box: (text, title, buttons: 0 a single OK, 2 "No" and "Yes"); answers 1 for "Yes" or OK.
// Replaceable, so that runs without a person can answer.
typedef int (*message_box_t)(const char *text, const char *title, int buttons);
extern message_box_t message_box_hook;

// Processes. Parameters are split at each blank; the program starts detached, without waiting, in the
// working folder dir when one is given (entered by the child only; false when it cannot be entered).
bool shell_execute(const char *program, const char *params, const char *dir, int show_mode);
bool execute_process(const char *program, const char *params, const char *dir);
// Opens an http or https URL with the desktop's opener.
bool open_url(const char *url);

const char *get_platform_string();
String get_exe_version(const char *file, char separator);
bool is_steamos();
bool is_nvidia();
bool is_windows_xp();
bool is_windows_64bit();
bool is_windows_sse41();
bool is_another_instance_running();
void minimize(bool);
void restore_from_tray();
void set_tray_icon_tooltip(const char *);
void set_win7_progress(int32_t);
void set_win7_error();
void display_tray_balloon(const char *, const char *);
} // namespace os

namespace os_internal
{
const char *getOverridenLocText(const char *key);
// Whether the URL is an http or https address without control characters (all an opener may get).
bool is_web_url(const char *url);
// Starts the program with exactly these arguments (argv[0] included), in dir when it is not empty; false
// when it cannot be forked or the child cannot enter dir.
bool spawn_detached(const char *program, const std::vector<std::string> &args, const char *dir);
// Forgets the registry in memory, so that the next operation reads the file again.
void reset_registry();
// Reaps the launcher's own finished children (the SIGCHLD handler does this too).
void reap_children();
} // namespace os_internal
