/*
 * Converts between PlugSpectrumType, which owns its data in vectors, and LumetraSpectrumRecord,
 * which carries a fixed part plus pointers and counts. Build copies no arrays: the record points
 * into the source spectrum and into m_Rows, so it holds only while the spectrum is alive with its
 * vectors unchanged and the view is not rebuilt. SpectrumFromView goes the other way with a deep
 * copy, after SpectrumViewProblem has checked the counts and pointers that the copy relies on.
 */
#include "host/SpectrumView.h"

#include <algorithm>
#include <cstring>

namespace lumetra8 {

// ImageOf reinterprets the fixed part as an array of exactly this many bytes, so a change in size
// must stop the build.
static_assert(sizeof(LumetraSpectrumFixedPart) == kPlugSpectrumFixedSize);
static_assert(sizeof(DstrStatusType) == kDstrStatusSize);

namespace {

using FixedImage = uint8_t[kPlugSpectrumFixedSize];

// The fixed part is a packed byte image, so it is read and written as bytes.
FixedImage& ImageOf(LumetraSpectrumFixedPart& fixed) { return reinterpret_cast<FixedImage&>(fixed); }
const FixedImage& ImageOf(const LumetraSpectrumFixedPart& fixed) { return reinterpret_cast<const FixedImage&>(fixed); }

LumetraDoubleArray ArrayOf(const std::vector<double>& values) {
  return {values.empty() ? nullptr : values.data(), static_cast<uint32_t>(values.size()), 0};
}

// Never shrinks, so a reused destination may keep older elements behind the current count;
// PixelCount and ScanCount say how much is current.
template <class V>
void GrowTo(V& values, size_t n) {
  if (values.size() < n) values.resize(n);
}

bool PixelArrayFits(const LumetraDoubleArray& a, uint32_t pixels) {
  // A count of zero means the array was not supplied, which is accepted; CopyPixelArray then fills
  // in zeros.
  if (a.Count == 0) return true;
  return a.Data != nullptr && a.Count >= pixels;
}

void CopyPixelArray(const LumetraDoubleArray& src, uint32_t pixels, std::vector<double>& dst) {
  GrowTo(dst, pixels);
  if (pixels == 0) return;
  if (src.Count == 0) {
    // Writes the zeros explicitly because a reused vector may still hold values of an earlier
    // spectrum.
    std::fill_n(dst.begin(), pixels, 0.0);
  } else {
    std::memcpy(dst.data(), src.Data, pixels * sizeof(double));
  }
}

}  // namespace

void TSpectrumView::Clear() {
  std::memset(&m_Record, 0, sizeof(m_Record));
  m_Record.abiVersion = LUMETRA_SPECTRUM_ABI_VERSION;
  m_Rows.clear();
}

// Sets the record member by member without calling Clear, so the reserved bytes are zeroed here
// too.
void TSpectrumView::Build(const PlugSpectrumType& s) {
  WritePlugSpectrumFixedPart(s, ImageOf(m_Record.Fixed));
  std::memset(m_Record.Reserved4125, 0, sizeof(m_Record.Reserved4125));
  std::memset(m_Record.Reserved4148, 0, sizeof(m_Record.Reserved4148));
  m_Record.abiVersion = LUMETRA_SPECTRUM_ABI_VERSION;
  m_Record.DstrStatus = s.DstrStatus;
  m_Record.WhiteReflectance = ArrayOf(s.WhiteReflectanceFactor);
  m_Record.DarkReflectance = ArrayOf(s.DarkReflectanceFactor);
  m_Record.Wavelengths = ArrayOf(s.Wavelength);
  m_Record.Dark = ArrayOf(s.Dark);
  m_Record.Reference = ArrayOf(s.Reference);
  m_Record.IrradianceFactors = ArrayOf(s.IrradianceCal);
  m_Record.TimeStamps = {s.TimeStamps.empty() ? nullptr : s.TimeStamps.data(),
                         static_cast<uint32_t>(s.TimeStamps.size()), 0};
  const size_t rows = std::min<size_t>(s.ScanCount, s.Scans.size());
  m_Rows.clear();
  m_Rows.reserve(rows);
  // Stops at the first row shorter than PixelCount, so each published row can be read for the full
  // pixel count. With ScanCount 5, three rows and the third too short, the record offers 2 rows.
  for (size_t i = 0; i < rows && s.Scans[i].size() >= s.PixelCount; ++i) m_Rows.push_back(s.Scans[i].data());
  m_Record.Scans = {m_Rows.empty() ? nullptr : m_Rows.data(), static_cast<uint32_t>(m_Rows.size()), 0};
}

// Returns an empty text for an acceptable record. The version comes first, because the other
// members have their expected meaning only in that layout.
std::string SpectrumViewProblem(const LumetraSpectrumRecord& v) {
  if (v.abiVersion != LUMETRA_SPECTRUM_ABI_VERSION) return "record version " + std::to_string(v.abiVersion);
  const uint32_t pixels = v.Fixed.PixelCount;
  const uint32_t scans = v.Fixed.ScanCount;
  if (pixels > LUMETRA_MAX_PIXELS) return "pixel count " + std::to_string(pixels) + " above 4096";
  for (const LumetraDoubleArray* a :
       {&v.WhiteReflectance, &v.DarkReflectance, &v.Wavelengths, &v.Dark, &v.Reference, &v.IrradianceFactors}) {
    if (!PixelArrayFits(*a, pixels)) return "a per-pixel array holds fewer values than the pixel count";
  }
  if (scans > 0) {
    if (v.TimeStamps.Data == nullptr || v.TimeStamps.Count < scans) return "fewer time stamps than scans";
    if (v.Scans.Rows == nullptr || v.Scans.Count < scans) return "fewer rows than scans";
    // Without pixels no row is read, so null row pointers are accepted.
    if (pixels > 0) {
      for (uint32_t i = 0; i < scans; ++i) {
        if (v.Scans.Rows[i] == nullptr) return "scan row " + std::to_string(i) + " missing";
      }
    }
  }
  return {};
}

bool SpectrumFromView(const LumetraSpectrumRecord& v, PlugSpectrumType& dst) {
  // Checked before dst is touched, so a refused record leaves the earlier spectrum as it was.
  if (!SpectrumViewProblem(v).empty()) return false;
  ReadPlugSpectrumFixedPart(ImageOf(v.Fixed), dst);
  dst.DstrStatus = v.DstrStatus;
  const uint32_t pixels = dst.PixelCount;
  const uint32_t scans = dst.ScanCount;
  CopyPixelArray(v.WhiteReflectance, pixels, dst.WhiteReflectanceFactor);
  CopyPixelArray(v.DarkReflectance, pixels, dst.DarkReflectanceFactor);
  CopyPixelArray(v.Wavelengths, pixels, dst.Wavelength);
  CopyPixelArray(v.Dark, pixels, dst.Dark);
  CopyPixelArray(v.Reference, pixels, dst.Reference);
  CopyPixelArray(v.IrradianceFactors, pixels, dst.IrradianceCal);
  GrowTo(dst.TimeStamps, scans);
  if (scans > 0) std::memcpy(dst.TimeStamps.data(), v.TimeStamps.Data, scans * sizeof(uint32_t));
  GrowTo(dst.Scans, scans);
  // Rows beyond the pixel or scan count in the source are ignored; the check above guarantees that
  // the first `scans` row pointers exist and, if there are pixels, are not null.
  for (uint32_t i = 0; i < scans; ++i) {
    auto& row = dst.Scans[i];
    GrowTo(row, pixels);
    if (pixels > 0) std::memcpy(row.data(), v.Scans.Rows[i], pixels * sizeof(double));
  }
  return true;
}

}  // namespace lumetra8
