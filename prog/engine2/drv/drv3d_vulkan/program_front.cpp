// The d3d entry points for shaders, programs and render states: the shader program database does the
// work; these give out its ids and write the program and render state into the front state.
#include "api_state.h"
#include "device_context.h"
#include "front_access.h"
#include "shaders/shader_binary.h"
#include "shaders/shader_program_database.h"
#include "state.h"

#include <drv3d/d3dShaders.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

using namespace drv3d_vulkan;

namespace
{
// Same bits as VK_SHADER_STAGE_VERTEX_BIT (0x1) and VK_SHADER_STAGE_FRAGMENT_BIT (0x10).
constexpr uint32_t VK_STAGE_VERTEX = 1, VK_STAGE_FRAGMENT = 16;

ShaderProgramDatabase &program_db() { return api_state.shaderProgramDatabase; }

// Shared path of the vertex and pixel entry points, which differ only in the stage bit. Gives -1
// without a device context or without code, so callers can pass the result on as an id and test it
// for being negative.
int create_stage_shader(const uint32_t *native_code, uint32_t stage)
{
  DeviceContext *ctx = front_context();
  if (!ctx || !native_code)
    return -1;
  return create_shader_for_stage(program_db(), *ctx, native_code, stage, 0).get();
}

// Both create_program overloads end here. A negative vertex id is refused with -1, while a
// negative pixel id goes on to the database unchecked.
int make_graphics_program(int vs, int ps, int vdecl)
{
  DeviceContext *ctx = front_context();
  // Only the pixel shader has a fallback: a program without a vertex shader cannot draw.
  if (!ctx || vs < 0)
    return -1;
  return program_db().createGraphicsProgram(*ctx, (uint32_t)vdecl, ShaderID(vs), ShaderID(ps)).get();
}

// The condition is a constant false, so each call reports a failed assertion; the debugger break
// follows only when the assertion handler returns true.
void refuse_old_shader_model()
{
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "false", nullptr))
    VES_DEBUG_BREAK();
}
} // namespace

int d3d::create_vertex_shader(const uint32_t *native_code) { return create_stage_shader(native_code, VK_STAGE_VERTEX); }
int d3d::create_pixel_shader(const uint32_t *native_code) { return create_stage_shader(native_code, VK_STAGE_FRAGMENT); }

// Deletion goes by id alone and no stage is looked at here, which is why delete_pixel_shader can
// forward to this function. Without a device context nothing happens.
void d3d::delete_vertex_shader(int vs)
{
  if (DeviceContext *ctx = front_context())
    program_db().deleteShader(*ctx, ShaderID(vs));
}
void d3d::delete_pixel_shader(int ps) { d3d::delete_vertex_shader(ps); }

// Makes both shaders first and then links them through the same path as the overload that takes
// ids. The two unnamed parameters are ignored.
int d3d::create_program(const uint32_t *vs_native, const uint32_t *ps_native, int vdecl, unsigned *, unsigned)
{
  VES_ASSERT_RETURN(vs_native && ps_native, -1);
  const int vs = d3d::create_vertex_shader(vs_native);
  const int ps = d3d::create_pixel_shader(ps_native);
  return make_graphics_program(vs, ps, vdecl);
}

int d3d::create_program(int vs, int ps, int vdecl, unsigned *, unsigned) { return make_graphics_program(vs, ps, vdecl); }

// Compute programs have no separate shader id: the binary is decoded into chunks and blob, and the
// database builds the program straight from those.
int d3d::create_program_cs(const uint32_t *cs_native)
{
  DeviceContext *ctx = front_context();
  if (!ctx || !cs_native)
    return -1;
  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
  decode_shader_binary(cs_native, 0, chunks, blob);
  return program_db().createComputeProgram(*ctx, chunks, blob).get();
}

bool d3d::set_program(int program)
{
  // -1 counts as success and changes nothing, so the programs set before stay current.
  if (program == -1)
    return true;
  State &s = api_state.state;
  // Each program type has its own field and dirty bit, so setting a compute program leaves the
  // graphics and ray-tracing programs in place. A dirty bit is raised only when the id really
  // changes.
  switch (program_type(ProgramID(program)))
  {
    case PROGRAM_TYPE_COMPUTE:
      if (s.computeProgram != program)
      {
        s.computeProgram = program;
        s.markDirty(DirtyState::COMPUTE_PROGRAM);
      }
      return true;
    case PROGRAM_TYPE_RAYTRACE:
      if (s.raytraceProgram != program)
      {
        s.raytraceProgram = program;
        s.markDirty(DirtyState::RAYTRACE_PROGRAM);
      }
      return true;
    case PROGRAM_TYPE_GRAPHICS:
    {
      uint32_t layout = 0;
      const bool known = program_db().getProgramInputLayout(ProgramID(program), layout);
      if (s.graphicsProgram != program)
      {
        s.graphicsProgram = program;
        s.markDirty(DirtyState::GRAPHICS_PROGRAM);
      }
      // Compared apart from the program id: setting the same program again still restores its
      // layout if the state holds another one. When the database knows no layout, the current one
      // is kept.
      if (known && s.inputLayout != (int32_t)layout)
      {
        s.inputLayout = (int32_t)layout;
        s.markDirty(DirtyState::INPUT_LAYOUT);
      }
      return true;
    }
    default:
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "false", "Broken program type"))
        VES_DEBUG_BREAK();
      return false;
  }
}

void d3d::delete_program(int program)
{
  // The database refuses ids that are not live (type 3, freed or reused slots): nothing is freed twice.
  if (DeviceContext *ctx = front_context())
    program_db().deleteProgram(*ctx, ProgramID(program));
}

int d3d::get_program_vdecl(int program)
{
  // A wrong program type or -1 asserts before returning -1; a graphics id the database has no
  // layout for gives -1 without an assertion.
  if (program_type(ProgramID(program)) != PROGRAM_TYPE_GRAPHICS || program == -1)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "ItemType::checkID(id)", nullptr))
      VES_DEBUG_BREAK();
    return -1;
  }
  uint32_t layout = 0;
  return program_db().getProgramInputLayout(ProgramID(program), layout) ? (int)layout : -1;
}

int d3d::get_debug_program() { return program_db().debugProgram.get(); }

shaders::DriverRenderStateId d3d::create_render_state(const shaders::RenderState &state)
{
  DeviceContext *ctx = front_context();
  return ctx ? api_state.renderStateSystem.registerState(*ctx, state) : 0;
}

uint32_t d3d::get_render_state_generation() { return api_state.renderStateSystem.generation(); }

// For example, with state 5 current and a stencil reference override in place, setting 5 again
// marks only STENCIL_REF dirty.
bool d3d::set_render_state(shaders::DriverRenderStateId id)
{
  State &s = api_state.state;
  if (s.renderState != id)
  {
    s.renderState = id;
    s.markDirty(DirtyState::RENDER_STATE);
  }
  // Runs even when the id is unchanged, so an override lasts only until the next call and has to
  // be set after the render state.
  if (s.stencilRefOverride != STENCIL_REF_NO_OVERRIDE)
  {
    s.stencilRefOverride = STENCIL_REF_NO_OVERRIDE;
    s.markDirty(DirtyState::STENCIL_REF);
  }
  return true;
}

void d3d::clear_render_states() {}

int d3d::create_vertex_shader_vesta(const int *, int)
{
  refuse_old_shader_model();
  return -1;
}
int d3d::create_vertex_shader_asm(const char *)
{
  refuse_old_shader_model();
  return -1;
}
int d3d::create_pixel_shader_vesta(const uint64_t *, int)
{
  refuse_old_shader_model();
  return -1;
}
int d3d::create_pixel_shader_asm(const char *)
{
  refuse_old_shader_model();
  return -1;
}
// Binds nothing and leaves the front state alone; shaders become current as part of a program,
// through set_program.
bool d3d::set_pixel_shader(int)
{
  refuse_old_shader_model();
  return true;
}
bool d3d::set_vertex_shader(int)
{
  refuse_old_shader_model();
  return true;
}
