#pragma once

#include <stdint.h>
#include <time.h>

// Log file of the launcher: "<exe folder>/<folder>/YYYY_MM_DD_hh_mm_ss_<pid>.<ext>", or the folder of the
// "log_dir" option. Starts the engine log on it and removes its own logs older than 30 days.
// Returns the path (valid for the whole process), or null when the folder cannot be created.
const char *launcher_init_log_system(const char *folder, const char *ext);
// Why the last launcher_init_log_system gave no file (the folder or the file could not be made, or the path is
// too long), in plain words; null when it gave one.
const char *launcher_log_missing_reason();

// Built-in HTTPS hosts of the download network that the CA bundle is registered for.
const char *const *launcher_get_default_cdn_ca_hosts(int &count);

// Registers the CA file (null: "ca-bundle.crt") with the HTTP transport for the hosts (null: the built-in
// list). False when the file does not exist.
bool launcher_add_ca(const char *const *hosts, int count, const char *ca_file);

class NyConfig;
// The client library's options of the command line, from its second element on. The partner-platform
// identity arguments ("/viewer_id=", "/onetime_token=") are left out: they are no options, and the
// parser would log them or take them for an option's value.
void launcher_parse_command_line(NyConfig &cfg);

namespace launcher_log_internal
{
// Whether a file name has the form of the launcher's own log files with that extension.
bool is_log_file_name(const char *name, const char *ext);
// Removes the launcher's log files in the folder whose status changed more than 30 days before now.
void remove_old_logs(const char *folder, const char *ext, time_t now);
} // namespace launcher_log_internal
