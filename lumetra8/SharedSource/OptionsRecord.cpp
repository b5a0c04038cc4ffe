/*
 * Turns the settings types into packed little-endian byte images and back, and holds the default,
 * clamping and display-table helpers that go with them. The two small blocks serialise themselves
 * through ByteWriter and ByteReader, field by field in a fixed order. The full record goes through
 * VisitOptionsImage, one field list that runs with either a writer or a reader, and embeds the two
 * blocks through their own ToBytes and FromBytes. The order of calls is the file format, so
 * moving, adding or resizing a field shifts each byte after it.
 */
#include "SharedSource/OptionsRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// Little-endian writer and reader over a fixed buffer.
class ByteWriter {
 public:
  // Writes are not checked against the end of the buffer, so the caller must supply one that holds
  // the whole image; the users here pass arrays of exactly the packed size.
  explicit ByteWriter(std::span<std::byte> out) : m_Out(out) {}
  void U8(uint8_t v) { m_Out[m_Pos++] = static_cast<std::byte>(v); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  // The low byte goes first whatever the host's byte order: 0x1234 is stored as 34 12.
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  // The float's bit pattern is stored, not a converted number, so the value comes back without
  // rounding.
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }

 private:
  std::span<std::byte> m_Out;
  std::size_t m_Pos = 0;
};

// Mirror of ByteWriter, also without a bounds check: the length has to be tested before the first
// read, as the FromBytes functions do.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> in) : m_In(in) {}
  uint8_t U8() { return static_cast<uint8_t>(m_In[m_Pos++]); }
  bool Bool() { return U8() != 0; }
  uint16_t U16() {
    // The low half is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated; with both reads in one expression the bytes could come out
    // swapped.
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() { return std::bit_cast<float>(U32()); }

 private:
  std::span<const std::byte> m_In;
  std::size_t m_Pos = 0;
};

}  // namespace

std::string TFileNameOptions::FixedTextUtf8() const {
  // With all 11 units in use there is no zero, so find returns end() and the whole array is taken.
  const auto end = std::find(FixedText.begin(), FixedText.end(), u'\0');
  return Utf16ToUtf8(std::u16string_view(FixedText.data(), static_cast<std::size_t>(end - FixedText.begin())));
}

void TFileNameOptions::SetFixedText(const std::string& utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  // Ten letters followed by a character outside the 16-bit range make 12 units. The cut to 11
  // leaves only the first half of its pair, which becomes zero, so the ten letters remain.
  if (text.size() > kFixedTextLength) {
    text.resize(kFixedTextLength);
    // Never leave half of a surrogate pair at the end.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'\0';
  }
  // Clears the previous text first; otherwise a shorter new text would leave the old tail visible
  // behind it.
  FixedText.fill(u'\0');
  std::copy(text.begin(), text.end(), FixedText.begin());
}

std::array<std::byte, TFileNameOptions::kSize> TFileNameOptions::ToBytes() const {
  std::array<std::byte, kSize> bytes{};
  ByteWriter w(bytes);
  w.Bool(UseName);
  w.Bool(UseCaption);
  w.Bool(UseFixedText);
  // All 11 units are written, zeros included, which keeps the size fixed: 3 + 11 * 2 + 2 = 27
  // bytes.
  for (char16_t c : FixedText) w.U16(c);
  w.Bool(AddDate);
  w.Bool(AddTime);
  return bytes;
}

std::optional<TFileNameOptions> TFileNameOptions::FromBytes(std::span<const std::byte> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  ByteReader r(bytes);
  TFileNameOptions o;
  // The reads must follow the order of ToBytes exactly. Any nonzero byte counts as true, so a flag
  // stored as 255 is written back as 1.
  o.UseName = r.Bool();
  o.UseCaption = r.Bool();
  o.UseFixedText = r.Bool();
  for (char16_t& c : o.FixedText) c = r.U16();
  o.AddDate = r.Bool();
  o.AddTime = r.Bool();
  return o;
}

std::array<std::byte, TLibsOptions::kSize> TLibsOptions::ToBytes() const {
  std::array<std::byte, kSize> bytes{};
  ByteWriter w(bytes);
  // Packed without padding: two single bytes, three integers, three single bytes and five floats
  // give 2 + 12 + 3 + 20 = 37.
  w.Bool(Enabled);
  w.U8(Mode);
  w.I32(Interval);
  w.I32(NrMeasurements);
  w.I32(NrAverages);
  w.U8(ExtTrigger);
  w.Bool(AutoSave);
  w.Bool(VariableIntegration);
  w.F32(FirstDelay);
  w.F32(LastDelay);
  w.F32(LaserWidth);
  w.F32(LaserDelay);
  w.F32(PreScanDelay);
  return bytes;
}

std::optional<TLibsOptions> TLibsOptions::FromBytes(std::span<const std::byte> bytes) {
  // Tested before any read because ByteReader does not check; a short block gives nothing rather
  // than a partly filled record.
  if (bytes.size() < kSize) return std::nullopt;
  ByteReader r(bytes);
  TLibsOptions o;
  o.Enabled = r.Bool();
  o.Mode = r.U8();
  o.Interval = r.I32();
  o.NrMeasurements = r.I32();
  o.NrAverages = r.I32();
  o.ExtTrigger = r.U8();
  o.AutoSave = r.Bool();
  o.VariableIntegration = r.Bool();
  o.FirstDelay = r.F32();
  o.LastDelay = r.F32();
  o.LaserWidth = r.F32();
  o.LaserDelay = r.F32();
  o.PreScanDelay = r.F32();
  return o;
}

namespace {

// One field list for both directions keeps the image and its reader in step.
template <class Io, class Rec>
void VisitOptionsImage(Io& io, Rec& o) {
  // Rec is const when writing and mutable when reading, so the same calls either copy fields out
  // or assign them.
  io.Bool(o.AutoIncrementFilename);
  io.Block(o.AutoNameOptions);
  io.Bool(o.SuppressSaveComments);
  io.Bool(o.SuppressAsciiHeader);
  io.Bool(o.SaveASCIIEquidist);
  io.F32(o.StartWavEqui);
  io.F32(o.StopWavEqui);
  io.F32(o.IntervalEqui);
  io.Bool(o.SaveJCAMPDXEquidist);
  io.Bool(o.SaveGRAMSSPCEquidist);
  io.Bool(o.SaveAsFastAsPossible);
  io.F32(o.SaveDelayBeforeFirst);
  io.F32(o.SaveDelayBetween);
  io.I32(o.NumberOfScansToSave);
  io.Bool(o.SaveScansAsSTR);
  io.Bool(o.CalculateIntegrals);
  io.Bool(o.UseNonLinearityCorrection);
  io.Bool(o.DisableScreenSaver);
  io.Bool(o.DisablePowerManagement);
  io.Bool(o.ShutTriggerOnSaveDark);
  io.Block(o.LibsOptions);
  io.Bool(o.CommentPerSavedSpectra);
  io.Skip(4);  // the folder text reference
  io.Bool(o.SavePSubFolder);
  io.I32(o.CommInterfaceOption);
  io.Bool(o.SingleScanTrigger);
  io.I32(o.WavelengthNrDecimals);
  io.I32(o.MeasurementNrDecimals);
  io.Bool(o.RemoveXmlFilesOnExit);
  io.Bool(o.SaveLogInfo);
  io.Bool(o.DeleteOldLogs);
  io.I32(o.AutoConfIntTime);
  io.Bool(o.DelaysEnabled);
  // All 256 entries are visited whatever DelaysNrSteps says, 12 bytes each or 3,072 in total, so
  // the fields behind the table stay at fixed offsets.
  for (auto& step : o.DelaySteps) {
    io.I32(step.Delay);
    io.F32(step.IntegrationTime);
    io.I32(step.NrMeasurements);
  }
  io.I32(o.DelaysNrSteps);
  io.Bool(o.DelaysUseLoops);
  io.Bool(o.DelaysInfiniteLoops);
  io.Bool(o.DelaysIncludeIntegrationTime);
  io.I32(o.DelaysNrLoops);
}

struct OptionsImageWriter {
  ByteWriter w;
  std::size_t pos = 0;
  void Bool(bool v) { w.Bool(v), pos += 1; }
  void I32(int32_t v) { w.I32(v), pos += 4; }
  void F32(float v) { w.F32(v), pos += 4; }
  void Skip(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) w.U8(0);
    pos += n;
  }
  template <class B>
  void Block(const B& block) {
    for (std::byte b : block.ToBytes()) w.U8(static_cast<uint8_t>(b));
    pos += B::kSize;
  }
};

// The position is kept here and a new ByteReader is made for each field, so pos must advance by
// exactly the size just read. The input must hold the complete image.
struct OptionsImageReader {
  std::span<const std::byte> in;
  std::size_t pos = 0;
  ByteReader At() const { return ByteReader(in.subspan(pos)); }
  void Bool(bool& v) { v = At().Bool(), pos += 1; }
  void I32(int32_t& v) { v = At().I32(), pos += 4; }
  void F32(float& v) { v = At().F32(), pos += 4; }
  void Skip(std::size_t n) { pos += n; }
  template <class B>
  void Block(B& block) {
    // FromBytes gives nothing only for a short span, and this one is cut to exactly kSize, so the
    // result can be dereferenced.
    block = *B::FromBytes(in.subspan(pos, B::kSize));
    pos += B::kSize;
  }
};

}  // namespace

std::array<std::byte, kOptionsRecordImageSize> OptionsRecordToImage(const OptionsRecordType& options) {
  std::array<std::byte, kOptionsRecordImageSize> image{};
  OptionsImageWriter io{ByteWriter(image)};
  VisitOptionsImage(io, options);
  return image;
}

bool OptionsRecordFromImage(std::span<const std::byte> image, OptionsRecordType& options) {
  if (image.size() < kOptionsRecordImageSize) return false;
  // Working on a copy carries over the folder text, which the field list skips, and leaves the
  // caller's record alone until the read is complete.
  OptionsRecordType read = options;
  OptionsImageReader io{image.first(kOptionsRecordImageSize)};
  VisitOptionsImage(io, read);
  // The count comes from outside and later serves as a limit on the step table: 300 becomes 256
  // and -5 becomes 0.
  read.DelaysNrSteps = ClampDelayNrSteps(read.DelaysNrSteps);
  options = std::move(read);
  return true;
}

// Takes the defaults from a freshly built record, so the member initialisers are their one source.
// Fields are copied singly because assigning the whole record would wipe the kept ones; a new
// field with a default needs its own line here.
void SetOptionDefaults(OptionsRecordType& o) {
  const OptionsRecordType d;
  o.AutoIncrementFilename = d.AutoIncrementFilename;
  o.SuppressSaveComments = d.SuppressSaveComments;
  o.SuppressAsciiHeader = d.SuppressAsciiHeader;
  o.SaveASCIIEquidist = d.SaveASCIIEquidist;
  o.StartWavEqui = d.StartWavEqui;
  o.StopWavEqui = d.StopWavEqui;
  o.IntervalEqui = d.IntervalEqui;
  o.SaveJCAMPDXEquidist = d.SaveJCAMPDXEquidist;
  o.SaveGRAMSSPCEquidist = d.SaveGRAMSSPCEquidist;
  o.SaveAsFastAsPossible = d.SaveAsFastAsPossible;
  o.SaveDelayBeforeFirst = d.SaveDelayBeforeFirst;
  o.SaveDelayBetween = d.SaveDelayBetween;
  o.NumberOfScansToSave = d.NumberOfScansToSave;
  o.SaveScansAsSTR = d.SaveScansAsSTR;
  o.CalculateIntegrals = d.CalculateIntegrals;
  o.UseNonLinearityCorrection = d.UseNonLinearityCorrection;
  o.DisableScreenSaver = d.DisableScreenSaver;
  o.DisablePowerManagement = d.DisablePowerManagement;
  o.ShutTriggerOnSaveDark = d.ShutTriggerOnSaveDark;
  o.LibsOptions = d.LibsOptions;
  o.CommentPerSavedSpectra = d.CommentPerSavedSpectra;
  o.CommInterfaceOption = d.CommInterfaceOption;
  o.SingleScanTrigger = d.SingleScanTrigger;
  o.WavelengthNrDecimals = d.WavelengthNrDecimals;
  o.MeasurementNrDecimals = d.MeasurementNrDecimals;
  o.RemoveXmlFilesOnExit = d.RemoveXmlFilesOnExit;
  o.SaveLogInfo = d.SaveLogInfo;
  o.AutoConfIntTime = d.AutoConfIntTime;
}

// The parameter is 64 bits wide so that clamping comes before narrowing: 4294967297 gives 256,
// where a cast to 32 bits first would have made it 1.
int32_t ClampDelayNrSteps(int64_t stored) {
  return static_cast<int32_t>(std::clamp<int64_t>(stored, 0, OptionsRecordType::kMaxDelaySteps));
}

// Rows are in ascending order of time. For example 0.25 ms falls in the first row and shows as
// 0.25 * 1000 = 250.0, while 2500 ms falls in the last and shows as 2500 * 0.001 = 2.500.
const std::array<TIntTimeSwitchOver, 3> IntTimeSwitchOver = {{
    {0.0001f, 0.9999f, 1, 1000.0f, "  [\xC2\xB5s]"},
    {1.0f, 999.999f, 3, 1.0f, "  [ms]"},
    {1000.0f, 999999.0f, 3, 0.001f, " [sec]"},
}};

namespace {
// Out-of-range rows go to the nearest end, so -1 reads row 0 and 7 reads row 2 instead of indexing
// outside the table.
const TIntTimeSwitchOver& Row(int row) { return IntTimeSwitchOver[static_cast<std::size_t>(std::clamp(row, 0, 2))]; }
}  // namespace

int IntTimeRangeIndex(float t) {
  for (std::size_t i = 0; i < IntTimeSwitchOver.size(); ++i) {
    if (IntTimeSwitchOver[i].Low <= t && t <= IntTimeSwitchOver[i].High) return static_cast<int>(i);
  }
  // Also reached by zero, by times above the last row and by NaN, which fails both comparisons.
  return 2;
}

std::string IntTimeRangeUnit(int row) { return Row(row).UnitText; }
float IntTimeRangeFactor(int row) { return Row(row).Factor; }
int IntTimeRangeDecimals(int row) { return Row(row).Decimals; }

const std::array<const char*, 5> DigitalOutputBusyReasons = {
    "Save Dark on I/O is enabled and/or external trigger is setup for the connected spectrometer.",
    "Save Spectrum on I/O is enabled and/or sync mode is enabled.",
    "Save Reference on I/O is enabled.",
    "TTL shutter on save dark is enabled.",
    "Lightsource strobe or laser output is enabled.",
};

}  // namespace lumetra8
