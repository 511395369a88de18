// Rule matching against a real CSS engine: random trees and selectors, expected sets from cssOracle.py.
#include <veGUI/cssEntry.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdio.h>
#include <string>
#include <vector>

using namespace vegui;

namespace
{
// Runs a Python script that prints trees, selectors and the nodes each selector should match, then
// rebuilds the trees as scene objects and compares the rule engine's answers. The output is a text
// stream: "T n" and n node lines, then pairs of "S selector" and "M indexes" that belong to the
// last tree read. Indexes are positions in one vector, so a parent's line has to come before its
// children's. A script that cannot run or exits with an error gives an empty text, which stops the
// test at its first check.
std::string run_oracle(const char *args)
{
  std::string cmd = "/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/cssOracle.py' ";
  cmd += args;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return "";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  if (pclose(p) != 0)
    return "";
  return out;
}

struct Messages : ObjScene::IErrorHandler
{
  std::vector<std::string> got;
  void onMessage(const char *text, ObjScene::MessageType) override { got.push_back(text); }
};

TEST(CssMatchOracle, RandomTreesAndSelectorsMatchLikeCss)
{
  init_prop_names();
  std::string text = run_oracle("87 500 20");
  ASSERT_FALSE(text.empty()) << "cssOracle.py needs /usr/bin/python3 with python3-lxml and python3-cssselect";
  std::istringstream in(text);
  std::string line;
  ObjScene scene(nullptr, 1 << 20);
  Messages msgs;
  scene.errorHandler = &msgs;
  std::vector<Object *> nodes;
  int cases = 0, brotherCases = 0, nonEmpty = 0, failures = 0;
  while (std::getline(in, line))
  {
    if (line.rfind("T ", 0) == 0)
    {
      delete scene.root;
      scene.root = nullptr;
      nodes.clear();
      int n = std::stoi(line.substr(2));
      for (int i = 0; i < n; i++)
      {
        ASSERT_TRUE(std::getline(in, line));
        std::istringstream f(line);
        int idx, parent;
        std::string tag, cls, id, attrs;
        f >> idx >> parent >> tag >> cls >> id >> attrs;
        Object *o = new Object(scene, parent < 0 ? nullptr : nodes[parent], -1, -1);
        if (parent < 0)
          scene.root = o;
        else
          nodes[parent]->children.push_back(o);
        o->finalProps.setProp(PROPID_TAG, tag.c_str());
        // "-" marks an absent field, so the line still splits into six words.
        if (cls != "-")
          o->finalProps.setProp(PROPID_CLASS, cls.c_str());
        if (id != "-")
          o->finalProps.setProp(PROPID_ID, id.c_str());
        if (attrs != "-")
        {
          std::istringstream as(attrs);
          std::string kv;
          while (std::getline(as, kv, ','))
          {
            size_t eq = kv.find('=');
            o->finalProps.setProp(add_prop_name_id(kv.substr(0, eq).c_str()), kv.substr(eq + 1).c_str());
          }
        }
        nodes.push_back(o);
      }
      continue;
    }
    ASSERT_EQ(line.rfind("S ", 0), 0u) << line;
    std::string sel = line.substr(2);
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line.rfind("M", 0), 0u) << line;
    // A bare "M" is the empty set; "M 0 3" leaves "0 3", the same form in which got is built
    // below.
    std::string want = line.size() > 2 ? line.substr(2) : "";

    // Through the whole sheet parser, as a scene's rule.
    Tab<CssEntry *> rules(uimem);
    Tab<CssConst> consts(uimem);
    CssErrorInformer informer(scene);
    ParserCss parser(&informer, scene.strTable, rules, consts, nullptr);
    parser.parseCss((sel + " { x: 1; }").c_str(), nullptr, "oracle.css");
    ASSERT_EQ(rules.size(), 1) << sel;
    std::string got;
    for (size_t i = 0; i < nodes.size(); i++)
      if (rules[0]->matches(nodes[i]))
        got += (got.empty() ? "" : " ") + std::to_string(i);
    for (CssEntry *e : rules)
      delete e;
    // Only the first 10 mismatches are printed, but all of them are counted for the check at the
    // end.
    if (got != want && ++failures <= 10)
      ADD_FAILURE() << "selector '" << sel << "': got {" << got << "}, CSS gives {" << want << "}";
    cases++;
    brotherCases += sel.find('+') != std::string::npos;
    nonEmpty += !want.empty();
  }
  EXPECT_EQ(failures, 0);
  // The minimum counts keep a short or one-sided script output from passing.
  EXPECT_GE(cases - brotherCases, 10000);
  EXPECT_GE(brotherCases, 1000);
  EXPECT_GT(nonEmpty, cases / 3) << "the generator must make selectors that match";
  // The streamed text is evaluated only on failure, so got[0] is not read from an empty vector.
  EXPECT_TRUE(msgs.got.empty()) << msgs.got[0];
  // msgs is destroyed before scene, so the scene must not keep a pointer to it.
  scene.errorHandler = nullptr;
}
} // namespace
