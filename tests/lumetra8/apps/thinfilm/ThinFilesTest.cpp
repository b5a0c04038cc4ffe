// Material files, the converted silicon table, the settings file, the log and the report.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <limits>

#include "TempFolder.h"
#include "support/MadeLocale.h"
#include "ThinTestSupport.h"
#include "apps/thinfilm/ThinRecording.h"
#include "apps/thinfilm/ThinSettings.h"
#include "atomicfile/AtomicFile.h"

namespace {

using namespace thintest;

// A file that cannot be read yields the text "<missing>", so a byte comparison fails with a
// readable difference instead of throwing on an empty optional.
std::string Read(const std::filesystem::path& path) { return platform::ReadWholeFile(path).value_or("<missing>"); }

// Builds the silica material from its formula, n = 1.45 + 3540 / nm². The fixed n is taken from
// the same coefficients, so it cannot drift from the curve: at 633 nm it is 1.45 + 3540 / 400689,
// about 1.45883.
TNkFile SilicaDefault() {
  TNkFile f;
  f.Name = "SiO2 (thermal oxide)";
  f.Cauchy = {1.45, 3540, 0, 0, 0, 0};
  f.Start = 150, f.Stop = 1100;
  f.FixedWavelength = 633;
  f.FixedN = float(f.CauchyN(633));
  f.FixedK = 0;
  // Comes last because the expansion works from the coefficients and the range set above.
  ExpandCauchy(f);
  return f;
}

// Hands back the converter's result instead of asserting, so that each test can stop through its
// own ASSERT_TRUE when the source text does not convert.
TFileResult ConvertSilicon(TNkFile& out) {
  return ConvertTxtToNk(Read(Materials() / "Si-Green-2008.txt"), "Si (100), Green 2008", out);
}

// Run with THINFILM_REGENERATE=1 to write the default materials into the source tree.
TEST(ThinMaterials, DefaultMaterialsAreTheirGeneratedBytes) {
  TNkFile silicon;
  ASSERT_TRUE(ConvertSilicon(silicon));
  // Being set is enough; the value of the variable is not looked at. The comparisons below still
  // run after writing, so they then check the files just written.
  if (std::getenv("THINFILM_REGENERATE") != nullptr) {
    ASSERT_TRUE(WriteNkFile(Silicon(), silicon));
    ASSERT_TRUE(WriteNkFile(Silica(), SilicaDefault()));
  }
  // Compares whole texts, so a change in the converter, the coefficients or the number format
  // shows up here until the stored files are written again.
  EXPECT_EQ(Read(Silicon()), NkFileText(silicon));
  EXPECT_EQ(Read(Silica()), NkFileText(SilicaDefault()));
}

TEST(ThinMaterials, SiliconTableAgreesWithASecondPublication) {
  // Schinke et al., AIP Advances 5, 067168 (2015), at 295 K.
  struct TPoint {
    int nm;
    double n, k;
  };
  TNkFile si;
  ASSERT_TRUE(ConvertSilicon(si));
  for (const TPoint& p : {TPoint{400, 5.623, 0.32627}, TPoint{600, 3.931, 0.018521}, TPoint{800, 3.669, 0.0052655},
                          TPoint{1000, 3.575, 0.00049020}}) {
    // Both tolerances are relative because k falls from about 0.33 at 400 nm to 0.0005 at 1000 nm.
    // One absolute bound would be too strict at the first point or meaningless at the last. At 400
    // nm n may differ by 0.028; at 1000 nm k may differ by about 0.00006.
    EXPECT_NEAR(si.Entry(p.nm).N, p.n, 0.005 * p.n) << p.nm;
    EXPECT_NEAR(si.Entry(p.nm).K, p.k, 0.12 * p.k) << p.nm;
  }
  EXPECT_EQ(si.Start, 250);
  EXPECT_EQ(si.Stop, 1100);
  EXPECT_EQ(si.FixedWavelength, 633);
  // One nanometre below Start an entry reads as n 1 and k 0, the values used for wavelengths the
  // material does not cover.
  EXPECT_EQ(si.Entry(249).N, 1);
  EXPECT_EQ(si.Entry(249).K, 0);
  EXPECT_NEAR(si.Entry(250).N, 1.665, 1e-5);
}

TEST(ThinMaterials, GoldenCauchyFile) {
  TNkFile f;
  f.Name = "Test";
  f.FixedWavelength = 633, f.FixedN = 1.5f, f.FixedK = 0;
  f.Start = 200, f.Stop = 1000;
  f.Cauchy = {1.45, 4340, -12.5, 0, 0.001, 0};
  // The material is never expanded here, so the text has to come from the coefficients alone. The
  // first and fourth coefficients are written with five decimals, the other four with an exponent
  // of a sign and three digits: 4340 becomes 4.3400E+003 and 0.001 becomes 1.0000E-003.
  EXPECT_EQ(NkFileText(f),
            "Test\r\n633,1.50000,0.00000\r\n200,1000\r\n"
            "1.45000,4.3400E+003,-1.2500E+001,0.00000,1.0000E-003,0.0000E+000\r\n");
}

TEST(ThinMaterials, CauchyFileExpandsWithinItsRangeButLoadsEverywhere) {
  support::TempFolder dir("thin-nk");
  TNkFile f;
  f.Name = "c";
  f.Cauchy = {1.45, 3540, 0, 0, 0, 0};
  f.Start = 200, f.Stop = 1000;
  ASSERT_TRUE(WriteNkFile(dir / "c.nk", f));
  TNkFile read;
  ASSERT_TRUE(ReadNkFile(dir / "c.nk", read));
  EXPECT_FALSE(read.Table);
  // 3540 / 250000 is 0.01416, so n at 500 nm is 1.46416. The expected value is narrowed to float
  // because the entry holds no more precision than that.
  EXPECT_FLOAT_EQ(read.Entry(500).N, float(1.45 + 3540.0 / 250000));
  // The first wavelength of the range belongs to it: 200 nm already follows the formula, giving
  // 1.5385.
  EXPECT_FLOAT_EQ(read.Entry(200).N, float(1.45 + 3540.0 / 40000));
  // 199 and 1001 lie one step outside 200..1000 and pin both edges; 150 and 1100 are the ends of
  // the whole table.
  for (int nm : {150, 199, 1001, 1100}) {
    EXPECT_EQ(read.Entry(nm).N, 1) << nm;
    EXPECT_EQ(read.Entry(nm).K, 0) << nm;
  }
  // Loading into a record uses the formula over all of 150..1100 and not just the file's
  // 200..1000. At 150 nm that gives 1.45 + 3540 / 22500, about 1.6073, where the entry read above
  // is 1.
  thinvaluestype r;
  TNkFile loaded;
  ASSERT_TRUE(LoadMaterial(r, dir / "c.nk", TMaterialSlot::Coating, loaded));
  EXPECT_FLOAT_EQ(At(r.coat_n, 150), float(1.45 + 3540.0 / 22500));
  EXPECT_FLOAT_EQ(At(r.coat_n, 1100), float(1.45 + 3540.0 / 1210000));
}

TEST(ThinMaterials, TableFiles) {
  support::TempFolder dir("thin-nk");
  struct TCase {
    const char* name;
    std::string text;
    bool table;
    int nm;
    float n, k;
  };
  // The three lines every case shares: the name, the fixed wavelength with its n and k, and the
  // range 400..800. Each case adds the coefficient line, which decides between formula and table,
  // and then its table lines.
  const std::string head = "m\r\n500,2.00000,0.10000\r\n400,800\r\n";
  // The first case has coefficients 1 and -1: their sum of 0 marks a table although they are not
  // all zero. In the second, 402 nm is inside 400..800 but has no line, so it stays at n 1 and k
  // 0. In the third, the lines for 100 and 5000 nm are skipped without failing the read.
  const std::vector<TCase> cases = {
      {"coefficients adding up to 0", head + "1.00000,-1.0E+000,0.0E+000,0.00000,0.0E+000,0.0E+000\r\n400,2.5,0.5\r\n",
       true, 400, 2.5f, 0.5f},
      {"entries after the last line", head + "0,0,0,0,0,0\r\n400,2.5,0.5\r\n401,2.6,0.6\r\n", true, 402, 1, 0},
      {"lines outside the table are ignored", head + "0,0,0,0,0,0\r\n100,9,9\r\n5000,9,9\r\n400,2.5,0.5\r\n", true, 150,
       1, 0},
  };
  for (const TCase& c : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Binary mode keeps the \r\n line ends as written.
    std::ofstream(dir / "t.nk", std::ios::binary) << c.text;
    TNkFile f;
    ASSERT_TRUE(ReadNkFile(dir / "t.nk", f)) << c.name;
    EXPECT_EQ(f.Table, c.table) << c.name;
    EXPECT_FLOAT_EQ(f.Entry(c.nm).N, c.n) << c.name;
    EXPECT_FLOAT_EQ(f.Entry(c.nm).K, c.k) << c.name;
  }
}

TEST(ThinMaterials, ATableStartingAt400LeavesNoOldMaterialBelow) {
  support::TempFolder dir("thin-nk");
  std::string text = "late\r\n633,1.5,0\r\n400,1100\r\n0,0,0,0,0,0\r\n";
  for (int nm = 400; nm <= 1100; ++nm) text += std::to_string(nm) + ",1.50000,0.00000\r\n";
  std::ofstream(dir / "late.nk", std::ios::binary) << text;
  thinvaluestype r;
  TNkFile loaded;
  // Silicon goes in first because its table starts at 250 nm, so the coating slot holds real
  // values at 300 and 399 nm when the second file is loaded.
  ASSERT_TRUE(LoadMaterial(r, Silicon(), TMaterialSlot::Coating, loaded));
  ASSERT_TRUE(LoadMaterial(r, dir / "late.nk", TMaterialSlot::Coating, loaded));
  // The second file starts at 400 nm, so everything below must be reset to n 1 and k 0. Copying
  // just the file's own range would leave silicon's values here and mix two materials in one
  // table.
  EXPECT_EQ(At(r.coat_n, 300), 1);
  EXPECT_EQ(At(r.coat_k, 399), 0);
  EXPECT_EQ(At(r.coat_n, 400), 1.5f);
}

TEST(ThinMaterials, MissingAndBrokenFilesLeaveTheTables) {
  support::TempFolder dir("thin-nk");
  thinvaluestype r;
  // Values that neither file contains, so any write to the substrate table during a failed load
  // would be seen at the end.
  Constant(r.subst_n, r.subst_k, 2, 0.5f);
  TNkFile loaded;
  TFileResult missing = LoadMaterial(r, dir / "none.nk", TMaterialSlot::Substrate, loaded);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Message, "The file " + (dir / "none.nk").string() + " is not found.");
  // The second line has no number for n and the file ends there, so it fails in its first lines.
  // This message ends after "could not be read.", without a reason, and differs from the one for a
  // missing file.
  std::ofstream(dir / "bad.nk", std::ios::binary) << "bad\r\n633,x\r\n";
  TFileResult bad = LoadMaterial(r, dir / "bad.nk", TMaterialSlot::Substrate, loaded);
  EXPECT_EQ(bad.Message, "The file " + (dir / "bad.nk").string() + " could not be read.");
  EXPECT_EQ(At(r.subst_n, 500), 2);
  EXPECT_EQ(At(r.subst_k, 500), 0.5f);
}

// A material the model cannot use is refused with its file named, and the tables stay: n or k not
// finite anywhere in 150..1100 nm (so a Cauchy file by its formulas over the whole table), table lines
// that do not read, or a table file without any table line.
TEST(ThinMaterials, UnusableMaterialsAreRefusedNamingTheFile) {
  support::TempFolder dir("thin-nk");
  // The range starts at 200 nm, yet the Cauchy cases expect an error at 150 nm: the check covers
  // the whole table the formula will fill and names the first wavelength that fails.
  const std::string head = "m\r\n633,1.50000,0.00000\r\n200,1000\r\n";
  const std::string table = head + "0,0,0,0,0,0\r\n";
  struct TCase {
    const char* name;
    std::string text;
    const char* reason;
  };
  const std::vector<TCase> cases = {
      {"Cauchy n1 of 1e308", head + "1e308,0,0,0,0,0\r\n", "not a finite number at 150 nm"},
      {"Cauchy n2 of 1e308", head + "1.45,1e308,0,0,0,0\r\n", "not a finite number at 150 nm"},
      {"Cauchy k3 of -1e300", head + "1.45,0,0,0,0,-1e300\r\n", "not a finite number at 150 nm"},
      {"table n of 1e39", table + "400,1.5,0\r\n401,1e39,0\r\n", "not a finite number at 401 nm"},
      {"a table line of words", table + "400,1.5,0\r\nfour hundred,1.5,0\r\n", "line 6 is not a table line"},
      {"a decimal wavelength", table + "400.5,1.5,0\r\n", "line 5 is not a table line"},
      {"no table line", table, "no table line"},
  };
  for (const TCase& c : cases) {
    const auto file = dir / "bad.nk";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    // A new record for each case, so a table changed by one case cannot hide or cause a failure in
    // the next.
    thinvaluestype r;
    Constant(r.coat_n, r.coat_k, 2, 0.5f);
    TNkFile loaded;
    // A marker that must survive: a refused load leaves the caller's material as it was, along
    // with the record's tables.
    loaded.Name = "before";
    const TFileResult result = LoadMaterial(r, file, TMaterialSlot::Coating, loaded);
    EXPECT_FALSE(result) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The reason after the colon is checked separately below.
    EXPECT_EQ(result.Message.rfind("The file " + file.string() + " could not be read: ", 0), 0u)
        << c.name << ": " << result.Message;
    EXPECT_NE(result.Message.find(c.reason), std::string::npos) << c.name << ": " << result.Message;
    EXPECT_EQ(loaded.Name, "before") << c.name;
    // 400 matters because some cases have a good line for it before the bad one. It must not reach
    // the record either, so the load has to check the whole file before copying anything.
    for (int nm : {150, 400, 401, 1100}) {
      EXPECT_EQ(At(r.coat_n, nm), 2) << c.name << " " << nm;
      EXPECT_EQ(At(r.coat_k, nm), 0.5f) << c.name << " " << nm;
    }
  }
}

TEST(ThinMaterials, ConvertedTexts) {
  struct TCase {
    const char* name;
    std::string text;
    int start, stop;
    float n399;  // 1 outside the text's wavelengths
  };
  // The first two texts are the same table in two units, so 0.4 must become 400. The third begins
  // at 100 nm, below the table, so Start becomes 150 while its points still serve for
  // interpolation: 399 nm lies between two points of n 1.5 and reads 1.5, where the others read 1.
  const std::vector<TCase> cases = {
      {"nanometres", "400 1.5 0.1\n600 1.7 0.2\n800 1.9 0.3\n", 400, 800, 1},
      {"micrometres", "0.4 1.5 0.1\n0.6 1.7 0.2\n0.8 1.9 0.3\n", 400, 800, 1},
      {"starting below 150 nm", "100 1.5 0.1\n400 1.5 0.1\n600 1.7 0.2\n800 1.9 0.3\n", 150, 800, 1.5f},
  };
  for (const TCase& c : cases) {
    TNkFile f;
    ASSERT_TRUE(ConvertTxtToNk(c.text, "x", f)) << c.name;
    EXPECT_EQ(f.Start, c.start) << c.name;
    EXPECT_EQ(f.Stop, c.stop) << c.name;
    EXPECT_EQ(f.FixedWavelength, 633) << c.name;
    EXPECT_EQ(f.Entry(399).N, c.n399) << c.name;
    EXPECT_EQ(f.Entry(801).N, 1) << c.name;
    // Values between the text's points are interpolated linearly: 500 is midway between 400 and
    // 600, so n is (1.5 + 1.7) / 2 = 1.6, and at 700 k is (0.2 + 0.3) / 2 = 0.25.
    EXPECT_NEAR(f.Entry(500).N, 1.6, 1e-6) << c.name;
    EXPECT_NEAR(f.Entry(700).K, 0.25, 1e-6) << c.name;
  }
  TNkFile f;
  // The same wavelength with two different n values is refused, since there is no way to choose
  // between them.
  TFileResult twice = ConvertTxtToNk("500 1 0\n500 2 0\n600 1 0\n", "x", f);
  EXPECT_EQ(twice.Message, "Incorrect input in .txt file: multiple instances for wavelength");
}

TEST(ThinMaterials, GermanLocaleStillWritesPoints) {
  const support::MadeLocale german("de_DE");
  ASSERT_TRUE(german.Made()) << german.Error();
  // Copied into a string because the buffer setlocale returns may be overwritten by its next call,
  // which follows at once.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, german.Name().c_str()), nullptr);
  // Proves that the locale took effect. Without it the test would also pass where the decimal
  // separator had stayed a point.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // The text is made while the German locale is in force, but all expectations wait until the old
  // locale is back, so nothing else runs under the comma.
  const std::string text = NkFileText(SilicaDefault());
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_STREQ(probe, "1,5") << "the locale in force writes a decimal comma";
  EXPECT_NE(text.find("1.45000,3.5400E+003"), std::string::npos);
  // The name holds no comma, so the first one in the file must be the separator right after 633.
  EXPECT_EQ(text.find(','), text.find("633,") + 3);
}

TEST(ThinMaterials, StoredPathsAreFoundByTheirMaterialsPart) {
  support::TempFolder dir("thin-nk");
  std::filesystem::create_directories(dir / "user" / "oxides");
  std::ofstream(dir / "user" / "oxides" / "mine.nk") << "x";
  // The stored folder does not exist here. The part after "materials", oxides\mine.nk, is looked
  // up in the user's folder, with the backslashes taken as separators whatever the platform.
  EXPECT_EQ(ResolveMaterialPath("C:\\Program Files\\X\\materials\\oxides\\mine.nk", dir / "user", Materials()),
            dir / "user" / "oxides" / "mine.nk");
  // "Materials" with a capital matches too, and as the user's folder has no such file, the one
  // among the shipped materials is found.
  EXPECT_EQ(ResolveMaterialPath("C:\\Old\\Materials\\semiconductors\\Si_(100).nk", dir / "user", ShippedMaterials()),
            Silicon());
  EXPECT_EQ(MaterialFileName("C:\\a\\b\\c.nk"), "c.nk");
  EXPECT_EQ(MaterialFileName("/a/b/c.nk"), "c.nk");
}

// ---- Settings ------------------------------------------------------------------------------------

TSettingsDefaults Device() { return TSettingsDefaults{"1234567890", 2, 2047, "/opt/l8/materials"}; }

TEST(ThinSettingsFile, DefaultsOfADeviceWithoutAFile) {
  // An empty ini stands for a device that has no settings file yet, so every value below is a
  // default or comes from Device().
  const TThinFilmSettings s = ReadThinFilmSettings(platform::ini::IniFile(), Device());
  EXPECT_EQ(s.startfitpix, 2);
  EXPECT_EQ(s.stopfitpix, 2047);
  EXPECT_EQ(s.starttickness, 5);
  EXPECT_EQ(s.stoptickness, 500);
  EXPECT_EQ(s.coatfile, "/opt/l8/materials/oxides/SiO2_(therm).nk");
  EXPECT_EQ(s.substfile, "/opt/l8/materials/semiconductors/Si_(100).nk");
  EXPECT_EQ(s.reffile, s.substfile);
  EXPECT_TRUE(s.useref);
  EXPECT_EQ(s.thickness_step, 1);
  EXPECT_EQ(s.narrowseach_width, 20);
  EXPECT_DOUBLE_EQ(s.fitwarning, 0.25);
  EXPECT_DOUBLE_EQ(s.narrowsearch_bound, 0.05);
  EXPECT_FALSE(s.enablerecording);
  EXPECT_EQ(s.savefile, "tf_1234567890.dat");
  // The window's own reading clamps 0..1100 into the device's pixels.
  const TThinFilmSettings w = ReadWindowSettings(platform::ini::IniFile(), Device());
  // The window's lower limit 0 is raised to the device's first pixel 2. Its upper limit 1100
  // already lies within 2..2047 and stays, unlike the 2047 of the plain reading above.
  EXPECT_EQ(w.startfitpix, 2);
  EXPECT_EQ(w.stopfitpix, 1100);
}

TEST(ThinSettingsFile, WrittenAndReadBack) {
  support::TempFolder dir("thin-ini");
  TThinFilmSettings s;
  // 900 is deliberately not the device's last pixel, so reading back 2047 shows that stopfitpix
  // was never stored.
  s.model = 1, s.startfitpix = 100, s.stopfitpix = 900, s.starttickness = 50, s.stoptickness = 4000;
  s.coatfile = "/x/c.nk", s.substfile = "/x/s.nk", s.useref = false, s.reffile = "/x/r.nk";
  s.fitwarning = 0.125, s.narrowsearch_bound = 0.5, s.enablerecording = true, s.savefile = "log.dat", s.interval = 7;
  platform::ini::IniFile ini;
  WriteThinFilmSettings(ini, s, true, false);
  const std::filesystem::path file = SettingsFilePath(dir.path(), "1234567890");
  EXPECT_EQ(file.filename(), "1234567890.tf.ini");
  ASSERT_TRUE(ini.Save(file));
  const TThinFilmSettings back = ReadThinFilmSettings(platform::ini::IniFile::Load(file), Device());
  EXPECT_EQ(back.model, 1);
  EXPECT_EQ(back.startfitpix, 100);
  EXPECT_EQ(back.stopfitpix, 2047);    // not written: the device's last pixel
  EXPECT_EQ(back.reffile, "/x/s.nk");  // no alternate substrate: the substrate
  EXPECT_DOUBLE_EQ(back.fitwarning, 0.125);
  EXPECT_TRUE(back.enablerecording);
  EXPECT_EQ(back.interval, 7);
  // Checks the order of the keys as well as their values: starttickness follows startfitpix
  // directly, with no stopfitpix between them.
  EXPECT_NE(Read(file).find("[common]\nmodel=1\nstartfitpix=100\nstarttickness=50"), std::string::npos);
}

// Texts are read and written in the file's own encoding: Windows-1252, or UTF-8 for a file already in
// it; a Windows-1252 file that cannot hold a new name becomes UTF-8 whole rather than lose it.
TEST(ThinSettingsFile, TextsKeepTheFilesEncoding) {
  struct TCase {
    const char* File;      // bytes before
    const char* Savefile;  // written, UTF-8
    const char* Expected;  // in the file after
    const char* Kept;      // another text of the file after
  };
  // In order: a Windows-1252 file stays so (ß is the byte df), a UTF-8 file stays so (c3 9f), a
  // Greek alpha that Windows-1252 lacks turns the whole file into UTF-8, including the older
  // coatfile, and an empty file is written as Windows-1252. When editing these strings, note that
  // a \x escape takes in every hex digit that follows, so the next character must not be one.
  for (const TCase& c : {TCase{"[common]\ncoatfile=/m/K\xfchl.nk\n[record]\nsavefile=tf_K\xfchl \xb5.dat\n",
                               "tf_\xc3\x9f.dat", "savefile=tf_\xdf.dat", "coatfile=/m/K\xfchl.nk"},
                         TCase{"[common]\ncoatfile=/m/K\xc3\xbchl.nk\n[record]\nsavefile=tf_K\xc3\xbchl.dat\n",
                               "tf_\xc3\x9f.dat", "savefile=tf_\xc3\x9f.dat", "coatfile=/m/K\xc3\xbchl.nk"},
                         TCase{"[common]\ncoatfile=/m/K\xfchl.nk\n", "tf_\xce\xb1.dat", "savefile=tf_\xce\xb1.dat",
                               "coatfile=/m/K\xc3\xbchl.nk"},
                         TCase{"", "tf_\xc3\xa9.dat", "savefile=tf_\xe9.dat", "[common]"}}) {
    SCOPED_TRACE(c.Expected);
    support::TempFolder dir("thin-ini");
    const std::filesystem::path file = dir.path() / "A.tf.ini";
    std::ofstream(file, std::ios::binary) << c.File;
    auto ini = platform::ini::IniFile::Load(file);
    TThinFilmSettings s = ReadThinFilmSettings(ini, Device());
    // The empty file has no coatfile, so the default applies and there is nothing to compare.
    if (*c.File != '\0') {
      EXPECT_EQ(s.coatfile, "/m/K\xc3\xbchl.nk") << "read as UTF-8";
    }
    s.savefile = c.Savefile;
    WriteThinFilmSettings(ini, s, false, false);
    ASSERT_TRUE(ini.Save(file));
    const std::string bytes = Read(file);
    EXPECT_NE(bytes.find(c.Expected), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(c.Kept), std::string::npos) << bytes;
    // Whatever encoding the file ended up in, reading it again must give the same UTF-8 text that
    // was set.
    EXPECT_EQ(ReadThinFilmSettings(platform::ini::IniFile::Load(file), Device()).savefile, c.Savefile);
  }
}

TEST(ThinSettingsFile, CommaDecimalsReadBack) {
  // Decimal commas must be understood whatever the locale of the running program: 0,35 reads as
  // 0.35.
  const auto ini =
      platform::ini::IniFile::Parse("[common]\nfitwarning=0,35\nnarrowsearch_bound=1,5\n[record]\nyaxismax=12,5\n");
  const TThinFilmSettings s = ReadThinFilmSettings(ini, Device());
  EXPECT_DOUBLE_EQ(s.fitwarning, 0.35);
  EXPECT_DOUBLE_EQ(s.narrowsearch_bound, 1.5);
  EXPECT_DOUBLE_EQ(s.yaxismax, 12.5);
}

// Any "model" but 1 runs Match Spectrum, and now also reads as 0, so the label, the fit and the log
// header agree; a value that is not a number reads as its key's default, where the profile functions
// would give 0; a value that starts with digits reads as it always has.
TEST(ThinSettingsFile, UnusableValuesReadAsTheirDefaults) {
  struct TCase {
    const char* text;
    int model, starttickness, stoptickness, step, width, interval, xduration;
    bool useref;
  };
  // The last case shows the leading-digits rule: 12abc reads as 12, -3 is kept although it is
  // negative, and +2 reads as 2. In the case before it, an empty value, a lone minus and "yes"
  // hold no number, so stoptickness stays 500, xduration 60 and useref true.
  const TCase cases[] = {
      {"[common]\nmodel=7\n", 0, 5, 500, 1, 20, 0, 60, true},
      {"[common]\nmodel=-1\n", 0, 5, 500, 1, 20, 0, 60, true},
      {"[common]\nmodel=1\n", 1, 5, 500, 1, 20, 0, 60, true},
      {"[common]\nmodel=FFT\nstarttickness=abc\nstoptickness=\nthickness_step=x\nnarrowseach_width=wide\n"
       "useref=yes\n[record]\ninterval=often\nxduration=-\n",
       0, 5, 500, 1, 20, 0, 60, true},
      {"[common]\nstarttickness=12abc\nstoptickness=-3\nthickness_step=+2\nuseref=0\n", 0, 12, -3, 2, 20, 0, 60, false},
  };
  for (const TCase& c : cases) {
    const auto ini = platform::ini::IniFile::Parse(c.text);
    // Both readers get the same text, since a rule applied in only one would let the window and
    // the measurement disagree.
    for (const TThinFilmSettings& s : {ReadThinFilmSettings(ini, Device()), ReadWindowSettings(ini, Device())}) {
      EXPECT_EQ(s.model, c.model) << c.text;
      EXPECT_EQ(s.starttickness, c.starttickness) << c.text;
      EXPECT_EQ(s.stoptickness, c.stoptickness) << c.text;
      EXPECT_EQ(s.thickness_step, c.step) << c.text;
      EXPECT_EQ(s.narrowseach_width, c.width) << c.text;
      EXPECT_EQ(s.interval, c.interval) << c.text;
      EXPECT_EQ(s.xduration, c.xduration) << c.text;
      EXPECT_EQ(s.useref, c.useref) << c.text;
      thinvaluestype r;
      ApplyToRecord(s, r);
      EXPECT_EQ(r.model, c.model) << c.text;
    }
  }
}

// ---- Log and report ------------------------------------------------------------------------------

TEST(ThinLogFile, ElapsedTimeGoesOnAfterADay) {
  // The clock is set by hand, so 25 hours pass without waiting. It is shared by the whole program,
  // which is why the steady clock is put back further down.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::SetClock(clock);
  TElapsed elapsed;
  elapsed.Start();
  clock->Advance(std::chrono::hours(25) + std::chrono::milliseconds(1500));
  // 25 hours are 90,000,000 ms, and 1,500 are added. A time of day would have wrapped at
  // 86,400,000.
  EXPECT_EQ(elapsed.Milliseconds(), 90001500);
  // Unit 2 is hours and unit 1 is minutes: 7,200,000 ms are 120 minutes. An unknown unit such as 5
  // gives 0.
  EXPECT_FLOAT_EQ(TElapsed::InUnit(elapsed.Milliseconds(), 2), 25.000416f);
  EXPECT_FLOAT_EQ(TElapsed::InUnit(7200000, 1), 120);
  EXPECT_EQ(TElapsed::InUnit(7200000, 5), 0);
  platform::SetClock(std::make_shared<platform::SteadyClock>());
  // The arguments are the time now and the time of the last row, both in milliseconds, then the
  // interval in seconds. A row is due only when strictly more than the interval has passed: with 5
  // s, 5000 is too early and 5001 is due. With 0, any progress is enough.
  EXPECT_TRUE(LogRowDue(1, 0, 0));
  EXPECT_FALSE(LogRowDue(0, 0, 0));
  EXPECT_FALSE(LogRowDue(5000, 0, 5));
  EXPECT_TRUE(LogRowDue(5001, 0, 5));
  // 2026-12-15 10:00:00 as seconds since 1970.
  EXPECT_EQ(SpreadsheetSeconds(*TryEncodeDateTime({2026, 12, 15, 10, 0, 0, 0})), 1797328800);
}

TEST(ThinLogFile, GoldenLogAndAnOlderLogKeptAside) {
  support::TempFolder dir("thin-log");
  TLogHeader h;
  h.Started = *TryEncodeDateTime({2026, 3, 4, 5, 6, 7, 0});
  h.FriendlyName = "Simulated spectrometer";
  h.CoatFile = "/m/SiO2_(therm).nk", h.SubstFile = "/m/Si_(100).nk", h.RefFile = "/m/Si_(100).nk";
  // Chooses the "Hours" heading of the second column.
  h.TimeUnit = 2;
  TThinLog log;
  const auto path = dir / "tf_1.dat";
  // A log from before, already at the path, which Start must move away rather than overwrite or
  // extend.
  std::ofstream(path) << "earlier";
  ASSERT_TRUE(log.Start(path, LogHeaderText(h)));
  ASSERT_TRUE(log.Append(LogRowText(*TryEncodeTime(5, 6, 8, 0), 0.5f, 123.456f, 0.01234f, '.')));
  // The separator is passed per row and changes all three numbers, while the time keeps its
  // colons. Values are rounded to fixed decimals: 0.01234 in the row above is written as 0.0123.
  ASSERT_TRUE(log.Append(LogRowText(*TryEncodeTime(5, 6, 9, 0), 25.25f, 1234.5f, 1.5f, ',')));
  EXPECT_EQ(Read(path),
            "ThinFilm Application\r\n"
            "Measurements started at Date: 04-03-2026 Time: 05:06:07\r\n\r\n"
            "Spectrometer : Simulated spectrometer\r\n"
            "Calculation method : Match Spectrum\r\n"
            "Coating   : /m/SiO2_(therm).nk\r\n"
            "Substrate : /m/Si_(100).nk\r\n"
            "Reference : /m/Si_(100).nk\r\n\r\n"
            "Time         Hours        Thickness      Variance\r\n"
            "05:06:08       0.50        123.4560      0.0123\r\n"
            "05:06:09      25,25       1234,5000      1,5000\r\n");
  EXPECT_EQ(Read(dir / "tf_1.dat.old"), "earlier");
  // Starting again on the same path finds tf_1.dat.old taken, so the log just written goes to
  // tf_1.dat.old.1 and the earliest one is kept.
  ASSERT_TRUE(log.Start(path, "second\r\n"));
  EXPECT_EQ(log.MovedAside(), dir / "tf_1.dat.old.1");
  EXPECT_EQ(Read(path), "second\r\n");
}

TEST(ThinLogFile, GoldenReport) {
  // The result shares this record rather than holding a copy, so later changes through r or record
  // show up in the next report.
  auto record = std::make_shared<thinvaluestype>();
  thinvaluestype& r = *record;
  r.thickness = 123.44f, r.fitquality = 0.0123456f;
  r.coatfile = "c.nk", r.substfile = "s.nk", r.reffile = "r.nk";
  r.search_start = 5, r.search_stop = 500;
  // The pixels are both the indices into the arrays and the rows of the report: 1 and 2 give two
  // rows, and their wavelengths give the range line. Pixel 2 gets no reflectance values and relies
  // on a new record starting at zero.
  r.startfitpix = 1, r.stopfitpix = 2;
  r.wavelength[1] = 420.123, r.wavelength[2] = 880.4;
  r.model_refl[1] = 12.3456, r.zero_refl[1] = 35.5, r.meas_refl[1] = 12.3;
  TThinResult result;
  result.Record = record;
  result.HasResult = true;
  result.DeviceName = "Sim";
  EXPECT_EQ(ReportText(result, "first", '.'),
            "Sim - first\r\n"
            "Thickness Measured:   123.4 nm\r\n"
            "Fit Quality:  0.012346\r\n"
            "Coating material: c.nk\r\n"
            "Substrate material: s.nk\r\n"
            "Reference material: r.nk\r\n"
            "Wavelength range:  420 nm to  880 nm\r\n"
            "Thickness limits:    5 nm to  500 nm\r\n\r\n"
            "Wavelength; Calc. Reflectance; Reflectance at Zero Thickness; Reflectance Data\r\n"
            " 420.12;    12.346;    35.500;    12.300\r\n"
            " 880.40;     0.000;     0.000;     0.000\r\n");
  // A result without a record gives an empty text, so there is no header without data.
  EXPECT_EQ(ReportText(TThinResult{}, "x", '.'), "");
  // A run without a result reports no thickness, no fit quality and no model, whatever the record
  // still holds from the run before.
  result.HasResult = false;
  // A measured value that is not a number is written as N.A. in its own cell only. The
  // zero-thickness column keeps its numbers even without a result, because just the calculated
  // column depends on a fit.
  record->meas_refl[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ReportText(result, "first", '.'),
            "Sim - first\r\n"
            "Thickness Measured: N.A.\r\n"
            "Fit Quality: N.A.\r\n"
            "Coating material: c.nk\r\n"
            "Substrate material: s.nk\r\n"
            "Reference material: r.nk\r\n"
            "Wavelength range:  420 nm to  880 nm\r\n"
            "Thickness limits:    5 nm to  500 nm\r\n\r\n"
            "Wavelength; Calc. Reflectance; Reflectance at Zero Thickness; Reflectance Data\r\n"
            " 420.12;      N.A.;    35.500;    12.300\r\n"
            " 880.40;      N.A.;     0.000;      N.A.\r\n");
}

}  // namespace
