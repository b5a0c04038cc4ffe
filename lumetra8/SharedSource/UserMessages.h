#pragma once
// The user-message routines every part of the program calls. They log the message and hand it to the
// installed sink: the GUI installs one that shows dialogs on its thread (a message from a worker
// thread is passed to the GUI thread), tests install one that records. Without a sink messages are
// only logged.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

// Dialog types of ShowTimedMessage.
enum class TMsgDlgType : int { Warning = 0, Error = 1, Information = 2, Confirmation = 3, Custom = 4 };

// Standard dialog buttons as a bit set; 0 means no button.
enum TMsgDlgButton : uint32_t {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbHelp = 1u << 10,
  mbClose = 1u << 11,
};

struct TimedMessage {
  std::string Text;
  TMsgDlgType DlgType = TMsgDlgType::Information;
  uint32_t Buttons = 0;
  int DurationMs = 0;
  int Top = -1;  // negative: the dialog's own placement
  int Left = -1;
};

class TUserMessageSink {
 public:
  virtual ~TUserMessageSink() = default;
  virtual void UserMessage(const std::string& text) = 0;
  virtual void TimedMessage(const TimedMessage& message) = 0;
};

// Installs the sink (nullptr: log only) and returns the previous one.
std::shared_ptr<TUserMessageSink> SetUserMessageSink(std::shared_ptr<TUserMessageSink> sink);

// Logs "USER MSG: " + text and shows text in a message box with one OK button.
void ShowUserMessage(std::string_view text);
// ShowUserMessage the first time `key` is given in this run; false, with nothing shown or logged, after.
// For a lasting condition that each of several windows would otherwise report at every opening.
bool ShowUserMessageOnce(std::string_view key, std::string_view text);
// A new run begins (a test's, in a process that runs many): every key may be shown once again.
void ForgetUserMessagesShownOnce();
// A reason a window's live calculation gives, told when it first appears and again only once another
// reason or nothing to tell (an empty text) came in between: live spectra fail alike many times a second.
class TToldOnce {
 public:
  // Logs `logPrefix` + text and shows it when the text is new and not empty; true then.
  bool Tell(const std::string& text, std::string_view logPrefix);
  // Whether `reason` is to be told now, remembered as Tell remembers its text: for a window that tells
  // it its own way (later, from the event loop; in several boxes; in words naming the latest values).
  bool Due(const std::string& reason);

 private:
  std::string m_Last;
};
// Shows a stay-on-top message that closes itself after `durationMs`; dialogs requested while others
// are still shown step 80 pixels right and down from Left/Top.
void ShowTimedMessage(std::string_view text, TMsgDlgType dlgType, uint32_t buttons, int durationMs, int top, int left);

// A sink that keeps the messages, for code without a screen (tests, command-line tools).
class TRecordingMessageSink : public TUserMessageSink {
 public:
  void UserMessage(const std::string& text) override;
  void TimedMessage(const lumetra8::TimedMessage& message) override;
  std::vector<std::string> UserMessages() const;
  std::vector<lumetra8::TimedMessage> TimedMessages() const;

 private:
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_UserMessages;
  std::vector<lumetra8::TimedMessage> m_TimedMessages;
};

}  // namespace lumetra8
