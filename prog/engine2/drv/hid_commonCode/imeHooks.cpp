/*
 * Routes screen keyboard requests to one registered callback; while none is registered, or after
 * null is registered, IME counts as unavailable and requests return false.
 */
#include <humanInput/hiIme.h>

namespace
{
HumanInput::ime_show_cb_t cb_show_ime_steam = nullptr;
}

void HumanInput::reg_cb_show_ime_steam(ime_show_cb_t provider) { cb_show_ime_steam = provider; }
bool HumanInput::isImeAvailable() { return cb_show_ime_steam != nullptr; }
bool HumanInput::showScreenKeyboard_IME(const DataBlock &params, ime_finish_cb_t finish, void *userdata)
{
  return cb_show_ime_steam ? cb_show_ime_steam(params, finish, userdata) : false;
}
