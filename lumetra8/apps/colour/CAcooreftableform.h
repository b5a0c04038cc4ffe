#pragma once
// The object-colour application's reference table dialog: a row chosen (whatever button closes the
// dialog afterwards) becomes the settings' reference, and the choice is noted in "colorapp.ini".

#include "apps/colour/ReferenceTableForm.h"

namespace lumetra8::colour {

class TCAcooreftableform : public TReferenceTableForm {
  Q_OBJECT

 public:
  explicit TCAcooreftableform(QWidget* parent = nullptr) : TReferenceTableForm(TKind::Application, parent) {
    setObjectName("CAcooreftableform");
  }
};

}  // namespace lumetra8::colour
