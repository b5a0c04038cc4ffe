// "Spectrometer Selection" with two Ethernet boards of quorix-emu on loopback, in a network namespace
// of the test's own: one free, one that reports itself in use over USB. The list shows each board
// once however often "Update" is pressed; the board in use is grey and cannot be chosen; Apply adds
// and removes the chosen board at once and keeps the choice in the settings; Cancel changes nothing.
#include <QPushButton>
#include <QTreeWidget>

#include <optional>

#include "MainTestSupport.h"
#include "main/SpectrometerSelectionFrm.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

constexpr int kSerialColumn = 1;
constexpr int kStatusColumn = 2;

class SelectionDialogTest : public MainTest {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    m_free.emplace("ETHSEL001", "127.0.0.2", std::vector<std::string>{"--scan-us", "2000"});
    m_usedOverUsb.emplace("ETHSEL002", "127.0.0.3", std::vector<std::string>{"--status", "2"});
    ASSERT_TRUE(m_free->Ready()) << m_free->ReadyLine();
    ASSERT_TRUE(m_usedOverUsb->Ready()) << m_usedOverUsb->ReadyLine();
  }
  // The boards go after the device manager (the fixture's TearDown) has let them go.
  void TearDown() override {
    MainTest::TearDown();
    m_free.reset();
    m_usedOverUsb.reset();
  }
  static QTreeWidgetItem* Row(TSpectrometerSelectionFrm& dialog, const std::string& serial) {
    const auto found = dialog.EthList()->findItems(QString::fromStdString(serial), Qt::MatchExactly, kSerialColumn);
    return found.size() == 1 ? found[0] : nullptr;
  }
  std::vector<std::string> DeviceSerials() const {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < m_manager->DeviceCount(); ++i) serials.push_back(m_manager->GetDevice(i)->Serial());
    return serials;
  }

  std::optional<quorix::test::EmulatorProcess> m_free;
  std::optional<quorix::test::EmulatorProcess> m_usedOverUsb;
};

TEST_F(SelectionDialogTest, EachBoardIsListedOnceAndABoardInUseCannotBeChosen) {
  TSpectrometerSelectionFrm dialog(*m_settings);
  dialog.FormShow();
  EXPECT_EQ(dialog.UsbList()->topLevelItemCount(), 0);
  EXPECT_EQ(dialog.EthList()->topLevelItemCount(), 0) << "the network is searched only on Update";

  dialog.UpdateEthBtnClick();
  dialog.UpdateEthBtnClick();
  ASSERT_EQ(dialog.EthList()->topLevelItemCount(), 2);
  QTreeWidgetItem* free = Row(dialog, "ETHSEL001");
  QTreeWidgetItem* used = Row(dialog, "ETHSEL002");
  ASSERT_NE(free, nullptr);
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(free->text(kStatusColumn), "ETH_AVAILABLE");
  EXPECT_EQ(free->text(4), "127.0.0.2");
  EXPECT_NE(free->text(3).toInt(), 0);
  EXPECT_EQ(used->text(kStatusColumn), "ETH_ALREADY_IN_USE_USB");
  EXPECT_EQ(used->text(4), "127.0.0.3");
  EXPECT_TRUE(free->flags() & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(used->flags() & Qt::ItemIsUserCheckable);
  EXPECT_NE(used->foreground(kSerialColumn), free->foreground(kSerialColumn)) << "grey text";

  dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
  EXPECT_EQ(free->checkState(0), Qt::Checked);
  EXPECT_EQ(used->checkState(0), Qt::Unchecked);

  // Cancel after changing the marks: nothing is stored, nothing added.
  dialog.findChild<QPushButton*>("CancelBtn")->click();
  EXPECT_TRUE(DeviceSerials().empty());
  EXPECT_FALSE(m_settings->HasEthernetSerial("ETHSEL001"));
  EXPECT_EQ(m_services->Options().CommInterfaceOption, 0);
  EXPECT_FALSE(std::filesystem::exists(Settings("New Experiment.ses.xml")));
}

TEST_F(SelectionDialogTest, ApplyAddsTheChosenBoardAtOnceAndUncheckingItRemovesIt) {
  {
    TSpectrometerSelectionFrm dialog(*m_settings);
    dialog.FormShow();
    dialog.UpdateEthBtnClick();
    ASSERT_NE(Row(dialog, "ETHSEL001"), nullptr);
    dialog.findChild<QPushButton*>("SelectAllEthBtn")->click();
    dialog.findChild<QPushButton*>("ApplyBtn")->click();
  }
  EXPECT_EQ(DeviceSerials(), std::vector<std::string>{"ETHSEL001"});
  EXPECT_EQ(m_services->Options().CommInterfaceOption, 1) << "Ethernet / USB";
  EXPECT_TRUE(m_settings->HasEthernetSerial("ETHSEL001"));
  EXPECT_FALSE(m_settings->HasEthernetSerial("ETHSEL002"));
  EXPECT_TRUE(std::filesystem::exists(Settings("New Experiment.ses.xml"))) << "applying saves all settings";

  {
    TSpectrometerSelectionFrm dialog(*m_settings);
    dialog.FormShow();
    dialog.UpdateEthBtnClick();
    QTreeWidgetItem* chosen = Row(dialog, "ETHSEL001");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->text(kStatusColumn), "ETH_IN_USE_BY_APPLICATION");
    EXPECT_EQ(chosen->checkState(0), Qt::Checked) << "the stored choice";
    dialog.findChild<QPushButton*>("DeselectAllEthBtn")->click();
    dialog.findChild<QPushButton*>("ApplyBtn")->click();
  }
  EXPECT_TRUE(DeviceSerials().empty());
  EXPECT_FALSE(m_settings->HasEthernetSerial("ETHSEL001"));
}

}  // namespace
}  // namespace lumetra8::test
