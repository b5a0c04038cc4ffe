/*
 * Gathers what it needs from the shown live series in one locked pass, then prompts from those
 * copies and writes each answer back by series id. Because no pointer into the list outlives the
 * lock, a series that disappears during a prompt is simply skipped. Depending on the options there
 * is no prompt, one for all series, or one per spectrometer and per enabled merge group.
 */
#include "spectrum/window/SpectrumComments.h"

#include <array>
#include <map>
#include <vector>

#include "spectrum/SeriesList.h"
#include "host/Devices.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

namespace {

using TComment = std::array<char, kCommentLength>;
// The prompt's span has a fixed length of 130, so TComment converts to it only while
// kCommentLength is the same number.
static_assert(kCommentLength == 130);

struct TConsidered {
  int32_t Id;
  std::string Serial;
  TComment Comment;
};

void StoreComment(TSeriesList& list, int32_t id, const TComment& comment) {
  TSeriesListLock lock(list);
  // The series may have gone while the prompt was open.
  if (TSeriesInfo* s = list.FindSeries(id)) s->Spectrum.Comment = comment;
}

}  // namespace

bool AskSeriesComments(TSeriesList& list, TDevices* devices, const OptionsRecordType& options,
                       const TCommentPrompt& prompt) {
  std::vector<TConsidered> considered;
  {
    TSeriesListLock lock(list);
    if (list.Items().empty()) return false;
    for (const TSeriesInfo* s : list.Items())
      if (s->Kind == TSeriesKind::skLive && s->Active)
        considered.push_back({s->Id, s->SerialText, s->Spectrum.Comment});
  }
  // Tested after the empty-list check, so an empty list still returns false when prompts are
  // suppressed.
  if (options.SuppressSaveComments) return true;

  if (!options.CommentPerSavedSpectra) {
    TComment comment{};
    // Cancelling here returns before anything is stored.
    if (!prompt("Comments", comment)) return false;
    for (const TConsidered& c : considered) StoreComment(list, c.Id, comment);
    return true;
  }

  std::map<std::string, TComment> groups;  // merge groups asked in this call
  for (TConsidered& c : considered) {
    const TDevicePtr device = devices ? devices->FindBySerial(c.Serial.substr(0, 10)) : nullptr;
    const TMergeInfo merge = device ? device->MergeInfo() : TMergeInfo{};
    if (device && !merge.GroupName.empty() && merge.Enabled) {
      // A later member of a group already answered takes that answer without another prompt.
      if (const auto asked = groups.find(merge.GroupName); asked != groups.end()) {
        StoreComment(list, c.Id, asked->second);
        continue;
      }
      const bool ok = prompt("Comments for merged group " + merge.GroupName, c.Comment);
      // The blank comment is stored before returning; series handled earlier in the loop keep
      // their new comments.
      if (!ok) c.Comment.fill(0);
      StoreComment(list, c.Id, c.Comment);
      if (!ok) return false;
      groups[merge.GroupName] = c.Comment;
      TSeriesListLock lock(list);
      if (TSeriesInfo* merged = list.FindMergedSeries(merge.GroupName)) merged->Spectrum.Comment = c.Comment;
      continue;
    }
    const bool ok = prompt("Comments for " + c.Serial, c.Comment);
    if (!ok) c.Comment.fill(0);
    StoreComment(list, c.Id, c.Comment);
    if (!ok) return false;
  }
  return true;
}

}  // namespace lumetra8
