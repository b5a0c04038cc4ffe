/* The public C headers of the two libraries and of the window stand-in, compiled as C99 with
 * -pedantic: a C program, or another language's binding generator, reads exactly these. */
#include "fibrotor.h"
#include "quorix.h"
#include "winmsg.h"

/* Each header once more: their guards must hold. */
#include "fibrotor.h"
#include "quorix.h"
#include "winmsg.h"

int main(void) {
  OspIdentityType identity;
  identity.m_Status = 0;
  return (int)identity.m_Status + (int)sizeof(DeviceConfigType) * 0;
}
