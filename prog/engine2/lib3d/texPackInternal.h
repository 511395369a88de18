#pragma once

// What the array-texture factory reads of the loaded packs, and what the pack streaming calls of it.

#include <stdint.h>
#include <string>

class BaseTexture;
class TextureFactory;
namespace dezo
{
struct Header;
}

namespace texpack2_internal
{
// Handle of a loaded pack; only compared and passed back.
using PackHandle = const void *;

// The pack that serves texname through factory f (the last of the list that does), its record, and the
// record's separate part when linked. False when no pack serves it.
bool find_slice(TextureFactory *f, const char *texname, PackHandle &bq, int &bq_idx, PackHandle &hq, int &hq_idx);
// Header, file and data offset of a pack record; false when the pack is no longer loaded.
bool slice_source(PackHandle p, int idx, dezo::Header &hdr, std::string &path, uint32_t &ofs);
// Unpairs a diff texture from its base (leaving the placeholder) and gives the base's managed id, -1 when
// it was not paired; with release the base reference and btUsage count taken at pairing are dropped.
int reset_basetex_ref(BaseTexture *tex, int tex_id, bool release);
} // namespace texpack2_internal

namespace texmgr_internal
{
// The array-texture load queue: one entry processed (false when there was none), reload of every
// referenced array texture, and the queue's storage freed at pack shutdown.
bool process_one_array_tex_queue_item();
void reload_array_textures();
void term_array_tex_queue();
} // namespace texmgr_internal
