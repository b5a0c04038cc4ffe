#pragma once
// The "»" menu of a tool bar that lies outside a main window, for the widgets the bar hid. GUI thread
// only.
//
// Outside a main window a tool bar that runs out of room hides what does not fit and puts it behind
// its "»" button as a menu; but Qt puts only plain actions in that menu and leaves out every widget the
// bar holds (and disables "»" when it hid nothing else), so a ribbon page made of groups of widgets
// opened an empty menu, or none, and its last groups were out of reach. Here "»" stays enabled, and
// each time its menu opens it is filled with the commands of the widgets the bar hid, in the bar's
// order. A group (a widget whose controls are its children) becomes a submenu titled with its caption
// (its child label named after it with "Caption"), or its items stand in the menu itself when it has
// none. A button becomes an item that clicks it, named as the button, enabled, checkable and checked
// as it is (radio buttons of one group as exclusive items); a button's drop-down menu becomes the
// item's submenu, or follows the item when the button has a click of its own; a label becomes a
// section. A field that takes typing has no item: a bar that may hide one keeps room for it. A tool
// bar's own hidden actions keep their places.

class QToolBar;

namespace lumetra8 {

// Keeps `bar`'s "»" menu filled with what the bar hides, as it opens. Call once, after the bar is made.
void OfferHiddenWidgetsInOverflow(QToolBar& bar);

}  // namespace lumetra8
