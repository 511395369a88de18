#pragma once

#include "nydProject.h"

#include <vector>

// Brings an installed game from the previous manifest to the current one: obsolete files go,
// untouched files keep their pieces, and only what changed is checked and fetched.
class NydProject::Update : public NydProject::Download
{
public:
  Update(NydProject &project, NydStorage &storage);
  Update(NydProject &project, NydStorage &storage, const std::string &name);
  ~Update() override;

  void action() override;
  // Hands over what the preparation built, once; false when nothing was built.
  bool getResumeInfo(std::vector<char> &out) override;
  int getResumeStatus() override { return 3; } // downloading

  // False when the update broke off; true also when it goes on without prepared data.
  bool createUpdatedResumeInfo(const NydBitset &changed, const NydNyp &old);
  bool calcResumeInfo(const NydBitset &toFetch);
  void removeObsolete();

  std::vector<char> resumeInfo;
};

// Seeds the installed game: its pieces are checked once, then offered to the swarm.
class NydProject::Seed : public NydProject::Update
{
public:
  Seed(NydProject &project, NydStorage &storage);
  ~Seed() override;

  void action() override;
  bool createSeedingResumeInfo();
};
