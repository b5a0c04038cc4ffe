/*
 * Computes the parameters in place on the worker, under one mutex, so a turn carries no data and
 * the table accessors wait until a running calculation has finished.
 */
#include "apps/irradiance/IrradCalc.h"

namespace lumetra8::irradiance {

TIrradCalc::TIrradCalc(TDisplayHook hook, TCalculation calculation)
    : m_Calculation(calculation ? std::move(calculation) : TCalculation(&TIrradCalc::CalculateWindowValues)),
      m_Block(std::make_unique<IrradSpectrumRecord>()),
      m_Worker(
          TCalcHandOver::Turns, [this](const TTurn&, const std::atomic<bool>&) { return Calculate(); },
          std::move(hook)) {
  *m_Block = IrradSpectrumRecord{};
}

// The mutex is not recursive: a calculation must use the Locked accessors or the members, since
// GetParameter, SetParameter or Lock would deadlock here.
TIrradCalc::TTurn TIrradCalc::Calculate() {
  std::lock_guard guard(m_Lock);
  m_Calculation(*this);
  return {};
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
  if (!FillIrradianceBlockFromRecord(calc.m_Spectrum, calc.m_Processed, *calc.m_Block)) {
    // Values computed from the zeros of a refused record would read as darkness.
    MarkNotComputed(calc.m_Table);
    calc.m_Failure = IrradianceFailureReason(calc.m_Spectrum);
    return;
  }
  // Cleared before the values are computed, so the reason of an earlier refused record does not
  // stay beside valid results.
  calc.m_Failure.clear();
  TIrradianceCalc().CalculateAll(WindowInputs(calc.m_Spectrum), *calc.m_Block, calc.m_Table);
}

}  // namespace lumetra8::irradiance
