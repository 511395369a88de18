// Texture names split at their parameter suffix: valid suffixes give the base name, invalid ones null.
#include <lib3d/texPackStub.h>

#include <baseUtil/vestaString.h>
#include <gtest/gtest.h>

TEST(TextureMetaData, DecodeSplitsValidNamesAndRejectsBadSuffixes)
{
  const struct
  {
    const char *name, *base; // base null: the suffix does not decode
  } rows[] = {
    {"ui/a.dds", "ui/a.dds"},
    {"ui/a?Q1-2", "ui/a"},
    {"ui/a?q1-2-3awcFsMpL-250Nm4P1T0Z1X0DU3<>", "ui/a"},
    {"a?Bff00ff00Ab", "a"},
    {"a?b?Ac", "a?b"}, // the last '?' counts
    {"?Ac", ""},
    {"a?Sbase?tex", nullptr}, // only the text after the last "?" is the suffix
    {"a?Sbase", "a"},
    {"a?K", nullptr},
    {"a?A", nullptr},
    {"a?Bff00", nullptr},
    {"a?Fl", nullptr},  // linear is no texture filter
    {"a?Ms", nullptr},  // smooth is no mip filter
    {"a?Nd0", nullptr}, // division by zero anisotropy
    {"a?Nm33", nullptr},
    {"a?P2", nullptr},
    {"a?Q-1", nullptr},
  };
  for (const auto &r : rows)
  {
    TextureMetaData tmd;
    String out;
    const char *b = tmd.decode(r.name, &out);
    if (r.base)
    {
      ASSERT_NE(b, nullptr) << r.name;
      EXPECT_STREQ(b, r.base) << r.name;
    }
    else
      EXPECT_EQ(b, nullptr) << r.name;
  }
  TextureMetaData tmd;
  EXPECT_STREQ(tmd.decode("x?Q3-1", nullptr), "x");
  EXPECT_EQ(tmd.hqMip, 3);
  EXPECT_EQ(tmd.mqMip, 3); // raised to the high-quality skip
  EXPECT_EQ(tmd.lqMip, 3);
}
