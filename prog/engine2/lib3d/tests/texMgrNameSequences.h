#pragma once
// Sequences of registering, looking up and unregistering names, checked step by step against a model of
// the name map (one record per key), with the map and its lookups compared after every step.

#include "texMgrTestSupport.h"

#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

namespace texmgr_names
{
struct Step
{
  char op;          // 'a' add with a factory, 'r' register a texture, 'u' unregister, 'f' find, 'p' pack the names
  const char *name; // for 'a', 'r' and 'f'
  int ref = -1;     // for 'u': the step whose id is unregistered
};

struct Sequence
{
  const char *what;
  std::vector<Step> steps;
};

// The key a name is filed under: the simplified base before the last '?', lower-cased by the kernel's
// case table, as far as its first NUL.
inline std::string key_of(const char *name)
{
  const char *q = strrchr(name, '?');
  std::vector<char> b(name, q ? q : name + strlen(name));
  b.push_back(0);
  vd_simplify_fname_c(b.data());
  vd_strlwr(b.data());
  return std::string(b.data());
}

// The map holds one entry per live key, in strict byte order, each naming a live record filed under it;
// every live key is found again through the name that made it.
inline void expect_map_agrees(const std::map<std::string, std::pair<int, std::string>> &model)
{
  using namespace texmgr_internal;
  ASSERT_EQ(map_count(), (int)model.size());
  for (int i = 0; i < map_count(); i++)
  {
    if (i > 0)
    {
      EXPECT_LT(strcmp(map_key(i - 1), map_key(i)), 0) << "entries " << i - 1 << ", " << i;
    }
    auto it = model.find(map_key(i));
    ASSERT_NE(it, model.end()) << "unexpected key <" << map_key(i) << ">";
    EXPECT_EQ(map_index(i), it->second.first >> 1) << "key <" << map_key(i) << ">";
  }
  for (const auto &[key, owner] : model)
  {
    EXPECT_EQ(get_managed_res_id(owner.second.c_str()) >> 1, owner.first >> 1) << owner.second;
    ASSERT_NE(get_managed_res_name(owner.first), nullptr) << owner.second;
    EXPECT_EQ(key_of(get_managed_res_name(owner.first)), key);
  }
}

// Runs the steps; the registry must be empty at the start and the capture hooks installed.
inline void run(const Sequence &seq)
{
  SCOPED_TRACE(seq.what);
  CountingFactory factory;
  factory.logCalls = false;
  std::vector<std::unique_ptr<FakeTexture>> textures; // registered without factory: the caller's to free
  std::map<std::string, std::pair<int, std::string>> model; // key -> id and the name that made it
  std::vector<int> ids;
  for (size_t s = 0; s < seq.steps.size(); s++)
  {
    const Step &st = seq.steps[s];
    SCOPED_TRACE("step " + std::to_string(s) + " " + st.op + " " + (st.name ? st.name : std::to_string(st.ref)));
    ASSERT_TRUE(st.op != 'u' || (st.ref >= 0 && size_t(st.ref) < s));
    int id = BAD_TEXTUREID;
    if (st.op == 'a' || st.op == 'r')
    {
      const std::string key = key_of(st.name);
      auto known = model.find(key);
      const int errorsBefore = vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "texture id already used");
      if (st.op == 'a')
        id = add_managed_texture(st.name, &factory);
      else
      {
        textures.push_back(std::make_unique<FakeTexture>());
        id = register_managed_tex(st.name, textures.back().get());
      }
      ASSERT_GE(id, 0);
      if (known != model.end())
      {
        EXPECT_EQ(id >> 1, known->second.first >> 1) << "a second record under <" << key << ">";
        if (st.op == 'r')
        {
          EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "texture id already used"), errorsBefore + 1);
        }
      }
      else
      {
        for (const auto &m : model)
          EXPECT_NE(id >> 1, m.second.first >> 1) << "a live record given out again";
        model[key] = {id, st.name};
      }
    }
    else if (st.op == 'u')
    {
      id = ids[size_t(st.ref)];
      auto live = model.begin();
      while (live != model.end() && live->second.first >> 1 != id >> 1)
        ++live;
      const bool wasLive = live != model.end();
      vesta_test::CheckCapture::clear();
      EXPECT_EQ(unregister_managed_res(id), wasLive);
      EXPECT_EQ(vesta_test::CheckCapture::fatalContains("remove already removed texture"), !wasLive);
      if (wasLive)
        model.erase(live);
    }
    else if (st.op == 'p')
      pack_managed_tex_list();
    else
    {
      auto known = model.find(key_of(st.name));
      id = get_managed_res_id(st.name);
      EXPECT_EQ(id >> 1, known == model.end() ? -1 : known->second.first >> 1);
    }
    ids.push_back(id);
    expect_map_agrees(model);
  }
  for (const auto &m : model)
    EXPECT_TRUE(unregister_managed_res(m.second.first));
}

// Names of the font files and atlases; spellings of one file name; enough names to grow the index and
// shift its probe runs when they go in another order than they came.
inline std::vector<Sequence> sequences()
{
  std::vector<Sequence> v = {
    {"font file texture, then the atlas; freed last first",
      {{'r', "fuzzfont@0"}, {'r', "dynFontAtlas0"}, {'u', nullptr, 1}, {'u', nullptr, 0}, {'f', "fuzzfont@0"},
        {'r', "fuzzfont@0"}, {'f', "dynFontAtlas0"}, {'u', nullptr, 5}}},
    {"two font files and the atlas, freed in turn and registered again",
      {{'r', "fuzzfont@0"}, {'f', "fuzzfont@0"}, {'r', "fuzzfont@0@1"}, {'a', "dynFontAtlas0"}, {'u', nullptr, 2},
        {'u', nullptr, 0}, {'r', "fuzzfont@0"}, {'u', nullptr, 3}, {'r', "fuzzfont@0@1"}, {'u', nullptr, 6},
        {'u', nullptr, 8}}},
    {"one name in several spellings",
      {{'a', "UI\\Tex.dds"}, {'a', "ui/tex.dds"}, {'r', "UI/TEX.dds"}, {'a', "ui/./tex.dds?Ac"}, {'u', nullptr, 1},
        {'f', "ui//tex.dds"}, {'a', "ui/tex.dds"}, {'u', nullptr, 0}, {'u', nullptr, 6}}},
    {"an empty base",
      {{'a', "?Ac"}, {'a', "x"}, {'a', "?Ac"}, {'u', nullptr, 0}, {'f', "?Ac"}, {'a', "?Ac"}, {'u', nullptr, 1},
        {'u', nullptr, 5}}},
  };
  static std::vector<std::string> names;
  if (names.empty())
    for (int i = 0; i < 40; i++)
      names.push_back("tex" + std::to_string(i * 7919 % 40));
  Sequence many{"forty names, freed in another order and added again", {}};
  for (const std::string &n : names)
    many.steps.push_back({'a', n.c_str()});
  many.steps.push_back({'p', nullptr}); // keys move into the packed block
  for (int i = 0; i < 40; i++)
    many.steps.push_back({'u', nullptr, (i * 17) % 40});
  for (int i = 0; i < 20; i++)
    many.steps.push_back({'a', names[size_t(i)].c_str()});
  for (int i = 0; i < 20; i++)
    many.steps.push_back({'u', nullptr, 81 + (19 - i)});
  v.push_back(many);
  return v;
}
} // namespace texmgr_names
