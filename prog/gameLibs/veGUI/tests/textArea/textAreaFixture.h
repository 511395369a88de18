#pragma once
// Text areas with the real behaviour and element on the scene harness, in DejaVu Sans Mono at 16 px (every
// character one cell wide), with line dumps for golden comparisons.
#include "../support/sceneHarness.h"
#include "bhvTextArea.h"
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElemsExt.h>
#include <veGUI/guiUtils.h>
#include <veGUI/sceneEventNames.h>
#include <gui/ves_font.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace textarea_test
{
using namespace vegui;
using namespace vegui_test;

// The link events with their texts, copied while the receiver is called.
struct LinkRecorder : ObjScene::IUserEventNotify
{
  std::vector<std::string> got;
  bool onGuiEvent(int ev, Object *, void *data, InitializerType init) override
  {
    got.push_back(std::to_string(ev) + ":" + (data ? (const char *)data : "null") + ":" + std::to_string((int)init));
    return true;
  }
  void onUserDataDelete(Object *) override {}
};

struct TextAreaFixture : testing::Test
{
  static inline int mono = -1, monoBold = -1;
  static inline int cw = 0, cellH = 0, desc = 0, spaceFull = 0;

  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/vegui_textarea_XXXXXX";
    static std::string dir = mkdtemp(tmpl);
    auto desc_file = [&](const char *name, const char *ttf) {
      FILE *f = fopen((dir + "/" + name + ".dynFont.blk").c_str(), "wt");
      ASSERT_TRUE(f);
      fprintf(f, "baseFontData{ baseFont:t=\"%s\"; }\nfont{ name:t=\"%s\"; ht:i=16; baseFontData:i=0; }\n", ttf, name);
      fclose(f);
    };
    desc_file("mono", "DejaVuSansMono.ttf");
    desc_file("monob", "DejaVuSansMono-Bold.ttf");
    FILE *f = fopen((dir + "/dv14.dynFont.blk").c_str(), "wt");
    ASSERT_TRUE(f);
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv14\"; ht:i=14; baseFontData:i=0; }\n", f);
    fclose(f);
    std::string text = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                       "fontbins{ font:t=\"" + dir + "/mono\"; font:t=\"" + dir + "/monob\"; font:t=\"" + dir + "/dv14\"; }\n";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    mono = StdGuiRender::get_font_id("mono");
    monoBold = StdGuiRender::get_font_id("monob");
    ASSERT_GE(mono, 0);
    ASSERT_GE(monoBold, 0);
    FontAttr a;
    a.font = (int16_t)mono;
    cw = get_text_size("M", a).x;
    int d = 0;
    cellH = get_text_size_ex("M", a, d).y;
    desc = d;
    spaceFull = get_text_size_full(" ", a).y;
  }
  static void TearDownTestSuite() { StdGuiRender::close_fonts(); }

  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<SceneHarness> h;
  LinkRecorder links;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    add_std_rendelem_creator_factory();
    h = std::make_unique<SceneHarness>();
    register_std_behaviour_scroll_bar();
    register_std_behaviour_text_area();
    register_std_behaviour_scroll_box();
  }
  void TearDown() override
  {
    h.reset();
    reset_test_registries();
    hooks.restore();
  }

  static TextAreaBhv &bhv() { return text_area_bhv(); }

  // One text area "a" with the given extra parameters, in the mono font.
  Object *area(const std::string &params, const char *css = nullptr)
  {
    std::string blk = "box{ id:t=\"a\" re-type:t=\"TextArea\" behaviour:t=\"textarea\" font:t=\"mono\" "
                      "position:t=\"absolute\" pos:t=\"0, 0\" " + params + " }";
    EXPECT_TRUE(h->load(blk.c_str(), css));
    settle();
    return h->byId("a");
  }
  void settle(int frames = 3)
  {
    for (int i = 0; i < frames; i++)
      h->frame();
  }
  static RendElemTextArea *elem(Object *o) { return o ? dynamic_cast<RendElemTextArea *>(o->rendElem) : nullptr; }

  // Lines as "h<height> d<descent> s<source length>: [text|font|colour|def|width|link] ...", the font as
  // m (mono), b (bold) or its id, widths in character cells where they are whole cells.
  static std::vector<std::string> dump(Object *o)
  {
    std::vector<std::string> r;
    RendElemTextArea *e = elem(o);
    if (!e)
      return r;
    for (const RendElemTextArea::TextLines *l : e->lines)
    {
      char buf[128];
      snprintf(buf, sizeof(buf), "h%d d%d s%d:", l->height, l->descent, l->srcLen);
      std::string s = buf;
      for (const RendElemTextArea::TextChunk *c : l->chunks)
      {
        std::string f = c->attr.font == mono ? "m" : c->attr.font == monoBold ? "b" : std::to_string(c->attr.font);
        std::string w = cw && c->width % cw == 0 ? std::to_string(c->width / cw) + "c" : std::to_string(c->width) + "px";
        snprintf(buf, sizeof(buf), "%08X", (unsigned)c->color.u);
        s += " [" + std::string(c->text ? c->text : "<null>") + "|" + f + "|" + buf + "|" + (c->defColor ? "def" : "own") +
             "|" + w + (c->link ? "|" + std::string(c->link) : "") + "]";
      }
      r.push_back(s);
    }
    return r;
  }
  // The line height of a line of mono text: cell plus descent, at least a space's full height.
  static std::string lh() { return "h" + std::to_string(std::max(cellH + desc, spaceFull)) + " d" + std::to_string(desc); }

  size_t countMsg(int type, const std::string &prefix) const
  {
    size_t n = 0;
    for (const MessageRec &m : h->messages)
      n += m.type == type && m.text.rfind(prefix, 0) == 0;
    return n;
  }
};
} // namespace textarea_test
