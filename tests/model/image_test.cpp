#include <gtest/gtest.h>

#include "model/configimage.h"

using namespace orbis;

TEST(ConfigImage, Placeholder) { TConfigImage img; EXPECT_EQ(img.u8(0), 0); }
