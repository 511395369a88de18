#include "nydZip.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyThread.h>

#include <cstring>
#include <vector>

#include "nydFileReader.h"
#include "nydFileWrite.h"

namespace
{
const uint64_t UNZIP_CHUNK = 1048576;
}

bool nyd_zip_entry_size_ok(const zip_stat_t &st, int64_t archiveSize, std::string &why)
{
  if (st.size > NYD_UNZIP_MAX_ENTRY_SIZE)
  {
    why = "entry of " + std::to_string(st.size) + " bytes exceeds the limit";
    return false;
  }
  if (!(st.valid & ZIP_STAT_COMP_SIZE))
    return true;
  if (archiveSize >= 0 && st.comp_size > (uint64_t)archiveSize)
  {
    why = "entry claims more data than the archive holds";
    return false;
  }
  const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
  if (stored ? st.size != st.comp_size : st.size > st.comp_size * NYD_UNZIP_MAX_RATIO + 1024)
  {
    why = "entry size does not fit its packed data";
    return false;
  }
  return true;
}

bool nyd_zip_entry_name_ok(const char *name)
{
  if (!name || !*name || name[0] == '/' || strchr(name, '\\'))
    return false;
  const char *p = name;
  for (;;)
  {
    const char *slash = strchr(p, '/');
    const size_t len = slash ? size_t(slash - p) : strlen(p);
    if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
      return false;
    if (!slash)
      return true;
    p = slash + 1;
  }
}

namespace
{
void setEntryTime(const NyPath &target, int64_t time)
{
  if (NyFs::setFileTime(target, time))
    NyDebug::out("Set file %s time %lld", target.c_str(), (long long)time);
  else
    NyDebug::out("Couldn't set time for file %s", target.c_str());
}
} // namespace

bool nyd_unzip_file(const NydZipEntry &entry, const NyPath &obsoleteBase, const NyPath &target, uint64_t size, int64_t time, bool executable,
  const NyEvent &stop)
{
  if (size > NYD_UNZIP_MAX_ENTRY_SIZE)
  {
    NyDebug::out("Couldn't unpack file %s", target.c_str());
    return false;
  }
  std::vector<uint8_t> buf((size_t)size, 0);
  const int64_t existing = NyFs::getFileSize(target);
  NydFileReader reader;
  std::vector<uint8_t> cmp;
  bool compare = false;
  bool identical = false;
  bool unpack = size > 0;
  if (existing == (int64_t)size)
  {
    if (reader.open(target, existing, 0))
    {
      cmp.resize(UNZIP_CHUNK);
      if (size == 0)
      {
        reader.closeLastFile();
        identical = true;
      }
      else
        compare = true;
    }
    else if (size == 0)
    {
      if (!nyd_move_to_obsolete(target, obsoleteBase))
        return false;
    }
  }
  else if (size == 0 && existing >= 0 && !nyd_move_to_obsolete(target, obsoleteBase))
    return false;

  if (unpack)
  {
    for (uint64_t pos = 0; pos < size;)
    {
      if (stop.check())
        return false;
      const uint64_t chunk = std::min(UNZIP_CHUNK, size - pos);
      const zip_int64_t got = zip_fread(entry.get(), buf.data() + pos, chunk);
      if (got < 0 || (uint64_t)got != chunk)
      {
        NyDebug::out("Couldn't unpack file %s", target.c_str());
        return false;
      }
      if (compare)
      {
        compare = reader.read(cmp.data(), (int64_t)pos, (int64_t)chunk) && memcmp(cmp.data(), buf.data() + pos, chunk) == 0;
        if (stop.check())
          return false;
      }
      pos += chunk;
    }
    reader.closeLastFile();
    if (compare)
      identical = true;
    else if (NyFs::getFileSize(target) >= 0 && !nyd_move_to_obsolete(target, obsoleteBase))
      return false;
  }

  if (identical)
  {
    // Same bytes are not enough: a program left without its attribute could never be started.
    if (executable && !nyd_make_executable(target))
      return false;
    if (time != 0 && !nyd_compare_file_time(time, NyFs::getFileTime(target), nyd_is_fat32(target)))
      setEntryTime(target, time);
    return true;
  }

  NyDebug::out("Unpacking %lld bytes to %s, exe = %d", (long long)size, target.c_str(), executable ? 1 : 0);
  const NyPath folder = target.base();
  if (!folder.empty() && !NyFs::dirExists(folder) && !NyFs::createTree(folder))
  {
    NyDebug::out("Couldn't create folder %s", folder.c_str());
    return false;
  }
  if (!NyFs::saveFile(target, buf))
  {
    NyDebug::out("Couldn't save file %s", target.c_str());
    return false;
  }
  if (executable && !nyd_make_executable(target))
    return false;
  if (time == 0)
    NyDebug::out("File %s time is 0, nothing to set", target.c_str());
  else
    setEntryTime(target, time);
  NyDebug::out("Unpacked %s", target.c_str());
  return true;
}
