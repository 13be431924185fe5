#include "rules/fleet.h"

#include <gtest/gtest.h>

namespace wz {
namespace {
TEST(Fleet, Placeholder) { EXPECT_EQ(ship_cells({8, 3}, 3, true).back(), (Cell{10, 3})); }
}  // namespace
}  // namespace wz
