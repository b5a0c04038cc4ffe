// The "Convert File" window's rules below its widgets: file-dialog filters that offer both letter cases
// of every extension, and the workbook name a chosen name gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "spectrum/BatchConvert.h"
#include "spectrum/ConvertFileRules.h"

namespace lumetra8::test {
namespace {

// Checks two string rules without opening a window: how a source of label|patterns| pairs becomes
// one dialog filter per pair, with the patterns in upper and lower case, and how a chosen path
// becomes an .xlsx path. The first test runs over the filters the batch code gives for the four
// targets and then over fixed strings. The second compares a table of names with their results.
TEST(ConvertFileRules, EveryFilterPatternIsOfferedInBothCases) {
  for (TConvertTarget target :
       {TConvertTarget::Ascii, TConvertTarget::Excel, TConvertTarget::Grams, TConvertTarget::Jcamp}) {
    SCOPED_TRACE(int(target));
    const std::string source = BatchFileFilter(target);
    const std::vector<std::string> filters = BothCaseNameFilters(source);
    // Each entry of the source ends its label and its patterns with a bar, so two bars make one
    // filter.
    ASSERT_EQ(filters.size(), size_t(std::count(source.begin(), source.end(), '|') / 2));
    for (const std::string& f : filters) {
      const size_t open = f.find(" ("), close = f.rfind(')');
      ASSERT_NE(open, std::string::npos) << f;
      ASSERT_EQ(close, f.size() - 1) << f;
      // The added spaces make the searches below match whole patterns; without them *.RAW8 would
      // also be found inside *.RAW8X.
      const std::string patterns = " " + f.substr(open + 2, close - open - 2) + " ";
      size_t count = 0;
      for (size_t at = patterns.find("*."); at != std::string::npos; at = patterns.find("*.", at + 1)) {
        const std::string p = patterns.substr(at, patterns.find(' ', at) - at);
        std::string upper = p, lower = p;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        EXPECT_NE(patterns.find(" " + upper + " "), std::string::npos) << f;
        EXPECT_NE(patterns.find(" " + lower + " "), std::string::npos) << f;
        ++count;
      }
      // A third spelling such as *.Raw8 beside the two expected ones would pass the searches but
      // make the count odd.
      EXPECT_EQ(count % 2, 0u) << f;
    }
  }
  EXPECT_EQ(BothCaseNameFilters("Scope Mode|*.RAW8;*.RAW8X|")[0], "Scope Mode (*.RAW8 *.raw8 *.RAW8X *.raw8x)");
  EXPECT_EQ(BothCaseNameFilters(kExcelTargetFilter), std::vector<std::string>{"Excel Workbook (*.XLSX *.xlsx)"});
}

// An .xls ending is replaced and a bare final dot is not doubled, while .2024 counts as part of
// the name and gets .xlsx after it. An ending that is already .XLSX keeps its letter case.
TEST(ConvertFileRules, ChosenWorkbookNamesBecomeXlsxFiles) {
  const struct {
    const char* chosen;
    const char* target;
  } cases[] = {
      {"", ""},
      {"/d/book", "/d/book.xlsx"},
      {"/d/book.", "/d/book.xlsx"},
      {"/d/book.xls", "/d/book.xlsx"},
      {"/d/book.XLS", "/d/book.xlsx"},
      {"/d/book.xlsx", "/d/book.xlsx"},
      {"/d/book.XLSX", "/d/book.XLSX"},
      {"/d/run.2024", "/d/run.2024.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExcelTargetName(c.chosen).string(), c.target) << c.chosen;
}

}  // namespace
}  // namespace lumetra8::test
