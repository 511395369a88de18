// Mounting a loaded image and looking names up in it.

#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <memory/vestaMem.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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

// A stored image of some 64 MiB on disk (page cache), with or without the MD5 of its body after it.
static const std::string &image_file(bool digest)
{
  static std::string paths[2];
  std::string &path = paths[digest];
  if (path.empty())
  {
    std::map<std::string, std::string> files;
    std::string blob(64 << 10, 'x');
    for (int i = 0; i < 1024; i++)
    {
      blob[i % blob.size()] = char('a' + i % 26);
      files["data/chunk" + std::to_string(i) + ".bin"] = blob;
    }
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
      i++;
    }
    std::string img(16, '\0');
    uint32_t hdr[4] = {rofs_format::MAGIC_ROFS, rofs_format::TARGET_PC, uint32_t(b.size()), 0};
    memcpy(&img[0], hdr, 16);
    img += b;
    if (digest)
    {
      unsigned char d[16];
      unsigned len = 16;
      EVP_Digest(b.data(), b.size(), d, &len, EVP_md5(), nullptr);
      img.append((const char *)d, 16);
    }
    char tmpl[] = "/tmp/vesta_rofsbench_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0 || write(fd, img.data(), img.size()) != (ssize_t)img.size())
      abort();
    close(fd);
    path = tmpl;
    static struct Cleanup
    {
      ~Cleanup()
      {
        for (auto &p : paths)
          if (!p.empty())
            unlink(p.c_str());
      }
    } cleanup;
  }
  return path;
}

static void BM_LoadRofsDump(benchmark::State &state)
{
  const std::string &path = image_file(state.range(0) != 0);
  for (auto _ : state)
  {
    VirtualRomFsData *fs = load_rofs_dump(path.c_str(), tmpmem);
    if (!fs)
    {
      state.SkipWithError("image did not load");
      break;
    }
    tmpmem->free(fs);
  }
}
BENCHMARK(BM_LoadRofsDump)->ArgName("digest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The yardstick: read() of the whole file into a fresh block, plus one MD5 over the body when it has a digest.
static void BM_ReadFile(benchmark::State &state)
{
  const bool digest = state.range(0) != 0;
  const std::string &path = image_file(digest);
  for (auto _ : state)
  {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    off_t len = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    char *buf = (char *)malloc(size_t(len));
    ssize_t got = 0, n;
    while (got < len && (n = read(fd, buf + got, size_t(len - got))) > 0)
      got += n;
    close(fd);
    if (digest)
    {
      unsigned char d[16];
      unsigned dl = 16;
      EVP_Digest(buf + 16, size_t(len - 32), d, &dl, EVP_md5(), nullptr);
      benchmark::DoNotOptimize(d);
    }
    benchmark::DoNotOptimize(buf);
    free(buf);
  }
}
BENCHMARK(BM_ReadFile)->ArgName("digest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
