#include <gtest/gtest.h>

#include "protocol/RecordLayout.h"
#include "processing/DarkPixelLayout.h"

namespace quorix::test {
namespace {

// The detector term of the values per scan is one more than the built-in dark values.
int MeasPixelsTerm(int type) {
  switch (type) {
    case 3:
    case 10:
      return 19;
    case 5:
      return 14;
    case 9:
      return 9;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return 5;
    case 29:
    case 30:
      return 65;
    default:
      return 1;
  }
}

TEST(DarkPixelLayout, LeadingValuesMatchTheValuesPerScan) {
  for (int type = 0; type <= kMaxDetectorType + 1; ++type)
    EXPECT_EQ(DarkPixelLayoutOf(type).leadingValues + 1, MeasPixelsTerm(type)) << type;
}

TEST(DarkPixelLayout, BuiltInDarkAndEdgeCellsExcludeEachOther) {
  // With both, the whole-detector scan of the edge correction would start with dark values that
  // the range cut and the saturation flags do not expect.
  for (int type = 1; type <= kMaxDetectorType; ++type) {
    const auto& l = DarkPixelLayoutOf(type);
    if (HasBuiltInDarkValues(type)) {
      EXPECT_EQ(l.edgeStart + l.edgeEnd, 0) << type;
    }
  }
}

TEST(DarkPixelLayout, UnknownTypesHaveNothing) {
  for (int type : {-1, 0, 31, 255}) {
    const auto& l = DarkPixelLayoutOf(type);
    EXPECT_FALSE(HasBuiltInDarkValues(type));
    EXPECT_EQ(l.edgeStart + l.edgeEnd + l.edgeEndMarker, 0);
  }
}

}  // namespace
}  // namespace quorix::test
