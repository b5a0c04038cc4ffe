#pragma once
// The reference colour table dialog of the history channels' colour function ("Reference Product
// Color Table"): the caller sets the table file (a name without a folder, or none, lies in the data
// folder; none means "colorpick.pct") and the data folder, shows the dialog modally, and after OK
// reads the chosen product id and L*, a*, b*. A click chooses a row; a double click chooses it and
// closes with OK; OK also writes the grid back to the table.
//
//   Tcooreftableform table(parent);
//   table.SetDataFolder(folder);
//   table.SetTableFile(file);
//   if (table.exec() == QDialog::Accepted) use(table.ProductId(), table.L(), table.a(), table.b());
//
// GUI thread only.

#include "apps/colour/ReferenceTableForm.h"

namespace lumetra8::colour {

class Tcooreftableform : public TReferenceTableForm {
  Q_OBJECT

 public:
  explicit Tcooreftableform(QWidget* parent = nullptr) : TReferenceTableForm(TKind::History, parent) {
    setObjectName("cooreftableform");
  }
};

}  // namespace lumetra8::colour
