// The device picker offscreen, driven by objectName: exclusions, the confirmed selection, entries that
// show names as plain text and a swatch of the line colour; and the in-memory options host.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include <memory>
#include <string>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "settings/OptionsDialogRules.h"
#include "settings/OptionsHost.h"
#include "settings/SelectDeviceFrm.h"

namespace lumetra8::test {
namespace {

// Fills a device picker with made-up accessories, presses its buttons by object name and checks
// what it lists and returns; one further test covers the in-memory options host. Exclusions act
// while a device is being added, so they have to be set before AddDevice. The selection is read
// back after a button press, which is when the picker takes it over from the list. Each test gets
// a fresh picker from SetUp, so neither exclusions nor entries carry over.
class SelectDeviceFrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    m_Owner = std::make_unique<TSelectDeviceFrm>();
  }
  QListWidget& List() { return *Picker().findChild<QListWidget*>("HTMListBox1"); }
  void Press(const char* name) { Picker().findChild<QPushButton*>(name)->click(); }
  TSelectDeviceFrm& Picker() { return *m_Owner; }

  std::unique_ptr<TSelectDeviceFrm> m_Owner;
};

TEST_F(SelectDeviceFrmTest, ExcludedSerialsAreNotListed) {
  Picker().ExcludeDevice(AccessoryIdentity("SER0000002", "Two"));
  // The same serial under another name counts once, so the serial decides and not the name.
  Picker().ExcludeDevice(AccessoryIdentity("SER0000002", "Two again"));
  EXPECT_EQ(Picker().ExcludedCount(), 1);
  Picker().AddDevice(AccessoryIdentity("SER0000001", "One"), 0x0000FF);
  Picker().AddDevice(AccessoryIdentity("SER0000002", "Two"), 0xFF0000);
  ASSERT_EQ(List().count(), 1);
  EXPECT_EQ(List().item(0)->text().toStdString(), "One");
  Picker().ClearExcluded();
  // Clearing the exclusions does not bring back a device refused earlier; it has to be added
  // again, which takes the list from one entry to two.
  Picker().AddDevice(AccessoryIdentity("SER0000002", "Two"), 0xFF0000);
  EXPECT_EQ(List().count(), 2);
}

TEST_F(SelectDeviceFrmTest, OkReturnsTheChosenSerialsInListOrder) {
  Picker().AddDevice(AccessoryIdentity("SER0000001", "One"), 0);
  Picker().AddDevice(AccessoryIdentity("SER0000002", "Two"), 0);
  Picker().AddDevice(AccessoryIdentity("SER0000003", "Three"), 0);
  Press("Button1");
  EXPECT_EQ(Picker().SelectedCount(), 0);
  EXPECT_EQ(Picker().GetSelected(0), "");
  // Selected from the bottom up on purpose: the result must follow the list, giving SER0000001
  // before SER0000003. An index outside the result, such as 2 or -1, gives an empty string.
  List().item(2)->setSelected(true);
  List().item(0)->setSelected(true);
  Press("Button1");
  ASSERT_EQ(Picker().SelectedCount(), 2);
  EXPECT_EQ(Picker().GetSelected(0), "SER0000001");
  EXPECT_EQ(Picker().GetSelected(1), "SER0000003");
  EXPECT_EQ(Picker().GetSelected(2), "");
  EXPECT_EQ(Picker().GetSelected(-1), "");
  // Cancelling also drops the selection confirmed before, so a caller cannot pick up old serials.
  Press("Button2");
  EXPECT_EQ(Picker().SelectedCount(), 0);
  EXPECT_EQ(Picker().result(), QDialog::Rejected);
}

TEST_F(SelectDeviceFrmTest, NamesShowLiterallyInBoldBesideTheLineColour) {
  Picker().AddDevice(AccessoryIdentity("SER0000001", "<b>x"), 0x0000FF);  // red in the low byte
  Picker().AddDevice(AccessoryIdentity("SER0000002", "Black"), 0x000000);
  QListWidgetItem* item = List().item(0);
  EXPECT_EQ(item->text().toStdString(), "<b>x");
  EXPECT_TRUE(item->font().bold());
  const QImage red = item->icon().pixmap(24, 12).toImage();
  EXPECT_EQ(red.pixelColor(12, 5), QColor(255, 0, 0));
  // The top row stays transparent, so the swatch is a band inside the icon and does not fill it.
  EXPECT_EQ(red.pixelColor(12, 0).alpha(), 0);
  const QImage black = List().item(1)->icon().pixmap(24, 12).toImage();
  // The comparison includes alpha, so a black line must really be painted; a transparent pixel
  // would not pass.
  EXPECT_EQ(black.pixelColor(3, 6), QColor(0, 0, 0));
}

TEST(MemoryOptionsHost, RaisesTheAutoSaveNoticeAndKeepsWhatItWasSent) {
  TMemoryOptionsHost host;
  struct Listener {
    void Changed(void*, int32_t value) { values.push_back(value); }
    std::vector<int32_t> values;
  } listener;
  TDelegateList::AddValue(host.AutoSaveChanged(), TValueEvent(&listener, &Listener::Changed));
  host.SetAutoSaveSpectra(true);
  host.SetAutoSaveSpectra(false);
  // Both calls raise the notice: switching on delivers 0 and switching off delivers -1.
  EXPECT_EQ(listener.values, (std::vector<int32_t>{0, -1}));
  EXPECT_FALSE(host.IsAutoSaveSpectra());
  OptionsRecordType options;
  options.WavelengthNrDecimals = 7;
  host.SendOptions(options);
  ASSERT_EQ(host.Sent.size(), 1u);
  EXPECT_EQ(host.Sent[0].WavelengthNrDecimals, 7);
}

}  // namespace
}  // namespace lumetra8::test
