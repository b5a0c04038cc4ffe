/*
 * Checks which USB devices are taken for spectrometers and which interface type a product id
 * stands for. The accepted vendor ids come from a setting or, when it yields none, from the
 * built-in defaults, and IsSpectrometer wants both a listed vendor and an accepted product. The
 * last test compares the shipped udev rule with the same defaults, so the two have to be changed
 * together.
 */
#include "usb/UsbBoards.h"
#include "support/EnvironmentGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace quorix {
namespace {

TEST(UsbBoards, AcceptedVendorIdsSetting) {
  // Ids are read as hexadecimal with or without 0x and may be separated by commas or blanks; a
  // repeated id is kept once.
  EXPECT_EQ(ParseAcceptedVendorIds("0x1234, 0xabcd"), (std::vector<uint16_t>{0x1234, 0xABCD}));
  EXPECT_EQ(ParseAcceptedVendorIds("1234 1234 beef"), (std::vector<uint16_t>{0x1234, 0xBEEF}));
  const std::vector<uint16_t> defaults(std::begin(kDefaultVendorIds), std::end(kDefaultVendorIds));
  EXPECT_EQ(ParseAcceptedVendorIds(""), defaults);
  // None of the three is usable: the first needs more than 16 bits, the second is not hexadecimal
  // and the third is zero. With nothing left the defaults apply.
  EXPECT_EQ(ParseAcceptedVendorIds("0x12345, zz, 0x0"), defaults);

  support::EnvironmentGuard accepted(kAcceptedVendorIdsVariable, "0x4242");
  EXPECT_EQ(LoadAcceptedVendorIds(), (std::vector<uint16_t>{0x4242}));
  accepted.Unset();
  EXPECT_EQ(LoadAcceptedVendorIds(), defaults);
}

TEST(UsbBoards, ProductIdsAndInterfaceTypes) {
  const std::vector<uint16_t> vendors = {0x7A51, 0x7A52};
  const std::pair<uint16_t, int> table[] = {{0x0667, 1}, {0x0668, 2}, {0x0669, 3}, {0x0670, 5}};
  for (auto [product, type] : table) {
    EXPECT_EQ(InterfaceTypeForProduct(product), type);
    for (uint16_t vendor : vendors) EXPECT_TRUE(IsSpectrometer({vendor, product, 0}, vendors));
    EXPECT_FALSE(IsSpectrometer({0x1111, product, 0}, vendors));
  }
  // The old 4050 product id maps to the 4050 but is never taken for a spectrometer.
  EXPECT_EQ(InterfaceTypeForProduct(0x1668), 2);
  EXPECT_FALSE(IsSpectrometer({0x7A51, 0x1668, 0}, vendors));
  EXPECT_FALSE(IsSpectrometer({0x7A51, 0x0671, 0}, vendors));
}

TEST(UsbBoards, UdevRuleGrantsExactlyTheAcceptedBoards) {
  const char* path = std::getenv("QUORIX_UDEV_RULE");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path);
  ASSERT_TRUE(in);
  // Only lower-case, four-digit ids in this exact order match. A rule line written differently is
  // not counted and shows up below as a missing grant.
  const std::regex rule(
      R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
  std::set<std::pair<uint16_t, uint16_t>> granted;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, rule))
      granted.insert(
          {static_cast<uint16_t>(std::stoi(m[1], nullptr, 16)), static_cast<uint16_t>(std::stoi(m[2], nullptr, 16))});
  }
  std::set<std::pair<uint16_t, uint16_t>> accepted;
  for (uint16_t vendor : kDefaultVendorIds)
    for (uint16_t product = 0; product < 0x2000; ++product)
      if (IsAcceptedProduct(product)) accepted.insert({vendor, product});
  // Equality works in both directions: a board without a rule fails, and so does a rule for a
  // board that is not accepted.
  EXPECT_EQ(granted, accepted);
  // Catches a loss on both sides at once, which the comparison alone would let through.
  EXPECT_EQ(granted.size(), 8u);
}

}  // namespace
}  // namespace quorix
