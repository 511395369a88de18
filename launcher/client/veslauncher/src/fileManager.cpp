// Launcher file manager over the resource pack "launcher.rofs.bin" or its assets folder.
#include "fileManager.h"

#include <ioSys/memIo.h>
#include <ioSys/romFsData.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyvora2/nyFs.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <set>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Owns both strings: mountVrom fills them with strdup and release frees them.
struct MountRofsRec
{
  VirtualRomFsPack *pack = nullptr;
  char *fileName = nullptr;
  char *mountFolder = nullptr; // null: the root
};

// Packs mounted with mountVrom, shared by every file manager; unmounted when the process ends.
struct MountTable
{
  std::vector<MountRofsRec> recs;

  ~MountTable()
  {
    for (MountRofsRec &r : recs)
      release(r);
  }
  // Takes the pack out of the file system before closing it, so lookups never run on a closed
  // pack. The record ends up empty, which makes a second release harmless: the pack is skipped and
  // free gets null.
  static void release(MountRofsRec &r)
  {
    if (r.pack)
    {
      remove_rofs(r.pack);
      close_rofs_pack(r.pack, inimem);
    }
    free(r.fileName);
    free(r.mountFolder);
    r = MountRofsRec();
  }
  // Ignores case. The result points into the vector, so adding or erasing a record invalidates it.
  MountRofsRec *find(const char *name)
  {
    for (MountRofsRec &r : recs)
      if (r.fileName && vd_stricmp(r.fileName, name) == 0)
        return &r;
    return nullptr;
  }
};

MountTable mntRofs;
} // namespace

FileManager::FileManager(const char *pack_name)
{
  if (VirtualRomFsData *fs = load_rofs_dump(pack_name, midmem, nullptr, nullptr, 0))
  {
    add_rofs(fs, false, nullptr);
    return;
  }
  logmessage(LOGLEVEL_DEBUG, "failed to load rofs: %s", pack_name);

  NyPath assets = NyFs::getCurrentDir();
  assets.append(pack_name);
  if (!NyFs::dirExists(assets))
  {
    logmessage(LOGLEVEL_DEBUG, "failed to open directory: %s", assets.c_str());
    return;
  }
  logmessage(LOGLEVEL_DEBUG, "Using assets directory: %s", assets.c_str());
  // The search enters only folders that match its mask, so each folder is listed on its own.
  std::set<NyPath> folders = NyFs::findDirs(assets, "*", true);
  // Files lying directly in the assets folder need the folder itself in the list.
  folders.insert(assets);
  std::set<NyPath> found;
  for (const NyPath &folder : folders)
    for (const NyPath &file : NyFs::findFiles(folder, "*.*", false))
      found.insert(file);
  for (const NyPath &file : found)
  {
    std::vector<uint8_t> bytes;
    if (!NyFs::loadFile(file, bytes))
      continue;
    // Keys are relative to the assets folder: "ui/a.bin" below it is found by
    // getFileHandle("ui/a.bin").
    NyPath key = NyPath::relative(file, assets);
    // A new key starts as null, which delete accepts; a key already present has its old stream
    // replaced instead of leaked.
    MemGeneralLoadCB *&slot = files[key];
    delete slot;
    slot = new MemGeneralLoadCB(bytes.data(), (int)bytes.size()); // owns its copy
  }
}

FileManager::~FileManager() { clear(); }

// Deletes the streams getFileHandle gave out, so callers must not use them afterwards. Pack files
// get a new stream on the next request, but files read from the assets folder are loaded only by
// the constructor.
void FileManager::clear()
{
  for (auto &kv : files)
    delete kv.second;
  files.clear();
}

MemGeneralLoadCB *FileManager::getFileHandle(const char *name)
{
  if (!name || !*name)
    return nullptr;
  NyPath key(name);
  auto it = files.find(key);
  if (it != files.end())
  {
    // The position is shared too: asking for a name again rewinds the stream for whoever is still
    // reading it.
    it->second->seekto(0);
    return it->second;
  }
  // Only the pack lookup gets the prefix: "a.bin" is sought as "rovuza/a.bin" but cached as
  // "a.bin".
  std::string packName = std::string("rovuza/") + name;
  VirtualRomFsData *vrom = nullptr;
  GenSlice<const char> data = rofs_get_file_data(packName.c_str(), &vrom);
  if (!data.ptr)
    return nullptr;
  MemGeneralLoadCB *stream = new InPlaceMemLoadCB(data.ptr, (int)data.cnt);
  // The map owns the stream from here on; callers must not delete it.
  files[key] = stream;
  return stream;
}

bool FileManager::mountVrom(const char *pack_name, const char *mount_folder)
{
  if (!pack_name || !vd_file_exist(pack_name))
  {
    logmessage(LOGLEVEL_DEBUG, "Vfsrom file not found: %s", pack_name ? pack_name : "");
    return false;
  }
  // Mounting a name again closes its old pack and reuses the record, so a name has at most one.
  MountRofsRec *rec = mntRofs.find(pack_name);
  if (rec)
  {
    remove_rofs(rec->pack);
    close_rofs_pack(rec->pack, inimem);
    rec->pack = nullptr;
  }
  else
  {
    mntRofs.recs.emplace_back();
    rec = &mntRofs.recs.back();
  }
  rec->pack = open_rofs_pack(pack_name, inimem, 0);
  if (!rec->pack)
  {
    MountTable::release(*rec);
    // The pointer difference gives the index: a record at data() + 2 erases element 2.
    mntRofs.recs.erase(mntRofs.recs.begin() + (rec - mntRofs.recs.data()));
    logmessage(LOGLEVEL_DEBUG, "Could not open vfsrom pack %s", pack_name);
    return false;
  }
  free(rec->fileName);
  free(rec->mountFolder);
  rec->fileName = strdup(pack_name);
  // An empty folder name becomes null, the root.
  rec->mountFolder = (mount_folder && *mount_folder) ? strdup(mount_folder) : nullptr;
  add_rofs(rec->pack, false, rec->mountFolder);
  logmessage(LOGLEVEL_DEBUG, "mounted %s to %s", pack_name, rec->mountFolder ? rec->mountFolder : "");
  return true;
}

void FileManager::unmountVrom(const char *pack_name)
{
  if (!pack_name)
    return;
  for (size_t i = 0; i < mntRofs.recs.size(); i++)
    if (mntRofs.recs[i].fileName && vd_stricmp(mntRofs.recs[i].fileName, pack_name) == 0)
    {
      MountTable::release(mntRofs.recs[i]);
      mntRofs.recs.erase(mntRofs.recs.begin() + i);
      // The erase shifted the later records, and no second one can match.
      return;
    }
}
