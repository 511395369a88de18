/*
 * Replaces the DEZo driver entry points with functions that make plain heap textures and write
 * creation, load and pairing requests down as text, so a test can compare what the loaders asked
 * for. DezoTest installs them before it starts the load queue and removes them once the queue has
 * ended. The log and the prepared answers are static members shared by the whole program, which is
 * why install() puts them back for each test. Source data comes from a single generator run, and
 * tests copy it into a directory of their own.
 */
#pragma once
// The driver side of the DEZo loads for tests without a device: textures that keep their reload callback
// and system-memory flag, and driver calls that log what they were asked. DEZo files come from the
// generator, written once per program.

#include "tests/texMgrTestSupport.h"

#include <3d/createTexFactory.h>
#include <3d/dezoLoadQueue.h>
#include <3d/ves_textureIDHolder.h>
#include <ioSys/genIo.h>
#include <lib3d/dezoFormat.h>
#include <osApiWrappers/vestaFiles.h>
#include <vestaTest/tempDir.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

// Owns its reload callback: destroySelf() is called on it when another callback replaces it and
// when the texture is deleted.
struct DriverTex : FakeTexture
{
  IReloadData *rld = nullptr;
  std::string name;
  std::atomic<bool> sysmemCopy{false};
  std::atomic<int> loads{0};
  BaseTexture *paired = nullptr;
  std::string *destroyLog = nullptr;
  const char *watchName = nullptr; // destroy() logs whether this name is still registered
  explicit DriverTex(const char *n) : name(n ? n : "") {}
  ~DriverTex() override
  {
    if (rld)
      rld->destroySelf();
  }
  void destroy() override
  {
    // Logged before the base destroy(), so no member is read after that call.
    if (destroyLog)
      *destroyLog += !watchName ? "destroy " : get_managed_res_id(watchName) >= 0 ? "destroy(registered) " : "destroy(gone) ";
    FakeTexture::destroy();
  }
  bool setReloadCallback(IReloadData *r) override
  {
    // Setting the callback that is already held must not destroy it, since the same pointer is
    // stored again right below.
    if (rld && rld != r)
      rld->destroySelf();
    rld = r;
    return true;
  }
};

// What the fake driver was asked, one line per call, and its answers.
struct FakeDriver
{
  static inline std::mutex mtx;
  static inline std::vector<std::string> calls;
  static inline uint32_t driverCode = 0x4B4C5556u;
  // Read at call time, so a test can switch it after install(). A failing load is still logged but
  // raises neither load counter.
  static inline bool loadFails = false;
  static inline std::atomic<int> loadCount{0};

  static void note(const std::string &s)
  {
    std::lock_guard<std::mutex> g(mtx);
    calls.push_back(s);
  }
  // Swaps the log with an empty vector under the lock, so a result holds just the calls made since
  // the previous take().
  static std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> g(mtx);
    std::vector<std::string> c;
    c.swap(calls);
    return c;
  }
  static bool readHeader(IGenLoad &crd, dezo::Header &hdr)
  {
    return crd.tryRead(&hdr, sizeof(hdr)) == (int)sizeof(hdr) && hdr.label == dezo::LABEL;
  }
  static void install()
  {
    take();
    driverCode = 0x4B4C5556u;
    loadFails = false;
    loadCount = 0;
    dezo::driver_calls.get_driver_code = [] { return driverCode; };
    // Only null or non-null carries meaning here: the texture's own address is returned with size
    // 0, so there are no bytes to read behind it.
    dezo::driver_calls.get_tex_sysmem_copy_data = [](BaseTexture *t, int &size) -> const void * {
      size = 0;
      return static_cast<DriverTex *>(t)->sysmemCopy ? (const void *)t : nullptr;
    };
    dezo::driver_calls.get_paired_basetex = [](BaseTexture *t) { return static_cast<DriverTex *>(t)->paired; };
    dezo::driver_calls.update_paired_basetex = [](BaseTexture *t, BaseTexture *b) {
      static_cast<DriverTex *>(t)->paired = b;
      note(std::string("pair(") + static_cast<DriverTex *>(t)->name + "," + (b ? static_cast<DriverTex *>(b)->name : "-") + ")");
    };
    dezo::driver_calls.load_dezo_tex_contents = [](BaseTexture *t, const dezo::Header &hdr, IGenLoad &, int q) {
      note("load(" + static_cast<DriverTex *>(t)->name + "," + std::to_string(hdr.w) + "," + std::to_string(q) + ")");
      if (loadFails)
        return false;
      static_cast<DriverTex *>(t)->loads++;
      loadCount++;
      return true;
    };
    dezo::driver_calls.create_dezo_tex = [](IGenLoad &crd, int, int q, int, const char *name, BaseTexture *base) -> BaseTexture * {
      dezo::Header hdr;
      // Taken before readHeader() moves the stream. Data that doesn't start with a valid header
      // gives null and leaves no line in the log.
      const int at = crd.tell();
      if (!readHeader(crd, hdr))
        return nullptr;
      note("create(" + std::string(name) + "," + std::to_string(hdr.w) + "x" + std::to_string(hdr.h) + ",q" + std::to_string(q) +
           ",at" + std::to_string(at) + (base ? ",base" : "") + ")");
      return new DriverTex(name);
    };
    dezo::driver_calls.alloc_dezo_tex = [](const dezo::Header &hdr, int, int q, int, const char *name, BaseTexture *base,
                                          int) -> BaseTexture * {
      // Unlike create, this works from the header alone and never touches file data; the contents
      // arrive with a later load call.
      note("alloc(" + std::string(name) + "," + std::to_string(hdr.w) + ",q" + std::to_string(q) + (base ? ",base" : "") + ")");
      return new DriverTex(name);
    };
    dezo::driver_calls.create_dds_tex = [](void *data, int size, int, int, int q, const char *name) -> BaseTexture * {
      // Logged before the label check, so refused data shows up in the log too.
      note("dds(" + std::string(name) + "," + std::to_string(size) + ",q" + std::to_string(q) + ")");
      if (size < 4 || *(const uint32_t *)data != dezo::LABEL)
        return nullptr;
      return new DriverTex(name);
    };
  }
};

// The generator's files, written once for the program.
inline const std::string &dezo_files()
{
  static vesta_test::TempDir *dir = nullptr;
  static std::string files;
  // A failed run leaves files empty while dir stays set, so the generator isn't started again and
  // later tests see the same empty path.
  if (!dir)
  {
    dir = new vesta_test::TempDir("lib3d_dezo");
    files = dir->root + "/gen";
    const std::string cmd = "mkdir -p '" + files + "' && " DEZO_TEST_PYTHON " " DEZO_TEST_GENERATOR " '" + files + "' >/dev/null";
    if (system(cmd.c_str()) != 0)
      files.clear();
  }
  return files;
}

inline std::vector<char> file_bytes(const std::string &path)
{
  // A file that can't be opened gives an empty vector, not an error.
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}
inline void write_bytes(const std::string &path, const std::vector<char> &b)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(b.data(), (std::streamsize)b.size());
}
// A generator file copied to path, padded with zeros to pad_to bytes.
inline void copy_dezo(const std::string &src, const std::string &path, size_t pad_to = 0)
{
  std::vector<char> b = file_bytes(dezo_files() + "/" + src);
  // Padding only grows the data; a source already longer than pad_to keeps its size.
  if (b.size() < pad_to)
    b.resize(pad_to, 0);
  write_bytes(path, b);
}

struct DezoTest : TexMgrTest
{
  vesta_test::TempDir dir{"lib3d_dz"};
  void SetUp() override
  {
    TexMgrTest::SetUp();
    ASSERT_FALSE(dezo_files().empty()) << "the DEZo generator failed";
    FakeDriver::install();
    dezo::init_dezo_load_queue(64);
  }
  void TearDown() override
  {
    // The queue ends first, while the driver calls are still installed; the owned textures go
    // last, after the registry's own tear-down.
    dezo::term_dezo_load_queue();
    dezo::set_decoder_workers_count(0);
    dezo::reset_driver_calls();
    TexMgrTest::TearDown();
    for (BaseTexture *t : owned)
      t->destroy();
  }
  std::vector<BaseTexture *> owned; // registered directly: the registry does not destroy them
  std::string path(const std::string &n) const { return dir.root + "/" + n; }
  // A registered texture with one user reference, its file a copy of a generator file.
  int userTex(const std::string &name, DriverTex *&t, const char *src = "argb_fwd_stored.dezo")
  {
    copy_dezo(src, path(name));
    // The texture carries the short name while the registry gets the full path, so driver log
    // lines show "sbase.dezo" where registry messages show the whole path.
    t = new DriverTex(name.c_str());
    owned.push_back(t);
    int id = register_managed_tex(path(name).c_str(), t);
    acquire_managed_tex(id);
    return id;
  }
};
