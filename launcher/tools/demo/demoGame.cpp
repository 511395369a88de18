#include "demoGame.h"

#include <nyload/nydMaker.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace demo
{
namespace
{
const int64_t GAME_TIME = 1600000000;
// A day between versions.
const int64_t VERSION_TIME_STEP = 86400;

std::string bytes(size_t n, uint32_t seed)
{
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : s)
  {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

uint32_t seed_of(const std::string &s)
{
  uint32_t h = 2166136261u;
  for (unsigned char c : s)
    h = (h ^ c) * 16777619u;
  return h;
}

bool write_file(const std::string &path, const std::string &data, std::string &err)
{
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  if (!out)
  {
    err = "cannot write " + path;
    return false;
  }
  return true;
}

// Text of n bytes, in lines, so that deflate has something to do.
std::string text(size_t n, uint32_t seed)
{
  std::string s;
  for (uint32_t line = 0; s.size() < n; line++)
    s += "key_" + std::to_string(line) + " = \"value " + std::to_string((seed + line * 7919u) % 100000u) + "\"\n";
  s.resize(n);
  return s;
}

// A zip archive of the entries, each with the game's time, built with libzip.
bool write_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries, std::string &err)
{
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  int code = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z)
  {
    err = "cannot create " + path + ": libzip error " + std::to_string(code);
    return false;
  }
  // The sources read the entries' bytes only when the archive is closed: entries outlives that.
  for (const auto &[name, data] : entries)
  {
    zip_source_t *src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t at = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (at < 0 || zip_file_set_mtime(z, zip_uint64_t(at), time_t(GAME_TIME), 0) != 0)
    {
      if (src && at < 0)
        zip_source_free(src);
      err = "cannot add " + name + " to " + path + ": " + zip_strerror(z);
      zip_discard(z);
      return false;
    }
  }
  if (zip_close(z) != 0)
  {
    err = "cannot write " + path + ": " + zip_strerror(z);
    zip_discard(z);
    return false;
  }
  return true;
}

// The archive below the game folder, and what the downloader unpacks from it beside the archive.
bool write_archive(const std::string &game, const std::string &rel, const std::vector<std::pair<std::string, std::string>> &entries,
  GameVersion &v, std::string &err)
{
  const std::string folder = fs::path(rel).parent_path().generic_string();
  for (const auto &[name, data] : entries)
    v.unpacked[folder.empty() ? name : folder + "/" + name] = data;
  return write_zip(game + "/" + rel, entries, err);
}

void put32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put16(std::string &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
size_t align16(size_t v) { return (v + 15) / 16 * 16; }

// A GRP2 resource pack of named resources: header, name and resource tables, names, then the data.
struct Grp
{
  std::vector<std::pair<std::string, std::string>> res;
  size_t hdrArea = 0;

  std::string build()
  {
    size_t pos = 16 + 48;
    const size_t namesTable = pos;
    pos += res.size() * 4;
    const size_t resTable = pos;
    pos += res.size() * 12;
    std::vector<size_t> nameAt;
    for (const auto &r : res)
    {
      nameAt.push_back(pos);
      pos += r.first.size() + 1;
    }
    const size_t dump = pos - 16;
    hdrArea = align16(16 + dump);
    size_t total = hdrArea;
    std::vector<size_t> dataAt;
    for (const auto &r : res)
    {
      dataAt.push_back(total);
      total += r.second.size();
    }
    std::string f(total, '\0');
    memcpy(&f[0], "GRP2", 4);
    put32(f, 8, uint32_t(dump));
    put32(f, 12, uint32_t(total - 16));
    put32(f, 16, uint32_t(namesTable));
    put32(f, 20, uint32_t(res.size()));
    put32(f, 32, uint32_t(resTable));
    put32(f, 36, uint32_t(res.size()));
    put32(f, 48, uint32_t(pos));
    for (size_t i = 0; i < res.size(); i++)
    {
      put32(f, namesTable + i * 4, uint32_t(nameAt[i]));
      memcpy(&f[nameAt[i]], res[i].first.c_str(), res[i].first.size() + 1);
      put32(f, resTable + i * 12 + 4, uint32_t(dataAt[i]));
      put16(f, resTable + i * 12 + 8, uint16_t(i));
      memcpy(&f[dataAt[i]], res[i].second.data(), res[i].second.size());
    }
    return f;
  }
};

// The version's packs below res/: the pack list, the packs, and the header cache image that the
// installed game keeps and that the next version's patch carries.
bool write_res(const std::string &game, const std::string &stage, const std::vector<std::pair<std::string, Grp>> &packs,
  const char *mkrofs, std::vector<uint8_t> &image, std::string &err)
{
  std::string list = "dezoTexPacks{\n}\ngameResPacks{\n";
  for (const auto &p : packs)
    list += "  pack:t=\"" + p.first + "\"\n";
  list += "}\n";
  if (!write_file(game + "/res/resPacks.blk", list, err) || !write_file(stage + "/res/resPacks.blk", list, err))
    return false;
  for (auto p : packs)
  {
    const std::string f = p.second.build();
    if (!write_file(game + "/res/" + p.first, f, err) ||
        !write_file(stage + "/res/" + p.first + "cache.bin", f.substr(0, p.second.hdrArea), err))
      return false;
  }
  const std::string out = stage + ".bin";
  const std::string cmd = std::string("'") + mkrofs + "' -pack:none -o '" + out + "' '" + stage + "' >/dev/null 2>&1";
  const int st = system(cmd.c_str());
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
  {
    err = "mkrofs failed for " + stage;
    return false;
  }
  std::ifstream in(out, std::ios::binary);
  image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !image.empty() && write_file(game + "/res/grp_hdr.rofs.bin", std::string(image.begin(), image.end()), err);
}

bool finish(const std::string &folder, const GameSpec &spec, const std::string &version, const std::vector<uint8_t> &patch,
  const std::vector<uint8_t> &previous, GameVersion &v, std::string &err)
{
  NydNypSpec s;
  s.folder = v.root;
  s.name = spec.project;
  s.project = spec.project;
  s.version = version;
  s.tags["pack_maps"] = {"content/maps/*"};
  s.tags["bin"] = {"*.zip"};
  s.executables = {GAME_PROGRAM};
  s.respatch = patch;
  s.pieceSize = spec.pieceSize;
  // Each version's files carry its own time, unless their bytes are the version before's: an older copy
  // put back is then a time mismatch.
  s.mtime = GAME_TIME + (std::stoll(version) - 1) * VERSION_TIME_STEP;
  s.previous = previous;
  if (!nyd_make_nyp(s, v.nyp, err))
    return false;
  v.version = version;
  v.nypPath = folder + "/nyp/" + spec.project + "_" + version + ".nyp";
  v.infoHash = nyd_nyp_info_hash(v.nyp);
  return write_file(v.nypPath, std::string(v.nyp.begin(), v.nyp.end()), err);
}
} // namespace

bool make_demo_game(const std::string &folder, const GameSpec &spec, const char *mkrofs, GameVersion &v1, GameVersion &v2,
  GameChanges &changes, std::string &err)
{
  std::error_code ec;
  for (const char *sub : {"web", "nyp", "stage"})
    fs::remove_all(folder + "/" + sub, ec);
  v1.root = folder + "/web/" + spec.project + "/1";
  v2.root = folder + "/web/" + spec.project + "/2";
  const std::string g1 = v1.root + "/" + spec.project, g2 = v2.root + "/" + spec.project;

  // The files of version 1.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < spec.smallFiles; i++)
  {
    // Past the first thousand (a large game of the benchmarks), a folder for each thousand.
    char name[64];
    if (i < 1000)
      snprintf(name, sizeof(name), "data/s%03d.txt", i);
    else
      snprintf(name, sizeof(name), "data/k%03d/s%06d.txt", i / 1000, i);
    files.emplace_back(name, bytes(size_t(1 + (i * 1237) % 4096), seed_of(name)));
  }
  for (int i = 0; i < spec.midFiles; i++)
  {
    char name[64];
    snprintf(name, sizeof(name), "data/m%03d.bin", i);
    files.emplace_back(name, bytes(size_t(16384 + (i * 28657) % (144 * 1024)), seed_of(name)));
  }
  for (int i = 0; i < 5; i++)
  {
    const std::string name = "content/maps/map" + std::to_string(i) + ".bin";
    files.emplace_back(name, bytes(size_t(30000 + i * 7001), seed_of(name)));
  }
  files.emplace_back("data/big.bin", bytes(size_t(spec.bigSize), 7));
  // The game program: it records its arguments, one a line, where DEMO_GAME_RECORD says or beside itself.
  files.emplace_back(GAME_PROGRAM, "#!/bin/sh\nout=\"${DEMO_GAME_RECORD:-$(dirname \"$0\")/started.txt}\"\n"
                                   "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
  for (const auto &[name, data] : files)
    if (!write_file(g1 + "/" + name, data, err))
      return false;

  // Version 2: one file changed, one moved, one gone, one new; the first pack rebuilt with a new resource.
  changes = GameChanges();
  for (const auto &[name, data] : files)
  {
    std::string target = name, content = data;
    if (name == "data/s000.txt")
    {
      content = bytes(data.size() + 100, seed_of(name) + 2);
      changes.changed.push_back(name);
    }
    else if (name == "data/m000.bin")
    {
      target = "data/moved/m000.bin";
      changes.moved.push_back(name);
      changes.movedTo.push_back(target);
    }
    else if (name == "data/s001.txt")
    {
      changes.removed.push_back(name);
      continue;
    }
    if (!write_file(g2 + "/" + target, content, err))
      return false;
  }
  changes.added.push_back("data/new.bin");
  if (!write_file(g2 + "/data/new.bin", bytes(50000, 99), err))
    return false;

  // Archives: the scripts stay as they are; in version 2 the interface's archive has one text changed
  // and one new.
  v1.unpacked.clear();
  v2.unpacked.clear();
  const std::vector<std::pair<std::string, std::string>> scripts = {
    {"main.das", text(5000, 1)}, {"lib/util.das", text(12000, 2)}, {"lib/data.bin", bytes(3000, 3)}};
  auto ui = [](int version) {
    std::vector<std::pair<std::string, std::string>> e = {
      {"texts/en.txt", text(4000, version == 2 ? 12 : 11)}, {"texts/de.txt", text(4500, 13)}, {"layout/main.blk", bytes(6000, 14)}};
    if (version == 2)
      e.emplace_back("texts/fr.txt", text(3500, 15));
    return e;
  };
  if (!write_archive(g1, "scripts/scripts.zip", scripts, v1, err) || !write_archive(g1, "ui/ui.zip", ui(1), v1, err) ||
      !write_archive(g2, "ui/ui.zip", ui(2), v2, err))
    return false;
  // The same bytes, not merely the same entries: the archive is unchanged for the downloader.
  for (const auto &[name, data] : scripts)
    v2.unpacked["scripts/" + name] = data;
  fs::create_directories(g2 + "/scripts", ec);
  fs::copy_file(g1 + "/scripts/scripts.zip", g2 + "/scripts/scripts.zip", fs::copy_options::overwrite_existing, ec);
  if (ec)
  {
    err = "cannot copy scripts/scripts.zip: " + ec.message();
    return false;
  }
  changes.changed.push_back("ui/ui.zip");
  changes.unpackedChanged = {"ui/texts/en.txt", "ui/texts/fr.txt"};

  auto pack = [](int version) {
    Grp a;
    for (int r = 0; r < 8; r++)
      // Appended, not "r" + ...: GCC 12 at -O3 takes inserting in front of a temporary for an overlap (-Wrestrict).
      a.res.emplace_back(std::string("r").append(std::to_string(r)), bytes(24000, uint32_t(100 + r)));
    if (version == 2)
      a.res[3] = {"r3b", bytes(20000, 300)};
    return a;
  };
  Grp b;
  for (int r = 0; r < 3; r++)
    b.res.emplace_back("b" + std::to_string(r), bytes(9000, uint32_t(200 + r)));
  std::vector<uint8_t> image1, image2;
  if (!write_res(g1, folder + "/stage/res1", {{"grp/a.grp", pack(1)}, {"grp/b.grp", b}}, mkrofs, image1, err) ||
      !write_res(g2, folder + "/stage/res2", {{"grp/a.grp", pack(2)}, {"grp/b.grp", b}}, mkrofs, image2, err))
    return false;
  changes.patchedPack = "res/grp/a.grp";
  changes.changed.push_back("res/grp/a.grp");
  changes.changed.push_back("res/grp_hdr.rofs.bin");
  fs::remove_all(folder + "/stage", ec);

  return finish(folder, spec, "1", {}, {}, v1, err) && finish(folder, spec, "2", image2, v1.nyp, v2, err);
}
} // namespace demo
