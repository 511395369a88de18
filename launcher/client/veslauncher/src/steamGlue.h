#pragma once

// The launcher's use of the Steam layer: start-up and exit, the per-iteration callback pump, and the
// overlay as the URL opener when Steam offers it.

namespace steam_glue
{
// After the executable's folder is made current: starts Steam (the id is not used by the layer) and
// puts its notifications bottom left.
void init(int steam_app_id);
// Once per main-loop iteration: runs Steam's callbacks (tickets, names, text input, overlay state,
// statistics) and sends queued achievements.
void update();
// At exit, after the close sequence.
void shutdown();
// Opens the URL in the Steam overlay when running under Steam with the overlay on; false otherwise
// (the caller then uses the desktop's opener).
bool open_url_in_overlay(const char *url);
} // namespace steam_glue
