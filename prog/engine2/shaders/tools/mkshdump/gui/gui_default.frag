#version 450
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_tc;
layout(location = 2) flat in ivec2 v_mode;
layout(location = 3) in vec4 v_tc2;
// (font effect type, colour matrix on, second font texture on, mask on), from pixel registers 0 and 3 by way
// of the vertex stage: no branch here reads a uniform (see gui_default.vert).
layout(location = 4) flat in ivec4 v_switch;

layout(set = 1, binding = 0) uniform sampler2D tex;
// 0: (font effect type, effect strength, colour matrix on, unused); 1: effect offset in texels and the
// texel size; 2: effect colour; 3: (second font texture id + 1, mask texture id + 1), 0 for none; 4 to 7:
// colour matrix rows. All zero draws without any of them. The switches of 0 and 3 are read as v_switch.
layout(set = 1, binding = 1) uniform PsConst
{
  vec4 c[80];
} ps;
layout(set = 1, binding = 2) uniform sampler2D fontTex2;
layout(set = 1, binding = 3) uniform sampler2D mask_tex;

layout(location = 0) out vec4 o_color;

float coverage(vec2 uv) { return texture(tex, uv).r; }

// The effect's coverage at this pixel: 1 smooth shadow (the glyph moved by the offset), 2 glow (the mean of
// the glyph moved by the offset in the eight directions), 3 blurred shadow (the moved glyph averaged over
// 3 x 3 texels), 4 outline (the most of the glyph moved by the offset in the eight directions), taken as
// one sample in a loop over the taps of the type.
float effect(int type)
{
  vec2 texel = ps.c[1].zw, o = ps.c[1].xy * texel;
  int taps = type == 1 ? 1 : (type == 3 ? 9 : 8);
  float e = 0.0;
  for (int i = 0; i < taps; i++)
  {
    // The 3 x 3 grid in rows; the ring of eight leaves out its middle.
    int j = type == 3 || i < 4 ? i : i + 1;
    vec2 g = vec2(j % 3 - 1, j / 3 - 1);
    vec2 at = type == 1 ? v_tc - o : (type == 3 ? v_tc - o + g * texel : v_tc + g * o);
    float s = coverage(at);
    e = type == 4 ? max(e, s) : e + s;
  }
  return type == 4 || type == 1 ? e : e / float(taps);
}

void main()
{
  vec4 t = texture(tex, v_tc);
  int fx = v_switch.x;
  // (1, 1) no texture, (0, 1) an ordinary texture, (1, 0) a font texture whose red channel is coverage;
  // glyphs with an effect carry per-corner offsets in the pair instead.
  bool font = fx != 0 || (v_mode != ivec2(1, 1) && v_mode.y == 0);
  vec4 glyph = v_color;
  if (font && v_switch.z != 0)
    glyph *= texture(fontTex2, v_tc2.xy);
  vec4 col;
  if (fx != 0)
  {
    // The glyph over its effect, both faded with the vertex alpha.
    float ga = glyph.a * t.r;
    float ea = clamp(effect(fx) * ps.c[0].y, 0.0, 1.0) * ps.c[2].a * v_color.a;
    float a = ga + ea * (1.0 - ga);
    col = vec4(a > 0.0 ? (glyph.rgb * ga + ps.c[2].rgb * ea * (1.0 - ga)) / a : glyph.rgb, a);
  }
  else if (font)
    col = vec4(glyph.rgb, glyph.a * t.r);
  else
    col = v_mode == ivec2(1, 1) ? v_color : v_color * t;
  if (v_switch.y != 0)
    col = vec4(dot(ps.c[4], col), dot(ps.c[5], col), dot(ps.c[6], col), dot(ps.c[7], col));
  if (v_switch.w != 0)
    col.a *= texture(mask_tex, v_tc2.zw).a;
  o_color = col;
}
