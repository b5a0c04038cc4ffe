/*
 * Reads, checks, writes and converts the n,k material files of the thin-film application, and
 * copies their values into a record. Text goes through ParseNkText, which decides between a table
 * of one entry per nanometre and six Cauchy coefficients, and refuses values the model could not
 * use; ReadNkFile and LoadMaterial add file access and messages around it. NkFileText writes the
 * same line order back. Plain three-column text takes its own route, through ConvertTxtToNk, and
 * ends as a table. Results are built in a local copy and handed over only on success, so a failed
 * call leaves the caller's material as it was.
 */
#include "apps/thinfilm/ThinMaterials.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"

namespace lumetra8::thinfilm {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr double kTxtEdge = 0.001;
constexpr double kSameWavelength = 1e-5;
// Wavelengths below this count as micrometres in a three-column text: 0.6328 becomes 632.8 nm,
// kept to a thousandth of a nanometre.
constexpr double kMicrometreLimit = 10;

std::string Fixed75(double v) {
  std::string s = FormatFixed(v, 5, '.');
  if (s.size() < 7) s.insert(0, 7 - s.size(), ' ');
  return s;
}

std::string Exp75(double v) { return FormatExponent(v, 5, '.', 3); }

// Fills in the first %s only. The pattern must hold one: without it find gives npos and replace
// throws std::out_of_range.
std::string Format(std::string_view pattern, const std::string& path) {
  std::string out(pattern);
  out.replace(out.find("%s"), 2, path);
  return out;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::optional<double> Real(std::string_view text) { return TryParseFloat(Trimmed(text), '.'); }

// The views point into the text, which must outlive them. A final line break adds no empty line,
// but blank lines in between are kept, so an index into the result plus 1 is the line number in
// the file: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// "wavelength,n,k": false when the wavelength is no integer (n and k then 0); a wavelength that
// converts with an n or k that does not is a broken file.
bool ParseTriple(std::string_view line, int32_t& wavelength, float& n, float& k, bool& broken) {
  n = 0, k = 0;
  const size_t c1 = line.find(',');
  // Without a comma c1 is npos and substr takes the whole line; the test below then rejects it
  // even if it is a number.
  const auto w = TryParseInt32(Trimmed(line.substr(0, c1)));
  if (!w || c1 == std::string_view::npos) return false;
  wavelength = *w;
  const size_t c2 = line.find(',', c1 + 1);
  const auto nv = Real(line.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
  const auto kv = c2 == std::string_view::npos ? std::optional<double>() : Real(line.substr(c2 + 1));
  if (!nv || !kv) {
    broken = true;
    return false;
  }
  n = float(*nv), k = float(*kv);
  return true;
}

// The limits are pulled into the table rather than refused: 100 becomes 150 and 1200 becomes 1100.
uint16_t ClampNm(int32_t nm) { return uint16_t(std::clamp(nm, kFirstTableNm, kLastTableNm)); }

}  // namespace

// The wavelength goes in as nanometres, so the coefficients must be in nm² and nm⁴: 1.5 and 5000
// at 500 nm give 1.5 + 5000 / 250000 = 1.52. The product is taken in double because the fourth
// power of 1100 does not fit a 32-bit integer.
double TNkFile::CauchyN(int nm) const {
  const double l2 = double(nm) * nm, l4 = l2 * l2;
  return Cauchy[0] + Cauchy[1] / l2 + Cauchy[2] / l4;
}

double TNkFile::CauchyK(int nm) const {
  const double l2 = double(nm) * nm, l4 = l2 * l2;
  return Cauchy[3] + Cauchy[4] / l2 + Cauchy[5] / l4;
}

// Sets each entry to n = 1 and k = 0, which is vacuum, and writes its wavelength, which NkFileText
// later prints from the entry.
void ResetTable(TNkFile& file) {
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) file.Entry(nm) = TNkEntry{uint16_t(nm), 1, 0};
}

namespace {

// The first whole nanometre at which the file's n or k is no finite number in single precision, as
// the model would read it: the table, or the formulas over the whole table for a Cauchy file (the
// window uses them there whatever the start and stop).
std::optional<int> FirstNonFinite(const TNkFile& file) {
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) {
    const float n = file.Table ? file.Entry(nm).N : float(file.CauchyN(nm));
    const float k = file.Table ? file.Entry(nm).K : float(file.CauchyK(nm));
    if (!std::isfinite(n) || !std::isfinite(k)) return nm;
  }
  return std::nullopt;
}

}  // namespace

bool ParseNkText(std::string_view text, TNkFile& out, std::string* reason) {
  const auto refuse = [reason](std::string why) {
    if (reason != nullptr) *reason = std::move(why);
    return false;
  };
  const std::vector<std::string_view> lines = Lines(text);
  // Starts from the caller's material, so start and stop keep their former values when the third
  // line has no comma.
  TNkFile file = out;
  file.Name = Win1252ToUtf8(lines.empty() ? std::string_view() : lines[0].substr(0, kNkNameLength));
  file.FixedWavelength = 0, file.FixedN = 0, file.FixedK = 0;
  bool broken = false;
  if (lines.size() > 1) {
    int32_t w = 0;
    float n = 0, k = 0;
    // A second line without a whole-number wavelength is accepted and leaves the fixed values at
    // 0. One such as "633,1.46", with no k, sets the broken flag, and the file is refused once the
    // coefficients are read.
    if (ParseTriple(lines[1], w, n, k, broken)) {
      file.FixedWavelength = uint16_t(std::clamp<int32_t>(w, 0, 65535));
      file.FixedN = n, file.FixedK = k;
    }
  }
  if (lines.size() > 2) {
    const size_t comma = lines[2].find(',');
    if (comma != std::string_view::npos) {
      const auto start = TryParseInt32(Trimmed(lines[2].substr(0, comma)));
      const auto stop = TryParseInt32(Trimmed(lines[2].substr(comma + 1)));
      if (!start || !stop) return false;
      file.Start = ClampNm(*start);
      file.Stop = ClampNm(*stop);
    }
  }
  if (lines.size() < 4) return false;
  std::string_view coefficients = lines[3];
  for (int i = 0; i < 6; ++i) {
    // The sixth coefficient has no comma to look for and takes the rest of the line.
    const size_t comma = i < 5 ? coefficients.find(',') : std::string_view::npos;
    if (i < 5 && comma == std::string_view::npos) return false;
    const auto v = Real(coefficients.substr(0, comma));
    if (!v) return false;
    file.Cauchy[size_t(i)] = *v;
    if (i < 5) coefficients.remove_prefix(comma + 1);
  }
  if (broken) return false;
  double sum = 0;
  for (double c : file.Cauchy) sum += c;
  // Zero coefficients mark a table file; NkFileText writes six zeros for a table so that it is
  // read back as one.
  if (sum == 0) {
    file.Table = true;
    // Wavelengths the file leaves out are no material, not the last material read.
    ResetTable(file);
    int last = kFirstTableNm - 1;
    for (size_t i = 4; i < lines.size(); ++i) {
      if (Trimmed(lines[i]).empty()) continue;
      int32_t w = 0;
      float n = 0, k = 0;
      // A line that does not read would leave vacuum at its wavelength without a word.
      if (!ParseTriple(lines[i], w, n, k, broken))
        return refuse("line " + std::to_string(i + 1) + " is not a table line (wavelength,n,k)");
      // Tested only after the line has been read, so a malformed line refuses the file while a
      // proper one at 1200 nm is merely passed over. It also does not count for the check that the
      // table holds at least one usable line.
      if (w < kFirstTableNm || w > kLastTableNm) continue;
      file.Entry(w) = TNkEntry{uint16_t(w), n, k};
      last = w;
    }
    if (last < kFirstTableNm) return refuse("it holds no table line between 150 and 1100 nm");
    for (int nm = last + 1; nm <= kLastTableNm; ++nm) file.Entry(nm) = TNkEntry{uint16_t(nm), 1, 0};
  } else {
    file.Table = false;
    ExpandCauchy(file);
  }
  // Must come before the caller's material is replaced, and covers both branches. A coefficient
  // can be finite in double and still overflow the single precision that the record's tables are
  // filled from.
  if (const std::optional<int> nm = FirstNonFinite(file))
    return refuse("n or k is not a finite number at " + std::to_string(*nm) + " nm");
  out = std::move(file);
  return true;
}

TFileResult ReadNkFile(const std::filesystem::path& path, TNkFile& file) {
  const std::optional<std::string> text = platform::ReadWholeFile(path);
  std::string reason;
  if (!text || !ParseNkText(*text, file, &reason))
    return TFileResult::Failure(reason.empty() ? Format("The file %s could not be read.", path.string())
                                               : "The file " + path.string() + " could not be read: " + reason + ".");
  return TFileResult::Success();
}

// Fills the table from the formulas between start and stop, both included, with vacuum outside.
// The vacuum loops also touch start and stop themselves, so the formula loop has to run last. With
// start above stop it does not run at all, and the whole table is vacuum.
void ExpandCauchy(TNkFile& file) {
  const int start = std::clamp<int>(file.Start, kFirstTableNm, kLastTableNm);
  const int stop = std::clamp<int>(file.Stop, kFirstTableNm, kLastTableNm);
  for (int nm = kFirstTableNm; nm <= start; ++nm) file.Entry(nm) = TNkEntry{uint16_t(nm), 1, 0};
  for (int nm = stop; nm <= kLastTableNm; ++nm) file.Entry(nm) = TNkEntry{uint16_t(nm), 1, 0};
  for (int nm = start; nm <= stop; ++nm)
    file.Entry(nm) = TNkEntry{uint16_t(nm), float(file.CauchyN(nm)), float(file.CauchyK(nm))};
}

std::string NkFileText(const TNkFile& file) {
  // Converted before it is cut, so the length counts single-byte characters, the same way
  // ParseNkText cuts the line.
  std::string out = Utf8ToWin1252(file.Name).substr(0, kNkNameLength) + kCrLf;
  out += std::to_string(file.FixedWavelength) + "," + Fixed75(file.FixedN) + "," + Fixed75(file.FixedK) + kCrLf;
  out += std::to_string(file.Start) + "," + std::to_string(file.Stop) + kCrLf;
  const std::array<double, 6> c = file.Table ? std::array<double, 6>{} : file.Cauchy;
  out += Fixed75(c[0]) + "," + Exp75(c[1]) + "," + Exp75(c[2]) + "," + Fixed75(c[3]) + "," + Exp75(c[4]) + "," +
         Exp75(c[5]) + kCrLf;
  // Vacuum entries are written too. A Cauchy file gets no table lines, since its expanded table
  // can be computed again from the coefficients.
  if (file.Table)
    for (const TNkEntry& e : file.Entries)
      out += std::to_string(e.Wavelength) + "," + Fixed75(e.N) + "," + Fixed75(e.K) + kCrLf;
  return out;
}

TFileResult WriteNkFile(const std::filesystem::path& path, const TNkFile& file) {
  std::string error;
  if (!platform::WriteFileAtomically(path, NkFileText(file), &error))
    return TFileResult::Failure("The file " + path.string() + " could not be written: " + error);
  return TFileResult::Success();
}

// Fills the n and k tables of one slot of the record; the coating is the default, and the other
// two slots redirect the pointers. The record is touched only after the file has been read
// completely.
TFileResult LoadMaterial(thinvaluestype& record, const std::filesystem::path& path, TMaterialSlot slot,
                         TNkFile& loaded) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return TFileResult::Failure(Format("The file %s is not found.", path.string()));
  TNkFile file = loaded;
  if (TFileResult read = ReadNkFile(path, file); !read) return read;
  loaded = file;
  TMaterialTable* n = &record.coat_n;
  TMaterialTable* k = &record.coat_k;
  if (slot == TMaterialSlot::Substrate) n = &record.subst_n, k = &record.subst_k;
  if (slot == TMaterialSlot::Reference) n = &record.ref_n, k = &record.ref_k;
  // A Cauchy material is evaluated over the full table range here, not just between start and stop
  // as in the entries ExpandCauchy makes. ParseNkText has already checked these same values to be
  // finite.
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) {
    At(*n, nm) = file.Table ? file.Entry(nm).N : float(file.CauchyN(nm));
    At(*k, nm) = file.Table ? file.Entry(nm).K : float(file.CauchyK(nm));
  }
  return TFileResult::Success();
}

// Turns lines of wavelength, n and k into a table by straight-line interpolation at each whole
// nanometre. Wavelengths should ascend, because a pair that descends never matches. A blank line
// after the first point repeats the point before it.
TFileResult ConvertTxtToNk(std::string_view text, const std::string& name, TNkFile& out) {
  struct TPoint {
    double Wavelength, N, K;
  };
  std::vector<TPoint> points;
  TPoint previous{0, 0, 0};
  bool any = false;
  const std::vector<std::string_view> lines = Lines(text);
  // Trailing blank lines are dropped so that the last line counted is a real point; the cap on the
  // number of points below relies on that.
  size_t used = lines.size();
  while (used > 0 && Trimmed(lines[used - 1]).empty()) --used;  // the text's final line break
  for (size_t i = 0; i < used; ++i) {
    TPoint point = previous;
    if (!Trimmed(lines[i]).empty()) {
      std::vector<float> values;
      bool failed = false;
      try {
        ParseNumberList(3, lines[i], values, failed);
      } catch (const ConversionError&) {
        failed = true;
      }
      if (failed)
        return TFileResult::Failure("Incorrect input in .txt file: line " + std::to_string(i + 1) +
                                    " does not hold three numbers");
      point = TPoint{values[0], values[1], values[2]};
      // Micrometres read in single precision: 0.4 would become 400.0000059 nm and miss 400 nm.
      if (point.Wavelength < kMicrometreLimit) point.Wavelength = std::nearbyint(point.Wavelength * 1e6) / 1e3;
    } else if (!any) {
      continue;
    }
    any = true;
    previous = point;
    // In a text with too many lines the points between the last but one place and the file's last
    // line are dropped, and the interpolation bridges that gap with one straight line.
    if (points.size() < kMaxTxtPoints - 1)
      points.push_back(point);
    else if (points.size() == kMaxTxtPoints - 1 || i + 1 == used)
      // The last place keeps the file's last line.
      (points.size() == kMaxTxtPoints ? points.back() : points.emplace_back()) = point;
  }
  if (points.empty()) return TFileResult::Failure("Incorrect input in .txt file: no points");
  TNkFile file;
  file.Name = name.substr(0, kNkNameLength);
  file.Table = true;
  file.Cauchy = {};
  ResetTable(file);
  // Cannot wrap below zero, as an empty list was refused above.
  const size_t pairs = points.size() - 1;
  int start = -1, stop = -1, firstValue = -1, lastValue = -1;
  for (int nm = kFirstTableNm; nm <= kLastTableNm; ++nm) {
    const double l = nm;
    if (l < points.front().Wavelength - kTxtEdge || l > points.back().Wavelength + kTxtEdge) continue;
    for (size_t i = 0; i < pairs; ++i) {
      const TPoint& a = points[i];
      const TPoint& b = points[i + 1];
      // Both ends are included and the first matching pair wins, so a wavelength repeated later
      // does no harm: with 400, 500, 500 and 600, 500 nm comes from the first pair and 501 nm from
      // the last. A text that begins with 400 twice fails at 400 nm, where the division would
      // otherwise be by zero.
      if (!(a.Wavelength <= l && l <= b.Wavelength)) continue;
      if (std::fabs(b.Wavelength - a.Wavelength) < kSameWavelength)
        return TFileResult::Failure("Incorrect input in .txt file: multiple instances for wavelength");
      // The share of the way from a to b: between 400 nm with n = 1.50 and 410 nm with n = 1.60,
      // 404 nm gives f = 0.4 and n = 1.54.
      const double f = (l - a.Wavelength) / (b.Wavelength - a.Wavelength);
      file.Entry(nm) = TNkEntry{uint16_t(nm), float(a.N + f * (b.N - a.N)), float(a.K + f * (b.K - a.K))};
      if (firstValue < 0) firstValue = nm;
      lastValue = nm;
      if (i == 0 && start < 0) start = nm;
      // Overwritten at each nanometre of the last pair, so it ends at the highest one that pair
      // covers.
      if (i + 1 == pairs || nm == kLastTableNm) stop = nm;
      break;
    }
  }
  // A text starting below 150 nm starts the table at its beginning.
  if (points.front().Wavelength < kFirstTableNm) start = kFirstTableNm;
  // The fallbacks serve end pairs that hold no whole nanometre: points at 400.2, 400.8 and 500
  // leave start unset, and the first filled entry, 401, is used instead.
  file.Start = uint16_t(start >= 0 ? start : (firstValue >= 0 ? firstValue : kFirstTableNm));
  file.Stop = uint16_t(stop >= 0 ? stop : (lastValue >= 0 ? lastValue : kLastTableNm));
  file.FixedWavelength = kFixedConvertedNm;
  // Where the points do not reach this wavelength, the entry is still vacuum and the fixed values
  // are 1 and 0.
  file.FixedN = file.Entry(kFixedConvertedNm).N;
  file.FixedK = file.Entry(kFixedConvertedNm).K;
  out = std::move(file);
  return TFileResult::Success();
}

// Finds a stored material path again on a machine where folders or separators differ. It tries the
// path as stored, then with forward slashes, then the part after the last "materials/" in the
// user's folder and after that in the program's, so a user's file wins over one of the same name.
// If nothing exists it returns the slashed path, which the caller must still check.
std::filesystem::path ResolveMaterialPath(const std::string& stored, const std::filesystem::path& userMaterials,
                                          const std::filesystem::path& programMaterials) {
  std::string native = stored;
  std::error_code ec;
  // Tried unchanged first because a backslash is an ordinary file name character on POSIX systems.
  // The error_code overload makes a failed lookup count as absent instead of throwing.
  if (std::filesystem::exists(std::filesystem::u8path(native), ec)) return std::filesystem::u8path(native);
  std::replace(native.begin(), native.end(), '\\', '/');
  if (std::filesystem::exists(std::filesystem::u8path(native), ec)) return std::filesystem::u8path(native);
  std::string lower = native;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const size_t at = lower.rfind("materials/");
  if (at != std::string::npos) {
    // Lowering byte by byte keeps the length, so the position found in the lowered copy fits the
    // original, whose case is kept. 10 is the length of "materials/":
    // "C:/App/Materials/Oxides/a.nk" leaves "Oxides/a.nk".
    const std::filesystem::path part = std::filesystem::u8path(native.substr(at + 10));
    for (const std::filesystem::path& folder : {userMaterials, programMaterials}) {
      if (folder.empty()) continue;
      const std::filesystem::path candidate = folder / part;
      if (std::filesystem::exists(candidate, ec)) return candidate;
    }
  }
  return std::filesystem::u8path(native);
}

std::string MaterialFileName(const std::string& path) {
  // Looks for both separators, so a path stored with backslashes is cut correctly on other
  // platforms too.
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace lumetra8::thinfilm
