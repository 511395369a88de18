#pragma once

// Managed textures: every named texture or buffer gets a managed id (record index * 2 + quality half)
// with two reference counts, and a factory that makes the resource on its first reference.

#include <stdint.h>

class D3dResource;
class BaseTexture;
class Sbuffer;
class TextureFactory;
template <class T>
class Tab;

enum
{
  BAD_TEXTUREID = -1,
  TEXID_QSUM = 2,
  MAX_TEXTUREID = 0x20000,
  TEXTAG__COUNT = 16,
};

// Registration and lookup; a quality half of -1 takes the name's '<'/'>' mark, else the default half.
int add_managed_texture(const char *name, TextureFactory *factory = nullptr, int texq = -1);
int register_managed_tex(const char *name, BaseTexture *tex);
int register_managed_res(const char *name, D3dResource *res);
int get_managed_res_id(const char *name, int texq = -1);
const char *get_managed_res_name(int id);
int get_managed_texture_quality(int id);
int get_managed_texture_id(int id, int texq);
// which < 0: the id's own half; 0 or 1: that half; 2 or more: the total. -1 for a bad id.
int get_managed_res_refcount(int id, int which = -1);

bool set_managed_texture_load_priority(int id, int prio);
int get_managed_texture_load_priority(int id);
bool check_managed_texture_loaded(int id, bool fully_loaded = false);
bool check_all_managed_textures_loaded(const int *ids, int count, bool fully_loaded = false, bool skip_unreferenced = false);

void set_default_tex_factory(TextureFactory *f);
TextureFactory *get_default_tex_factory();

// Per-name settings.
void reset_anisotropy();
void set_add_lod_bias(float bias, const char *name_substring);

// Moves all names into one block.
void pack_managed_tex_list();
void dump_texture_usage(bool skip_free = true);

// Texture tags: lookups made while a tag is open on the thread are counted under it.
struct TexTagInfo
{
  uint32_t texCnt;  // records carrying the tag
  uint32_t loadGen; // raises of a tagged record's loaded level
};
void textag_mark_begin(int tag);
void textag_mark_end();
void textag_clear_tag(int tag);
const TexTagInfo &textag_get_info(int tag);
void textag_get_list(int tag, Tab<int> &ids, bool only_referenced = false);

// References. The first one on a record makes the resource through its factory, the last one gives it back.
D3dResource *acquire_managed_res(int id);
BaseTexture *acquire_managed_tex(int id);
Sbuffer *acquire_managed_buf(int id);
void release_managed_res(int id);
void discard_unused_managed_texture(int id);
// False while referenced (the record is then freed by the last release).
bool unregister_managed_res(int id);
bool change_managed_texture(int id, BaseTexture *tex, TextureFactory *factory = nullptr);
void texmgr_before_device_reset(bool full_reset);
