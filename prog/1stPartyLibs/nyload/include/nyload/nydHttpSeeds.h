#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nyvora2/nyUrl.h>

// The loader's pool of web-seed base URLs by tier: -1 forced, 0 high-band, 1 and up ordinary. A seed
// handed out stays taken until it is given back, so two torrents never share one. The seed setters, the
// actions starting their torrents and the balancer ticks run on different threads: one lock covers it all.
class NydHttpSeeds
{
public:
  typedef uint32_t Id;
  static constexpr Id NO_SEED = 0xFFFFFFFFu;
  // Returns any unsigned number; the pool takes it modulo the number of candidates.
  typedef std::function<uint32_t()> RandomSource;

  // What the pool holds, as one consistent copy.
  struct State
  {
    std::vector<NyUrl> baseUrls; // a seed's id is its index; the list only grows
    std::map<int32_t, std::set<Id>> tiers;
    std::map<int32_t, std::set<Id>> taken; // by the tier the seed was taken from
    int32_t maxTier = 0;
  };

  // The C library's rand when no source is given.
  explicit NydHttpSeeds(RandomSource random = nullptr);
  NydHttpSeeds(const NydHttpSeeds &other);
  NydHttpSeeds &operator=(const NydHttpSeeds &other);

  void addSeed(const std::string &url, int32_t tier);
  // Ordinary seeds start at tier 1.
  void add(const std::string &url, int32_t tier) { addSeed(url, tier <= 0 ? 1 : tier); }
  void addHigh(const std::string &url) { addSeed(url, 0); }

  // Whether the URL begins with the base URL of a tier 0 seed.
  bool isHighSeed(const std::string &url) const;
  // A random free seed of exactly that tier, or NO_SEED; marks nothing.
  Id getFreeSeedId(int32_t tier) const;
  // Take a seed and return its full URL (base, project, version); empty when there is none.
  std::string getFreeSeed(int32_t tier, const std::string &project, const std::string &version);
  std::string getHighSeed(const std::string &project, const std::string &version) { return getFreeSeed(0, project, version); }
  // A casual seed from the best tier that has a free one; never from tier 0.
  std::string getSeed(const std::string &project, const std::string &version);
  // Gives back the first seed whose base URL begins the URL; its id, or NO_SEED.
  Id recall(const std::string &url);
  void retierSeed(Id id, int32_t tier);
  // Gives the seed back and moves it below every tier added so far.
  void recallLowerTier(const std::string &url);

  // The seed whose full URL for this project and version is exactly the URL; NO_SEED for any other URL.
  Id findFullUrl(const std::string &url, const std::string &project, const std::string &version) const;

  State state() const;

private:
  Id freeSeedIdLocked(int32_t tier) const;
  Id recallLocked(const std::string &url);
  void retierLocked(Id id, int32_t tier);
  std::string fullUrl(Id id, const std::string &project, const std::string &version) const;

  mutable std::mutex lock;
  RandomSource random;
  State s;
};
