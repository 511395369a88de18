#include <nyload/nydHttpSeeds.h>

#include <algorithm>

void NydHttpSeeds::addSeed(const std::string &url, int tier)
{
  if (url.empty())
    return;
  const std::string full = url.find("://") == std::string::npos ? "http://" + url : url;
  size_t idx = std::find(urls.begin(), urls.end(), full) - urls.begin();
  if (idx == urls.size())
    urls.push_back(full);
  else
    for (auto &[t, members] : tiers)
      members.erase(idx);
  tiers[tier].insert(idx);
  if (tier > maxTier)
    maxTier = tier;
}
