#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nyload/nydNyp.h>

// Any input: the manifest reader must not crash, and what it accepts must keep its own promises:
// every path relative and inside the install folder, every size positive, tag indices in range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<uint8_t> bytes(data, data + size);
  NydNyp nyp;
  if (!nyd_parse_nyp_from_buf(bytes, nyp, NYD_NYP_KEEP_PIECES | NYD_NYP_KEEP_EXTRA))
    return 0;
  if (!nyp.infoHash.empty() && nyp.infoHash.size() != 20)
    abort();
  for (const NydNyp::File &f : nyp.files)
  {
    const std::string &p = f.path.str();
    if (p.empty() || p[0] == '/' || f.size <= 0 || p == ".." || p.rfind("../", 0) == 0 || p.find("/../") != std::string::npos ||
        (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0))
      abort();
  }
  for (const auto &[tag, idx] : nyp.tagFiles)
    for (uint64_t i : idx)
      if (i >= nyp.files.size())
        abort();
  NydNypStatus *st = new NydNypStatus;
  st->init(nyp);
  for (uint32_t i = 0; i < st->getFileCount(); i++)
  {
    const INyvora2NypFile *f = st->getFile(i);
    for (uint32_t t = 0; t < f->getTagsCount(); t++)
      if (!f->getTag(t))
        abort();
  }
  st->free();
  return 0;
}
