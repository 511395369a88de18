#pragma once
// The process-wide hot-key groups, for the scene list's resets and shutdown.

namespace vegui
{
// Empties the shortcut groups, then the access-key groups (each under the scene lock).
void clear_hotkey_groups();
// Frees the storage of the groups and of the registration scratch list.
void free_hotkey_groups();
} // namespace vegui
