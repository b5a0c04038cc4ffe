// The application-side device store.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <regex>
#include <thread>

#include "HostTestHelpers.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"

namespace lumetra8 {
namespace {

using test::Entry;
using test::MakeSpectrum;

// Exercises TDevices, a store of shared device entries that is filled by SetDeviceList and then
// addressed by id, serial or index. The tests list a few entries, change flags, colours, spectra
// or calibration through the store by device id, and read the outcome back through the TDevicePtr
// entries. An id has to be listed before a setter can reach its entry. Change notifications are
// observed through a small counter hooked to OnChange. The last test makes the same kinds of calls
// while other threads read.
struct ChangeCounter {
  void Changed(void* sender) {
    ++count;
    last = sender;
  }
  int count = 0;
  // Kept as a bare address and compared with the entry's pointer, which shows that the event's
  // sender is the device entry and not the store.
  void* last = nullptr;
};

// Of the six entries, those made with 2 and 4 as last argument are left out and the second "SPEC"
// repeats a serial, so CH1, SPEC and SIM remain at indexes 0, 1 and 2, in list order.
TEST(Devices, KeepsOnlySpectrometerLikeDevicesOncePerSerial) {
  TDevices store;
  const TDeviceListEntry list[] = {Entry("MUX1", 1, 2), Entry("CH1", 2, 1), Entry("SPEC", 3, 0),
                                   Entry("SPEC", 4, 0), Entry("SIM", 5, 8), Entry("SHUT", 6, 4)};
  store.SetDeviceList(6, list);
  ASSERT_EQ(store.Count(), 3);
  EXPECT_EQ(store.GetItem(0)->Serial(), "CH1");
  EXPECT_EQ(store.GetItem(1)->Id(), 3);  // the first of the two with that serial
  EXPECT_EQ(store.GetItem(2)->Serial(), "SIM");
  EXPECT_EQ(store.AddedCount(), 3);
  EXPECT_EQ(store.FindById(2)->Serial(), "CH1");
  // MUX1 was in the list but not kept, so its id is as unknown as one never listed.
  EXPECT_EQ(store.FindById(1), nullptr);
  EXPECT_EQ(store.GetItem(-1), nullptr);
  // With three entries, 3 is the first index past the end; both ends answer null.
  EXPECT_EQ(store.GetItem(3), nullptr);
}

TEST(Devices, SerialsCompareByteForByteOverTenCharacters) {
  TDevices store;
  const TDeviceListEntry list[] = {Entry("abc", 1), Entry("ABC", 2), Entry("1234567890", 3)};
  store.SetDeviceList(3, list);
  EXPECT_EQ(store.Count(), 3);
  EXPECT_EQ(store.FindBySerial("ABC")->Id(), 2);
  EXPECT_EQ(store.FindBySerial("abc")->Id(), 1);
  EXPECT_EQ(store.FindBySerial("Abc"), nullptr);
  EXPECT_EQ(store.FindBySerial("1234567890")->Id(), 3);
  // The eleventh character is cut off when the entry is made, so the serial equals that of the
  // third entry and index 2 is found although the id, 9, differs.
  EXPECT_EQ(store.IndexOfSerial(Entry("1234567890X", 9)), 2);  // an entry holds ten characters
  EXPECT_EQ(TDevices().FindBySerial("abc"), nullptr);
}

TEST(Devices, ADroppedEntryStaysReadableForItsHolder) {
  TDevices store;
  const TDeviceListEntry two[] = {Entry("A", 1), Entry("B", 2)};
  store.SetDeviceList(2, two);
  const PlugSpectrumType spectrum = MakeSpectrum(32, 1, 4);
  ASSERT_EQ(store.SetSpectrum(2, spectrum), 2);
  // A second owner beside the store; it is what keeps the entry alive once the list no longer
  // names it.
  TDevicePtr held = store.FindById(2);

  store.SetDeviceList(1, two);  // only "A"
  EXPECT_EQ(store.Count(), 1);
  EXPECT_EQ(store.GetItem(store.Count()), nullptr);
  EXPECT_EQ(store.FindById(2), nullptr);
  // The dropped entry is handed out here until the next list update, so that followers can still
  // see what went.
  ASSERT_EQ(store.RemovedEntries().size(), 1u);
  // A running total of entries made: dropping "B" does not lower it.
  EXPECT_EQ(store.AddedCount(), 2);

  store.SetDeviceList(1, two);  // the next update empties the removed list
  EXPECT_TRUE(store.RemovedEntries().empty());
  PlugSpectrumType copy;
  held->GetSpectrum(copy);  // the holder's entry is still whole
  // Pixel 31 is the last of the 32, so the spectrum has survived to its end.
  EXPECT_EQ(copy.Scans[0][31], spectrum.Scans[0][31]);
  // Neither the store nor its removed list holds the entry any more; the test's pointer is the
  // sole owner.
  EXPECT_EQ(held.use_count(), 1);
}

// A spectrometer that was let go and taken anew (a board lost and found again) comes back under a new
// id: its entry is replaced in its place, so whoever follows the serial finds the id its spectra
// arrive under, and the old entry is handed out as removed.
TEST(Devices, ASerialListedUnderANewIdReplacesItsEntry) {
  TDevices store;
  const TDeviceListEntry before[] = {Entry("A", 1), Entry("B", 2)};
  store.SetDeviceList(2, before);
  TDevicePtr old = store.FindById(2);
  const TDeviceListEntry after[] = {Entry("A", 1), Entry("B", 5), Entry("B", 6)};
  store.SetDeviceList(3, after);
  ASSERT_EQ(store.Count(), 2);
  EXPECT_EQ(store.GetItem(0)->Id(), 1);
  EXPECT_EQ(store.GetItem(1)->Id(), 5);  // in the old one's place, the first of the two
  EXPECT_EQ(store.FindBySerial("B")->Id(), 5);
  EXPECT_EQ(store.FindById(2), nullptr);
  ASSERT_EQ(store.RemovedEntries().size(), 1u);
  // The same object, not an equal copy: anyone holding the old pointer can recognise it in the
  // removed list.
  EXPECT_EQ(store.RemovedEntries()[0], old);
  // Two entries from the first list and one replacement; id 6 repeats the serial "B" and makes no
  // entry.
  EXPECT_EQ(store.AddedCount(), 3);
  EXPECT_EQ(store.SetSpectrum(5, MakeSpectrum(32, 1, 4)), 5);

  store.SetDeviceList(3, after);  // the same list again changes nothing
  EXPECT_EQ(store.FindBySerial("B")->Id(), 5);
  EXPECT_TRUE(store.RemovedEntries().empty());
  EXPECT_EQ(store.AddedCount(), 3);
}

TEST(Devices, SpectraStoreFromTheViewAndCopyOutWithTheReadersComment) {
  TDevices store;
  const TDeviceListEntry list[] = {Entry("A", 7)};
  store.SetDeviceList(1, list);
  const PlugSpectrumType spectrum = MakeSpectrum(64, 2, 3);
  TSpectrumView view(spectrum);
  // The answer is the id on success and 0 when no entry has that id.
  EXPECT_EQ(store.SetSpectrum(99, view.Record()), 0);
  ASSERT_EQ(store.SetSpectrum(7, view.Record()), 7);
  const TDevicePtr device = store.FindById(7);
  const uint32_t stamp = device->DataStamp();
  // Storing identical data again still moves the stamp: it tells of a store, not of a difference
  // in content.
  ASSERT_EQ(store.SetSpectrum(7, view.Record()), 7);
  EXPECT_NE(device->DataStamp(), stamp);

  PlugSpectrumType reader;
  // Set before the copy, because GetSpectrum fills the reader's record but has to leave this field
  // as the reader wrote it.
  SetFixedText(reader.Comment, "mine");
  device->GetSpectrum(reader);
  EXPECT_EQ(FixedText(reader.Comment), "mine");
  EXPECT_EQ(reader.ScanCount, 2u);
  // Row 1, pixel 63 is the last value of a 2 by 64 spectrum, so both rows were copied in full.
  EXPECT_EQ(reader.Scans[1][63], spectrum.Scans[1][63]);
  EXPECT_EQ(reader.Wavelength[10], spectrum.Wavelength[10]);

  LumetraSpectrumRecord bad = view.Record();
  // Changed in a copy of the record, leaving the view's own as it was. A record with this version
  // is refused with 0.
  bad.abiVersion = 2;
  const uint32_t before = device->DataStamp();
  EXPECT_EQ(store.SetSpectrum(7, bad), 0);
  // A refused record leaves the stamp alone, so a reader comparing stamps does not take it for a
  // new spectrum.
  EXPECT_EQ(device->DataStamp(), before);
}

TEST(Devices, MergedDevicesCarryTheirGroupNameInTheTag) {
  TDevices store;
  const TDeviceListEntry list[] = {Entry("A", 1), Entry("B", 2)};
  store.SetDeviceList(2, list);
  // Both devices join the same group, but the flag is true for the first only; that flag decides
  // whose spectra carry the name.
  store.SetMergeInfo(1, {"GroupNameLong", true});
  store.SetMergeInfo(2, {"GroupNameLong", false});
  store.SetDeviceList(2, list);  // member counts follow the list updates
  EXPECT_EQ(store.CountMergeGroupMembers("GroupNameLong"), 2);
  EXPECT_EQ(store.FindById(1)->MergeMemberCount(), 2);
  store.SetSpectrum(1, MakeSpectrum(8, 1));
  store.SetSpectrum(2, MakeSpectrum(8, 1));
  PlugSpectrumType a, b;
  store.FindById(1)->GetSpectrum(a);
  store.FindById(2)->GetSpectrum(b);
  // The tag holds ten characters, so the 13 of "GroupNameLong" are cut to "GroupNameL".
  EXPECT_EQ(FixedText(a.MergeGroupName), "GroupNameL");
  // Device 2 counts as a member of the group, yet its tag stays empty because its flag is false.
  EXPECT_EQ(FixedText(b.MergeGroupName), "");
}

TEST(Devices, ValidityQueries) {
  struct Case {
    const char* what;
    bool active, multiplexed;
    uint8_t dark, reference;
    bool darkValid, referenceValid;
  };
  // The rows show that the states matter just for an active device that is not multiplexed;
  // otherwise both queries answer true. For such a device dark is valid at 2 but not at 1 or 3,
  // and reference is valid at 3 but not at 2.
  const Case cases[] = {
      {"inactive", false, false, 0, 0, true, true},
      {"multiplexed", true, true, 0, 0, true, true},
      {"active, nothing valid", true, false, 1, 2, false, false},
      {"active, both valid", true, false, 2, 3, true, true},
      {"active, dark acquisition pending", true, false, 3, 3, false, true},
  };
  for (const Case& c : cases) {
    // A new store for each row, so that no state carries over from the row before.
    TDevices store;
    const TDeviceListEntry list[] = {Entry("A", 1)};
    store.SetDeviceList(1, list);
    store.SetActive(1, c.active);
    store.SetMultiplexed(1, c.multiplexed);
    store.SetDarkState(1, c.dark);
    store.SetReferenceState(1, c.reference);
    EXPECT_EQ(store.DarkValid(1), c.darkValid) << c.what;
    EXPECT_EQ(store.ReferenceValid(1), c.referenceValid) << c.what;
    // With a single device in the store, the query over all devices must agree with the one for
    // that device.
    EXPECT_EQ(store.AllDarkValid(), c.darkValid) << c.what;
    EXPECT_EQ(store.AllReferenceValid(), c.referenceValid) << c.what;
    EXPECT_TRUE(store.DarkValid(42)) << "unknown id";
  }
  // An empty store has no device that could be invalid, so both answers are true.
  EXPECT_TRUE(TDevices().AllReferenceValid());
  EXPECT_TRUE(TDevices().AllDarkValid());
}

TEST(Devices, StateSettersRaiseTheChangeEventAndFlagVisibilityChanges) {
  TDevices store;
  const TDeviceListEntry list[] = {Entry("A", 1)};
  store.SetDeviceList(1, list);
  ChangeCounter counter;
  TDelegateList::AddNotify(store.OnChange, TNotifyEvent(&counter, &ChangeCounter::Changed));
  const TDevicePtr device = store.FindById(1);

  store.SetActive(1, false);  // the current value: no visibility change, but the event
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(counter.last, device.get());
  EXPECT_FALSE(device->TakeVisibilityChanged());
  store.SetActive(1, true);
  EXPECT_TRUE(device->TakeVisibilityChanged());
  // Taking the flag also clears it, so one change is reported once.
  EXPECT_FALSE(device->TakeVisibilityChanged());
  store.SetMultiplexed(1, true);
  EXPECT_TRUE(device->VisibilityChanged());
  store.SetDarkState(1, 2);
  store.SetReferenceState(1, 3);
  // Two calls of SetActive and one each for multiplexed, dark and reference: 2 + 3 = 5.
  EXPECT_EQ(counter.count, 5);

  store.SetLineColor(1, 0xFF00);
  store.SetMergeInfo(1, {"G", true});
  // Zeroed first, since the copies below write just the letters and no terminating zero.
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, "A", 1);
  std::memcpy(identity.m_UserFriendlyName, "Renamed", 7);
  store.SetIdentity(1, identity);
  EXPECT_EQ(counter.count, 5);  // these four raise nothing
  EXPECT_EQ(device->LineColor(), 0xFF00);
  EXPECT_EQ(device->FriendlyName(), "Renamed");
  // The identity was passed in with a zero id, yet the stored one reports 1: the entry keeps its
  // own id.
  EXPECT_EQ(+device->Identity().m_DeviceId, 1);
  store.SetLineColor(42, 1);  // unknown id: nothing
  // The counter is declared after the store and so destroyed before it; it is unhooked by an event
  // built from the same object and method.
  TDelegateList::RemoveNotify(store.OnChange, TNotifyEvent(&counter, &ChangeCounter::Changed));
}

TEST(Devices, IntensityCalibrationStaysWithinTheRecordsArrays) {
  TDevices store;
  const TDeviceListEntry list[] = {Entry("A", 1)};
  store.SetDeviceList(1, list);
  auto config = std::make_unique<DeviceConfigType>();
  config->m_Detector.m_NrPixels = 4096;
  config->m_IntensityCalib.m_CalibIntegrationTime = 12.5f;
  // Factor i is i + 0.5, which a float holds exactly, so a value read back tells its index.
  for (int i = 0; i < 4096; ++i) config->m_IntensityCalib.m_CalibFactors[i] = float(i) + 0.5f;
  store.SetDeviceConfig(1, *config);

  // Before the first spectrum a reader's record has no arrays at all.
  PlugSpectrumType empty;
  store.FindById(1)->GetIntensityCalibration(empty);
  EXPECT_EQ(empty.IrradCalIntTime, 12.5f);
  // The integration time is filled in, but arrays the reader has not sized are not grown.
  EXPECT_TRUE(empty.IrradianceCal.empty());

  PlugSpectrumType small = MakeSpectrum(100, 1);
  store.FindById(1)->GetIntensityCalibration(small);
  EXPECT_EQ(small.IrradianceCal.size(), 100u);
  // The reader's 100 places set the limit, not the detector's 4096 pixels; the last one gets
  // factor 99, which is 99.5.
  EXPECT_EQ(small.IrradianceCal[99], 99.5);

  config->m_IntensityCalib.m_CalibIntegrationTime = 0.001f;  // no calibration
  store.SetDeviceConfig(1, *config);
  PlugSpectrumType untouched = MakeSpectrum(10, 1);
  const double before = untouched.IrradianceCal[3];
  store.FindById(1)->GetIntensityCalibration(untouched);
  EXPECT_EQ(untouched.IrradianceCal[3], before);
  // 3.5 came with the record from MakeSpectrum; without a calibration neither it nor the factors
  // are overwritten.
  EXPECT_EQ(untouched.IrradCalIntTime, 3.5f);
}

TEST(Devices, GroupTagsMadeUnique) {
  struct Case {
    const char* tag;
    const char* pattern;  // the digits are random
  };
  // The digits start at the end of a short tag but no later than index 5. "abc" gets them at index
  // 3, while in "merged" they overwrite the "d".
  const Case cases[] = {
      {"merged", "merge[0-9]{1,4}"},
      {"ABCDEFGHI", "ABCDE[0-9]{1,4}[FGHI]{0,3}"},
      {"abc", "abc[0-9]{1,4}"},
      {"", "[0-9]{1,4}"},
  };
  TDevices store;
  const TDeviceListEntry list[] = {Entry("A", 1)};
  store.SetDeviceList(1, list);
  for (const Case& c : cases) {
    std::array<char, kMergeGroupNameLength> tag{};
    SetFixedText(tag, c.tag);
    store.MakeGroupTagUnique(tag);
    const std::string result = FixedText(tag);
    EXPECT_TRUE(std::regex_match(result, std::regex(c.pattern))) << c.tag << " -> " << result;
    if (std::string(c.tag) == "ABCDEFGHI") {
      // The characters behind the digits keep their places.
      const size_t end = result.find_first_not_of("0123456789", 5);
      // No non-digit after index 5 means that the digits run to the end of the tag.
      const size_t digits = (end == std::string::npos ? result.size() : end) - 5;
      // For "ABCDE42HI" there are two digits; the rest from index 7 is "HI", which equals "FGHI"
      // without its first two letters.
      EXPECT_EQ(result.substr(5 + digits), std::string("FGHI").substr(digits));
    }
  }
}

// Four chart-like threads copy spectra while the GUI thread changes the list (with removals), the
// spectra and the flags. Run under ThreadSanitizer this shows the locking; plain, that readers only
// ever see whole spectra.
TEST(Devices, ReadersOnOtherThreadsWhileTheListChanges) {
  TDevices store;
  const TDeviceListEntry all[] = {Entry("A", 1), Entry("B", 2), Entry("C", 3)};
  store.SetDeviceList(3, all);
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      PlugSpectrumType copy;
      while (!stop.load()) {
        // Held across Count and GetItem, so that the indexes stay valid between the two calls. The
        // pointers taken here keep the entries alive after Unlock, and the spectra are copied
        // without the list lock.
        store.Lock();
        std::vector<TDevicePtr> devices;
        for (int i = 0; i < store.Count(); ++i) devices.push_back(store.GetItem(i));
        store.Unlock();
        for (const TDevicePtr& device : devices) {
          device->TakeVisibilityChanged();
          (void)device->Active();
          (void)device->LineColor();
          device->GetSpectrum(copy);
          // An entry made by a recent list update may not have received a spectrum yet.
          if (copy.ScanCount > 0) {
            // A whole spectrum: every value of a row comes from the same stored record.
            const double seed = std::floor(copy.Scans[0][0] / 1e6);
            if (std::floor(copy.Scans[0][copy.PixelCount - 1] / 1e6) != seed) ++torn;
          }
          ++copies;
        }
      }
    });
  }
  // At least 300 rounds, and on until 400 copies were made, so the test cannot pass before the
  // readers have really run.
  for (int round = 0; round < 300 || copies.load() < 400; ++round) {
    // Runs 1, 2, 3, 1 and so on: each step from 3 back to 1 drops "B" and "C", which later rounds
    // list again.
    const int n = 1 + round % 3;
    store.SetDeviceList(n, all);
    const PlugSpectrumType spectrum = MakeSpectrum(256, 1, round + 1);
    TSpectrumView view(spectrum);
    for (int32_t id = 1; id <= n; ++id) {
      store.SetSpectrum(id, view.Record());
      store.SetActive(id, round % 2 == 0);
      store.SetMultiplexed(id, round % 5 == 0);
      store.SetLineColor(id, round);
      store.SetDarkState(id, uint8_t(round % 4));
    }
  }
  stop = true;
  // The readers use the store and the counters by reference, so they must have ended before the
  // result is read and those go out of scope.
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace lumetra8
