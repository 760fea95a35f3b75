#include <gtest/gtest.h>

#include "platform/windows.h"

// The base layouts other processes and components rely on.
TEST(PlatformHeaders, LayoutsMatchTheNativeWordSize) {
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(VARIANT), 24u);
    EXPECT_EQ(sizeof(OLECHAR), 2u);
    EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
    EXPECT_EQ(sizeof(DISPPARAMS), 24u);
}
