#pragma once
// Asks the user for comments before the spectrum window (and the windows that save spectra like it)
// saves or exports: either one comment shared by every shown live series, or a comment for each
// spectrometer and for each merge group that is switched on. GUI thread; the questions are asked
// without the series list's lock held.

#include <functional>
#include <span>
#include <string>

namespace lumetra8 {

class TDevices;
class TSeriesList;
struct OptionsRecordType;

inline constexpr const char* kCommentInstruction = "Comments to save with this measurement:";

// Edits the 130-character comment under the caption; false when cancelled (the field zero-filled).
using TCommentPrompt = std::function<bool(const std::string& caption, std::span<char, 130> comment)>;

// False when the list holds no series or a prompt was cancelled: the save or export stops. The
// comments go into the spectrum records of the shown live series (and of a merge group's merged
// series); a series cancelled on keeps an empty comment.
bool AskSeriesComments(TSeriesList& list, TDevices* devices, const OptionsRecordType& options,
                       const TCommentPrompt& prompt);

}  // namespace lumetra8
