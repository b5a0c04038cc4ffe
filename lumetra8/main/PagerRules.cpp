/*
 * Plain index arithmetic on the pager's pages, with -1 for no page.
 */
#include "main/PagerRules.h"

namespace lumetra8 {

int PreviousPage(const std::vector<TPageState>& pages, int from, int leaving) {
  const int count = static_cast<int>(pages.size());
  if (from < 0 || from >= count) return -1;
  for (int step = 1; step < count; ++step) {
    // Adding count keeps the remainder from going negative: from page 0 of 4, step 1 gives 3, the
    // last page.
    const int index = (from - step + count) % count;
    const TPageState& page = pages[static_cast<std::size_t>(index)];
    if (index != leaving && page.Visible && page.Enabled) return index;
  }
  return -1;
}

int PageToActivateAfterClose(int pageCount) { return pageCount == 1 ? 0 : -1; }

int PageToRename(int hotTab, int dockedCount) { return hotTab >= 0 && hotTab < dockedCount ? hotTab : -1; }

}  // namespace lumetra8
