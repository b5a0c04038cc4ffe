/*
 * Keeps settings as values in an XML document held by pugixml, addressed by backslash-separated
 * paths below one selected section. Loading decodes the file to UTF-8, marks element names that
 * begin with a digit and parses the result; saving takes these steps back on a copy and yields
 * Windows-1252. Reads return the caller's default when a value is missing and leave the document
 * alone, while writes create the missing elements in memory and reach the disk only through Save.
 * A file that failed to load is remembered as such and must be moved aside before anything is
 * written at its path.
 */
#include "SharedSource/XMLLib.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/Base64.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/SettingsFileAside.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XmlCodec.h"

namespace lumetra8 {

namespace {

// Far deeper than any file the program writes (a section and a path of a few elements); a document
// nested deeper is refused on load rather than carried along.
constexpr std::size_t kMaxNestingDepth = 256;

// Beyond the defaults, text made of blanks alone is kept when it is an element's only content, so
// a value of spaces survives a load, and comments are kept so that they are still there after a
// save.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_comments;

bool IsTextNode(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The elements of a path, with one trailing "\" removed and empty elements skipped.
std::vector<std::string> PathElements(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::vector<std::string> parts;
  SplitDelimited('\\', path, parts);
  std::erase_if(parts, [](const std::string& part) { return part.empty(); });
  // Section names pass through the same ElementNameOf, so reads and writes arrive at the same
  // element name for the same text.
  for (std::string& part : parts) part = ElementNameOf(part);
  return parts;
}

// The first matching child element in document order, so of several with the same name only the
// first is seen. A null node gives a null result, which lets callers walk down a chain without
// checking each step.
pugi::xml_node FindChild(const pugi::xml_node& node, std::string_view name) {
  if (!node) return {};
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && SameTextIgnoringCase(child.name(), name)) return child;
  }
  return {};
}

// Characters the code page cannot hold are only allowed to become references in text and attribute
// values; elsewhere (names, comments, CDATA) they are replaced.
std::string NameForWin1252(const char* text, char replacement) {
  // Goes by code points, not bytes, so a character of several bytes becomes a single replacement.
  std::string_view s(text);
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t cp = NextCodePoint(s, pos);
    // The mark of names that begin with a digit is taken out again when the text is written.
    if (Win1252ByteOf(cp) || (cp == 0xE000 && replacement == '_')) {
      out.append(s.substr(start, pos - start));
    } else {
      out += replacement;
    }
  }
  return out;
}

// Names get "_" because "?" is not allowed in an XML name. Plain text nodes and attribute values
// are left as they are; characters outside the code page can still become references there.
void PrepareNodeForWin1252(pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_element:
      node.set_name(NameForWin1252(node.name(), '_').c_str());
      for (pugi::xml_attribute attr : node.attributes()) attr.set_name(NameForWin1252(attr.name(), '_').c_str());
      break;
    case pugi::node_comment:
    case pugi::node_cdata:
    case pugi::node_pi:
      node.set_value(NameForWin1252(node.value(), '?').c_str());
      break;
    default:
      break;
  }
}

// The nodes below `root` in document order, without recursion: however deep a document is nested,
// walking it never exhausts the stack. `visit` gets each node and its depth below root (1 for a child).
template <class Visit>
void WalkBelow(pugi::xml_node root, Visit visit) {
  // `visit` may change a node's name or value but must not remove it, since the walk goes on from
  // that node.
  pugi::xml_node node = root.first_child();
  std::size_t depth = 1;
  while (node) {
    visit(node, depth);
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      continue;
    }
    // Climbs until a node has a sibling to go on to, taking one off the depth per level. For a
    // holding b, followed by c, the visits are a at 1, b at 2, then one step up and c at 1.
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    // The walk must end here: the siblings of `root` are not below it.
    if (node == root) break;
    node = node.next_sibling();
  }
}

void PrepareForWin1252(pugi::xml_node root) {
  WalkBelow(root, [](pugi::xml_node node, std::size_t) { PrepareNodeForWin1252(node); });
}

// Text nodes count as a level too: an element in an element with text inside gives 3. An empty
// document gives 0.
std::size_t NestingDepth(pugi::xml_node root) {
  std::size_t deepest = 0;
  WalkBelow(root, [&](pugi::xml_node, std::size_t depth) { deepest = std::max(deepest, depth); });
  return deepest;
}

// Date-time text: "yyyy-mm-ddThh:nn:ss.zzz"; either side of the "T" may be missing.
std::optional<TDateTime> ParseDateTimeText(std::string_view text) {
  std::string_view datePart;
  std::string_view timePart;
  // Without a "T" a dash decides: "2024-05-01" is a date alone, "12:30:00" a time alone.
  if (const auto t = text.find('T'); t != std::string_view::npos) {
    datePart = text.substr(0, t);
    timePart = text.substr(t + 1);
  } else if (text.find('-') != std::string_view::npos) {
    datePart = text;
  } else {
    timePart = text;
  }
  datePart = TrimBlanks(datePart);
  timePart = TrimBlanks(timePart);
  if (datePart.empty() && timePart.empty()) return std::nullopt;
  // Splits at `sep` into whole numbers. It gives nothing when a part is not a number or when there
  // are more than `maxCount` parts; fewer parts pass, so the callers check the count themselves.
  const auto numbers = [](std::string_view s, char sep, std::size_t maxCount) -> std::optional<std::vector<int>> {
    std::vector<int> values;
    std::size_t start = 0;
    while (true) {
      const auto end = s.find(sep, start);
      const auto v = TryParseInt32(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
      if (!v || values.size() == maxCount) return std::nullopt;
      values.push_back(*v);
      if (end == std::string_view::npos) return values;
      start = end + 1;
    }
  };
  TDateTime date = 0;
  if (!datePart.empty()) {
    const auto ymd = numbers(datePart, '-', 3);
    if (!ymd || ymd->size() != 3) return std::nullopt;
    const auto d = TryEncodeDate((*ymd)[0], (*ymd)[1], (*ymd)[2]);
    if (!d) return std::nullopt;
    date = *d;
  }
  TDateTime time = 0;
  if (!timePart.empty()) {
    int ms = 0;
    // The digits after the point are read as a whole number of milliseconds, so ".050" and ".50"
    // both mean 50 ms. DateTimeText writes three digits.
    if (const auto dot = timePart.find('.'); dot != std::string_view::npos) {
      const auto v = TryParseInt32(timePart.substr(dot + 1));
      if (!v) return std::nullopt;
      ms = *v;
      timePart = timePart.substr(0, dot);
    }
    const auto hms = numbers(timePart, ':', 3);
    if (!hms || hms->size() != 3) return std::nullopt;
    const auto t = TryEncodeTime((*hms)[0], (*hms)[1], (*hms)[2], ms);
    if (!t) return std::nullopt;
    time = *t;
  }
  // The time is a fraction that counts away from zero on both sides of day 0: day -2 at 06:00 is
  // -2.25, not -1.75.
  return date >= 0 ? date + time : date - time;
}

std::string DateTimeText(TDateTime value) {
  const std::string time = FormatDateTime("hh:nn:ss.zzz", value);
  // Day 0 stands for no date, so 0.5 is written as "T12:00:00.000", a form ParseDateTimeText reads
  // back as a time alone.
  if (std::trunc(value) == 0) return "T" + time;
  return FormatDateTime("yyyy-mm-dd", value) + "T" + time;
}

// Collects what pugixml saves; the library may hand over the text in several pieces, hence the
// append.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Moves a settings file out of the way under an unused ".bad" name beside it, so that saving never
// destroys it. The new name; an empty one when there is no file; nothing, with `error` set and logged,
// when the path is not a regular file or the file cannot be moved.
std::optional<std::filesystem::path> MoveSettingsFileAside(const std::filesystem::path& fileName, std::string& error) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // something at the path.
  if (!std::filesystem::exists(std::filesystem::symlink_status(fileName, ec))) return std::filesystem::path();
  // A folder, FIFO or device at the path is nothing this program wrote: it is left alone.
  if (!platform::IsRegularFile(fileName)) {
    error = "Settings file " + fileName.string() + " is not a regular file; not saved";
    WriteDebugLog(error);
    return std::nullopt;
  }
  const auto aside = platform::UnusedSiblingName(fileName, ".bad");
  if (!platform::RenameNoReplace(fileName, aside)) {
    error = "Settings file " + fileName.string() + " could not be read and could not be moved aside; not saved";
    WriteDebugLog(error);
    return std::nullopt;
  }
  WriteDebugLog("Settings file " + fileName.string() + " moved aside to " + aside.string());
  return aside;
}

// What the user is told when a settings file that could not be read for `why` was set aside (or not).
std::string SetAsideMessage(const std::filesystem::path& fileName, const std::string& why,
                            const std::optional<std::filesystem::path>& aside) {
  if (!aside)
    return "The settings file " + fileName.string() + " could not be read (" + why +
           ") and could not be moved aside. The defaults are used and the file is not written.";
  // An empty path means there was no file to move, so there is nothing to tell.
  if (aside->empty()) return {};
  return "The settings file " + fileName.string() + " could not be read (" + why + "). It was kept as " +
         aside->string() + "; the defaults are used.";
}

}  // namespace

// The state behind TXMLLib. `section` points into `document`, so whatever resets the document must
// also clear or find the section again; using the old handle would reach freed nodes.
struct TXMLLib::Impl {
  // Until this is set, Save does nothing and reports success.
  bool opened = false;
  // While false, SelectSection starts a new document; once true, it looks for the section in the
  // one held.
  bool documentReady = false;
  pugi::xml_document document;
  std::filesystem::path fileName;
  pugi::xml_node section;
  // Outlives the document: Open, Reload and LoadFromString use it to find the section in the newly
  // loaded text.
  std::string sectionName;
  // True while the file at `fileName` holds content that could not be read. Save may not write
  // there until MoveAside has cleared it.
  bool loadFailed = false;
  std::string lastError;
  std::string failReason;
  // Where the unreadable file went; empty until one is moved, and cleared again by Open.
  std::filesystem::path movedAside;

  void StartDocument() {
    document.reset();
    section = document.append_child(sectionName.c_str());
  }

  // A section is a top-level element; one created below another file's root element is found there.
  pugi::xml_node FindSection() const {
    // A top-level match wins over one below the root element.
    if (pugi::xml_node top = FindChild(document, sectionName)) return top;
    return FindChild(document.document_element(), sectionName);
  }

  void LoadText(const std::string& utf8, const std::string& origin) {
    document.reset();
    section = pugi::xml_node();
    loadFailed = false;
    if (TrimBlanks(utf8).empty()) return;  // an empty file holds nothing to lose
    // XML does not allow a name to begin with a digit, so such names are marked before parsing;
    // Serialise takes the marks out again. pugixml parses a copy of the buffer, so this string
    // need not outlive the call.
    const std::string marked = MarkNumericTagNames(utf8);
    const pugi::xml_parse_result result =
        document.load_buffer(marked.data(), marked.size(), kParseFlags, pugi::encoding_utf8);
    if (!result) {
      // pugixml keeps the nodes it parsed before an error. Dropping them prevents half a file from
      // being taken for the whole settings.
      document.reset();
      Fail(origin + ": " + result.description() + " at byte " + std::to_string(result.offset));
      return;
    }
    if (NestingDepth(document) > kMaxNestingDepth) {
      document.reset();
      Fail(origin + ": elements nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
    }
  }

  void LoadFile() {
    std::string error;
    std::error_code ec;
    // Checked before reading, so an oversized file is refused without being loaded. The limit goes
    // to the read as well, as the size may be unknown here or change in between.
    if (const auto size = std::filesystem::file_size(fileName, ec); !ec && size > kMaxSettingsFileBytes) {
      document.reset();
      section = pugi::xml_node();
      Fail(fileName.string() + ": larger than " + std::to_string(kMaxSettingsFileBytes >> 20) +
           " MB, more than any settings file holds");
      return;
    }
    const auto bytes = platform::ReadWholeFile(fileName, &error, kMaxSettingsFileBytes);
    if (!bytes) {
      document.reset();
      section = pugi::xml_node();
      Fail(error);
      return;
    }
    const auto utf8 = DecodeXmlFileBytes(*bytes, &error);
    if (!utf8) {
      document.reset();
      section = pugi::xml_node();
      Fail(fileName.string() + ": " + error);
      return;
    }
    LoadText(*utf8, fileName.string());
  }

  void Fail(const std::string& error) {
    loadFailed = true;
    lastError = "Settings file not readable: " + error;
    // The reason alone, for messages that name the file themselves.
    const std::string prefix = fileName.string() + ": ";
    // With the file name "a.xml", the error "a.xml: larger than 1 MB" leaves "larger than 1 MB".
    // An error that does not start with the file name is kept whole.
    failReason = error.starts_with(prefix) ? error.substr(prefix.size()) : error;
    WriteDebugLog(lastError);
  }

  // The section for a write: created when a section name is known, else none (the write is ignored).
  pugi::xml_node SectionForWrite() {
    // The section can be missing although its name is known, after loading a file that lacks it or
    // that failed to load. The first write then creates it.
    if (!section && !sectionName.empty()) SelectSection(sectionName);
    return section;
  }

  // Finds the section or creates it at once, in memory, even if no value is ever written. Open and
  // Reload only look for it in a loaded file.
  void SelectSection(std::string_view name) {
    sectionName = ElementNameOf(name);
    if (!documentReady) {
      documentReady = true;
      StartDocument();
      return;
    }
    section = FindSection();
    if (section) return;
    // An XML document has one root element, so a new section goes below an existing root: a file
    // with root Options gets Recent as a child of Options. Only a document without elements takes
    // the section as its root.
    if (pugi::xml_node root = document.document_element()) {
      section = root.append_child(sectionName.c_str());
    } else {
      section = document.append_child(sectionName.c_str());
    }
  }

  pugi::xml_node FindPathElement(std::string_view path) const {
    const auto parts = PathElements(path);
    // An empty path names no value; it does not stand for the section itself.
    if (parts.empty()) return {};
    pugi::xml_node node = section;
    for (const std::string& part : parts) {
      node = FindChild(node, part);
      if (!node) return {};
    }
    return node;
  }

  // The first text of the value's element, or nothing when the value is missing.
  std::optional<std::string> ValueText(std::string_view path) const {
    // A null element has no children, so a missing element and one without text end alike. A value
    // written as an empty string therefore reads back as the default.
    const pugi::xml_node element = FindPathElement(path);
    for (pugi::xml_node child : element.children()) {
      if (IsTextNode(child)) return std::string(child.value());
    }
    return std::nullopt;
  }

  // The parent element of the value, every missing element of the chain appended; none without section.
  pugi::xml_node EnsureParent(const std::vector<std::string>& parts) {
    pugi::xml_node node = SectionForWrite();
    if (!node) return {};
    // Stops before the last element, which is the value's own and left to the caller: for "A\B\C"
    // it finds or creates A and B and returns B. A path of one element returns the section.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      pugi::xml_node child = FindChild(node, parts[i]);
      node = child ? child : node.append_child(parts[i].c_str());
    }
    return node;
  }

  void WriteText(std::string_view path, const std::string& text) {
    const auto parts = PathElements(path);
    if (parts.empty()) return;
    pugi::xml_node parent = EnsureParent(parts);
    if (!parent) return;
    pugi::xml_node target = FindChild(parent, parts.back());
    if (!target) target = parent.append_child(parts.back().c_str());
    for (pugi::xml_node child = target.first_child(); child;) {
      // Taken before the removal, which destroys `child` and its link to the next node.
      pugi::xml_node next = child.next_sibling();
      // Only the text is replaced; elements and comments inside the value's element stay.
      if (IsTextNode(child)) target.remove_child(child);
      child = next;
    }
    // An empty text is no text node, in memory as in the file.
    if (!text.empty()) target.append_child(pugi::node_pcdata).set_value(text.c_str());
  }

  std::string Serialise() const {
    // Works on a copy because the steps below change names for the code page; the document in
    // memory keeps its full Unicode names.
    pugi::xml_document copy;
    copy.reset(document);
    for (pugi::xml_node node = copy.first_child(); node;) {
      pugi::xml_node next = node.next_sibling();
      if (node.type() == pugi::node_declaration) copy.remove_child(node);
      node = next;
    }
    // With a declaration of its own in the tree, pugixml does not add its default one, which would
    // lack the encoding.
    pugi::xml_node decl = copy.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "Windows-1252";
    decl.append_attribute("standalone") = "no";
    // Must come before the save: once the tree is flat text, names and comments can no longer be
    // treated differently from values.
    PrepareForWin1252(copy);
    StringWriter writer;
    // Written as UTF-8 although the declaration says Windows-1252; EncodeXmlForWin1252 makes the
    // bytes match it as the last step.
    copy.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    return EncodeXmlForWin1252(UnmarkNumericTagNames(writer.text));
  }

  // Moves a file that could not be read out of the way so that saving never destroys it.
  bool MoveUnreadableAside() {
    if (!loadFailed) return true;
    const std::string why = failReason;
    if (!MoveAside()) return false;
    if (!movedAside.empty())
      ShowUserMessage("The settings file " + fileName.string() + " could not be read (" + why + "). It was kept as " +
                      movedAside.string() + " and a new file was written.");
    return true;
  }

  // The unreadable file under an unused ".bad" name; false with lastError when it cannot be moved.
  bool MoveAside() {
    const auto aside = MoveSettingsFileAside(fileName, lastError);
    // `loadFailed` stays set, so a later Save tries the move again instead of writing over the
    // file.
    if (!aside) return false;
    movedAside = *aside;
    loadFailed = false;
    return true;
  }
};

// Loads the file into a temporary object merely to learn whether it can be read. The result is
// empty when it can, or when there is no file.
std::string SetAsideUnreadableSettingsFile(const std::filesystem::path& fileName) {
  TXMLLib xml;
  xml.Open(fileName);
  return xml.SetAsideUnreadable();
}

// For a file the caller itself found unusable: it is moved without being parsed, and `why` goes
// into the message. `error` is dropped here because a failed move is already logged.
std::string SetAsideSettingsFile(const std::filesystem::path& fileName, const std::string& why) {
  std::string error;
  return SetAsideMessage(fileName, why, MoveSettingsFileAside(fileName, error));
}

TXMLLib::TXMLLib() : m_Impl(std::make_unique<Impl>()) {}
TXMLLib::~TXMLLib() = default;
// Moving hands over the Impl as a whole, so the section handle stays valid with its document. The
// object moved from has no Impl and may only be assigned to or destroyed.
TXMLLib::TXMLLib(TXMLLib&&) noexcept = default;
TXMLLib& TXMLLib::operator=(TXMLLib&&) noexcept = default;

// The section may be selected before or after this call. If before, it is looked up in the loaded
// file, or a new document is started with it when no file exists.
void TXMLLib::Open(const std::filesystem::path& fileName) {
  Impl& d = *m_Impl;
  d.opened = true;
  d.fileName = fileName;
  d.movedAside.clear();
  std::error_code ec;
  if (std::filesystem::exists(fileName, ec)) {
    d.documentReady = true;
    d.LoadFile();
    if (!d.sectionName.empty()) d.section = d.FindSection();
  } else if (!d.sectionName.empty()) {
    d.documentReady = true;
    d.loadFailed = false;
    d.StartDocument();
  }
}

void TXMLLib::SelectSection(std::string_view name) { m_Impl->SelectSection(name); }

void TXMLLib::Reload() {
  Impl& d = *m_Impl;
  d.LoadFile();
  // Changes not yet saved are gone, and the old handle pointed into the discarded document, so the
  // section is searched for anew.
  d.section = d.sectionName.empty() ? pugi::xml_node() : d.FindSection();
}

void TXMLLib::LoadFromString(std::string_view xmlText) {
  Impl& d = *m_Impl;
  d.opened = true;
  d.documentReady = true;
  // Text has no file behind it. Save fails until Open names one, while SaveToString works as
  // usual.
  d.fileName.clear();
  d.LoadText(std::string(xmlText), "text");
  d.section = d.sectionName.empty() ? pugi::xml_node() : d.FindSection();
}

std::string TXMLLib::SaveToString() const { return m_Impl->Serialise(); }

bool TXMLLib::Save() {
  Impl& d = *m_Impl;
  if (!d.opened) return true;
  if (d.fileName.empty()) {
    d.lastError = "Settings document has no file name";
    return false;
  }
  // Must come before the write: the new file would otherwise replace the unreadable one and the
  // user's data with it.
  if (!d.MoveUnreadableAside()) return false;
  std::string error;
  if (!platform::WriteFileAtomically(d.fileName, d.Serialise(), &error)) {
    d.lastError = error;
    WriteDebugLog("Settings file not saved: " + error);
    return false;
  }
  return true;
}

std::string TXMLLib::ReadString(std::string_view path, std::string_view defaultValue) const {
  return m_Impl->ValueText(path).value_or(std::string(defaultValue));
}

int32_t TXMLLib::ReadInteger(std::string_view path, int32_t defaultValue) const {
  const auto text = m_Impl->ValueText(path);
  if (!text) return defaultValue;
  // Text that is no integer counts as missing, like a value that is not there.
  return TryParseInt32(*text).value_or(defaultValue);
}

double TXMLLib::ReadFloat(std::string_view path, double defaultValue) const {
  auto text = m_Impl->ValueText(path);
  if (!text) return defaultValue;
  const char separator = UserDecimalSeparator();
  // WriteFloat stores a point whatever the user's settings, but the parser is given the user's
  // separator. With a comma, "2.5" becomes "2,5" first, and a file that already holds "2,5" is
  // read too.
  std::replace(text->begin(), text->end(), '.', separator);
  return TryParseFloat(*text, separator).value_or(defaultValue);
}

bool TXMLLib::ReadBool(std::string_view path, bool defaultValue) const {
  const auto text = m_Impl->ValueText(path);
  if (!text) return defaultValue;
  // The comparison is exact: "True" or "yes" gives the default.
  if (*text == "1" || *text == "true") return true;
  if (*text == "0" || *text == "false") return false;
  return defaultValue;
}

TDateTime TXMLLib::ReadDateTime(std::string_view path, TDateTime defaultValue) const {
  const auto text = m_Impl->ValueText(path);
  if (!text) return defaultValue;
  return ParseDateTimeText(*text).value_or(defaultValue);
}

bool TXMLLib::ReadBinary(std::string_view path, std::span<std::byte> buffer) const {
  const auto text = m_Impl->ValueText(path);
  if (!text) return false;
  const auto bytes = DecodeBase64(*text);
  // The data must at least fill the buffer; bytes beyond it are ignored. On failure the buffer is
  // left untouched.
  if (!bytes || bytes->size() < buffer.size()) return false;
  std::copy_n(bytes->begin(), buffer.size(), buffer.begin());
  return true;
}

// A list is a run of sibling elements that share the path's last name, one per item. When none is
// found the result is 0 and `list` keeps what it held, so a caller can fill in defaults
// beforehand.
int TXMLLib::ReadStrings(std::string_view path, std::vector<std::string>& list) const {
  const auto parts = PathElements(path);
  if (parts.empty()) return 0;
  pugi::xml_node parent = m_Impl->section;
  for (std::size_t i = 0; i + 1 < parts.size() && parent; ++i) parent = FindChild(parent, parts[i]);
  if (!parent) return 0;
  std::vector<std::string> items;
  // Items keep the order in which they first appear, and a repeated one comes back once: a, b, a
  // is read as a, b.
  std::unordered_set<std::string> seen;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() != pugi::node_element || !SameTextIgnoringCase(child.name(), parts.back())) continue;
    // Stays empty for an element without text, which is how WriteStrings stores an empty item.
    std::string item;
    for (pugi::xml_node text : child.children()) {
      if (IsTextNode(text)) {
        item = text.value();
        break;
      }
    }
    // Earlier versions appended the whole list on every save; read such files back as one list.
    if (seen.insert(item).second) items.push_back(std::move(item));
  }
  if (items.empty()) return 0;
  list = std::move(items);
  return static_cast<int>(list.size());
}

void TXMLLib::WriteString(std::string_view path, std::string_view value) {
  m_Impl->WriteText(path, std::string(value));
}

void TXMLLib::WriteInteger(std::string_view path, int32_t value) { m_Impl->WriteText(path, std::to_string(value)); }

void TXMLLib::WriteFloat(std::string_view path, double value) { m_Impl->WriteText(path, FormatGeneral(value, '.')); }

void TXMLLib::WriteBool(std::string_view path, bool value) { m_Impl->WriteText(path, value ? "1" : "0"); }

void TXMLLib::WriteDateTime(std::string_view path, TDateTime value) { m_Impl->WriteText(path, DateTimeText(value)); }

void TXMLLib::WriteBinary(std::string_view path, std::span<const std::byte> data) {
  m_Impl->WriteText(path, EncodeBase64(data));
}

// Replaces the whole list: the old elements go first, since appending alone would make it grow
// with each write. An empty list leaves no elements, and ReadStrings then returns 0.
void TXMLLib::WriteStrings(std::string_view path, const std::vector<std::string>& list) {
  const auto parts = PathElements(path);
  if (parts.empty()) return;
  pugi::xml_node parent = m_Impl->EnsureParent(parts);
  if (!parent) return;
  while (pugi::xml_node old = FindChild(parent, parts.back())) parent.remove_child(old);
  for (const std::string& item : list) {
    pugi::xml_node element = parent.append_child(parts.back().c_str());
    if (!item.empty()) element.append_child(pugi::node_pcdata).set_value(item.c_str());
  }
}

void TXMLLib::DeleteValue(std::string_view path) {
  const auto parts = PathElements(path);
  if (parts.empty() || !m_Impl->section) return;
  if (pugi::xml_node victim = FindChild(m_Impl->section, parts.back())) m_Impl->section.remove_child(victim);
}

void TXMLLib::SplitPath(char delimiter, std::string_view path, std::vector<std::string>& list) {
  SplitDelimited(delimiter, path, list);
}

bool TXMLLib::Opened() const { return m_Impl->opened; }
bool TXMLLib::DocumentReady() const { return m_Impl->documentReady; }
const std::filesystem::path& TXMLLib::FileName() const { return m_Impl->fileName; }
const std::string& TXMLLib::SectionName() const { return m_Impl->sectionName; }
// Can be false although a name is selected, when the loaded text lacks that section; the next
// write creates it.
bool TXMLLib::HasSection() const { return static_cast<bool>(m_Impl->section); }
bool TXMLLib::LoadFailed() const { return m_Impl->loadFailed; }

// Does the move without saving, so the caller can show the returned message at a time of its
// choosing. The result is empty when the last load did not fail. After a successful move the next
// Save writes a new file straight away.
std::string TXMLLib::SetAsideUnreadable() {
  Impl& d = *m_Impl;
  if (!d.loadFailed) return {};
  const std::string why = d.failReason;
  if (!d.MoveAside()) return SetAsideMessage(d.fileName, why, std::nullopt);
  return SetAsideMessage(d.fileName, why, d.movedAside);
}
const std::string& TXMLLib::LastError() const { return m_Impl->lastError; }
const std::filesystem::path& TXMLLib::MovedAsidePath() const { return m_Impl->movedAside; }

}  // namespace lumetra8
