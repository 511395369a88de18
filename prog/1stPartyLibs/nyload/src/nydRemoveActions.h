#pragma once

#include "nydProject.h"

#include <nyload/nydProjectCB.h>
#include <nyload/nydUtils.h>

#include <memory>
#include <set>
#include <string>

// Deletes what does not belong to the installed content: everything but the kept files (full
// purify), or only what matches the purify masks (masked purify).
class NydProject::Purify : public NydProject::Action
{
public:
  // Full purify: the given paths (relative ones under the install folder) are kept.
  Purify(NydProject &project, const std::set<NyPath> &keep);
  // Masked purify: candidates match a purify mask and no keep mask.
  Purify(NydProject &project, const std::set<NyPath> &masks, const std::set<NyPath> &keepMasks);
  ~Purify() override;

  void action() override;
  bool onZipFile(const NydZipEntry &entry, const NyPath &target, const zip_stat_t &st, UnpackType type) override;
  void findPurifyCandidates(std::set<NyPath> &out, bool files) const;

  std::set<NyPath> keepFiles;
  std::set<NyPath> keepFolders;
  std::set<std::string> purifyMasks;
  std::set<std::string> keepMasks;

private:
  void keepWithFolders(const NyPath &path, std::set<NyPath> &files, std::set<NyPath> &folders) const;
  // False when stopped half-way (onStop has been called then).
  bool fullPurify(NydStrings &failed);
  void maskedPurify(NydStrings &failed);
};

// Removes every manifest file, what was unpacked from the manifest's archives and the folders
// that are empty afterwards; the manifest and its side files stay.
class NydProject::Uninstall : public NydProject::Download
{
public:
  Uninstall(NydProject &project, NydStorage &storage);
  ~Uninstall() override;

  void action() override;
  bool onZipFile(const NydZipEntry &entry, const NyPath &target, const zip_stat_t &st, UnpackType type) override;

  std::unique_ptr<NydStrings> failedFiles;
};

// True when the folder that holds the path lies inside the install folder once links are resolved:
// a link planted in the install folder must not make a clean-up delete files elsewhere.
bool nyd_parent_inside(const NyPath &path, const NyPath &installFolder);
// nyd_remove_inside: nyload/nydUtils.h.
