#pragma once

// The work cycle and the video and input start-up as the application calls them. A small stand-in: the
// video procedure opens the stand-in main window (the 3D driver counts as up once it exists), acts and
// drawing wait for the real work cycle.

class DataBlock;

// Acts per second; -N: variable rate with at least 1/N s between acts.
void vesta_set_game_act_rate(int rate);
int vesta_get_game_act_rate();
// When true the work cycle does not use the processor while the application is in the background.
extern bool vgs_dont_use_cpu_in_background;

// Registers the video restart procedure (flags 1, priority 100) that opens the window and the 3D driver.
void vesta_init_video(const char *wnd_class_name, int ncmdshow, void *icon, const char *title, int flags, void *wnd_proc,
  const char *settings_name, int reserved);
void vesta_common_startup();
void vesta_init_keyboard_win();
void vesta_init_mouse_win();
// Restarts the act clock so that no missed acts are caught up.
void vesta_reset_spent_work_time();
// One iteration: window events, delayed actions, acts, drawing and presenting.
void vesta_work_cycle();

namespace HumanInput
{
// Pointing-device settings.
struct PointingSettings
{
  bool touchScreen = false;
};
extern PointingSettings stg_pnt;

// On-screen keyboard provider: (options, finish(user, text, status), user) -> shown.
typedef void (*ime_finish_cb_t)(void *user, const char *text, int status);
typedef bool (*ime_show_cb_t)(const DataBlock *options, ime_finish_cb_t finish, void *user);
void reg_cb_show_ime_steam(ime_show_cb_t provider);
bool showScreenKeyboard_IME(const DataBlock *options, ime_finish_cb_t finish, void *user);
bool isImeAvailable();
} // namespace HumanInput
