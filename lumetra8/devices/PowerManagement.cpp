/*
 * Asks the session's screen saver over D-Bus to stay off, and later gives that request back.
 * DisablePowerSaving stores the cookie the service returns, and RestorePowerSaving sends the same
 * cookie back, so m_Cookie links the two calls. Failures to inhibit go through LogUnavailable and
 * leave m_Cookie empty, which lets a later start try again.
 */
#include "devices/PowerManagement.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <string>

#include "SharedSource/DebugLog.h"
#include "devices/ProgramServices.h"

namespace lumetra8 {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

QDBusMessage ScreenSaverCall(const char* method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

TPowerManagement::~TPowerManagement() { RestorePowerSaving(); }

void TPowerManagement::LogUnavailable(const char* why) {
  // The flag is not cleared after a success, so one object logs a single failure in its lifetime.
  if (m_UnavailableLogged) return;
  m_UnavailableLogged = true;
  WriteDebugLog(std::string("TPowerManagement > the screen saver stays on while measuring: ") + why);
}

void TPowerManagement::DisablePowerSaving() {
  // Tests for presence, not value: a cookie of 0 still counts as held.
  if (m_Cookie) return;
  const OptionsRecordType& options = ProgramServices().Options();
  if (!options.DisableScreenSaver && !options.DisablePowerManagement) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    LogUnavailable("no session bus");
    return;
  }
  QDBusMessage call = ScreenSaverCall("Inhibit");
  call << QStringLiteral("Lumetra 8") << QStringLiteral("Measuring spectra");
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  // The size check must precede front(), which needs a non-empty list. A reply of the wrong shape
  // is logged as "no answer".
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
      !reply.arguments().front().canConvert<uint>()) {
    const std::string error =
        reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage().toStdString() : std::string("no answer");
    LogUnavailable(error.c_str());
    return;
  }
  m_Cookie = reply.arguments().front().toUInt();
}

void TPowerManagement::RestorePowerSaving() {
  if (!m_Cookie) return;
  // Copied first because the reset below empties m_Cookie before the call needs the number.
  const uint32_t cookie = *m_Cookie;
  // Released here whatever the answer: a service that went away took the inhibition with it.
  m_Cookie.reset();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = ScreenSaverCall("UnInhibit");
  call << cookie;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage)
    WriteDebugLog("TPowerManagement > UnInhibit: " + reply.errorMessage().toStdString());
}

}  // namespace lumetra8
