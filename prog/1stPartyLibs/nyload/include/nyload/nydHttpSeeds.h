#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Web seed URLs by tier: -1 forced, 0 high-band, 1 and up ordinary.
class NydHttpSeeds
{
public:
  void addSeed(const std::string &url, int tier);
  // Ordinary seeds start at tier 1.
  void add(const std::string &url, int tier) { addSeed(url, tier < 1 ? 1 : tier); }
  void addHigh(const std::string &url) { addSeed(url, 0); }

  std::vector<std::string> urls;
  std::map<int, std::set<size_t>> tiers;
  int maxTier = -1;
};
