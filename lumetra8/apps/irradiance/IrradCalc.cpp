#include "apps/irradiance/IrradCalc.h"

namespace lumetra8::irradiance {

TIrradCalc::TIrradCalc(TDisplayHook hook, TCalculation calculation)
    : m_Hook(std::move(hook)),
      m_Calculation(calculation ? std::move(calculation) : TCalculation(&TIrradCalc::CalculateWindowValues)),
      m_Block(std::make_unique<IrradSpectrumRecord>()) {
  *m_Block = IrradSpectrumRecord{};
  m_Thread = std::thread([this] { Execute(); });
}

TIrradCalc::~TIrradCalc() { Stop(); }

void TIrradCalc::Execute() {
  for (;;) {
    {
      std::unique_lock wake(m_WakeLock);
      m_Wake.wait(wake, [this] { return m_Stop.load() || (m_Work.load() && !m_Calculated.load() && !m_Hold.load()); });
      if (m_Stop.load()) return;
    }
    {
      std::lock_guard guard(m_Lock);
      m_Calculation(*this);
    }
    m_Calculated.store(true);
    if (!m_Stop.load() && m_Hook) m_Hook();
  }
}

bool TIrradCalc::NewData() {
  {
    std::lock_guard wake(m_WakeLock);
    if (m_Stop.load() || m_Work.load()) return false;
    m_Calculated.store(false);
    m_Work.store(true);
  }
  m_Wake.notify_one();
  return true;
}

void TIrradCalc::FinishDisplay() {
  std::lock_guard wake(m_WakeLock);
  m_Work.store(false);
}

void TIrradCalc::SetHold(bool hold) {
  {
    std::lock_guard wake(m_WakeLock);
    m_Hold.store(hold);
  }
  m_Wake.notify_one();
}

void TIrradCalc::Stop() {
  {
    std::lock_guard wake(m_WakeLock);
    m_Stop.store(true);
  }
  m_Wake.notify_one();
  if (m_Thread.joinable()) m_Thread.join();
}

IrradParameter TIrradCalc::GetParameter(int index) {
  if (index < 0 || index >= kIrradParameterCount) return {};
  std::lock_guard guard(m_Lock);
  return m_Table[size_t(index)];
}

void TIrradCalc::SetParameter(int index, const IrradParameter& entry) {
  if (index < 0 || index >= kIrradParameterCount) return;
  std::lock_guard guard(m_Lock);
  m_Table[size_t(index)] = entry;
}

TIrradParameters TIrradCalc::GetParameters() {
  std::lock_guard guard(m_Lock);
  return m_Table;
}

void TIrradCalc::CalculateWindowValues(TIrradCalc& calc) {
  FillIrradianceBlockFromRecord(calc.m_Spectrum, calc.m_Processed, *calc.m_Block);
  TIrradianceCalc().CalculateAll(WindowInputs(calc.m_Spectrum), *calc.m_Block, calc.m_Table);
}

}  // namespace lumetra8::irradiance
