// Hostile .xlsx files, built here part by part: cells far down the sheet, archives that unpack to far
// more than they hold, documents whose parsed form outgrows what a read may take, and rows out of
// order. Each is either read in little memory or refused with ExcelError, the open workbooks untouched.
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "excel/Excel.h"
#include "XlsxProbe.h"
#include "excel/XlsxReader.h"

namespace {

using namespace platform::excel;
using excel_probe::TempFolder;

// A part given whole, or as a head, a unit repeated `repeats` times and a tail, produced as the
// archive asks for it so that a part of hundreds of megabytes never lies in memory.
struct Part {
  std::string head;
  std::string unit;
  std::uint64_t repeats = 0;
  std::string tail;
  std::uint64_t Size() const { return head.size() + unit.size() * repeats + tail.size(); }
};

class StreamedPart {
 public:
  explicit StreamedPart(Part part) : m_Part(std::move(part)) { zip_error_init(&m_Error); }
  ~StreamedPart() { zip_error_fini(&m_Error); }

  static zip_int64_t Callback(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<StreamedPart*>(context);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->m_Position = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return zip_int64_t(self->Fill(static_cast<char*>(data), length));
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = self->m_Part.Size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->m_Error, data, length);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->m_Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

 private:
  std::uint64_t Fill(char* out, std::uint64_t length) {
    std::uint64_t done = 0;
    const std::uint64_t total = m_Part.Size();
    while (done < length && m_Position < total) {
      const std::uint64_t unitsEnd = m_Part.head.size() + m_Part.unit.size() * m_Part.repeats;
      std::string_view piece;
      std::uint64_t offset = 0;
      if (m_Position < m_Part.head.size()) {
        piece = m_Part.head;
        offset = m_Position;
      } else if (m_Position < unitsEnd) {
        piece = m_Part.unit;
        offset = (m_Position - m_Part.head.size()) % m_Part.unit.size();
      } else {
        piece = m_Part.tail;
        offset = m_Position - unitsEnd;
      }
      const std::uint64_t n = std::min<std::uint64_t>(piece.size() - offset, length - done);
      std::memcpy(out + done, piece.data() + offset, n);
      done += n;
      m_Position += n;
    }
    return done;
  }

  Part m_Part;
  std::uint64_t m_Position = 0;
  zip_error_t m_Error;
};

void WriteArchive(const std::filesystem::path& file, const std::map<std::string, Part>& parts) {
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, part] : parts) {
    zip_source_t* source = zip_source_function(zip, &StreamedPart::Callback, new StreamedPart(part));
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    // The fastest deflate: repeated text packs small whatever the level.
    ASSERT_EQ(zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1), 0);
  }
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

Part Whole(std::string text) { return Part{std::move(text), {}, 0, {}}; }

const char* const kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
const char* const kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
const char* const kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* const kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";
// Style 1 shows numbers with two decimals.
const char* const kStyles =
    R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="0.00"/></numFmts>)"
    R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>)";
const char* const kSheetHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

// A one-sheet workbook whose sheet part is `sheet`.
void WriteWorkbook(const std::filesystem::path& file, Part sheet) {
  WriteArchive(file, {{"[Content_Types].xml", Whole(kContentTypes)},
                      {"_rels/.rels", Whole(kRootRels)},
                      {"xl/workbook.xml", Whole(kWorkbook)},
                      {"xl/_rels/workbook.xml.rels", Whole(kWorkbookRels)},
                      {"xl/styles.xml", Whole(kStyles)},
                      {"xl/worksheets/sheet1.xml", std::move(sheet)}});
}

void WriteSheet(const std::filesystem::path& file, const std::string& sheetData) {
  WriteWorkbook(file, Whole(std::string(kSheetHead) + "<sheetData>" + sheetData + "</sheetData></worksheet>"));
}

// Every column of the last row, styled but empty, and a few values: tiny as a file, 16384 columns
// reaching down a million rows each if the host kept its columns whole.
std::string FarRow() {
  std::string cells;
  for (int column = 1; column <= kMaxColumns; ++column)
    cells += R"(<c r=")" + ColumnName(column) + std::to_string(kMaxRows) + R"(" s="1")" +
             (column % 4096 == 1 ? "><v>" + std::to_string(column) + "</v></c>" : "/>");
  return R"(<row r="1"><c r="A1" t="inlineStr"><is><t>top</t></is></c></row><row r=")" + std::to_string(kMaxRows) +
         R"(">)" + cells + "</row>";
}

class XlsxLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto book = app.Workbooks().Add();
    book.Sheets().Item(1).Cells(1, 1).SetValue(std::string("unsaved"));
  }
  // A refused file leaves the workbooks that were open as they were.
  void ExpectOpenWorkbooksUntouched() {
    ASSERT_EQ(app.Workbooks().Count(), 1);
    const auto book = app.Workbooks().Item(1);
    EXPECT_FALSE(book.Saved());
    EXPECT_EQ(book.Sheets().Item(1).Value(1, 1), CellValue(std::string("unsaved")));
  }
  static std::string RefusalOf(const std::filesystem::path& file, const detail::ReadLimits& limits = {}) {
    try {
      detail::ReadXlsx(file, limits);
    } catch (const ExcelError& error) {
      return error.what();
    }
    return "accepted";
  }

  TempFolder folder;
  Application app;
};

TEST_F(XlsxLimits, CellsFarDownTheSheetTakeLittleMemory) {
  WriteSheet(folder / "far.xlsx", FarRow());
  EXPECT_LT(std::filesystem::file_size(folder / "far.xlsx"), 200u * 1024);
  const auto book = app.Workbooks().Open(folder / "far.xlsx");
  EXPECT_LT(app.MemoryUseKB(), 4u * 1024) << "a few kilobytes of cells must not take megabytes";
  const auto sheet = book.Sheets().Item("Data");
  EXPECT_EQ(sheet.Value(1, 1), CellValue(std::string("top")));
  EXPECT_EQ(sheet.Value(kMaxRows, 1), CellValue(1.0));
  EXPECT_EQ(sheet.Value(kMaxRows, 4097), CellValue(4097.0));
  EXPECT_EQ(sheet.Value(kMaxRows, 2), CellValue());
  EXPECT_EQ(sheet.NumberFormat(kMaxRows, 2), "0.00");  // an empty cell keeps its format
  EXPECT_EQ(sheet.NumberFormat(kMaxRows - 1, 2), "General");
  const auto last = sheet.Cells().SpecialCells(xlCellTypeLastCell);
  EXPECT_EQ(last.Row(), kMaxRows);
  EXPECT_EQ(last.Column(), 3 * 4096 + 1);
  // Saved and read back by an independent reader, the values are where they were.
  sheet.Cells(kMaxRows - 1, 3).SetValue(2.5);
  book.SaveAs(folder / "far-saved.xlsx");
  const auto read = excel_probe::ReadBack(folder / "far-saved.xlsx");
  EXPECT_EQ(read.at(0).cells.at({kMaxRows, 4097}), CellValue(4097.0));
  EXPECT_EQ(read.at(0).cells.at({kMaxRows - 1, 3}), CellValue(2.5));
  EXPECT_EQ(read.at(0).cells.at({1, 1}), CellValue(std::string("top")));
}

TEST_F(XlsxLimits, AnArchiveThatUnpacksBeyondTheBoundIsRefused) {
  // Well-formed rows of one cell each, 600 MiB unpacked, a few megabytes packed.
  std::string row;
  for (int i = 0; i < 64; ++i) row += R"(<row><c t="inlineStr"><is><t>xxxxxxxxxxxxxxxx</t></is></c></row>)";
  const std::uint64_t repeats = (600ull << 20) / row.size();
  WriteWorkbook(folder / "bomb.xlsx",
                Part{std::string(kSheetHead) + "<sheetData>", row, repeats, "</sheetData></worksheet>"});
  EXPECT_LT(std::filesystem::file_size(folder / "bomb.xlsx"), 4u << 20);
  EXPECT_THROW(app.Workbooks().Open(folder / "bomb.xlsx"), ExcelError);
  EXPECT_THROW(InspectWorkbookFile(folder / "bomb.xlsx"), ExcelError);
  const std::string refusal = RefusalOf(folder / "bomb.xlsx");
  EXPECT_NE(refusal.find("unpack to more than the 512 MiB"), std::string::npos) << refusal;
  ExpectOpenWorkbooksUntouched();
}

TEST_F(XlsxLimits, AnArchiveHidingHowFarItUnpacksIsRefusedAsItUnpacks) {
  // 16 MiB of sheet that claims to be 1000 bytes, read under a bound of 8 MiB.
  const std::string row = R"(<row><c><v>1</v></c></row>)";
  WriteWorkbook(folder / "lying.xlsx", Part{std::string(kSheetHead) + "<sheetData>", row, (16ull << 20) / row.size(),
                                            "</sheetData></worksheet>"});
  std::string bytes;
  {
    std::ifstream in(folder / "lying.xlsx", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string name = "xl/worksheets/sheet1.xml";
  const auto claimSmall = [&](const std::string& signature, std::size_t sizeOffset, std::size_t nameOffset) {
    int patched = 0;
    for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1))
      if (bytes.compare(at + nameOffset, name.size(), name) == 0) {
        const char small[4] = {char(0xE8), char(0x03), 0, 0};  // 1000, little-endian
        bytes.replace(at + sizeOffset, 4, small, 4);
        ++patched;
      }
    return patched;
  };
  ASSERT_EQ(claimSmall(std::string("PK\x03\x04", 4), 22, 30), 1);  // local header
  ASSERT_EQ(claimSmall(std::string("PK\x01\x02", 4), 24, 46), 1);  // central directory
  std::ofstream(folder / "lying.xlsx", std::ios::binary | std::ios::trunc) << bytes;
  const std::string refusal = RefusalOf(folder / "lying.xlsx", {8ull << 20, kMaxReadMemoryBytes});
  EXPECT_NE(refusal.find("unpack to more than the 8 MiB"), std::string::npos) << refusal;
}

TEST_F(XlsxLimits, PartsAreCountedTogether) {
  // Three sheets share one part of 3 MiB (a long comment: little to parse); under a bound of 8 MiB
  // each is within it, the three together are not.
  Part sheet{std::string(kSheetHead) + "<sheetData/><!--", std::string(4096, 'x'), 768, "--></worksheet>"};
  const std::string workbook =
      R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
      R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
      R"(<sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId1"/><sheet name="C" sheetId="3" r:id="rId1"/>)"
      R"(</sheets></workbook>)";
  WriteArchive(folder / "shared.xlsx", {{"[Content_Types].xml", Whole(kContentTypes)},
                                        {"_rels/.rels", Whole(kRootRels)},
                                        {"xl/workbook.xml", Whole(workbook)},
                                        {"xl/_rels/workbook.xml.rels", Whole(kWorkbookRels)},
                                        {"xl/styles.xml", Whole(kStyles)},
                                        {"xl/worksheets/sheet1.xml", sheet}});
  const std::string refusal = RefusalOf(folder / "shared.xlsx", {8ull << 20, kMaxReadMemoryBytes});
  EXPECT_NE(refusal.find("unpack to more than the 8 MiB"), std::string::npos) << refusal;
  EXPECT_EQ(RefusalOf(folder / "shared.xlsx", {10ull << 20, kMaxReadMemoryBytes}), "accepted");
}

TEST_F(XlsxLimits, ParsedPartsAndCellsAreBounded) {
  // 300,000 cells: a few megabytes of text, tens of megabytes parsed and stored.
  const std::string row = R"(<row><c><v>1.5</v></c><c><v>2.5</v></c><c><v>3.5</v></c></row>)";
  WriteWorkbook(folder / "big.xlsx",
                Part{std::string(kSheetHead) + "<sheetData>", row, 100000, "</sheetData></worksheet>"});
  const std::string refusal = RefusalOf(folder / "big.xlsx", {kMaxUnpackedBytes, 8ull << 20});
  EXPECT_NE(refusal.find("more memory than the 8 MiB"), std::string::npos) << refusal;
  // Within the documented bound the same file is read whole.
  const auto book = app.Workbooks().Open(folder / "big.xlsx");
  EXPECT_EQ(book.Sheets().Item(1).Value(100000, 3), CellValue(3.5));
}

// Under AddressSanitizer or ThreadSanitizer a process holds shadow memory (and freed blocks) of its
// own: its size says nothing of what a read takes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// Runs `read` in a child process of its own and gives its result (0 read, 1 refused, 2 anything else)
// and the most memory the child held, in MiB.
std::pair<int, long> InChild(const std::function<int()>& read) {
  const pid_t child = fork();
  if (child == 0) {
    const int result = read();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The high-water mark in MiB, carried out in the exit code beside the result.
    const long mib = std::min<long>(usage.ru_maxrss / 1024 / 4, 63);
    _exit(result | int(mib << 2));
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return {2, -1};
  return {WEXITSTATUS(status) & 3, long(WEXITSTATUS(status) >> 2) * 4};
}

// A file of a megabyte or two whose cells would take far more than a read may: refused once what
// it holds is counted, before the cells or their parsed form are allocated.
TEST_F(XlsxLimits, CellsBeyondTheBoundAreRefusedBeforeTheyAreRead) {
  const std::string row = R"(<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>)";
  WriteWorkbook(folder / "cells.xlsx", Part{std::string(kSheetHead) + "<sheetData>", row, (150ull << 20) / row.size(),
                                            "</sheetData></worksheet>"});
  EXPECT_LT(std::filesystem::file_size(folder / "cells.xlsx"), 2u << 20);
  std::string refusal;
  const auto [result, mib] = InChild([&] {
    try {
      detail::ReadXlsx(folder / "cells.xlsx");
    } catch (const ExcelError& error) {
      return std::string(error.what()).find("more memory than the 256 MiB") != std::string::npos ? 1 : 2;
    }
    return 0;
  });
  EXPECT_EQ(result, 1) << "refused for the memory it would take";
  // The child holds the text of the part, never the cells or a parse of them (which took gigabytes).
  if (kMemoryMeasured) {
    EXPECT_LT(mib, 240) << "MiB held while refusing";
  }
  EXPECT_NE(RefusalOf(folder / "cells.xlsx").find("more memory than the 256 MiB"), std::string::npos);
}

// A sheet as a long live output writes it (4096 pixels, a column per scan) reopens whole, in a fraction
// of what a read may take.
TEST_F(XlsxLimits, TheProgramsOwnLargeSheetsReopen) {
  constexpr int kPixels = 4096, kScans = 256;
  {
    const auto book = app.Workbooks().Add();
    const auto sheet = book.Sheets().Item(1);
    Matrix block(kPixels, kScans);
    for (int r = 0; r < kPixels; ++r)
      for (int c = 0; c < kScans; ++c) block.values[std::size_t(r) * kScans + c] = 12345.678 + r - c;
    sheet.Range("B6", ColumnName(kScans + 1) + std::to_string(kPixels + 5)).SetValues(block);
    book.SaveAs(folder / "live.xlsx");
  }
  const auto [result, mib] = InChild([&] {
    try {
      const detail::WorkbookModel book = detail::ReadXlsx(folder / "live.xlsx");
      return book.sheets.at(0)->Columns().size() >= std::size_t(kScans) ? 0 : 2;
    } catch (const ExcelError&) {
      return 1;
    }
  });
  EXPECT_EQ(result, 0);
  if (kMemoryMeasured) {
    EXPECT_LT(mib, 200) << "MiB held while reading a million cells";
  }
}

TEST_F(XlsxLimits, RowsCellsAndColumnRangesOutOfOrderAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"rows out of order",
       R"(<sheetData><row r="5"><c r="A5"><v>1</v></c></row><row r="2"><c r="A2"><v>1</v></c></row></sheetData>)"},
      {"a row twice",
       R"(<sheetData><row r="5"><c r="A5"><v>1</v></c></row><row r="5"><c r="B5"><v>1</v></c></row></sheetData>)"},
      {"cells out of order", R"(<sheetData><row r="1"><c r="C1"><v>1</v></c><c r="B1"><v>1</v></c></row></sheetData>)"},
      {"a cell twice", R"(<sheetData><row r="1"><c r="C1"><v>1</v></c><c r="C1"><v>2</v></c></row></sheetData>)"},
      {"overlapping columns",
       R"(<cols><col min="1" max="16384" width="9" customWidth="1"/><col min="1" max="16384" width="9" customWidth="1"/></cols><sheetData/>)"},
  };
  for (const auto& [name, body] : cases) {
    WriteWorkbook(folder / "order.xlsx", Whole(std::string(kSheetHead) + body + "</worksheet>"));
    EXPECT_THROW(app.Workbooks().Open(folder / "order.xlsx"), ExcelError) << name;
  }
  ExpectOpenWorkbooksUntouched();
}

}  // namespace
