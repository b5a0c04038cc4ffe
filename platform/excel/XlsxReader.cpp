#include "excel/XlsxReader.h"

#include <malloc.h>
#include <zip.h>

#include "atomicfile/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>

namespace platform::excel::detail {

namespace {

// What one read has taken so far. The parsed parts are counted by the XML parser's allocator, which
// charges the budget of its thread while a read is under way and passes everything else straight on.
class ReadBudget {
 public:
  ReadBudget(const std::filesystem::path& file, const ReadLimits& limits);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  [[noreturn]] void Fail(const std::string& why) const {
    throw ExcelError("cannot open \"" + m_File.string() + "\": " + why);
  }
  // Unpacked bytes of the parts, counted over the whole read.
  void ChargeUnpacked(std::uint64_t bytes) {
    m_Unpacked += bytes;
    if (m_Unpacked > m_Limits.unpackedBytes) Fail(TooLarge("its parts unpack to more than", m_Limits.unpackedBytes));
  }
  std::uint64_t UnpackedRoom() const { return m_Limits.unpackedBytes - std::min(m_Unpacked, m_Limits.unpackedBytes); }
  // The workbook read so far (cells, texts, formats) besides what the parser holds.
  void CheckWorkbook(std::uint64_t bytes) {
    m_Workbook = bytes;
    if (m_Parsed + m_Workbook > m_Limits.memoryBytes) FailMemory();
  }
  [[noreturn]] void FailMemory() const { Fail(TooLarge("reading it takes more memory than", m_Limits.memoryBytes)); }
  bool ParserRefused() const { return m_ParserRefused; }
  // Refuses, before anything is allocated for it, what would not fit beside what the read holds now.
  void CheckFits(std::uint64_t bytes) const {
    if (m_Parsed + m_Workbook + bytes > m_Limits.memoryBytes) FailMemory();
  }

  // For the parser's allocator (no exceptions there: a refused allocation fails the parse).
  bool ChargeParsed(std::size_t bytes) noexcept {
    if (m_Parsed + bytes + m_Workbook > m_Limits.memoryBytes) {
      m_ParserRefused = true;
      return false;
    }
    m_Parsed += bytes;
    return true;
  }
  void ReleaseParsed(std::size_t bytes) noexcept { m_Parsed -= std::min<std::uint64_t>(m_Parsed, bytes); }

  static ReadBudget* Current() { return m_Current; }

 private:
  static std::string TooLarge(const char* what, std::uint64_t limit) {
    return std::string(what) + " the " + std::to_string(limit >> 20) + " MiB a workbook may take";
  }
  std::filesystem::path m_File;
  ReadLimits m_Limits;
  std::uint64_t m_Unpacked = 0;
  std::uint64_t m_Parsed = 0;
  std::uint64_t m_Workbook = 0;
  bool m_ParserRefused = false;
  ReadBudget* m_Previous;
  static thread_local ReadBudget* m_Current;
};

thread_local ReadBudget* ReadBudget::m_Current = nullptr;

ReadBudget::ReadBudget(const std::filesystem::path& file, const ReadLimits& limits)
    : m_File(file), m_Limits(limits), m_Previous(m_Current) {
  m_Current = this;
}

ReadBudget::~ReadBudget() { m_Current = m_Previous; }

// The parser's memory: malloc and free, counted by the usable size of each block, so that a block
// allocated outside a read (or by another thread) is freed the same way.
void* ParserAllocate(std::size_t size) {
  void* block = std::malloc(size);
  ReadBudget* budget = ReadBudget::Current();
  if (block && budget && !budget->ChargeParsed(malloc_usable_size(block))) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void ParserDeallocate(void* block) {
  if (!block) return;
  if (ReadBudget* budget = ReadBudget::Current()) budget->ReleaseParsed(malloc_usable_size(block));
  std::free(block);
}

// Installed before main, while no other thread can be using the parser.
[[maybe_unused]] const bool kParserMemoryCounted = [] {
  pugi::set_memory_management_functions(ParserAllocate, ParserDeallocate);
  return true;
}();

// Days between the two date systems a workbook may use.
constexpr double k1904Offset = 1462;

// What the parser takes per element and per attribute beside the text (its node and attribute records),
// for counting a part before it is parsed.
constexpr std::uint64_t kParsedElementBytes = sizeof(void*) * 8;
constexpr std::uint64_t kParsedAttributeBytes = sizeof(void*) * 5;

class Package {
 public:
  Package(const std::filesystem::path& file, ReadBudget& budget) : m_File(file), m_Budget(budget) {
    int error = 0;
    m_Zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (!m_Zip) {
      zip_error_t details;
      zip_error_init_with_code(&details, error);
      std::string why = zip_error_strerror(&details);
      zip_error_fini(&details);
      Fail(error == ZIP_ER_NOENT   ? "the file does not exist"
           : error == ZIP_ER_NOZIP ? "it is not an .xlsx workbook"
                                   : why);
    }
  }
  ~Package() { zip_discard(m_Zip); }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  [[noreturn]] void Fail(const std::string& why) const {
    throw ExcelError("cannot open \"" + m_File.string() + "\": " + why);
  }

  bool Has(const std::string& name) const { return zip_name_locate(m_Zip, name.c_str(), 0) >= 0; }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(m_Zip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
      if (const char* name = zip_get_name(m_Zip, zip_uint64_t(i), 0)) names.emplace_back(name);
    return names;
  }

  // What a part holds besides its text once parsed: a node per element, a record per attribute.
  struct Markup {
    std::uint64_t elements = 0;
    std::uint64_t attributes = 0;
    void Count(std::string_view text, char& previous) {
      for (const char c : text) {
        if (previous == '<' && c != '/' && c != '!' && c != '?') ++elements;
        if (c == '=') ++attributes;
        previous = c;
      }
    }
  };

  // The part's text. It is held (and counted) as parsed memory by its caller, so it must fit the read's
  // memory as well as the unpacked bound: both are checked before anything is unpacked when the
  // archive tells the size, and as it unpacks otherwise.
  std::string Read(const std::string& name, Markup* markup = nullptr) const {
    zip_stat_t stat;
    if (zip_stat(m_Zip, name.c_str(), 0, &stat) != 0) Fail("the part " + name + " is missing");
    // A size the archive admits to is refused before anything is unpacked; one it hides, as it unpacks.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > m_Budget.UnpackedRoom()) m_Budget.ChargeUnpacked(stat.size);
    if (stat.valid & ZIP_STAT_SIZE) m_Budget.CheckFits(stat.size);
    zip_file_t* part = zip_fopen(m_Zip, name.c_str(), 0);
    if (!part) Fail("the part " + name + " cannot be read: " + zip_strerror(m_Zip));
    std::string data;
    try {
      if (stat.valid & ZIP_STAT_SIZE) data.reserve(std::size_t(stat.size));
      char buffer[65536];
      char previous = 0;
      zip_int64_t got;
      while ((got = zip_fread(part, buffer, sizeof buffer)) > 0) {
        m_Budget.ChargeUnpacked(std::uint64_t(got));
        m_Budget.CheckFits(data.size() + std::uint64_t(got));
        if (markup) markup->Count(std::string_view(buffer, std::size_t(got)), previous);
        data.append(buffer, std::size_t(got));
      }
      if (got < 0) Fail("the part " + name + " is damaged");
    } catch (...) {
      zip_fclose(part);
      throw;
    }
    zip_fclose(part);
    return data;
  }

  // A part's text, counted as parsed memory for as long as it is held.
  struct TextPart {
    explicit TextPart(ReadBudget& owner) : budget(owner) {}
    ~TextPart() { budget.ReleaseParsed(charged); }
    TextPart(const TextPart&) = delete;
    TextPart& operator=(const TextPart&) = delete;
    void Take(std::string bytes) {
      text = std::move(bytes);
      if (!budget.ChargeParsed(text.capacity())) budget.FailMemory();
      charged = text.capacity();
    }
    ReadBudget& budget;
    std::size_t charged = 0;
    std::string text;
  };

  std::unique_ptr<TextPart> Text(const std::string& name) const {
    auto part = std::make_unique<TextPart>(m_Budget);
    part->Take(Read(name));
    return part;
  }

  // The document is parsed in its own text, which it keeps: one copy of a large part, not two. The
  // text counts as parsed memory for as long as the document lives.
  struct XmlPart {
    explicit XmlPart(ReadBudget& owner) : text(owner) {}
    TextPart text;
    pugi::xml_document doc;
  };

  std::unique_ptr<XmlPart> Xml(const std::string& name) const {
    Markup markup;
    std::string text = Read(name, &markup);
    return Parse(name, std::move(text), markup);
  }

  // Parses `text` (of the part `name`), refusing it before the parser allocates anything when what its
  // markup declares would not fit the read's memory.
  std::unique_ptr<XmlPart> Parse(const std::string& name, std::string text, const Markup& markup) const {
    auto part = std::make_unique<XmlPart>(m_Budget);
    m_Budget.CheckFits(text.capacity() + markup.elements * kParsedElementBytes +
                       markup.attributes * kParsedAttributeBytes);
    part->text.Take(std::move(text));
    std::string& buffer = part->text.text;
    // Text is kept inside its element rather than in a node of its own: a cell's value costs one node less.
    const auto result = part->doc.load_buffer_inplace(
        buffer.data(), buffer.size(), pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata);
    if (result.status == pugi::status_out_of_memory) {
      if (m_Budget.ParserRefused()) m_Budget.FailMemory();
      throw std::bad_alloc();
    }
    if (!result) Fail("the part " + name + " is not well-formed XML (" + result.description() + ")");
    return part;
  }

  ReadBudget& Budget() const { return m_Budget; }

 private:
  std::filesystem::path m_File;
  ReadBudget& m_Budget;
  zip_t* m_Zip = nullptr;
};

// Elements and attributes are compared by local name: writers differ in the namespace prefixes they use.
std::string_view Local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& node, std::string_view name) {
  for (auto child : node.children())
    if (child.type() == pugi::node_element && Local(child.name()) == name) return child;
  return {};
}

template <typename F>
void ForChildren(const pugi::xml_node& node, std::string_view name, F&& f) {
  for (auto child : node.children())
    if (child.type() == pugi::node_element && Local(child.name()) == name) f(child);
}

// Attribute by local name; `prefixed` asks for the one with a namespace prefix (r:id beside id).
pugi::xml_attribute Attr(const pugi::xml_node& node, std::string_view name, bool prefixed = false) {
  for (auto attr : node.attributes()) {
    const std::string_view full(attr.name());
    if (Local(attr.name()) == name && (full.find(':') != std::string_view::npos) == prefixed) return attr;
  }
  return {};
}

bool IsTrue(const pugi::xml_attribute& attr) {
  const std::string_view v(attr.value());
  return v == "1" || v == "true";
}

std::string FolderOf(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of the part that holds the relationship.
std::string ResolveTarget(const std::string& folder, const std::string& target) {
  std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!segment.empty() && segment != ".") {
      parts.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const auto& segment : parts) resolved += (resolved.empty() ? "" : "/") + segment;
  return resolved;
}

struct Relationship {
  std::string type;    // last segment of the relationship type: worksheet, styles, sharedStrings, ...
  std::string target;  // part name inside the package
};

std::map<std::string, Relationship> ReadRelationships(const Package& package, const std::string& part) {
  std::map<std::string, Relationship> rels;
  const std::string relsPart = FolderOf(part) + "_rels/" + part.substr(FolderOf(part).size()) + ".rels";
  if (!package.Has(relsPart)) return rels;
  const auto doc = package.Xml(relsPart);
  ForChildren(doc->doc.document_element(), "Relationship", [&](const pugi::xml_node& rel) {
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") return;
    std::string type = rel.attribute("Type").value();
    type = type.substr(type.rfind('/') + 1);
    rels[rel.attribute("Id").value()] = {type, ResolveTarget(FolderOf(part), rel.attribute("Target").value())};
  });
  return rels;
}

// Built-in number formats that a style may name by number alone.
std::string BuiltInFormat(int id) {
  static const std::map<int, std::string> formats = {{0, "General"},
                                                     {1, "0"},
                                                     {2, "0.00"},
                                                     {3, "#,##0"},
                                                     {4, "#,##0.00"},
                                                     {9, "0%"},
                                                     {10, "0.00%"},
                                                     {11, "0.00E+00"},
                                                     {12, "# ?/?"},
                                                     {13, "# ?\?/??"},
                                                     {14, "mm-dd-yy"},
                                                     {15, "d-mmm-yy"},
                                                     {16, "d-mmm"},
                                                     {17, "mmm-yy"},
                                                     {18, "h:mm AM/PM"},
                                                     {19, "h:mm:ss AM/PM"},
                                                     {20, "h:mm"},
                                                     {21, "h:mm:ss"},
                                                     {22, "m/d/yy h:mm"},
                                                     {37, "#,##0 ;(#,##0)"},
                                                     {38, "#,##0 ;[Red](#,##0)"},
                                                     {39, "#,##0.00;(#,##0.00)"},
                                                     {40, "#,##0.00;[Red](#,##0.00)"},
                                                     {45, "mm:ss"},
                                                     {46, "[h]:mm:ss"},
                                                     {47, "mmss.0"},
                                                     {48, "##0.0E+0"},
                                                     {49, "@"}};
  const auto it = formats.find(id);
  return it == formats.end() ? "General" : it->second;
}

// A format shows dates or times when it has date or time letters outside quoted text and brackets
// (elapsed-time brackets such as [h] count as time).
bool IsDateFormat(const std::string& code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      const auto end = code.find(']', i);
      if (end == std::string::npos) return false;
      const std::string inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string::npos) return true;
      i = end;
      continue;
    }
    if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) return true;
    if (c == ';') break;  // the first section decides
  }
  return false;
}

// Memory a text takes beyond nothing (short texts live inside the string).
std::uint64_t TextBytes(const std::string& text) {
  return sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
}

// How often a long read stops to see what the workbook read so far takes: every so many cells, and
// every so many bytes of text stored.
constexpr std::uint64_t kCheckEvery = 65536;
constexpr std::uint64_t kCheckTextBytes = 1 << 20;
// How much of a sheet's rows is parsed at once.
constexpr std::size_t kRowSliceBytes = 1 << 20;

struct Style {
  std::string format = "General";
  bool date = false;
  bool decorated = false;  // font, fill, border or alignment that the host drops
};

std::vector<Style> ReadStyles(const Package& package, const std::string& part) {
  std::vector<Style> styles;
  if (part.empty() || !package.Has(part)) return styles;
  const auto doc = package.Xml(part);
  const auto root = doc->doc.document_element();
  std::map<int, std::string> custom;
  ForChildren(Child(root, "numFmts"), "numFmt", [&](const pugi::xml_node& fmt) {
    custom[fmt.attribute("numFmtId").as_int()] = fmt.attribute("formatCode").value();
  });
  ForChildren(Child(root, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
    Style style;
    const int id = xf.attribute("numFmtId").as_int();
    const auto it = custom.find(id);
    style.format = it != custom.end() ? it->second : BuiltInFormat(id);
    style.date = (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (it != custom.end() && IsDateFormat(style.format));
    style.decorated = xf.attribute("fontId").as_int() != 0 || xf.attribute("fillId").as_int() != 0 ||
                      xf.attribute("borderId").as_int() != 0 || Child(xf, "alignment");
    styles.push_back(style);
  });
  return styles;
}

std::uint64_t StylesBytes(const std::vector<Style>& styles) {
  std::uint64_t bytes = styles.capacity() * sizeof(Style);
  for (const auto& style : styles) bytes += TextBytes(style.format);
  return bytes;
}

// Text of a string item: plain text or the runs of rich text, without phonetic hints.
std::string ItemText(const pugi::xml_node& item, bool& rich) {
  std::string text;
  for (auto child : item.children()) {
    const auto name = Local(child.name());
    if (name == "t") {
      text += child.text().get();
    } else if (name == "r") {
      rich = true;
      text += Child(child, "t").text().get();
    }
  }
  return text;
}

std::vector<std::string> ReadSharedStrings(const Package& package, const std::string& part, OpenReport& report,
                                           std::uint64_t& bytes) {
  std::vector<std::string> strings;
  if (part.empty() || !package.Has(part)) return strings;
  const auto doc = package.Xml(part);
  bool rich = false;
  ForChildren(doc->doc.document_element(), "si", [&](const pugi::xml_node& si) {
    strings.push_back(ItemText(si, rich));
    bytes += TextBytes(strings.back());
    if (strings.size() % kCheckEvery == 0)
      package.Budget().CheckWorkbook(bytes + strings.capacity() * sizeof(std::string));
  });
  bytes += strings.capacity() * sizeof(std::string);
  package.Budget().CheckWorkbook(bytes);
  if (rich) report.formatting = true;
  return strings;
}

bool ParseNumber(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Reads "<int><separator>" fields in turn, without regard to the locale.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : m_Rest(text) {}
  bool Int(int& value, char separator) {
    const auto result = std::from_chars(m_Rest.data(), m_Rest.data() + m_Rest.size(), value);
    if (result.ec != std::errc()) return false;
    m_Rest.remove_prefix(std::size_t(result.ptr - m_Rest.data()));
    return Skip(separator);
  }
  bool Seconds(double& value) {
    const auto result = std::from_chars(m_Rest.data(), m_Rest.data() + m_Rest.size(), value);
    if (result.ec != std::errc()) return false;
    m_Rest.remove_prefix(std::size_t(result.ptr - m_Rest.data()));
    return true;
  }
  bool Skip(char separator) {
    if (separator == 0) return true;
    if (m_Rest.empty() || m_Rest.front() != separator) return false;
    m_Rest.remove_prefix(1);
    return true;
  }
  bool AtEnd() const { return m_Rest.empty() || m_Rest == "Z"; }

 private:
  std::string_view m_Rest;
};

// "2024-03-05T10:20:30.5", "2024-03-05" or "10:20:30" as the date type of a cell stores it.
bool ParseIsoDate(std::string_view text, double& serial) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  FieldReader date(text);
  if (date.Int(y, '-') && date.Int(mo, '-') && date.Int(d, 0)) {
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    if (!date.AtEnd() && !(date.Skip('T') && date.Int(h, ':') && date.Int(mi, ':') && date.Seconds(s) && date.AtEnd()))
      return false;
    serial = EncodeDateTime(y, mo, d, h, mi, s).serial;
    return true;
  }
  FieldReader time(text);
  if (!(time.Int(h, ':') && time.Int(mi, ':') && time.Seconds(s) && time.AtEnd())) return false;
  serial = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return true;
}

class SheetReader {
 public:
  SheetReader(const Package& package, WorkbookModel& book, const std::vector<Style>& styles,
              const std::vector<std::string>& strings, double dateOffset, std::uint64_t workbookBytes)
      : m_Package(package),
        m_Book(book),
        m_Styles(styles),
        m_Strings(strings),
        m_DateOffset(dateOffset),
        m_FormatIds(styles.size(), -1),
        m_WorkbookBytes(workbookBytes) {}

  // The sheet's rows are parsed a slice at a time, so that what the parser holds stays small however
  // many cells the sheet has; the rest of the sheet (columns, merged cells, drawings) is parsed whole.
  void Read(const std::string& part, SheetModel& sheet) {
    const auto text = m_Package.Text(part);
    const std::string_view whole = text->text;
    const RowsRegion region = FindRows(whole);
    if (!region.found) m_Package.Fail("the part " + part + " is not a worksheet");
    // The cells the sheet holds must fit before any of them is read.
    m_Package.Budget().CheckFits(region.cells * (sizeof(Cell) + sizeof(std::int32_t)));
    Package::Markup markup;
    char previous = 0;
    std::string outer(whole.substr(0, region.begin));
    outer.append(whole.substr(region.end));
    markup.Count(outer, previous);
    const auto doc = m_Package.Parse(part, std::move(outer), markup);
    CheckMemory(sheet);
    m_LastRow = 0;
    const auto root = doc->doc.document_element();
    for (auto child : root.children()) {
      const auto name = Local(child.name());
      if (name == "cols")
        ReadColumns(child, sheet);
      else if (name == "sheetData")
        ReadRowSlices(part, whole.substr(region.begin, region.end - region.begin), sheet);
      else if (name == "mergeCells" || name == "conditionalFormatting" || name == "dataValidations")
        m_Book.report.formatting = true;
      else if (name == "drawing" || name == "picture")
        m_Book.report.charts = true;
      else if (name == "legacyDrawing" || name == "tableParts" || name == "hyperlinks" || name == "oleObjects")
        m_Book.report.other = true;
    }
    m_WorkbookBytes += sheet.MemoryBytes();
    m_Package.Budget().CheckWorkbook(m_WorkbookBytes);
  }

 private:
  // The content of the sheet's sheetData element: [begin, end) of the text.
  struct RowsRegion {
    bool found = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint64_t cells = 0;  // cell elements of its rows
  };

  // One piece of markup at `pos` (a '<'): where it ends, and whether it opens or closes an element.
  struct Tag {
    std::size_t end = std::string_view::npos;  // just past it
    int depthChange = 0;
    std::string_view name;  // of an element's start or end tag
  };

  static Tag ScanTag(std::string_view text, std::size_t pos) {
    Tag tag;
    const auto skipTo = [&](std::string_view terminator) {
      const auto at = text.find(terminator, pos);
      tag.end = at == std::string_view::npos ? at : at + terminator.size();
    };
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      skipTo("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipTo("]]>");
    } else if (rest.starts_with("<?")) {
      skipTo("?>");
    } else if (rest.starts_with("<!")) {
      skipTo(">");
    } else {
      const bool closing = rest.starts_with("</");
      std::size_t p = pos + (closing ? 2 : 1);
      const std::size_t nameStart = p;
      while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p])) && text[p] != '>' && text[p] != '/')
        ++p;
      tag.name = text.substr(nameStart, p - nameStart);
      // Attribute values may hold '>': quoted text is stepped over.
      char quote = 0;
      for (; p < text.size(); ++p) {
        const char c = text[p];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (p >= text.size()) return tag;
      tag.end = p + 1;
      tag.depthChange = closing ? -1 : (text[p - 1] == '/' ? 0 : 1);
    }
    return tag;
  }

  // Finds the worksheet's sheetData element by walking the markup; not found when the text ends first.
  RowsRegion FindRows(std::string_view text) const {
    RowsRegion region;
    int depth = 0;
    int dataDepth = -1;
    for (std::size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos)) {
      const Tag tag = ScanTag(text, pos);
      if (tag.end == std::string_view::npos) m_Package.Fail("a worksheet ends inside its markup");
      if (dataDepth < 0 && tag.depthChange >= 0 && depth == 1 && Local(tag.name) == "sheetData") {
        region.found = true;
        region.begin = region.end = tag.end;
        if (tag.depthChange == 0) return region;  // <sheetData/>: no rows
        dataDepth = depth;
      }
      // Rows lie two levels below sheetData's level, their cells three.
      if (dataDepth >= 0 && tag.depthChange >= 0 && depth == dataDepth + 2 && Local(tag.name) == "c") ++region.cells;
      depth += tag.depthChange;
      if (dataDepth >= 0 && depth == dataDepth) {
        region.end = pos;
        return region;
      }
      pos = tag.end;
    }
    if (dataDepth >= 0) m_Package.Fail("a worksheet ends inside its rows");
    return region;
  }

  // The rows, in slices of whole rows of about kRowSliceBytes, each parsed on its own.
  void ReadRowSlices(const std::string& part, std::string_view rows, SheetModel& sheet) {
    std::size_t sliceStart = 0;
    int depth = 0;
    const auto readSlice = [&](std::size_t end) {
      if (end <= sliceStart) return;
      std::string slice = "<sheetData>";
      slice.append(rows.substr(sliceStart, end - sliceStart));
      slice.append("</sheetData>");
      Package::Markup markup;
      char previous = 0;
      markup.Count(slice, previous);
      const auto doc = m_Package.Parse(part, std::move(slice), markup);
      ReadRows(doc->doc.document_element(), sheet);
      sliceStart = end;
    };
    for (std::size_t pos = rows.find('<'); pos != std::string_view::npos; pos = rows.find('<', pos)) {
      const Tag tag = ScanTag(rows, pos);
      if (tag.end == std::string_view::npos) m_Package.Fail("a worksheet ends inside its rows");
      depth += tag.depthChange;
      if (depth < 0) m_Package.Fail("the part " + part + " is not well-formed XML");
      pos = tag.end;
      if (depth == 0 && pos - sliceStart >= kRowSliceBytes) readSlice(pos);
    }
    readSlice(rows.size());
  }

 private:
  // Cells and rows name their style with "s", columns with "style".
  const Style* StyleOf(const pugi::xml_node& node, const char* attribute = "s") {
    const auto attr = node.attribute(attribute);
    if (!attr) return nullptr;
    const int index = attr.as_int(-1);
    if (index < 0 || std::size_t(index) >= m_Styles.size()) {
      if (index == 0) return nullptr;  // a file without styles names the default style
      m_Package.Fail("a cell names a style the file does not define");
    }
    const Style& style = m_Styles[std::size_t(index)];
    if (style.decorated) m_Book.report.formatting = true;
    return &style;
  }

  // Interned once per style: a file may name its styles millions of times.
  std::uint16_t FormatId(const Style* style) {
    if (!style) return 0;
    int& id = m_FormatIds[std::size_t(style - m_Styles.data())];
    if (id < 0) id = style->format != "General" ? m_Book.formats.Intern(style->format) : 0;
    return static_cast<std::uint16_t>(id);
  }

  // The workbook read so far must stay within what a read may take.
  void CheckMemory(const SheetModel& sheet) { m_Package.Budget().CheckWorkbook(m_WorkbookBytes + sheet.MemoryBytes()); }

  void ReadColumns(const pugi::xml_node& cols, SheetModel& sheet) {
    int previousLast = 0;
    ForChildren(cols, "col", [&](const pugi::xml_node& col) {
      const int first = col.attribute("min").as_int(), last = col.attribute("max").as_int();
      if (first < 1 || last < first || last > kMaxColumns) m_Package.Fail("a column range lies outside the sheet");
      // In order and apart, as the format has them: each column is set once, however many ranges.
      if (first <= previousLast) m_Package.Fail("column ranges overlap or are out of order");
      previousLast = last;
      const std::uint16_t format = FormatId(StyleOf(col, "style"));
      const bool custom = IsTrue(col.attribute("customWidth")) && col.attribute("width");
      // Stored widths include the cell padding; the sheet works with character widths.
      const int pixels = int(((256 * col.attribute("width").as_double() + int(128 / 7)) / 256) * 7);
      const double width = std::max(0.0, int((pixels - 5) / 7.0 * 100 + 0.5) / 100.0);
      for (int c = first; c <= last; ++c) {
        if (custom) sheet.SetColumnWidth(c, width);
        if (format) sheet.SetColumnFormat(c, format);
      }
    });
  }

  // Rows, and the cells of a row, come in order, as the format has them; the sheet stores them as
  // they come.
  void ReadRows(const pugi::xml_node& data, SheetModel& sheet) {
    int& row = m_LastRow;
    ForChildren(data, "row", [&](const pugi::xml_node& rowNode) {
      const int previousRow = row;
      row = rowNode.attribute("r") ? rowNode.attribute("r").as_int() : row + 1;
      if (row < 1 || row > kMaxRows) m_Package.Fail("a row lies outside the sheet");
      if (row <= previousRow) m_Package.Fail("the rows of a sheet are out of order");
      if (IsTrue(rowNode.attribute("customFormat")))
        if (const auto format = FormatId(StyleOf(rowNode))) sheet.SetRowFormat(row, format);
      int column = 0;
      ForChildren(rowNode, "c", [&](const pugi::xml_node& cell) {
        if (const auto ref = cell.attribute("r")) {
          CellAddress address;
          try {
            address = ParseCellAddress(ref.value());
          } catch (const ExcelError&) {
            m_Package.Fail(std::string("\"") + ref.value() + "\" is not a cell address");
          }
          if (address.row != row) m_Package.Fail("a cell lies outside its row");
          if (address.column <= column) m_Package.Fail("the cells of a row are out of order");
          column = address.column;
        } else {
          ++column;
        }
        if (column > kMaxColumns) m_Package.Fail("a cell lies outside the sheet");
        ReadCell(cell, row, column, sheet);
        // Texts are checked by their size as well: one long shared text named by many cells is copied
        // into each of them.
        if (++m_Cells % kCheckEvery == 0 || m_TextBytes >= kCheckTextBytes) {
          m_TextBytes = 0;
          CheckMemory(sheet);
        }
      });
    });
  }

  void ReadCell(const pugi::xml_node& cell, int row, int column, SheetModel& sheet) {
    const Style* style = StyleOf(cell);
    const std::string_view type(cell.attribute("t").value());
    if (Child(cell, "f")) m_Book.report.formulas = true;
    const auto v = Child(cell, "v");
    CellValue value;
    if (type == "inlineStr") {
      bool rich = false;
      value = ItemText(Child(cell, "is"), rich);
      if (rich) m_Book.report.formatting = true;
    } else if (!v || !*v.text().get()) {
      value = std::monostate{};
    } else if (type == "s") {
      const int index = v.text().as_int(-1);
      if (index < 0 || std::size_t(index) >= m_Strings.size()) m_Package.Fail("a cell names a missing text");
      value = m_Strings[std::size_t(index)];
      m_TextBytes += m_Strings[std::size_t(index)].size();
    } else if (type == "str") {
      value = std::string(v.text().get());
    } else if (type == "b") {
      value = std::string_view(v.text().get()) == "1";
    } else if (type == "e") {
      value = std::string(v.text().get());
      m_Book.report.other = true;
    } else if (type == "d") {
      double serial = 0;
      if (!ParseIsoDate(v.text().get(), serial)) m_Package.Fail("a cell holds a date that cannot be read");
      value = DateTime{serial};
    } else {
      double number = 0;
      if (!ParseNumber(v.text().get(), number)) m_Package.Fail("a cell holds a number that cannot be read");
      if (style && style->date && number >= 0)
        value = DateTime{number + m_DateOffset};
      else
        value = number;
    }
    try {
      sheet.Set(row, column, value);
    } catch (const ExcelError& error) {
      m_Package.Fail(ColumnName(column) + std::to_string(row) + " of sheet \"" + sheet.name + "\": " + error.what());
    }
    // Keep a cell's own format only where it differs from its row's or column's.
    if (const auto format = FormatId(style); format && format != sheet.EffectiveFormat(row, column))
      sheet.SetCellFormat(row, column, format);
  }

  const Package& m_Package;
  WorkbookModel& m_Book;
  const std::vector<Style>& m_Styles;
  const std::vector<std::string>& m_Strings;
  double m_DateOffset;
  std::vector<int> m_FormatIds;   // per style; -1 until interned
  std::uint64_t m_WorkbookBytes;  // strings, styles and the sheets read before
  std::uint64_t m_Cells = 0;
  std::uint64_t m_TextBytes = 0;  // texts stored since the last check
  int m_LastRow = 0;              // of the sheet being read, across its slices
};

void NotePackageContent(const Package& package, OpenReport& report) {
  for (const auto& name : package.Names()) {
    const std::string_view part(name);
    if (part.starts_with("xl/charts/") || part.starts_with("xl/chartsheets/") || part.starts_with("xl/media/") ||
        part.starts_with("xl/drawings/drawing"))
      report.charts = true;
    else if (part.starts_with("xl/vbaProject") || part.starts_with("xl/pivot") ||
             part.starts_with("xl/externalLinks/") || part.starts_with("xl/comments") || part.starts_with("xl/tables/"))
      report.other = true;
  }
}

void WriteNotes(OpenReport& report) {
  report.notes.clear();
  if (report.formatting) report.notes.push_back("Fonts, colours, borders, alignment and merged cells are not kept.");
  if (report.charts) report.notes.push_back("Charts, drawings and pictures are not kept.");
  if (report.formulas) report.notes.push_back("Formulas are replaced by their last calculated values.");
  if (report.other) report.notes.push_back("Macros, comments, tables, links and other content are not kept.");
}

std::string WorkbookPart(const Package& package) {
  for (const auto& [id, rel] : ReadRelationships(package, ""))
    if (rel.type == "officeDocument") return rel.target;
  return "xl/workbook.xml";
}

}  // namespace

namespace {

WorkbookModel ReadWithin(const std::filesystem::path& file, ReadBudget& budget) {
  std::error_code error;
  if (std::filesystem::is_directory(file, error))
    throw ExcelError("cannot open \"" + file.string() + "\": it is a folder");
  // A FIFO or device would block the reader or feed it without end: only regular files are opened.
  if (std::filesystem::exists(file, error) && !IsRegularFile(file))
    throw ExcelError("cannot open \"" + file.string() + "\": it is not a regular file");
  Package package(file, budget);
  WorkbookModel book;
  const std::string workbookPart = WorkbookPart(package);
  if (!package.Has(workbookPart)) package.Fail("it is not an .xlsx workbook");
  const auto rels = ReadRelationships(package, workbookPart);
  std::string stylesPart, stringsPart;
  for (const auto& [id, rel] : rels) {
    if (rel.type == "styles") stylesPart = rel.target;
    if (rel.type == "sharedStrings") stringsPart = rel.target;
  }
  const auto styles = ReadStyles(package, stylesPart);
  std::uint64_t workbookBytes = StylesBytes(styles);
  budget.CheckWorkbook(workbookBytes);
  const auto strings = ReadSharedStrings(package, stringsPart, book.report, workbookBytes);
  const auto doc = package.Xml(workbookPart);
  const auto root = doc->doc.document_element();
  const double dateOffset = IsTrue(Child(root, "workbookPr").attribute("date1904")) ? k1904Offset : 0;
  if (Child(Child(root, "definedNames"), "definedName")) book.report.other = true;
  const int activeTab = Child(Child(root, "bookViews"), "workbookView").attribute("activeTab").as_int(0);
  SheetReader reader(package, book, styles, strings, dateOffset, workbookBytes);
  int tab = 0;
  ForChildren(Child(root, "sheets"), "sheet", [&](const pugi::xml_node& entry) {
    const std::string name = entry.attribute("name").value();
    const auto rel = rels.find(Attr(entry, "id", true).value());
    if (rel == rels.end()) package.Fail("the sheet \"" + name + "\" has no part");
    if (rel->second.type != "worksheet") {
      (rel->second.type == "chartsheet" ? book.report.charts : book.report.other) = true;
    } else {
      if (!SheetNameProblem(name).empty() || book.FindSheet(name))
        package.Fail("the sheet name \"" + name + "\" is not allowed");
      auto sheet = std::make_shared<SheetModel>(name);
      reader.Read(rel->second.target, *sheet);
      if (tab == activeTab) book.activeSheet = book.sheets.size();
      book.sheets.push_back(std::move(sheet));
    }
    ++tab;
  });
  if (book.sheets.empty()) package.Fail("it holds no worksheet");
  if (book.activeSheet >= book.sheets.size()) book.activeSheet = 0;
  book.nextSheetNumber = static_cast<int>(book.sheets.size()) + 1;
  NotePackageContent(package, book.report);
  WriteNotes(book.report);
  return book;
}

}  // namespace

WorkbookModel ReadXlsx(const std::filesystem::path& file, const ReadLimits& limits) {
  ReadBudget budget(file, limits);
  try {
    return ReadWithin(file, budget);
  } catch (const std::bad_alloc&) {
    budget.Fail("there is not enough memory to read it");
  } catch (const std::length_error&) {
    budget.Fail("there is not enough memory to read it");
  }
}

}  // namespace platform::excel::detail
