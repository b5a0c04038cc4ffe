#pragma once
// Keeps the screen saver and display power-down from disturbing a long unattended measurement: while
// measuring, and when the option "Options\DisableScreenSaver" or "Options\DisablePowerManagement" is
// set, it holds one inhibition of the session's screen saver (org.freedesktop.ScreenSaver on the D-Bus
// session bus) and releases it when measuring stops. Nothing in the user's own settings is changed:
// the inhibition ends at the latest with the program.
//
// Without a session bus or a screen-saver service nothing is inhibited; the first failure is written
// to the debug log, later ones are not. Each bus call waits at most kCallTimeoutMs, so a stuck service
// cannot hold the GUI thread. The device manager owns the one instance. GUI thread only.

#include <cstdint>
#include <optional>

namespace lumetra8 {

class TPowerManagement {
 public:
  static constexpr int kCallTimeoutMs = 1000;

  TPowerManagement() = default;
  // Releases an inhibition still held.
  ~TPowerManagement();
  TPowerManagement(const TPowerManagement&) = delete;
  TPowerManagement& operator=(const TPowerManagement&) = delete;

  // Measuring starts: inhibit the screen saver when either option asks for it. A second call while
  // an inhibition is held keeps that one.
  void DisablePowerSaving();
  // Measuring stopped (toggle, device error, end of the delay steps, a device switched off): release
  // the inhibition. Nothing when none is held, so it may be called after every stop.
  void RestorePowerSaving();

  // True while an inhibition is held.
  bool Inhibited() const { return m_Cookie.has_value(); }

 private:
  void LogUnavailable(const char* why);

  std::optional<uint32_t> m_Cookie;
  bool m_UnavailableLogged = false;
};

}  // namespace lumetra8
