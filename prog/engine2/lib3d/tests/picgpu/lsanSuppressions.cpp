// The system loader, the software driver and the validation layer keep some allocations until exit.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:libvulkan.so\nleak:libvulkan_lvp.so\nleak:libLLVM\nleak:libVkLayer_khronos_validation.so\nleak:libdrm\n";
}
