/*
 * Shows a label with a running count of MeasurementArrived calls, and offers that form to the form
 * factory as a fallback. Registration hands the factory a lambda that makes a new form for the
 * host it is given. Each form counts for itself, starting at 0 when it is made.
 */
#include "main/StandInSpectrum.h"

#include <QLabel>
#include <QVBoxLayout>

#include "host/FormFactory.h"
#include "host/NorPlugInForm.h"
#include "host/PlugBase.h"

namespace lumetra8 {

namespace {

class TStandInSpectrumForm : public TNorPlugInForm {
 public:
  explicit TStandInSpectrumForm(TPlugBase& host) : TNorPlugInForm(&host) {
    setObjectName(QStringLiteral("StandInSpectrum"));
    setWindowTitle(QStringLiteral("Spectrum"));
    auto* layout = new QVBoxLayout(this);
    m_Label = new QLabel(this);
    m_Label->setObjectName(QStringLiteral("MeasurementCount"));
    m_Label->setTextFormat(Qt::PlainText);
    m_Label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_Label);
    ShowCount();
  }
  void MeasurementArrived(int32_t, int32_t) override {
    // The arguments are ignored, so two calls with the same values still count as two.
    ++m_Count;
    ShowCount();
  }

 private:
  void ShowCount() { m_Label->setText(QStringLiteral("Spectra received: %1").arg(m_Count)); }
  QLabel* m_Label = nullptr;
  long long m_Count = 0;
};

}  // namespace

bool RegisterStandInSpectrumWindow() {
  // An earlier registration wins, so this has to run after any other window class that should hold
  // the name.
  if (IsFormClassRegistered(kSpectrumFormClass)) return false;
  RegisterFormClass(kSpectrumFormClass, [](TPlugBase& host) { return new TStandInSpectrumForm(host); });
  return true;
}

}  // namespace lumetra8
