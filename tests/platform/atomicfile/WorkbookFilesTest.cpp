// Workbook files: a save under a name found unused never replaces a file that took the name meanwhile,
// and only regular files are opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "excel/Excel.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace platform::excel;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WorkbookNoReplace, ANameTakenSinceItWasFoundIsNotReplaced) {
  support::TempFolder folder("lumetra-noreplace");
  const fs::path dir = folder.path();
  Application app;
  const auto book = app.Workbooks().Add();
  book.Sheets().Item(1).Cells(1, 1).SetValue(std::string("history"));

  // Another program created the file after the name was found unused.
  const fs::path taken = dir / "History.xlsx";
  std::ofstream(taken, std::ios::binary) << "someone else's";
  EXPECT_THROW(book.SaveAs(taken, xlNoChange, true), ExcelError);
  EXPECT_EQ(Read(taken), "someone else's");
  EXPECT_TRUE(book.FullName().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  const fs::path fresh = dir / "History_1.xlsx";
  book.SaveAs(fresh, xlNoChange, true);
  EXPECT_EQ(book.FullName(), fresh);
  EXPECT_TRUE(book.Saved());
  // A name the user chose replaces the file there, as before.
  book.SaveAs(taken);
  EXPECT_NE(Read(taken), "someone else's");
}

TEST(WorkbookFiles, AFifoAtAWorkbookPathIsRefusedWithoutWaiting) {
  support::TempFolder folder("lumetra-fifo");
  const fs::path fifo = folder / "book.xlsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Application app;
  auto opening = std::async(std::launch::async, [&] {
    try {
      app.Workbooks().Open(fifo);
    } catch (const ExcelError& e) {
      return std::string(e.what());
    }
    return std::string("opened");
  });
  if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "opening blocked";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck reader go
    if (fd >= 0) ::close(fd);
  }
  EXPECT_NE(opening.get().find("not a regular file"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove(fifo);
}

}  // namespace

// A new workbook gets the mode every new file of the program gets, the user's umask applied; one that
// replaces a workbook keeps the old file's mode.
TEST(WorkbookFiles, ANewWorkbookHonoursTheUmask) {
  support::TempFolder folder("lumetra-umask");
  Application app;
  const auto book = app.Workbooks().Add();
  book.Sheets().Item(1).Cells(1, 1).SetValue(std::string("modes"));
  const auto modeOf = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
    const mode_t previous = ::umask(mask);
    const fs::path file = folder / ("new" + std::to_string(mask) + ".xlsx");
    book.SaveAs(file, xlNoChange, true);
    ::umask(previous);
    EXPECT_EQ(modeOf(file), 0666 & ~mask) << std::oct << mask;
  }
  const fs::path kept = folder / "kept.xlsx";
  book.SaveAs(kept);
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  book.SaveAs(kept);
  EXPECT_EQ(modeOf(kept), 0640u);
}
