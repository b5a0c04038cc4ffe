/*
 * Holds the one installed host as a plain pointer, null until set; callers can restore the
 * returned predecessor.
 */
#include "devices/MultiplexerHost.h"

namespace lumetra8 {

namespace {
TMultiplexerHost* g_host = nullptr;
}

TMultiplexerHost* SetMultiplexerHost(TMultiplexerHost* host) {
  TMultiplexerHost* previous = g_host;
  g_host = host;
  return previous;
}

TMultiplexerHost* MultiplexerHost() { return g_host; }

}  // namespace lumetra8
