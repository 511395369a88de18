#pragma once

// The on-screen keyboard: one provider (the Steam overlay when running under Steam) shows it and later
// reports the entered text through the completion callback.

class DataBlock;

namespace HumanInput
{
typedef void (*ime_finish_cb_t)(void *userdata, const char *text, int status);
typedef bool (*ime_show_cb_t)(const DataBlock &params, ime_finish_cb_t finish, void *userdata);

// Null clears the provider.
void reg_cb_show_ime_steam(ime_show_cb_t provider);
bool isImeAvailable();
// False, without calling back, when no provider is registered.
bool showScreenKeyboard_IME(const DataBlock &params, ime_finish_cb_t finish, void *userdata);
} // namespace HumanInput
