#pragma once

// Texture factories and the picture manager as start-up calls them. The picture manager is a small
// stand-in: no picture is loaded.

class DataBlock;

// Installs the texture factories (createTexFactory.h).
void register_common_game_tex_factories();

namespace PictureManager
{
void init(const DataBlock *params);
bool is_inited();
} // namespace PictureManager
