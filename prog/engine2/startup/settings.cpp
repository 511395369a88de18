// The settings and game-parameter blocks, their loading, and overrides from blocks and the command line.
#include <startup/vestaSettings.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaArgv.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <baseUtil/vestaString.h>
#include <memory/framemem.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <string.h>
#include <strings.h>

namespace
{
DataBlock stg(tmpmem, (unsigned)DataBlock::defaultHashBucketSizeExp);
DataBlock gameParams(tmpmem, (unsigned)DataBlock::defaultHashBucketSizeExp);

bool has_param_named(const DataBlock &blk, const char *name)
{
  int id = blk.getNameId(name);
  return id >= 0 && blk.findParam(id) >= 0;
}

const DataBlock *find_sub_block(const DataBlock &blk, const char *name)
{
  int id = blk.getNameId(name);
  return id >= 0 ? blk.getBlockByName(id) : nullptr;
}

// "<path without blk>linux64.patch": settings.blk gives settings.linux64.patch, game.cfg game.cfglinux64.patch.
String make_patch_name(const char *path)
{
  const char *dot = strrchr(path, '.');
  String name;
  if (dot && strcasecmp(dot, ".blk") == 0)
    name = String(path, int(dot + 1 - path));
  else
    name = String(path);
  name.append(get_platform_string_id());
  name.append(".patch");
  return name;
}

void apply_patch_file(const char *patch_name)
{
  // the file API cuts longer names, which would open some other file
  if (strlen(patch_name) >= VESTA_MAX_PATH)
  {
    logwarn("%s: patch name too long: %s", "vgs_load_settings_blk", patch_name);
    return;
  }
  file_ptr_t fp = vf_open(patch_name, VF_READ | VF_QUIET_MISSING);
  if (!fp)
    return;
  int64_t len = vf_length(fp);
  if (len < 0 || len > 0x7FFFFFF0)
  {
    logerr("%s: cannot read patch %s", "vgs_load_settings_blk", patch_name);
    vf_close(fp);
    return;
  }
  char *buf = (char *)tmpmem->alloc(size_t(len) + 3);
  int got = vf_read(fp, buf, int(len));
  vf_close(fp);
  if (got < 0)
    got = 0;
  buf[got] = '\n';
  buf[got + 1] = '\n';
  buf[got + 2] = '\0';
  bool ok = stg.loadText(buf, got + 2, ".patch");
  tmpmem->free(buf);
  debug("%s: patching with %s: %d", "vgs_load_settings_blk", patch_name, ok ? 1 : 0);
}

void apply_tex_streaming_file()
{
  const char *tsf = stg.getStr("texStreamingFile", nullptr);
  if (!tsf)
    return;
  String fname(tsf);
  DataBlock file(tmpmem);
  file.setRobustLoad(true); // the failure is reported below, once, with its own message
  if (!file.load(fname.str()))
  {
    VES_FATAL("failed to load texStreamingFile=%s", fname.str());
    return;
  }
  const DataBlock *ts = find_sub_block(file, "texStreaming");
  if (!ts)
  {
    VES_FATAL("failed to get %s block in texStreamingFile=%s", "texStreaming", fname.str());
    return;
  }
  DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  if (!settings)
    settings = &stg;
  settings->removeBlock("texStreaming");
  settings->removeParam("texStreamingFile");
  settings->addNewBlock(ts, "texStreaming");
}
} // namespace

DataBlock *get_settings_blk() { return &stg; }
DataBlock *get_game_params_blk() { return &gameParams; }

VestaSettingsBlkHolder::VestaSettingsBlkHolder()
{
  vgs_get_settings = &get_settings_blk;
  vgs_get_game_params = &get_game_params_blk;
}

VestaSettingsBlkHolder::~VestaSettingsBlkHolder()
{
  stg.reset();
  gameParams.reset();
}

void reset_robust_load(DataBlock &blk)
{
  blk.setRobustLoad(false);
  for (int i = 0; i < blk.blockCount(); i++)
    reset_robust_load(*blk.getBlock(i));
}

void addOverrideParam(DataBlock *target, const DataBlock *source, int i, bool set, const char *name)
{
  if (!target || !source || i < 0 || i >= source->paramCount())
    return;
  // own copies: the target may share the source's name map and string pool, which writes can move
  String nm(name ? name : source->getParamName(i));
  const char *n = nm.str();
  switch (source->getParamType(i))
  {
#define VESTA_OVERRIDE_CASE(TYPE, X)                   \
  case DataBlock::TYPE:                                \
    if (set)                                           \
      target->set##X(n, source->get##X(i));            \
    else                                               \
      target->add##X(n, source->get##X(i));            \
    break;
    case DataBlock::TYPE_STRING:
    {
      String v(source->getStr(i));
      if (set)
        target->setStr(n, v.str());
      else
        target->addStr(n, v.str());
      break;
    }
    VESTA_OVERRIDE_CASE(TYPE_INT, Int)
    VESTA_OVERRIDE_CASE(TYPE_REAL, Real)
    VESTA_OVERRIDE_CASE(TYPE_POINT2, Point2)
    VESTA_OVERRIDE_CASE(TYPE_POINT3, Point3)
    VESTA_OVERRIDE_CASE(TYPE_POINT4, Point4)
    VESTA_OVERRIDE_CASE(TYPE_IPOINT2, IPoint2)
    VESTA_OVERRIDE_CASE(TYPE_IPOINT3, IPoint3)
    VESTA_OVERRIDE_CASE(TYPE_BOOL, Bool)
    VESTA_OVERRIDE_CASE(TYPE_E3DCOLOR, E3dcolor)
    VESTA_OVERRIDE_CASE(TYPE_MATRIX, Tm)
    VESTA_OVERRIDE_CASE(TYPE_INT64, Int64)
#undef VESTA_OVERRIDE_CASE
    default: VES_ASSERT(0); break;
  }
}

void merge_data_block(DataBlock *target, const DataBlock *source, blkmerge::OverrideAll policy)
{
  if (!target || !source || target == source)
    return;
  for (int i = 0; i < source->blockCount(); i++)
  {
    const DataBlock *sb = source->getBlock(i);
    String name(sb->getBlockName());
    merge_data_block(target->addBlock(name.str()), sb, policy);
  }
  if (!source->paramCount())
    return;
  for (int i = target->paramCount() - 1; i >= 0; i--)
    if (has_param_named(*source, target->getParamName(i)))
      target->removeParam(i);
  for (int i = 0; i < source->paramCount(); i++)
    addOverrideParam(target, source, i, false, nullptr);
}

void copy_blk_params(DataBlock *target, const DataBlock *override_blk, const DataBlock *allowed)
{
  if (!target || !override_blk || !allowed)
    return;
  const bool all_allowed = allowed->getBool("__allow_all_params", false);
  for (int i = 0; i < override_blk->paramCount(); i++)
    if (all_allowed || has_param_named(*allowed, override_blk->getParamName(i)))
      addOverrideParam(target, override_blk, i, true, nullptr);
  for (int i = 0; i < override_blk->blockCount(); i++)
  {
    const DataBlock *sb = override_blk->getBlock(i);
    String name(sb->getBlockName());
    if (const DataBlock *allowed_sub = find_sub_block(*allowed, name.str()))
      copy_blk_params(target->addBlock(name.str()), sb, allowed_sub);
  }
}

void vgs_apply_config_blk_ex(DataBlock *target, const DataBlock *override_blk, bool /*force_apply_all_default*/,
  bool keep_copy)
{
  if (!target || !override_blk)
    return;
  if (keep_copy)
    target->addBlock("originalConfigBlk")->setFrom(override_blk);
  if (!override_blk->getBool("__allow_force_apply_all", true))
  {
    if (const DataBlock *allowed = find_sub_block(*target, "__allowedConfigOverrides"))
    {
      // the allowed tree lives in the target, which the copy writes to: work from a copy of it
      DataBlock allowedCopy(tmpmem);
      allowedCopy.setFrom(allowed);
      copy_blk_params(target, override_blk, &allowedCopy);
    }
    return;
  }
  merge_data_block(target, override_blk, blkmerge::OverrideAll());
}

void vgs_apply_config_blk(const DataBlock *override_blk, bool force_apply_all_default, bool keep_copy)
{
  vgs_apply_config_blk_ex(&stg, override_blk, force_apply_all_default, keep_copy);
}

bool apply_blk_from_cli_arg(DataBlock *target, const char *text)
{
  if (!target || !text)
    return false;
  char buf[256];
  size_t n = strnlen(text, sizeof(buf) - 1);
  memcpy(buf, text, n);
  buf[n] = '\0';

  const char *eq = strchr(buf, '=');
  const char *head_end = eq ? eq : buf + n;
  struct Segment
  {
    const char *p;
    int len;
  } segments[128];
  int count = 0;
  for (const char *p = buf; p < head_end;)
  {
    const char *s = p;
    while (s < head_end && *s != '/')
      s++;
    if (s > p)
      segments[count++] = {p, int(s - p)};
    p = s + 1;
  }
  if (!count)
    return false;

  // parse before descending, so that a text that does not parse leaves no new sub-blocks behind
  const char *last = segments[count - 1].p;
  DataBlock parsed(framemem);
  parsed.setRobustLoad(true);
  if (!parsed.loadText(last, int(strlen(last)), nullptr))
    return false;

  DataBlock *dst = target;
  for (int i = 0; i + 1 < count; i++)
  {
    String name(segments[i].p, segments[i].len);
    dst = dst->addBlock(name.str());
  }
  merge_data_block(dst, &parsed, blkmerge::OverrideAll());
  return true;
}

void vgs_apply_command_line_arg_to_blk(DataBlock *target, const char *text, const char *target_name)
{
  if (apply_blk_from_cli_arg(target, text))
    debug("applied '%s' to '%s'", text, target_name);
  else
    logwarn("can't apply '%s' to '%s'", text, target_name);
}

void vgs_apply_command_line_to_config(DataBlock *target)
{
  int it = 0;
  while (const char *v = vgs_get_argv("config", it, nullptr))
    if (strchr(v, '='))
      vgs_apply_command_line_arg_to_blk(target, v, "config");
}

void vgs_load_settings_blk(bool apply_cmdline, const char *path, const char *override_path, bool force_apply_all_default,
  bool keep_original_copy)
{
  String used(path ? path : stg.getStr("__settings_blk_path", "settings.blk"));
  stg.setRobustLoad(true);
  stg.load(used.str());

  apply_tex_streaming_file();
  apply_patch_file(make_patch_name(used.str()).str());

  if (override_path || apply_cmdline)
  {
    DataBlock ovr(tmpmem);
    ovr.setRobustLoad(true);
    if (override_path && vd_file_exist(override_path))
      ovr.load(override_path);
    if (apply_cmdline)
      vgs_apply_command_line_to_config(&ovr);
    if (ovr.paramCount() || ovr.blockCount())
      vgs_apply_config_blk_ex(&stg, &ovr, force_apply_all_default, keep_original_copy);
  }

  stg.setStr("__settings_blk_path", used.str());
  reset_robust_load(stg);
}

void vgs_load_game_params_blk(const char *path)
{
  gameParams.setRobustLoad(true);
  gameParams.load(path);
  reset_robust_load(gameParams);
}
