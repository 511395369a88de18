// Shared materials: one material per distinct description within a numbered group; the group holds one
// reference on each.
#include "scriptSMat.h"

#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <vector>

namespace
{
struct Group
{
  int id;
  std::vector<ScriptedShaderMaterial *> mats;
};
std::vector<Group> groups;

WinCritSec &group_lock()
{
  // Made on first use so that a call before init_shared_materials is still locked; it lives to the end of
  // the process, as another thread may still be on its way out of it at shutdown.
  static WinCritSec cs("SharedMaterials");
  return cs;
}

void drop_all(Group &g)
{
  for (ScriptedShaderMaterial *&m : g.mats)
  {
    // The slot is emptied before the reference is dropped, so the list never points at a material
    // that delRef may have destroyed.
    ScriptedShaderMaterial *x = m;
    m = nullptr;
    if (x)
      x->delRef();
  }
  g.mats.clear();
}

ScriptedShaderMaterial *find_or_add(const ShaderMaterialProperties &p, int group_id, bool &found)
{
  // The caller must hold group_lock, as the group list may grow here.
  int gi = SharedMaterials::find_group_idx(group_id, true);
  std::vector<ScriptedShaderMaterial *> &list = groups[gi].mats;
  for (size_t i = list.size(); i-- > 0;)
  {
    if (!list[i])
      break;
    if (list[i]->props.isEqual(p))
    {
      found = true;
      return list[i];
    }
  }
  found = false;
  ScriptedShaderMaterial *m = ScriptedShaderMaterial::create(p);
  // This is the group's own reference. The caller gets the pointer without one and must add its
  // own to keep the material through a later release_unused.
  m->addRef();
  list.push_back(m);
  return m;
}
} // namespace

namespace SharedMaterials
{
void init_shared_materials() { group_lock(); }
void close_shared_materials() {}

// Erasing a group shifts those after it, so an index is good only while the lock that covered the
// lookup is held.
int find_group_idx(int group_id, bool create)
{
  for (size_t i = 0; i < groups.size(); i++)
    if (groups[i].id == group_id)
      return (int)i;
  if (!create)
    return -1;
  groups.push_back(Group{group_id, {}});
  return (int)groups.size() - 1;
}

ScriptedShaderMaterial *get_mat(const MaterialData &m, int group_id, bool)
{
  if (!m.shaderClassName || !*m.shaderClassName)
  {
    logerr("empty material in SharedMaterials::get_mat()");
    return nullptr;
  }
  const shaderbindump::ShaderClass *cls = shaderbindump::shBinDump.findShaderClass(m.shaderClassName);
  if (!cls)
    return nullptr;
  if (vd_stricmp(cls->name.ptr, m.shaderClassName) != 0)
  {
    VES_FATAL("Shader '%s' not found", m.shaderClassName);
    return nullptr;
  }
  // A temporary description: it is the search key and, if no equal material exists, what the new
  // one is created from. It is freed once the lock is released.
  ShaderMaterialProperties *p = ShaderMaterialProperties::create(cls, m);
  ScriptedShaderMaterial *res;
  {
    WinAutoLock lock(group_lock());
    bool found;
    res = find_or_add(*p, group_id, found);
  }
  memfree_anywhere(p);
  return res;
}

ScriptedShaderMaterial *get_mat_native(const ShaderMaterialProperties &p, int group_id)
{
  WinAutoLock lock(group_lock());
  bool found;
  return find_or_add(p, group_id, found);
}

void release_unused(int group_id, bool remove_empty)
{
  WinAutoLock lock(group_lock());
  int gi = find_group_idx(group_id, false);
  if (gi < 0)
    return;
  std::vector<ScriptedShaderMaterial *> &list = groups[gi].mats;
  // Going backwards, an erase moves only entries that were already visited, so none is skipped.
  for (size_t i = list.size(); i-- > 0;)
  {
    ScriptedShaderMaterial *m = list[i];
    // A count of 1 is the group's own reference, meaning nobody else uses the material; at 2 or
    // more it stays.
    if (m && m->getRefCount() > 1)
      continue;
    list.erase(list.begin() + i);
    if (m)
      m->delRef();
  }
  if (remove_empty && list.empty())
    groups.erase(groups.begin() + gi);
}

void release_all(int group_id)
{
  WinAutoLock lock(group_lock());
  int gi = find_group_idx(group_id, false);
  if (gi < 0)
    return;
  // The list holds plain pointers, so erasing the group alone would not give back its references.
  drop_all(groups[gi]);
  groups.erase(groups.begin() + gi);
}

void release_all_groups()
{
  WinAutoLock lock(group_lock());
  for (Group &g : groups)
    drop_all(g);
  groups.clear();
  // clear keeps the vector's capacity; this asks for that memory to be returned as well.
  groups.shrink_to_fit();
}

void start_gather_new_mats() {}
void prebuild_shaders_for_new_mats() {}
} // namespace SharedMaterials
