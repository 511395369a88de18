/*
 * Keeps HTTP seed base URLs sorted into tiers and hands them out, one holder per seed and tier, as
 * full URLs for a project and version. An id is an index into baseUrls, which only grows here
 * short of assignment, so ids stay valid. Handing out sets a mark in taken under the seed's tier,
 * and recalling the URL clears it. One mutex guards all state; it is not recursive, so code
 * already holding it must call the Locked variants.
 */
#include <nyload/nydHttpSeeds.h>

#include <nyvora2/nyDebug.h>

#include <cstdlib>

// An empty source gives way to rand(), so the pick can call random without testing it.
NydHttpSeeds::NydHttpSeeds(RandomSource r) : random(r ? std::move(r) : RandomSource([] { return uint32_t(rand()); })) {}

NydHttpSeeds::NydHttpSeeds(const NydHttpSeeds &other)
{
  // Only the source needs locking: no other thread can know the object under construction yet.
  std::lock_guard<std::mutex> g(other.lock);
  random = other.random;
  s = other.s;
}

NydHttpSeeds &NydHttpSeeds::operator=(const NydHttpSeeds &other)
{
  if (this == &other)
    return *this;
  // Copied out under the other's lock, then stored under our own. The two locks are never held
  // together, so a = b and b = a on two threads cannot deadlock.
  State copy;
  RandomSource r;
  {
    std::lock_guard<std::mutex> g(other.lock);
    copy = other.s;
    r = other.random;
  }
  std::lock_guard<std::mutex> g(lock);
  s = std::move(copy);
  random = std::move(r);
  return *this;
}

NydHttpSeeds::State NydHttpSeeds::state() const
{
  std::lock_guard<std::mutex> g(lock);
  return s;
}

void NydHttpSeeds::addSeed(const std::string &url, int32_t tier)
{
  if (url.empty())
    return;
  NyUrl base(url);
  // "host:port/path" has no scheme either, though the text before its colon reads as one.
  if (base.proto().empty() || url.find("://") == std::string::npos)
    base.setProto("http://");
  std::lock_guard<std::mutex> g(lock);
  // A base URL added again keeps its id and moves to the new tier: added at 2 and then at 5, it is
  // left in tier 5 only.
  Id id = 0;
  while (id < s.baseUrls.size() && !(s.baseUrls[id] == base))
    id++;
  if (id == s.baseUrls.size())
    s.baseUrls.push_back(base);
  else
    for (auto &[t, members] : s.tiers)
      members.erase(id);
  s.tiers[tier].insert(id);
  if (tier > s.maxTier)
    s.maxTier = tier;
}

// Whether the URL is the base URL or lies below it: "http://h/seed" does not begin "http://h/seed2/p/v",
// which belongs to another seed.
static bool begins_with(const std::string &url, const std::string &base)
{
  if (url.size() < base.size() || url.compare(0, base.size(), base) != 0)
    return false;
  return url.size() == base.size() || base.back() == '/' || url[base.size()] == '/';
}

bool NydHttpSeeds::isHighSeed(const std::string &url) const
{
  std::lock_guard<std::mutex> g(lock);
  auto it = s.tiers.find(0);
  if (it == s.tiers.end())
    return false;
  for (Id id : it->second)
    if (begins_with(url, s.baseUrls[id].str()))
      return true;
  return false;
}

NydHttpSeeds::Id NydHttpSeeds::getFreeSeedId(int32_t tier) const
{
  std::lock_guard<std::mutex> g(lock);
  return freeSeedIdLocked(tier);
}

// Picks at random among the tier's seeds without a mark, and sets none itself; NO_SEED when the
// tier is unknown or has no free seed. The caller holds the lock.
NydHttpSeeds::Id NydHttpSeeds::freeSeedIdLocked(int32_t tier) const
{
  auto t = s.tiers.find(tier);
  if (t == s.tiers.end())
    return NO_SEED;
  // The free ones are always counted member by member: a seed moved in from another tier keeps its taken
  // mark there, so equal set sizes do not mean that every seed of this tier is taken.
  std::vector<Id> candidates;
  auto k = s.taken.find(tier);
  for (Id id : t->second)
    if (k == s.taken.end() || !k->second.count(id))
      candidates.push_back(id);
  if (candidates.empty())
    return NO_SEED;
  // The empty case has returned above, so the modulus is never zero.
  return candidates[random() % candidates.size()];
}

std::string NydHttpSeeds::fullUrl(Id id, const std::string &project, const std::string &version) const
{
  // The id is not checked: callers must rule out NO_SEED first and hold the lock.
  NyUrl url = s.baseUrls[id];
  url.append(project);
  url.append(version);
  return url.str();
}

NydHttpSeeds::Id NydHttpSeeds::findFullUrl(const std::string &url, const std::string &project, const std::string &version) const
{
  std::lock_guard<std::mutex> g(lock);
  // Rebuilds each seed's full URL and compares it whole, so a URL of another version does not
  // match; the lowest id wins.
  for (Id id = 0; id < s.baseUrls.size(); id++)
    if (fullUrl(id, project, version) == url)
      return id;
  return NO_SEED;
}

std::string NydHttpSeeds::getFreeSeed(int32_t tier, const std::string &project, const std::string &version)
{
  std::lock_guard<std::mutex> g(lock);
  Id id = freeSeedIdLocked(tier);
  if (id == NO_SEED)
    return std::string();
  // Marked under the same lock as the pick, so two threads cannot both get this seed as free.
  s.taken[tier].insert(id);
  return fullUrl(id, project, version);
}

std::string NydHttpSeeds::getSeed(const std::string &project, const std::string &version)
{
  std::lock_guard<std::mutex> g(lock);
  for (const auto &[tier, members] : s.tiers)
  {
    // Tier 0, the highband seeds, is never handed out here; getFreeSeed has to ask for it by
    // number.
    if (tier == 0)
      continue;
    Id id = freeSeedIdLocked(tier);
    if (id == NO_SEED)
      continue;
    s.taken[tier].insert(id);
    std::string url = fullUrl(id, project, version);
    if (!url.empty())
      return url;
  }
  return std::string();
}

NydHttpSeeds::Id NydHttpSeeds::recall(const std::string &url)
{
  std::lock_guard<std::mutex> g(lock);
  return recallLocked(url);
}

// Finds the seed by its base URL, so any URL below it will do. The id comes back even if the seed
// was not marked; NO_SEED means no base URL fits.
NydHttpSeeds::Id NydHttpSeeds::recallLocked(const std::string &url)
{
  Id id = 0;
  while (id < s.baseUrls.size() && !begins_with(url, s.baseUrls[id].str()))
    id++;
  if (id == s.baseUrls.size())
    return NO_SEED;
  // Clears at most one mark. A seed taken, moved and taken again has one under each tier and needs
  // two recalls.
  for (auto &[tier, members] : s.taken)
    if (members.erase(id))
      break;
  return id;
}

void NydHttpSeeds::retierSeed(Id id, int32_t tier)
{
  std::lock_guard<std::mutex> g(lock);
  retierLocked(id, tier);
}

// Moves the seed and leaves its taken marks alone. The loop ends before the insertion, which may
// add a new tier to the map being walked.
void NydHttpSeeds::retierLocked(Id id, int32_t tier)
{
  for (auto &[t, members] : s.tiers)
    if (members.count(id))
    {
      if (t == tier)
        return;
      members.erase(id);
      break;
    }
  s.tiers[tier].insert(id);
}

void NydHttpSeeds::recallLowerTier(const std::string &url)
{
  std::lock_guard<std::mutex> g(lock);
  Id id = recallLocked(url);
  if (id == NO_SEED)
  {
    NyDebug::out("Unknown HTTP seed %s", url.c_str());
    return;
  }
  for (const auto &[tier, members] : s.tiers)
    if (members.count(id))
    {
      // A highband seed is recalled all the same, but stays in its tier.
      if (tier == 0)
        NyDebug::out("Error: try to reall highband seed %s", url.c_str());
      else
        retierLocked(id, tier + s.maxTier);
      // The move has changed the tiers being walked, so the loop must not go on.
      return;
    }
}
