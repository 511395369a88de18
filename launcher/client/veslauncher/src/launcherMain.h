#pragma once

// The launcher's main module: application body, base paths, engine hooks.

#include <nyvora2/nyPath.h>

#include <string>

// The process entry's body: engine start-up, log, settings holder, then VestaWinMain.
int launcher_main(int argc, char **argv);
int VestaWinMain(int ncmdshow, bool unused);
void VestaWinMainInit(int, bool);
struct TexPixel32;
void ManualDXT(int, TexPixel32 *, int, int, int, char *, int);
void postShutdownHandler();
// Sets the base paths; returns a folder that the engine's file layer cannot hold (empty when every one fits).
std::string vesta_init_base_path();
void vesta_change_root_directory(const char *new_root);
void nyDebug(const char *text);

namespace launcher_main_internal
{
// The engine's folders read the program's own path into this many bytes (folders::get_exe_dir): a path
// that fills them is too long for them.
constexpr size_t MAX_PROGRAM_PATH = 1032;
// The close sequence: runs once per process.
void close_sequence();
// Starts the self-updater next to the executable; false when it was not started.
bool launch_self_updater();
// The words that refuse a start from the program's path as the system gives it: the launcher takes its folder
// through paths in which "\" is a separator, so a "\" in a name would put its files beside the folder.
// Empty when the path is fine.
std::string refusal_for_program_path(const std::string &exe);
// Path of the restart marker, set during start-up.
const NyPath &restart_marker();
} // namespace launcher_main_internal
