#pragma once
// Fake evdev nodes served as files of a FUSE mount, so that unchanged code reaches them with real open,
// ioctl and close calls. Restricted FUSE ioctls carry the sizes encoded in the request, which is all the
// evdev queries need. The server runs on its own thread; input_event records written to a node file
// reach the node as they would reach the kernel.
#include "fakeEvdevNode.h"

#include <fuse.h>

#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace hid_test
{
class FuseNodes
{
public:
  FuseNodes() = default;
  FuseNodes(const FuseNodes &) = delete;
  FuseNodes &operator=(const FuseNodes &) = delete;
  ~FuseNodes() { stop(); }

  // False when FUSE cannot be mounted here.
  bool start()
  {
    char tmpl[] = "/tmp/evdev_fuse_XXXXXX";
    if (!mkdtemp(tmpl))
      return false;
    dir = tmpl;
    static fuse_operations ops = makeOps();
    char arg0[] = "evdevfuse";
    char *argv[] = {arg0, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fs = fuse_new(&args, &ops, sizeof(ops), this);
    fuse_opt_free_args(&args);
    if (!fs || fuse_mount(fs, dir.c_str()) != 0)
    {
      if (fs)
        fuse_destroy(fs);
      fs = nullptr;
      rmdir(dir.c_str());
      return false;
    }
    mounted = true;
    loop = std::thread([this] { fuse_loop(fs); });
    return true;
  }
  void stop()
  {
    if (!fs)
      return;
    fuse_exit(fs);
    if (mounted)
      fuse_unmount(fs);
    mounted = false;
    if (loop.joinable())
      loop.join();
    fuse_destroy(fs);
    fs = nullptr;
    rmdir(dir.c_str());
  }

  std::string path(const std::string &name) const { return dir + "/" + name; }
  // The node's path is its file name below the mount.
  FakeEvdevNode &add(FakeEvdevNode n)
  {
    std::lock_guard<std::mutex> g(mtx);
    auto &slot = nodes[n.path];
    slot.reset(new FakeEvdevNode(std::move(n)));
    return *slot;
  }
  void remove(const std::string &name)
  {
    std::lock_guard<std::mutex> g(mtx);
    gone.push_back(std::move(nodes[name])); // open files may still point at it
    nodes.erase(name);
  }
  // The kernel sends a release after close() has returned: wait for the count (up to 10 s).
  bool waitOpenFiles(int n)
  {
    std::unique_lock<std::mutex> g(mtx);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return openCount == n; });
  }

private:
  static FuseNodes *self() { return static_cast<FuseNodes *>(fuse_get_context()->private_data); }
  FakeEvdevNode *find(const char *p)
  {
    if (!p || *p != '/')
      return nullptr;
    auto it = nodes.find(p + 1);
    return it == nodes.end() ? nullptr : it->second.get();
  }
  static FakeEvdevNode *node(fuse_file_info *fi) { return reinterpret_cast<FakeEvdevNode *>(uintptr_t(fi->fh)); }

  static fuse_operations makeOps()
  {
    fuse_operations o = {};
    o.init = [](fuse_conn_info *, fuse_config *cfg) -> void * {
      cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0; // unplugging shows at once
      cfg->direct_io = 1;
      return fuse_get_context()->private_data;
    };
    o.getattr = [](const char *p, struct stat *st, fuse_file_info *) -> int {
      memset(st, 0, sizeof(*st));
      if (strcmp(p, "/") == 0)
        return st->st_mode = S_IFDIR | 0755, st->st_nlink = 2, 0;
      FuseNodes *s = self();
      std::lock_guard<std::mutex> g(s->mtx);
      if (!s->find(p))
        return -ENOENT;
      st->st_mode = S_IFREG | 0666;
      st->st_nlink = 1;
      return 0;
    };
    o.open = [](const char *p, fuse_file_info *fi) -> int {
      FuseNodes *s = self();
      std::lock_guard<std::mutex> g(s->mtx);
      FakeEvdevNode *n = s->find(p);
      if (!n)
        return -ENOENT;
      if (!n->readable)
        return -EACCES;
      fi->fh = uintptr_t(n);
      fi->direct_io = 1;
      s->openCount++;
      s->cv.notify_all();
      return 0;
    };
    o.release = [](const char *, fuse_file_info *) -> int {
      FuseNodes *s = self();
      std::lock_guard<std::mutex> g(s->mtx);
      s->openCount--;
      s->cv.notify_all();
      return 0;
    };
    o.write = [](const char *, const char *buf, size_t size, off_t, fuse_file_info *fi) -> int {
      FuseNodes *s = self();
      std::lock_guard<std::mutex> g(s->mtx);
      const long r = node(fi)->write(buf, size);
      return r < 0 ? -errno : int(r);
    };
    o.ioctl = [](const char *, unsigned int cmd, void *, fuse_file_info *fi, unsigned int, void *data) -> int {
      FuseNodes *s = self();
      std::lock_guard<std::mutex> g(s->mtx);
      bool live = false;
      for (auto &[name, n] : s->nodes)
        live = live || n.get() == node(fi);
      if (!live)
        return -ENODEV;
      const int r = node(fi)->ioctl(cmd, data);
      return r < 0 ? -errno : r;
    };
    return o;
  }

  std::string dir;
  fuse *fs = nullptr;
  bool mounted = false;
  std::thread loop;
  std::mutex mtx;
  std::condition_variable cv;
  std::map<std::string, std::unique_ptr<FakeEvdevNode>> nodes;
  std::vector<std::unique_ptr<FakeEvdevNode>> gone;
  int openCount = 0;
};
} // namespace hid_test
