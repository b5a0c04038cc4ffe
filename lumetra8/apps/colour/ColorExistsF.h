#pragma once
// "ProductID already exists": shows the colour the table holds for the id beside the new one and asks
// whether to overwrite it. Yes accepts, No (or closing) rejects.

#include <QDialog>

class QLabel;
class QLineEdit;

namespace lumetra8::colour {

struct TOverwriteQuestion;

class TColorExistsF : public QDialog {
  Q_OBJECT

 public:
  explicit TColorExistsF(QWidget* parent = nullptr);
  void Fill(const TOverwriteQuestion& question);
  void NobtnClick();

 private:
  QLineEdit* m_Id = nullptr;
  QLabel* m_InDb = nullptr;
  QLabel* m_ToAdd = nullptr;
  QLineEdit* m_Ldb = nullptr;
  QLineEdit* m_Adb = nullptr;
  QLineEdit* m_Bdb = nullptr;
  QLineEdit* m_Lnew = nullptr;
  QLineEdit* m_Anew = nullptr;
  QLineEdit* m_Bnew = nullptr;
};

}  // namespace lumetra8::colour
