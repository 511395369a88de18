#pragma once
// Shaders, programs and render states of the 3D driver interface. A program id is the table index
// shifted left by 2, ORed with the type (0 graphics, 1 compute, 2 ray tracing); -1 is no program.
// Equal graphics programs (declaration and both shaders) share one id with a reference count.
#include <stdint.h>

namespace shaders
{
struct RenderState;
using DriverRenderStateId = uint32_t;
} // namespace shaders

namespace d3d
{
// Shader ids of decoded binaries; -1 when a binary is refused.
int create_vertex_shader(const uint32_t *native_code);
int create_pixel_shader(const uint32_t *native_code);
void delete_vertex_shader(int vs);
void delete_pixel_shader(int ps);

// A pixel shader of -1 stands for the driver's null fragment shader; a vertex shader of -1 is refused
// (-1). Strides and stream count are not used.
int create_program(const uint32_t *vs_native, const uint32_t *ps_native, int vdecl, unsigned *strides = nullptr,
  unsigned streams = 0);
int create_program(int vs, int ps, int vdecl, unsigned *strides = nullptr, unsigned streams = 0);
int create_program_cs(const uint32_t *cs_native);
bool set_program(int program);
void delete_program(int program);
int get_program_vdecl(int program);
int get_debug_program();

// Every call gives a new id; 0 while no driver runs.
shaders::DriverRenderStateId create_render_state(const shaders::RenderState &state);
bool set_render_state(shaders::DriverRenderStateId id);
// Ids hold for the driver start that made them; this number changes whenever the driver is released,
// so a holder of ids knows to make them again.
uint32_t get_render_state_generation();
void clear_render_states();

// Older shader models are refused: -1 for creation, true (and nothing changed) for selection.
int create_vertex_shader_vesta(const int *tokens, int count);
int create_vertex_shader_asm(const char *text);
int create_pixel_shader_vesta(const uint64_t *tokens, int count);
int create_pixel_shader_asm(const char *text);
bool set_pixel_shader(int ps);
bool set_vertex_shader(int vs);
} // namespace d3d
