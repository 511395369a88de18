#pragma once

// Texture factories and the picture manager as start-up calls them.
#include <3d/ves_picMgr.h>

// Installs the texture factories (createTexFactory.h).
void register_common_game_tex_factories();
