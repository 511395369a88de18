#pragma once
// Property reading and colour arithmetic shared by the standard render elements.
#include <veGUI/pictureLoad.h>
#include <math/point2.h>
#include <stdint.h>

namespace vegui
{
class Object;
namespace re_internal
{
// Each byte times num / den (integer division).
uint32_t scale_color(uint32_t c, int num, int den);
// Each byte times factor / 255, unless the factor is 255.
uint32_t factor_color(uint32_t c, int factor);
// Each byte begin + t * (end - begin), truncated toward zero.
uint32_t blend_color(uint32_t b, uint32_t e, float t);
// A static packed colour wins; else 0 at factor 0; else a '#' value or def, scaled by the factor.
uint32_t read_color(Object *obj, int pid, int factor, uint32_t def);
// A static float wins; else the decimal value of the final property; 1 when absent.
float read_saturate(Object *obj, int pid);
// False when absent; an expression the calculator cannot parse gives 0.
bool eval_rounded(Object *obj, int pid, int &out);
// False when absent or unparsable.
bool eval_float(Object *obj, int pid, float &out);
bool is_yes(Object *obj, int pid);
// Loads (or releases) the picture a name property asks for; the blend mode of the name.
int update_elem_texture(Object *obj, int pid_img, int pid_svg, PictureDescLight &pic);
// False while the picture's size is not known yet.
bool picture_size(const PictureDescLight &pic, Point2 &size);
} // namespace re_internal
} // namespace vegui
