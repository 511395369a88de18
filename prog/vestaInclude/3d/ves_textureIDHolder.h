#pragma once

// A driver texture together with its managed id and the shader variable of the same name; the holder
// owns both the texture and its registration.

class BaseTexture;
class IGenLoad;

class TextureIDPair
{
public:
  TextureIDPair(BaseTexture *t = nullptr, int id = -1) : tex(t), texId(id) {}

  BaseTexture *getTex() const { return tex; }
  int getId() const { return texId; }

  // A null texture answers true to every type question.
  bool is_tex2d() const;
  bool is_cubetex() const; // cube textures and cube arrays
  bool is_voltex() const;
  bool is_arrtex() const; // array textures and cube arrays
  // The texture; a failed check when it is not a 2D one.
  BaseTexture *getTex2D() const;

protected:
  BaseTexture *tex;
  int texId;
};

class TextureIDVarId : public TextureIDPair
{
public:
  int getVarId() const { return varId; }
  // Sets the shader variable to the managed id.
  void setVar() const;

protected:
  int varId = -1;
};

class TextureIDHolder : public TextureIDVarId
{
public:
  TextureIDHolder() = default;
  TextureIDHolder(const TextureIDHolder &) = delete;
  TextureIDHolder &operator=(const TextureIDHolder &) = delete;
  ~TextureIDHolder() { close(); }

  // Drops the held texture (clearing the shader variables that held its id, unregistering, destroying),
  // then registers t under name; the shader variable of that name is looked up even for a null t.
  void set(BaseTexture *t, const char *name);
  void close();
};

// Texture quality used when textures are created or loaded: 0 high, 1 medium, 2 low, 3 ultralow.
extern int vgs_tex_quality;
// "high", "medium", "low" or "ultralow" (any case) set vgs_tex_quality; false, keeping it, for other words.
bool set_tex_quality_by_name(const char *word);

void set_gamma(float gamma);
float get_current_gamma();

namespace ddstexture
{
enum class Quality
{
  High,
  Medium,
  Low,
  UltraLow,
};
struct Header;
// A DEZo texture from the reader; a data size of 0 or less means a 4-byte length prefix comes first.
BaseTexture *load(IGenLoad &crd, int data_size, Quality q, int flg, int levels, bool, bool, const Header *hdr, const char *name);
} // namespace ddstexture
