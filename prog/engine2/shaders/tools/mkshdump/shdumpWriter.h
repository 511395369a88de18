#pragma once
// The shader dump generator: a description of classes, variables and programs written as a compiled
// shader dump ("VSPS" "dump", or packed "dmpZ"). It knows the file layout by offsets alone and shares
// nothing with the loader, so the two check each other.
#include <stdint.h>
#include <array>
#include <string>
#include <vector>

namespace mkshdump
{
enum : uint8_t
{
  VT_INT = 0,
  VT_REAL = 1,
  VT_COLOR4 = 2,
  VT_TEXTURE = 3,
  VT_BUFFER = 4,
  VT_INT4 = 5,
};

struct VarDesc
{
  std::string name;
  uint8_t type = VT_INT;
  bool isPublic = false;
  std::array<uint8_t, 16> value{}; // the first 4 bytes for ints and reals; a texture's id comes first
};
VarDesc int_var(const std::string &name, int32_t v);
VarDesc real_var(const std::string &name, float v);
VarDesc color_var(const std::string &name, float r, float g, float b, float a);
VarDesc tex_var(const std::string &name, int32_t id = -1);

struct IntervalDesc
{
  std::string var;   // the variable of a local (1) or global (2) interval
  uint8_t type = 1;  // 0 mode, 1 local, 2 global
  uint16_t mode = 0; // for type 0
  std::vector<float> bounds;
};

struct VariantTableDesc
{
  struct Piece
  {
    uint16_t interval, totalMul;
  };
  std::vector<Piece> pieces;
  int32_t mapType = 0; // 0 EQUAL, 1 LOOKUP, 2 QDIRECT, 3 QLOOKUP
  std::vector<uint16_t> mapData;
};

struct ShRefDesc
{
  uint16_t vpr = 0xFFFF, fsh = 0xFFFF, stcode = 0xFFFF, stblkcode = 0xFFFF, renderState = 0xFFFF;
};

struct PassDesc
{
  std::vector<ShRefDesc> refs; // up to four; none makes an empty pass
  std::vector<uint32_t> dynVarCode;
  std::vector<std::pair<int32_t, int32_t>> globVarCapture;
};

struct ChannelDesc
{
  int32_t u, ui, t, vbu, vbui, mod;
};

struct CodeDesc
{
  VariantTableDesc dyn;
  std::vector<PassDesc> passes;
  std::vector<uint32_t> stVarMap;
  std::vector<ChannelDesc> channels;
  std::vector<uint32_t> initCode;
  int16_t varSize = 0, lmOfs = 0, codeFlags = 0, vertexStride = 0;
  std::vector<std::vector<uint16_t>> suppBlocks; // one list per pass, or none
};

struct ClassDesc
{
  std::string name;
  VariantTableDesc st;
  std::vector<CodeDesc> code;
  std::vector<VarDesc> locals;
  int32_t vprArrayStart = 0;
  std::vector<uint32_t> initCode;
};

struct BlockDesc
{
  std::string name;
  uint16_t layerMask = 0, layerValue = 0, requiredMask = 0;
  int16_t codeIndex = -1;
  std::vector<uint16_t> accepted; // without the closing 0xFFFF
};

struct DumpDesc
{
  std::vector<std::array<uint8_t, 24>> renderStates;
  std::vector<std::vector<uint32_t>> stcode, vprCode, fshCode;
  std::vector<IntervalDesc> intervals;
  std::vector<VarDesc> globals;
  uint32_t maxRegCount = 8;
  std::vector<ClassDesc> classes; // sorted by name when written
  std::vector<BlockDesc> blocks;  // sorted by name when written
};

// The name list of a description as the dump stores it (sorted, each name once).
std::vector<std::string> var_names(const DumpDesc &d);
int var_name_id(const DumpDesc &d, const std::string &name);

std::vector<uint8_t> write_dump(const DumpDesc &d);
// The packed form of a plain dump.
std::vector<uint8_t> pack_dump(const std::vector<uint8_t> &plain);

// A render state record: blending off (opaque) or source factor 5 and destination factor 6.
std::array<uint8_t, 24> gui_render_state(bool alpha);

struct GuiOptions
{
  std::vector<uint32_t> vertexSpirv, pixelSpirv;
  std::vector<uint32_t> blurSpirv; // the blurred copy's pixel shader; the GUI pixel shader when empty
  bool blur = false;         // the class "gui_blur_gui"
  bool fontEffects = false;  // the font effect locals of "gui_default"
  bool colorMatrix = false;  // the colour matrix locals of "gui_default"
  bool mask = false;         // the global mask texture and its matrix lines
  std::vector<std::pair<std::string, int32_t>> globals; // global ints
};
// Program words in the "@SPV" form with the GUI's bindings: vertex constants b0 (160 registers),
// pixel textures t0 (the texture), t1 (the second font texture), t2 (the mask) and constants b0 (80
// registers); the blurred copy's pixel program has t0 and no constants.
std::vector<uint32_t> gui_vertex_program(const std::vector<uint32_t> &spirv);
std::vector<uint32_t> gui_pixel_program(const std::vector<uint32_t> &spirv);
std::vector<uint32_t> gui_blur_program(const std::vector<uint32_t> &spirv);
DumpDesc gui_description(const GuiOptions &o);

// Ways to break a written dump on purpose.
enum class Broken
{
  NONE,
  SIZE_PLUS_ONE,      // header size one byte more than the file
  VERSION,            // another version
  OFFSET_PAST_END,    // the class table's offset beyond the file
  TRUNCATED,          // the last 64 bytes cut off
};
void break_dump(std::vector<uint8_t> &dump, Broken how);
} // namespace mkshdump
