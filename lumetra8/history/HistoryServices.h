#pragma once
// What a history channel uses from the rest of the program: the calculations of the function types
// that other libraries compute, the formula evaluator and the script runner, and the dialogs it opens.
// The program fills one object at start and hands it to the window class; every window it makes
// passes it on to its worker and its dialogs. An empty member leaves its part unavailable: function
// types 3 and 4, formulas and scripts give NaN and say so, the Parameters button stays disabled, the
// irradiance parameters keep their English names and units and the colour table buttons are disabled.
//
// Filled before the first window is made and never changed afterwards, so any thread may read it:
// the calculations and evaluators run on the channels' workers, the dialogs on the GUI thread only.

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"
#include "calculations/colour/ColourValues.h"
#include "history/HCFRecord.h"
#include "history/HistoryEvaluators.h"
#include "history/HistoryTexts.h"

class QWidget;

namespace lumetra8 {

class TDevice;
class TTimeSeriesChild;

// A value another library computed for a channel: NaN with the reason when there is none.
struct THistoryComputedValue {
  double Value = std::numeric_limits<double>::quiet_NaN();
  std::string Failure;  // for the user; empty with a value
};
// The type-3 value of the device's stored spectrum for the function.
using THistoryIrradianceValue = std::function<THistoryComputedValue(TDevice& device, const THCFRecord& function)>;
// L*, a*, b*, hue, chroma, X, Y, Z of the spectrum's last scan resampled at 380..780 nm, for observer
// 0 (2 degrees) or 1 (10 degrees) and illuminant 0..6; on failure none and the reason, with values a
// warning when the spectrum does not cover all of 380..780 nm.
using THistoryColourValues =
    std::function<colour::TColourOutcome(const PlugSpectrumType& spectrum, int observer, int illuminant)>;

// Edits the window's function (the settings dialogs); true after OK.
using THistoryParametersEditor = std::function<bool(TTimeSeriesChild& window, THCFRecord& function)>;
// Shows an error of a script function (the script error dialog); a plain user message without it.
using THistoryScriptErrorShower = std::function<void(QWidget* parent, const std::string& text)>;

struct THistoryReferenceColour {
  double L = 0, a = 0, b = 0;
  std::string ProductId;
};
// The reference colour table of the colour function's settings ("Pick" and "DB").
struct THistoryColourTable {
  // Shows the reference colour table modally; the chosen colour, nothing on cancel.
  std::function<std::optional<THistoryReferenceColour>(QWidget* parent)> Pick;
  // The table file the dialog works on.
  std::function<std::string()> TableFile;
  std::function<void(const std::string& file)> SetTableFile;
};

struct THistoryServices {
  // Calculations and evaluators (Qt-free; called on the channels' workers).
  THistoryIrradianceValue IrradianceValue;
  THistoryColourValues ColourValues;
  THistoryFormulaFactory Formulas;
  THistoryScriptRunnerFactory Scripts;
  // Dialogs (GUI thread).
  THistoryParametersEditor EditParameters;
  THistoryScriptErrorShower ShowScriptError;
  // The irradiance parameters' names and units into the language of the screen, for the settings'
  // list and the value axis alike.
  THistoryTranslator TranslateIrradiance;
  THistoryColourTable ColourTable;
};

}  // namespace lumetra8
