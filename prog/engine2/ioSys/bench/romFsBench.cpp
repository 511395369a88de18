// Mounting a loaded image and looking names up in it.

#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <memory/vestaMem.h>
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>
#include <string.h>

// An in-memory stored image of n small files named like a resource pack.
static std::string build_image(int n, std::vector<std::string> &names)
{
  std::map<std::string, std::string> files;
  for (int i = 0; i < n; i++)
    files["gui/dir" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".blk"] = "data" + std::to_string(i);
  size_t nameTab = 48, dataTab = nameTab + files.size() * 8;
  std::string b(dataTab + files.size() * 16, '\0');
  auto put = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  put(0, uint32_t(nameTab));
  put(4, uint32_t(files.size()));
  put(16, uint32_t(dataTab));
  put(20, uint32_t(files.size()));
  size_t i = 0;
  for (auto &f : files)
  {
    put(nameTab + i * 8, uint32_t(b.size()));
    b += f.first;
    b.push_back('\0');
    put(dataTab + i * 16, uint32_t(b.size()));
    put(dataTab + i * 16 + 4, uint32_t(f.second.size()));
    b += f.second;
    names.push_back(f.first);
    i++;
  }
  std::string img(16, '\0');
  uint32_t hdr[4] = {rofs_format::MAGIC_ROFS, rofs_format::TARGET_PC, uint32_t(b.size()), 0};
  memcpy(&img[0], hdr, 16);
  return img + b;
}

static void BM_MountAnd10kLookups(benchmark::State &state)
{
  vd_init_local_conv();
  std::vector<std::string> names;
  std::string img = build_image(int(state.range(0)), names);
  for (auto &n : names)
    for (char &c : n)
      if (c >= 'a' && c <= 'z' && (&c - n.data()) % 3 == 0)
        c = char(c - 'a' + 'A'); // lookups spelled with capitals
  VirtualRomFsData *fs = load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem);
  if (!fs)
  {
    state.SkipWithError("image did not load");
    return;
  }
  for (auto _ : state)
  {
    add_rofs(fs);
    size_t found = 0;
    for (int i = 0; i < 10000; i++)
      found += rofs_get_file_data(names[size_t(i) % names.size()].c_str()).cnt > 0;
    remove_rofs(fs);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  tmpmem->free(fs);
}
BENCHMARK(BM_MountAnd10kLookups)->Arg(100)->Arg(5000);

BENCHMARK_MAIN();
