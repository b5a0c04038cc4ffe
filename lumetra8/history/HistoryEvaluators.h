#pragma once
// User formulas and scripts of history channels, as seen by the channel: the context a formula's
// expression functions read (the window's device store and measure mode), the five expression
// functions, and the factories of the formula evaluator and the script runner, which a channel gets
// with its services (HistoryServices.h). Without them, user formulas and scripts give NaN.
//
// Threads: a pass makes a fresh formula from its factory and evaluates it on the channel's worker;
// a script runner is made, loaded, called and destroyed on the worker of the channel that owns it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryValues.h"

namespace lumetra8 {

class TDevices;

// What one formula evaluation reads. Each device is copied and processed at most once per
// evaluation: the context keeps what it has read until it is destroyed.
class THistoryExpressionContext {
 public:
  THistoryExpressionContext(TDevices* devices, uint8_t mode) : m_Devices(devices), m_Mode(mode) {}
  ~THistoryExpressionContext();
  THistoryExpressionContext(const THistoryExpressionContext&) = delete;
  THistoryExpressionContext& operator=(const THistoryExpressionContext&) = delete;

  TDevices* Devices() const { return m_Devices; }
  uint8_t Mode() const { return m_Mode; }
  // Device N (rounded to the nearest integer, ties to even; device N is store entry N - 1) with its
  // spectrum processed in the context's mode; null when there is no such device.
  const THistorySpectrum* Device(double n) const;

 private:
  TDevices* m_Devices;
  uint8_t m_Mode;
  mutable std::map<int, std::unique_ptr<THistorySpectrum>> m_Read;
};

// The expression functions a formula may call.
double HistoryLog(double x);
// Detector and board temperature (degrees C) of device N's stored spectrum; 0 without device N.
double HistoryDetTemp(const THistoryExpressionContext& context, double n);
double HistoryBrdTemp(const THistoryExpressionContext& context, double n);
// The processed value of device N at wavelength W nm, linearly interpolated; 0 without device N or
// with W outside its table.
double HistoryM(const THistoryExpressionContext& context, double n, double w);
double HistoryWavVal(const THistoryExpressionContext& context, double n, double w);

// One parsed user formula.
class THistoryFormula {
 public:
  virtual ~THistoryFormula() = default;
  // The value, or NaN with `error` set when parsing or evaluating failed.
  virtual double Evaluate(const THistoryExpressionContext& context, std::string& error) = 0;
};

// The published value of another history window, as a script reads it.
struct THistoryChannelValue {
  std::string Name;  // "F01"
  double Value = 0;
  bool operator==(const THistoryChannelValue&) const = default;
};

// Runs the function of a script file.
class THistoryScriptRunner {
 public:
  virtual ~THistoryScriptRunner() = default;
  // The script's value, or NaN with `error` set.
  virtual double Run(const std::filesystem::path& file, const std::vector<THistoryChannelValue>& values,
                     std::string& error) = 0;
  // Whether the last error came from the script itself (shown in the script error dialog) rather
  // than from its file or the window values.
  virtual bool LastErrorIsScriptError() const { return false; }
};

using THistoryFormulaFactory = std::function<std::unique_ptr<THistoryFormula>(const std::string& expression)>;
using THistoryScriptRunnerFactory = std::function<std::unique_ptr<THistoryScriptRunner>()>;

}  // namespace lumetra8
