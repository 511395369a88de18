/*
 * Records the call stack when an exception object is built, and reports such an object on request,
 * ending the process with code 2 if asked. Hardware exceptions are not caught: setHandler returns
 * -1 and its companions do nothing.
 */
#include <kernel/vestaException.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/stackHlp.h>

VestaException::VestaException(int code, const char *desc) : excCode(code), excDesc(desc)
{
  stackhlp_fill_stack(stack, STACK_SLOTS, 0);
}

// No hardware exception handling on this platform.
int VestaHwException::setHandler(const char *) { return -1; }
void VestaHwException::removeHandler(int) {}
void VestaHwException::cleanup() {}
void VestaHwException::registerProductInfo(const char *) {}
void VestaHwException::updateProductInfo(const char *) {}

void VestaHwException::reportException(const VestaException &exc, bool terminate, const char *)
{
  // Written straight to the console handle, past the log's files and filters.
  out_debug_str_fmt("reportException: code=%d", exc.excCode);
  out_debug_str(exc.desc());
  if (terminate)
    terminate_process(2);
}
