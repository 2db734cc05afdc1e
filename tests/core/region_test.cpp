#include "capture/region.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

TEST(RegionTest, ReadsAllFourFieldsAndIgnoresOthers) {
  auto region =
      ArgReader<Region>::read(Json::parse(R"({"x":-100,"y":20,"width":300,"height":4000000000,"dpr":2})"));
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(*region, (Region{-100, 20, 300, 4000000000u}));
}

struct Rejected {
  const char* json;
  const char* reason;
};

class RegionRejectTest : public ::testing::TestWithParam<Rejected> {};

TEST_P(RegionRejectTest, GivesTheReadersReason) {
  auto region = ArgReader<Region>::read(Json::parse(GetParam().json));
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionRejectTest,
    ::testing::Values(
        Rejected{R"({"y":0,"width":1,"height":1})", "missing field `x`"},
        Rejected{R"({"x":0,"y":0,"width":1})", "missing field `height`"},
        Rejected{R"({"x":"1","y":0,"width":1,"height":1})", "invalid type: string \"1\", expected i32"},
        Rejected{R"({"x":2147483648,"y":0,"width":1,"height":1})",
                 "invalid value: integer `2147483648`, expected i32"},
        Rejected{R"({"x":0,"y":-2147483649,"width":1,"height":1})",
                 "invalid value: integer `-2147483649`, expected i32"},
        Rejected{R"({"x":0,"y":0,"width":-1,"height":1})", "invalid value: integer `-1`, expected u32"},
        Rejected{R"({"x":0,"y":0,"width":1.5,"height":1})",
                 "invalid type: floating point `1.5`, expected u32"},
        Rejected{R"({"x":0,"y":0,"width":1,"height":null})", "invalid type: null, expected u32"},
        Rejected{R"([0,0,1,1])", "invalid type: sequence, expected struct Region"},
        Rejected{R"("0,0,1,1")", "invalid type: string \"0,0,1,1\", expected struct Region"}));

TEST(RegionTest, TextFormNamesTheFieldsInOrder) {
  EXPECT_EQ(to_text(Region{-5, 7, 300, 200}), "Region { x: -5, y: 7, width: 300, height: 200 }");
}

}  // namespace
}  // namespace ravo
