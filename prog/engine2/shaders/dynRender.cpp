// The small render element: binds its buffers and declaration, then draws through its shader element.
#include "scriptedShaderElement.h"
#include "shadersInternal.h"

#include <shaders/dynRender.h>

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <kernel/vestaAssert.h>

namespace
{
void check_driver_call(bool ok)
{
  if (!ok) shaders_internal::report_driver_call_failure();
}
} // namespace

void dynrender::RElem::render(bool indexed, int base_vertex) const
{
  // Drawing without any of these would hand the driver nothing to draw from.
  VES_ASSERT_RETURN(vb);
  VES_ASSERT_RETURN(vDecl != BAD_VDECL);
  VES_ASSERT_RETURN(shElem);
  VES_ASSERT_RETURN(stride >= 0);

  indexed = indexed && ib;
  if (indexed) check_driver_call(d3d::setind(ib));
  check_driver_call(d3d::setvdecl(vDecl));
  check_driver_call(d3d::setvsrc_ex(0, vb, 0, stride));

  ScriptedShaderElement *e = static_cast<ScriptedShaderElement *>(shElem);
  if (indexed)
    e->render(sv, numv, si, numPrim, base_vertex, PRIM_TRILIST);
  else
    e->render(sv, 0, -1, numPrim, 0, PRIM_TRILIST);
}
