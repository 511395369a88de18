// Synchronised and mass transparency, the shakes and the multi-layer image.
#include "animFixture.h"
#include <startup/vestaInitRoutines.h>

#include <math.h>

namespace anim_test
{
TEST_F(AnimScene, SyncTransparencyFollowsTheRenderGameTime)
{
  const struct
  {
    const char *props;
    float gameTime, timer;
  } cases[] = {
    {"transp-time:t=\"1000\"", 0.016f, 0.016f},
    {"transp-time:t=\"-1000\" transp-cycled:t=\"yes\"", 0.016f, 0.984f},
    {"transp-time:t=\"-1000\"", 0.016f, 0.0f},
    {"transp-time:t=\"1000\"", 2.25f, 0.25f}, // the phase within the current run
    {"transp-time:t=\"0\"", 0.016f, 0.0f},   // no run time: the timer stays at 0 instead of 0/0
  };
  for (const auto &c : cases)
  {
    const std::string scene = std::string("box{ id:t=\"a\" size:t=\"40, 30\" behaviour:t=\"syncTransparency\" "
                                          "blend-time:t=\"0\" transp-base:t=\"0\" transp-end:t=\"200\" ") +
                              c.props + " }";
    load(scene.c_str());
    Object *a = byId("a");
    ASSERT_TRUE(a);
    const float saved = vegui_render_game_time;
    vegui_render_game_time = c.gameTime;
    bhv("syncTransparency").timerEvent(a, 0.5f);
    vegui_render_game_time = saved;
    EXPECT_NEAR(timer(a, timer_transp_propid), c.timer, 1e-6f) << c.props;
    EXPECT_FALSE(isnan(timer(a, timer_transp_propid)));
  }
}

TEST_F(AnimScene, MassTransparencyClampsAndOverwritesTheSubtreeOnChange)
{
  load(R"(box{ id:t="m" size:t="100, 100" behaviour:t="massTransparency" transp-base:t="300" transp-end:t="300"
    box{ id:t="c1" size:t="10, 10" color-factor:t="17" box{ id:t="g" size:t="5, 5" } }
    box{ id:t="c2" size:t="10, 10" } })");
  Object *m = byId("m");
  ASSERT_TRUE(m);
  // Attach applied it once: clamped to 255 before it was compared and written.
  EXPECT_EQ(prop(m, "_last_transp"), "255");
  EXPECT_EQ(prop(m, "color-factor"), "255");
  for (const char *id : {"c1", "g", "c2"})
    EXPECT_EQ(prop(byId(id), "color-factor"), "255") << id;
  // The same value again writes nothing: a child set by other means keeps its value.
  Object *c2 = byId("c2");
  c2->props.setProp(pid("color-factor"), "9");
  c2->finalProps.setProp(pid("color-factor"), "9");
  bhv("massTransparency").timerEvent(m, 0.1f);
  EXPECT_EQ(prop(c2, "color-factor"), "9");
  // A new value reaches every descendant, through the blend from the current one.
  m->finalProps.setProp(pid("transp-base"), "-20");
  m->finalProps.setProp(pid("transp-end"), "-20");
  m->finalProps.setProp(pid("blend-time"), "0");
  bhv("massTransparency").timerEvent(m, 0.1f);
  for (const char *id : {"m", "c1", "g", "c2"})
    EXPECT_EQ(prop(byId(id), "color-factor"), "0") << id;
  EXPECT_EQ(prop(m, "_last_transp"), "0");
}

TEST_F(AnimScene, ShakeCountPropStepsTheEngineSeedInsideARun)
{
  load(R"(box{ id:t="a" size:t="40, 30" behaviour:t="shakeRotation" deviation:t="50" })");
  Object *a = byId("a");
  const unsigned saved = vesta_random::g_rnd_seed;
  vesta_random::g_rnd_seed = 1;
  const unsigned next = 1u * 1103515245u + 12345u;
  const int r = (int)((next >> 16) & 0x7FFF) * 2 - 32768;
  const float got = static_cast<ShakeRotationBhv &>(bhv("shakeRotation")).countProp(10, 30, 0, 0.5f, 2, a);
  EXPECT_EQ(vesta_random::g_rnd_seed, next);
  EXPECT_FLOAT_EQ(got, (10 + r * 50 * 3.0517577e-07f * 20) * 2);
  // At the ends: the eased value, and the seed stays.
  EXPECT_FLOAT_EQ(static_cast<ShakePosBhv &>(bhv("shakePos")).countProp(10, 30, 1, 1.0f, 2, a), 60);
  EXPECT_FLOAT_EQ(static_cast<ShakePosBhv &>(bhv("shakePos")).countProp(10, 30, 1, 0.0f, 2, a), 20);
  EXPECT_FLOAT_EQ(static_cast<ShakePosBhv &>(bhv("shakePos")).countProp(10, 30, 99, 1.0f, 1, a), 30) << "linear";
  EXPECT_EQ(vesta_random::g_rnd_seed, next);
  vesta_random::g_rnd_seed = saved;
}

// Kept as built: the shakes' updates are their bases', so "deviation" changes nothing they write.
TEST_F(AnimScene, ShakesAnimateLikeTheirBases)
{
  const char *kinds[][2] = {{"shakePos", "basicPos"}, {"shakeRotation", "basicRotation"}};
  for (const auto &k : kinds)
  {
    std::string written[2];
    for (int i = 0; i < 2; i++)
    {
      const std::string scene = std::string("box{ id:t=\"p\" size:t=\"200, 100\" box{ id:t=\"a\" size:t=\"40, 30\" "
                                            "behaviour:t=\"") + k[i] + "\" deviation:t=\"90\" blend-time:t=\"0\" "
                                            "left-base:t=\"0\" left-end:t=\"100\" rot-base:t=\"0\" rot-end:t=\"90\" } }";
      load(scene.c_str());
      Object *a = byId("a");
      const int tp = i == 0 ? bhv(k[0]).getTimerPid() : bhv(k[1]).getTimerPid();
      setTimer(a, tp, 0.3f);
      bhv(k[i]).timerEvent(a, 0);
      written[i] = prop(a, "left") + "/" + prop(a, "rotation");
    }
    EXPECT_EQ(written[0], written[1]) << k[0];
  }
}

TEST_F(AnimScene, MultiLayerImageShiftsAndTurnsLayersAfterTheCursor)
{
  load(R"(box{ id:t="img" size:t="100, 100" behaviour:t="multiLayerImage"
    box{ id:t="l1" size:t="10, 10" layerSensitivity:t="10" }
    box{ id:t="l2" size:t="10, 10" rotation:t="30" rotation-sensitivity:t="1" }
    box{ id:t="l3" size:t="10, 10" layerSensitivity:t="0" } })");
  Object *img = byId("img"), *l1 = byId("l1"), *l2 = byId("l2"), *l3 = byId("l3");
  ASSERT_TRUE(img && l1 && l2 && l3);
  IRenderElem *rootRe = h->scene->root->rendElem;
  ASSERT_TRUE(rootRe);
  rootRe->width = 1000; // a 1000-pixel root without paddings
  auto &mli = static_cast<MultiLayerImageBhv &>(bhv("multiLayerImage"));
  const struct
  {
    int x;
    const char *left, *rotation;
  } cases[] = {{0, "-50", "25.00"}, {500, "0", "30.00"}, {600, "10", "31.00"}, {5000, "50", "35.00"}, {-7, "-50", "25.00"}};
  for (const auto &c : cases)
  {
    mli.updateChilds(img, c.x, 0);
    EXPECT_EQ(prop(l1, "left"), c.left) << c.x;
    EXPECT_EQ(prop(l2, "rotation"), c.rotation) << c.x << ": turned from the first rotation, 30";
    EXPECT_FLOAT_EQ(l2->stProps.getPropFloat(rotation_base_propid, 0), 30.0f);
  }
  EXPECT_EQ(prop(l3, "left"), "-") << "sensitivity 0 leaves the layer alone";

  // Through the timer: the cursor x is approached by the blend and remembered in "last_mx".
  h->scene->lastCursorPosRel = IPoint2(700, 0);
  img->stProps.setProp(last_mx_propid, 500);
  mli.timerEvent(img, 0.01f); // k = 0.4: 500 + 80
  EXPECT_EQ(img->stProps.getProp(last_mx_propid, 0), 580);
  EXPECT_EQ(prop(l1, "left"), "8");
  mli.timerEvent(img, 1.0f); // k > 1: the cursor itself
  EXPECT_EQ(img->stProps.getProp(last_mx_propid, 0), 700);
  EXPECT_EQ(prop(l1, "left"), "20");
}
} // namespace anim_test
