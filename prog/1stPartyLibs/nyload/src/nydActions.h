#pragma once

#include "nydProject.h"

// Moves files whose content only changed path since the previous manifest, then lists what
// still needs new content.
class NydProject::NypCompare : public NydProject::Action
{
public:
  explicit NypCompare(NydProject &p) : Action(p, ".nyp diff") {}
  ~NypCompare() override;
  void action() override;
};

// Sizes, times and archive contents of the installed files, no hashing.
class NydProject::CheckFast : public NydProject::Action
{
public:
  explicit CheckFast(NydProject &p) : Action(p, "Fast files check") {}
  ~CheckFast() override;
  void action() override;
  bool onZipFile(const NydZipEntry &entry, const NyPath &target, const zip_stat_t &st, UnpackType type) override;
  bool rq2FilesCheck(NydStrings &broken);

  bool unpackMode = false;
};
