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
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("MeasurementCount"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
    ShowCount();
  }
  void MeasurementArrived(int32_t, int32_t) override {
    ++m_count;
    ShowCount();
  }

 private:
  void ShowCount() { m_label->setText(QStringLiteral("Spectra received: %1").arg(m_count)); }
  QLabel* m_label = nullptr;
  long long m_count = 0;
};

}  // namespace

bool RegisterStandInSpectrumWindow() {
  if (IsFormClassRegistered(kSpectrumFormClass)) return false;
  RegisterFormClass(kSpectrumFormClass, [](TPlugBase& host) { return new TStandInSpectrumForm(host); });
  return true;
}

}  // namespace lumetra8
