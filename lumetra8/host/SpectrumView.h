#pragma once
// The spectrum record as it crosses the application interface: a LumetraSpectrumRecord whose arrays
// point into a PlugSpectrumType, and the copy of such a record back into a PlugSpectrumType.

#include <string>
#include <vector>

#include "lumetra_plugin.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

// A view over a spectrum set. The arrays are not copied: the view is valid while the set lives
// unchanged (during the call that hands it over). Not copyable, as the row table is its own.
class TSpectrumView {
 public:
  TSpectrumView() { Clear(); }
  explicit TSpectrumView(const PlugSpectrumType& spectrum) { Build(spectrum); }
  TSpectrumView(const TSpectrumView&) = delete;
  TSpectrumView& operator=(const TSpectrumView&) = delete;

  // Points the view at `spectrum`. A row shorter than PixelCount ends the rows the view offers, so
  // a receiver never reads past one (and refuses the record, as its scans then fall short).
  void Build(const PlugSpectrumType& spectrum);
  // An empty record (no scans, no pixels) of the current version.
  void Clear();
  const LumetraSpectrumRecord& Record() const { return m_Record; }

 private:
  LumetraSpectrumRecord m_Record;
  std::vector<const double*> m_Rows;
};

// Why a record cannot be taken over: empty when it can. A record is refused when its version is
// not LUMETRA_SPECTRUM_ABI_VERSION, when it claims more than LUMETRA_MAX_PIXELS pixels, or when its
// counts contradict PixelCount and ScanCount (a per-pixel array with values but fewer than
// PixelCount, fewer time stamps or rows than ScanCount, a missing row or array).
std::string SpectrumViewProblem(const LumetraSpectrumRecord& view);

// Copies the record into `dst`: the fixed part, the store-to-RAM status, PixelCount values of each
// per-pixel array (zeros for an array the record does not carry) and ScanCount rows and time stamps.
// dst's arrays grow as needed and never shrink. False (dst untouched) for a refused record.
bool SpectrumFromView(const LumetraSpectrumRecord& view, PlugSpectrumType& dst);

}  // namespace lumetra8
