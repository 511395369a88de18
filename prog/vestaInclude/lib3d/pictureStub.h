#pragma once

// Texture factories and the picture manager as start-up calls them. A small stand-in until the texture
// manager lands: nothing is registered or loaded.

class DataBlock;

void register_common_game_tex_factories();

namespace PictureManager
{
void init(const DataBlock *params);
bool is_inited();
} // namespace PictureManager
