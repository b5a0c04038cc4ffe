// The device manager's enumeration with an Ethernet spectrometer: quorix-emu on loopback, in a network
// namespace of the test's own. A board found on the network is listed only when the user named it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DeviceManagerTestSupport.h"
#include "devices/MultiplexerBase.h"
#include "support/EmulatorProcess.h"

namespace lumetra8::test {
namespace {

TEST_F(DeviceManagerTest, AnEthernetSpectrometerIsAddedOnlyWhenInTheEthernetList) {
  quorix::test::EmulatorProcess emulator("ETHDEV001", "127.0.0.2", {"--scan-us", "2000"});
  ASSERT_TRUE(emulator.Ready());
  Services().OptionsValue.CommInterfaceOption = 1;  // USB and Ethernet
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->DeviceCount(), 0);

  Services().EthernetSerials = {"ETHDEV001"};
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(Serials(), std::vector<std::string>{"ETHDEV001"});
  TDeviceBase* board = m_Manager->GetDevice(0);
  EXPECT_EQ(board->Kind, kDeviceKindLibrarySpectrometer);
  EXPECT_EQ(board->Identity.m_Status, ETH_IN_USE_BY_APPLICATION);
  ASSERT_TRUE(board->IsActive());

  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData == 1 && !m_Manager->Measuring(); }, 30000));
  // Building the first link is neither a loss nor a reconnection: the user is told nothing.
  EXPECT_TRUE(board->IsActive());
  for (const auto& message : m_Messages->TimedMessages()) ADD_FAILURE() << message.Text;
}

TEST_F(DeviceManagerTest, AnEthernetBoardThatComesBackMeasuresAgainAfterTheNextUpdate) {
  const std::vector<std::string> options{"--scan-us", "2000"};
  auto emulator = std::make_unique<quorix::test::EmulatorProcess>("ETHDEV001", "127.0.0.2", options);
  ASSERT_TRUE(emulator->Ready());
  Services().OptionsValue.CommInterfaceOption = 1;
  Services().EthernetSerials = {"ETHDEV001"};
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(Serials(), std::vector<std::string>{"ETHDEV001"});
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData == 1 && !m_Manager->Measuring(); }, 30000));
  auto active = [&] {
    TDeviceBase* board = m_Manager->FindDeviceBySerial("ETHDEV001");
    return board != nullptr && board->IsActive();
  };

  // Pulled from the network: the link is lost and the spectrometer deactivated. An update while the
  // board is away lets it go, as an unplugged USB board.
  emulator->Kill();
  ASSERT_TRUE(PumpUntil([&] { return !active(); }, 60000));
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("ETHDEV001"), nullptr);
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("ETHDEV001"), nullptr);

  // Back on the same address: the next update finds it, and it measures.
  emulator = std::make_unique<quorix::test::EmulatorProcess>("ETHDEV001", "127.0.0.2", options);
  ASSERT_TRUE(emulator->Ready());
  m_Manager->UpdateDeviceList();
  ASSERT_TRUE(PumpUntil(active, 30000));
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_TRUE(PumpUntil([&] { return m_NewData == 2 && !m_Manager->Measuring(); }, 30000));
  for (const std::string& message : UserMessages()) ADD_FAILURE() << message;
}

// Two boards of different detectors, added one after the other as the selection dialog adds them: the
// settings of the listed spectrometers are saved in between, so the second one finds a settings file
// that holds the first one only. Each measures on the wavelengths of its own block.
TEST_F(DeviceManagerTest, EachOfTwoEthernetBoardsMeasuresOnItsOwnWavelengths) {
  struct TBoard {
    const char* Serial;
    const char* Address;
    int Pixels;
  };
  const TBoard boards[] = {{"DEMO00001", "127.0.0.2", 2048}, {"DEMO00003", "127.0.0.4", 1024}};
  std::vector<std::unique_ptr<quorix::test::EmulatorProcess>> emulators;
  for (const TBoard& board : boards) {
    emulators.push_back(std::make_unique<quorix::test::EmulatorProcess>(
        board.Serial, board.Address,
        std::vector<std::string>{"--scan-us", "2000", "--pixels", std::to_string(board.Pixels)}));
    ASSERT_TRUE(emulators.back()->Ready()) << board.Serial;
  }
  Services().OptionsValue.CommInterfaceOption = 1;
  for (const TBoard& board : boards) {
    Services().EthernetSerials.push_back(board.Serial);
    m_Manager->UpdateDeviceList();
    EXPECT_EQ(m_Manager->SaveAllDeviceSettings(true), "");
  }

  for (const TBoard& board : boards) {
    SCOPED_TRACE(board.Serial);
    auto* scope = static_cast<TScopeDeviceBase*>(m_Manager->FindDeviceBySerial(board.Serial));
    ASSERT_NE(scope, nullptr);
    ASSERT_TRUE(scope->IsActive());
    // The emulated boards' blocks hold 200 nm + 0.4 nm per pixel.
    EXPECT_EQ(scope->m_Spectrum.PixelCount, static_cast<uint32_t>(board.Pixels));
    EXPECT_NEAR(scope->m_Spectrum.WavelengthCoefficients[0], 200.0, 1e-3);
    EXPECT_NEAR(scope->m_Spectrum.WavelengthCoefficients[1], 0.4, 1e-6);
    EXPECT_NEAR(scope->m_MeasData.Wavelength[0], 200.0, 1e-3);
    EXPECT_NEAR(scope->m_MeasData.Wavelength[board.Pixels - 1], 200.0 + 0.4 * (board.Pixels - 1), 1e-2);
  }
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 1 && !m_Manager->Measuring(); }, 30000));
  for (const TBoard& board : boards)
    EXPECT_GT(static_cast<TScopeDeviceBase*>(m_Manager->FindDeviceBySerial(board.Serial))->m_ScansReceived, 0)
        << board.Serial;
  for (const std::string& message : UserMessages()) ADD_FAILURE() << message;
}

// A search the library answers with an error found nothing out about the boards: here another program
// holds the port the Ethernet boards send their data to. The spectrometers listed stay listed and
// measuring, and the user is told that the search failed; the next search that works finds them all.
TEST_F(DeviceManagerTest, AFailedSearchKeepsTheListAndSaysSo) {
  quorix::test::EmulatorProcess emulator("ETHDEV003", "127.0.0.4", {"--scan-us", "2000"});
  ASSERT_TRUE(emulator.Ready());
  Services().EthernetSerials = {"ETHDEV003"};
  Plug("USBDEV001", "Board on USB");
  m_Manager->UpdateDeviceList();
  ASSERT_EQ(Serials(), std::vector<std::string>{"USBDEV001"});
  TDeviceBase* board = m_Manager->GetDevice(0);
  ASSERT_TRUE(board->IsActive());

  // Another program listens on the measurement port: the library cannot open it.
  quorix::test::HeldPort other;
  ASSERT_TRUE(other.Held());
  Services().OptionsValue.CommInterfaceOption = 1;  // USB and Ethernet
  const std::size_t said = UserMessages().size();
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(Serials(), std::vector<std::string>{"USBDEV001"});
  ASSERT_EQ(m_Manager->FindDeviceBySerial("USBDEV001"), board) << "the same object, with its settings";
  EXPECT_TRUE(board->IsActive());
  ASSERT_EQ(UserMessages().size(), said + 1);
  EXPECT_EQ(UserMessages().back(),
            "The search for spectrometers failed (Error in communication, code: -16). The list of spectrometers is "
            "kept as it was; search again to update it.");
  m_Manager->SetScanMode(kScanModeSingle);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData == 1 && !m_Manager->Measuring(); }, 30000));

  // The port free again: the next search finds both boards, and says nothing more.
  other.Release();
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(m_Manager->FindDeviceBySerial("USBDEV001"), board);
  ASSERT_NE(m_Manager->FindDeviceBySerial("ETHDEV003"), nullptr);
  EXPECT_EQ(m_Manager->DeviceCount(), 2);
  EXPECT_EQ(UserMessages().size(), said + 1);
}

// A network board chosen by the user, found by a search and gone before its activation: it is listed, not
// active, and the library keeps it with the status UNKNOWN, which a board on USB may have too.
class FailedNetworkBoard : public DeviceManagerTest {
 protected:
  void ListWithAFailedActivation(const char* serial, const char* address) {
    m_Board.emplace(serial, address, std::vector<std::string>{"--scan-us", "2000"});
    ASSERT_TRUE(m_Board->Ready()) << m_Board->ReadyLine();
    Services().OptionsValue.CommInterfaceOption = 1;  // USB and Ethernet
    Services().EthernetSerials = {serial};
    const TDeviceSearchResult found = TDeviceManager::SearchDevices(m_Manager->PrepareDeviceSearch());
    m_Board->Kill();
    m_Manager->UpdateDeviceList(found);
    TDeviceBase* board = m_Manager->FindDeviceBySerial(serial);
    ASSERT_NE(board, nullptr);
    ASSERT_FALSE(board->IsActive()) << "the activation failed";
    ASSERT_EQ(LibraryStatus(serial), UNKNOWN);
  }
  static int32_t LibraryStatus(const char* serial) {
    int32_t status = -1;
    EXPECT_EQ(OSP_GetStatusBySerial(serial, &status), ERR_SUCCESS);
    return status;
  }
  void TearDown() override {
    DeviceManagerTest::TearDown();
    m_Board.reset();
  }

  std::optional<quorix::test::EmulatorProcess> m_Board;
};

// Unchosen and let go (what Apply in Spectrometer Selection does): the next search does not list it again.
TEST_F(FailedNetworkBoard, UnchosenItIsNotListedAfterTheNextSearch) {
  ListWithAFailedActivation("ETHDEV005", "127.0.0.6");
  Services().EthernetSerials.clear();
  const OspIdentityType identity = m_Manager->FindDeviceBySerial("ETHDEV005")->Identity;
  m_Manager->RemoveDevice(identity);
  ASSERT_EQ(m_Manager->FindDeviceBySerial("ETHDEV005"), nullptr);

  m_Manager->UpdateDeviceList();
  EXPECT_EQ(LibraryStatus("ETHDEV005"), UNKNOWN) << "still on the library's list";
  EXPECT_EQ(m_Manager->FindDeviceBySerial("ETHDEV005"), nullptr);
  EXPECT_TRUE(Serials().empty());
}

// Still chosen and still away: the next search lists it with the status UNKNOWN and tries it again. The
// library refuses a board it has not found since, and the board is let go as a lost one; once it answers a
// search again it is taken.
TEST_F(FailedNetworkBoard, ChosenItIsTriedAgainAtTheNextSearch) {
  ListWithAFailedActivation("ETHDEV006", "127.0.0.7");
  auto* board = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("ETHDEV006"));
  ASSERT_NE(board, nullptr);
  TDeviceEvents events;
  events.Watch(*board);
  const TDeviceSearchResult found = TDeviceManager::SearchDevices(m_Manager->PrepareDeviceSearch());
  ASSERT_EQ(found.Error, 0);
  const auto record = std::find_if(found.Records.begin(), found.Records.end(), [](const OspIdentityType& r) {
    return std::string(r.m_SerialNumber, strnlen(r.m_SerialNumber, sizeof r.m_SerialNumber)) == "ETHDEV006";
  });
  ASSERT_NE(record, found.Records.end());
  ASSERT_EQ(record->m_Status, UNKNOWN);
  m_Manager->UpdateDeviceList(found);
  ASSERT_EQ(m_Manager->FindDeviceBySerial("ETHDEV006"), board) << "still listed";
  EXPECT_EQ(events.Errors,
            (std::vector<std::pair<int32_t, std::string>>{{ERR_DEVICE_WILL_NOT_ACTIVATE, "OSP_Activate"}}))
      << "tried again";
  EXPECT_FALSE(board->IsActive());

  m_Board.reset();
  m_Board.emplace("ETHDEV006", "127.0.0.7", std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(m_Board->Ready()) << m_Board->ReadyLine();
  m_Manager->UpdateDeviceList();
  TDeviceBase* back = m_Manager->FindDeviceBySerial("ETHDEV006");
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->IsActive()) << "taken once it answers";
}

// A switch accessory of the experiment and the network board that drives it, as the settings name it: at
// start the accessories are listed and load their settings before the search finds the board. The board
// found, a position the switch takes sets the position's outputs on it.
struct TLateBoardCase {
  const char* Name;
  DeviceKind Kind;
  const char* Accessory;
  const char* Keys;  // the accessory's settings that name the board
  int32_t Position;
  std::vector<int> OutputsOn;
};

void PrintTo(const TLateBoardCase& c, std::ostream* os) { *os << c.Name; }

class SwitchOnALateBoard : public DeviceManagerTest, public ::testing::WithParamInterface<TLateBoardCase> {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    // The switches' settling waits run on this clock, sped up; the waits for their answers in real time.
    platform::SetClock(std::make_shared<platform::ScaledClock>(10));
  }
  // The board outlives the manager: the switches going with it switch their outputs off on it.
  void TearDown() override {
    DeviceManagerTest::TearDown();
    m_Board.reset();
  }

  std::optional<quorix::test::EmulatorProcess> m_Board;
};

constexpr const char* kLateBoard = "ETHDEV008";

TEST_P(SwitchOnALateBoard, TakesTheBoardOnceTheSearchFindsIt) {
  const TLateBoardCase& c = GetParam();
  m_Board.emplace(kLateBoard, "127.0.0.2", std::vector<std::string>{"--scan-us", "2000"});
  ASSERT_TRUE(m_Board->Ready()) << m_Board->ReadyLine();
  std::ofstream(Settings() / "DeviceList.Xml")
      << "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n<DeviceList><Serial_" << c.Accessory
      << "><version>8.1</version>" << c.Keys << "</Serial_" << c.Accessory << "></DeviceList>\n";
  ASSERT_NE(m_Manager->AddDeviceAndUpdate(c.Kind, MakeIdentity(c.Accessory), nullptr, 0), nullptr);

  Services().OptionsValue.CommInterfaceOption = 1;  // USB and Ethernet
  Services().EthernetSerials = {kLateBoard};
  m_Manager->UpdateDeviceList();
  TDeviceBase* board = m_Manager->FindDeviceBySerial(kLateBoard);
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->IsActive());

  auto* accessory = dynamic_cast<TMultiplexerBase*>(m_Manager->FindDeviceBySerial(c.Accessory));
  ASSERT_NE(accessory, nullptr);
  accessory->SetCurrentChannel(c.Position);
  EXPECT_EQ(accessory->CurrentPosition(), c.Position);
  for (int output : c.OutputsOn) EXPECT_EQ(m_Board->DigitalOutput(output), 1) << "output " << output;
  for (const std::string& message : UserMessages()) ADD_FAILURE() << message;
}

const std::string kCommonBoard = std::string("<Common0>") + kLateBoard + "</Common0>";
const std::string kParentBoard = std::string("<Parent>") + kLateBoard + "</Parent>";
const std::string kParentBoardPort3 = kParentBoard + "<channel1_ioport>3</channel1_ioport>";

INSTANTIATE_TEST_SUITE_P(
    Members, SwitchOnALateBoard,
    ::testing::Values(
        TLateBoardCase{"BeamCombiner", kDeviceKindBeamCombiner, "BEAMCO000", kCommonBoard.c_str(), 3, {7, 4}},
        TLateBoardCase{"BeamSplitter", kDeviceKindBeamSplitter, "BEAMSP000", kCommonBoard.c_str(), 2, {4}},
        TLateBoardCase{"AbsorbanceSwitch", kDeviceKindAbsorbanceSwitch, "NORABS000", kCommonBoard.c_str(), 1, {7}},
        TLateBoardCase{"FibreSwitch", kDeviceKindInlineSwitch, "MUXFOS000", kParentBoard.c_str(), 1, {7}},
        TLateBoardCase{
            "DualShutterSwitch", kDeviceKindDualShutterSwitch, "MUXDUAL00", kParentBoardPort3.c_str(), 3, {3, 4}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lumetra8::test
