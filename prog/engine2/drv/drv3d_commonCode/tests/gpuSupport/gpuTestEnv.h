#pragma once
// Shared set-up of GPU tests: the software Vulkan driver, the validation oracle and the fake loader.
#include "fakeVulkan/fakeVulkan.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <osApiWrappers/dynLib.h>
#include <vestaTest/tempDir.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesta_gpu_test
{
inline const char *LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The driver library a loader manifest names, as the loader resolves it: a relative path with a folder
// part is taken from the manifest's folder, a bare name is left to the library search path.
inline std::string icd_library_path(const std::string &manifest)
{
  std::ifstream in(manifest);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t key = text.find("\"library_path\"");
  if (key == std::string::npos)
    return "";
  const size_t open = text.find('"', text.find(':', key));
  const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos)
    return "";
  std::string lib = text.substr(open + 1, close - open - 1);
  if (!lib.empty() && lib[0] != '/' && lib.find('/') != std::string::npos)
    lib = (std::filesystem::path(manifest).parent_path() / lib).string();
  return lib;
}

// The loader unloads the driver when the process's last instance goes. Blocks the driver keeps in its
// globals then look unreferenced to LeakSanitizer, which no longer scans the unmapped module, and it
// reports them as leaks of the test program. Keeping every chosen driver mapped until exit leaves such
// blocks reachable; leaks of the program's own code are still found.
inline void keep_vulkan_drivers_loaded()
{
  static std::once_flag once;
  std::call_once(once, [] {
    const char *list = getenv("VK_DRIVER_FILES") ? getenv("VK_DRIVER_FILES") : getenv("VK_ICD_FILENAMES");
    std::string files = list ? list : "";
    for (size_t start = 0; start <= files.size();)
    {
      size_t end = files.find(':', start);
      if (end == std::string::npos)
        end = files.size();
      const std::string lib = icd_library_path(files.substr(start, end - start));
      if (!lib.empty())
        dlopen(lib.c_str(), RTLD_NOW | RTLD_NODELETE); // never closed: the module stays for the whole run
      start = end + 1;
    }
  });
}

// Points the system loader at Mesa's software driver so that no other driver is picked (unless the
// environment already chose one). True when the loader library and a driver manifest exist.
inline bool use_software_vulkan()
{
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES") && std::filesystem::exists(LAVAPIPE_ICD))
  {
    setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    setenv("VK_DRIVER_FILES", LAVAPIPE_ICD, 1);
  }
  void *lib = os_dll_load("libvulkan.so.1");
  if (!lib)
    return false;
  os_dll_close(lib);
  const char *icd = getenv("VK_ICD_FILENAMES");
  if (!icd || !std::filesystem::exists(icd))
    return false;
  keep_vulkan_drivers_loaded();
  return true;
}

#define VESTA_REQUIRE_VULKAN()                                                              \
  do                                                                                        \
  {                                                                                         \
    if (!vesta_gpu_test::use_software_vulkan())                                             \
      GTEST_SKIP() << "no Vulkan loader or driver installed (libvulkan.so.1, lavapipe)";    \
  } while (0)

// Every validation message of the driver's sinks arrives here: the sinks report validation errors as
// failed checks when allowAssertOnValidationFail is on, and this hook records them.
class ValidationOracle
{
public:
  // The settings that make the driver validate and report through the assertion hook.
  static constexpr const char *SETTINGS =
    "vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;}}";

  ValidationOracle()
  {
    // Synchronisation validation is switched on through the layer's settings file.
    settingsDir = std::make_unique<vesta_test::TempDir>("vkvalidation");
    std::string path = settingsDir->root + "/vk_layer_settings.txt";
    if (FILE *f = fopen(path.c_str(), "w"))
    {
      fputs("khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n", f);
      fputs("khronos_validation.debug_action = VK_DBG_LAYER_ACTION_CALLBACK\n", f);
      fclose(f);
    }
    prevSettingsPath = getenv("VK_LAYER_SETTINGS_PATH") ? getenv("VK_LAYER_SETTINGS_PATH") : "";
    setenv("VK_LAYER_SETTINGS_PATH", settingsDir->root.c_str(), 1);
    active() = this;
    prevHandler = vgs_assertion_handler;
    vgs_assertion_handler = &ValidationOracle::onAssert;
  }
  ~ValidationOracle()
  {
    vgs_assertion_handler = prevHandler;
    active() = nullptr;
    if (prevSettingsPath.empty())
      unsetenv("VK_LAYER_SETTINGS_PATH");
    else
      setenv("VK_LAYER_SETTINGS_PATH", prevSettingsPath.c_str(), 1);
  }
  void writeSettings(DataBlock &settings) const { settings.loadText(SETTINGS, (int)strlen(SETTINGS)); }

  std::vector<std::string> messages() const
  {
    std::lock_guard<std::mutex> g(mtx);
    return msgs;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mtx);
    msgs.clear();
  }
  // Fails the running test when any validation message arrived.
  void expectClean() const
  {
    for (const std::string &m : messages())
      ADD_FAILURE() << "validation: " << m;
  }

private:
  static ValidationOracle *&active()
  {
    static ValidationOracle *a = nullptr;
    return a;
  }
  static bool onAssert(bool, const char *, int, const char *func, const char *cond, const char *fmt, const VestaSafeArg *args,
    int nargs)
  {
    ValidationOracle *o = active();
    if (!o)
      return false;
    char buf[4096] = "";
    if (fmt)
      VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, args, nargs);
    std::lock_guard<std::mutex> g(o->mtx);
    o->msgs.push_back(std::string(func ? func : "") + " [" + (cond ? cond : "") + "] " + buf);
    return false;
  }

  std::unique_ptr<vesta_test::TempDir> settingsDir;
  std::string prevSettingsPath;
  vgs_assertion_handler_t prevHandler = nullptr;
  mutable std::mutex mtx;
  std::vector<std::string> msgs;
};

// Puts the test shim layer (shimLayer/vkTestShim.cpp) on top of the instances made while it lives:
// its folder and the system's layer folders on VK_LAYER_PATH, its name in VK_INSTANCE_LAYERS, and
// what it should change in its own variables. Everything is put back at the end.
class ShimLayer
{
public:
  struct Options
  {
    bool splitMemory = false;
    std::string hiddenFormats;  // VkFormat values, comma separated
    std::string presentModes;   // VkPresentModeKHR values kept, comma separated; empty keeps all
    std::string surfaceFormats; // VkFormat values of surface formats kept; empty keeps all
    std::string extent;         // "zero", "any" or empty
  };
  ShimLayer(const char *manifest_dir, const char *library, const Options &o) : libPath(library)
  {
    std::string path = std::string(manifest_dir) + ":/usr/share/vulkan/explicit_layer.d:/etc/vulkan/explicit_layer.d";
    set("VK_LAYER_PATH", path.c_str());
    set("VK_INSTANCE_LAYERS", "VK_LAYER_VESTA_test_shim");
    set("VESTA_VK_SHIM_SPLIT_MEMORY", o.splitMemory ? "1" : "0");
    set("VESTA_VK_SHIM_HIDE_FORMATS", o.hiddenFormats.c_str());
    set("VESTA_VK_SHIM_PRESENT_MODES", o.presentModes.c_str());
    set("VESTA_VK_SHIM_SURFACE_FORMATS", o.surfaceFormats.c_str());
    set("VESTA_VK_SHIM_EXTENT", o.extent.c_str());
  }
  ~ShimLayer()
  {
    if (lib)
      os_dll_close(lib);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
  }
  // Of the calls of the function from now on, the first `after` succeed and then `count` fail with
  // `result` (0: all later ones). False when the layer is not loaded.
  bool fail(const char *function, uint32_t after, uint32_t count, int32_t result)
  {
    auto f = (void (*)(const char *, uint32_t, uint32_t, int32_t))symbol("vesta_vk_shim_fail");
    if (f)
      f(function, after, count, result);
    return f != nullptr;
  }
  uint32_t calls()
  {
    auto f = (uint32_t(*)())symbol("vesta_vk_shim_calls");
    return f ? f() : 0;
  }

private:
  struct Saved
  {
    std::string name, value;
    bool had;
  };
  void set(const char *name, const char *value)
  {
    const char *old = getenv(name);
    saved.push_back({name, old ? old : "", old != nullptr});
    setenv(name, value, 1);
  }
  void *symbol(const char *name)
  {
    if (!lib)
      lib = os_dll_load(libPath.c_str());
    return lib ? os_dll_get_symbol(lib, name) : nullptr;
  }
  std::string libPath;
  void *lib = nullptr;
  std::vector<Saved> saved;
};

// The fake loader's script, reached through the same library the driver opens.
class FakeVulkan
{
public:
  explicit FakeVulkan(const char *path) : libPath(path)
  {
    lib = os_dll_load(path);
    if (lib)
      if (auto get = (PFN_vesta_fake_vulkan_script)os_dll_get_symbol(lib, "vesta_fake_vulkan_script"))
        s = get();
    if (s)
      s->reset();
  }
  ~FakeVulkan()
  {
    if (lib)
      os_dll_close(lib);
  }
  FakeVkScript &script() { return *s; }
  bool ok() const { return s != nullptr; }
  const std::string &path() const { return libPath; }

private:
  std::string libPath;
  void *lib = nullptr;
  FakeVkScript *s = nullptr;
};
} // namespace vesta_gpu_test
