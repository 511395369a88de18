#pragma once

// Driver textures made from files by name: a chain of create-factories asked in order, the default
// managed-texture factory that loads the file a record names, and the substitute for missing files.

#include <3d/texFactory.h>

class BaseTexture;
class TextureMetaData;

class ICreateTexFactory
{
public:
  // Null when the file is not this factory's kind or cannot be made.
  virtual BaseTexture *createTex(const char *fn, int flg, int levels, const char *fn_ext, const TextureMetaData &tmd) = 0;
};

// Appends f unless it is already in the chain.
void add_create_tex_factory(ICreateTexFactory *f);
// Removes f keeping the order of the rest.
void del_create_tex_factory(ICreateTexFactory *f);
// The name may carry a parameter suffix ("tex.dezo?Q1"); without ext the name's own extension is used.
BaseTexture *create_texture(const char *fn, int flg, int levels, bool fatal_on_err, const char *fnext = nullptr);
BaseTexture *create_texture_via_factories(const char *fn, int flg, int levels, const char *fn_ext, const TextureMetaData &tmd,
  ICreateTexFactory *excl_factory = nullptr);

// Lets the driver read a DEZo texture again from offset of the file (base_tex_id -1 for none).
void set_dezo_reloadable_callback(BaseTexture *t, const char *fn, int ofs, int base_tex_id);

void set_default_file_texture_factory();
// Creates the DEZo load queue and adds the DEZo/DDS create-factory.
void register_dds_tex_create_factory();
// Start-up: reserves managed id 0, installs the file factory and the DEZo/DDS create-factory.
void register_common_game_tex_factories();

void set_missing_texture_usage(bool use);
void set_missing_texture_name(const char *name, bool use);

// Longest name without extension the DEZo create-factory takes (its path buffer holds it with ".dezo");
// create_texture takes base names of up to 511 characters.
static constexpr int MAX_TEX_FILE_NAME_LEN = 511 - 5;

class FileTextureFactory : public TextureFactory
{
public:
  static FileTextureFactory self;

  bool changeTextureQuality(int, int) override { return false; }
  bool setTextureLoadPriority(int, int) override { return false; }
  BaseTexture *createTexture(int id) override;
  void releaseTexture(BaseTexture *texture, int id) override;

  // -1 when missing-texture use is off; else the substitute's id, registering "tex/missing" on first need.
  int getReplaceBadTexId();

  int missingTexId = -1;
  BaseTexture *missingTex = nullptr;
  bool useMissingTex = false;
};
