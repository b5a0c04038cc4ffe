#pragma once
// What the main window's pager does with its pages, apart from the widgets: which page becomes active
// when one is closed, which tab a right click renames. Qt-free.

#include <vector>

namespace lumetra8 {

// What the pager knows of one page when it steps between pages.
struct TPageState {
  bool Visible = true;
  bool Enabled = true;
};

// The page the pager steps back to from page `from`: the nearest page before it that is visible and
// enabled, going on from the last page after the first. `leaving` (or -1) is a page about to go, never
// chosen. -1 when no page other than `from` qualifies.
int PreviousPage(const std::vector<TPageState>& pages, int from, int leaving = -1);

// After a page went: the page to make active, or -1 to leave the pager as it is. Only the one page
// left is made active.
int PageToActivateAfterClose(int pageCount);

// The page a right click on tab `hotTab` renames (the pager's tab under the mouse, -1 outside any tab),
// or -1 when the click renames nothing.
int PageToRename(int hotTab, int dockedCount);

}  // namespace lumetra8
