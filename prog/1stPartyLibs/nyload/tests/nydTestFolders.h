#pragma once
// What a folder of the user's holds, to show that a download left it as it was.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

#include <nyload/nydUtils.h>

namespace nydt
{
// A tmpfs of a given size on a folder of the test, unmounted at the end of the scope; not mounted where
// the test may mount nothing.
struct SmallDisk
{
  std::string path;
  bool mounted = false;
  SmallDisk(std::string at, const std::string &size, unsigned long flags = 0) : path(std::move(at))
  {
    std::filesystem::create_directories(path);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  ~SmallDisk()
  {
    if (mounted)
      umount2(path.c_str(), MNT_DETACH);
  }
};

// Every name below root (root itself as "."), links not followed: its kind, mode and modification time,
// and a file's bytes (their digest, for more than a few) or a link's text. A name made and removed again still shows in its folder's time.
inline std::map<std::string, std::string> folderSnapshot(const std::string &root)
{
  std::map<std::string, std::string> out;
  auto describe = [](const std::filesystem::path &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
      return std::string("<gone>");
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode))
      d += " -> " + std::filesystem::read_symlink(p).string();
    else if (S_ISREG(st.st_mode))
    {
      std::ifstream f(p, std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(f), {});
      d += bytes.size() <= 32 ? " " + bytes : " sha1 " + nyd_sha1_string(bytes.data(), bytes.size());
    }
    return d;
  };
  out["."] = describe(root);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out[it->path().lexically_relative(root).string()] = describe(it->path());
  return out;
}
} // namespace nydt
