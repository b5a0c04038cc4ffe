/* chanswitch: the driver of the RS-232 variant of the motorised multiplexer.
 *
 * The serial protocol of that multiplexer is not part of this suite. The user supplies a shared
 * library that speaks it, named by the environment variable LUMETRA_CHANSWITCH (a path), which
 * exports four functions under the motor library's names and signatures:
 *
 *   int MPX_Init(int32_t window, int32_t port, int32_t reserved);
 *       connects to the multiplexer on serial port `port`; 0 on success.
 *   int MPX_GotoReference(void);
 *       runs the reference search and returns when it has ended; 0 on success.
 *   int MPX_Goto(uint8_t channel, int32_t reserved1, int32_t reserved2, int32_t reserved3);
 *       moves to channel 1 .. 16 and returns when the move has ended (unlike libfibrotor, whose
 *       MPX_Goto returns while the motor still turns); 0 when the channel has been reached.
 *   int MPX_Close(void);
 *       releases the port; 0.
 *
 * The library is opened with dlopen(RTLD_NOW | RTLD_LOCAL) and its four functions are taken with
 * dlsym on that handle only: it is never linked and never looked up globally, so its names and the
 * motor library's (loaded in the same process) answer for themselves. Calls between the library's
 * own functions must stay inside it too: link it with -Wl,-Bsymbolic, or the dynamic linker binds
 * them to libfibrotor's functions of the same names.
 *
 * The functions are called one at a time, never two at once, also across connections. A call that has
 * not returned when the multiplexer is deactivated or the program ends is not waited for: it is left
 * to return on its own thread, and MPX_Close follows it there; a program that ends does not wait for
 * either. */
#ifndef PLATFORM_CHANSWITCH_CHANSWITCH_H
#define PLATFORM_CHANSWITCH_CHANSWITCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CHANSWITCH_API extern "C" __attribute__((visibility("default")))
#else
#define CHANSWITCH_API __attribute__((visibility("default")))
#endif

/* The variable that names the user's library. */
#define CHANSWITCH_ENVIRONMENT_VARIABLE "LUMETRA_CHANSWITCH"

typedef struct ChanswitchCalls {
  int (*MPX_Init)(int32_t window, int32_t port, int32_t reserved);
  int (*MPX_GotoReference)(void);
  int (*MPX_Goto)(uint8_t channel, int32_t reserved1, int32_t reserved2, int32_t reserved3);
  int (*MPX_Close)(void);
} ChanswitchCalls;

/* Loads the library named by LUMETRA_CHANSWITCH and fills *calls. Returns the library's handle for
 * chanswitch_Release, or NULL when the variable is unset or empty, the library cannot be loaded or
 * lacks one of the four names; the reason is then written to reason (NUL-terminated, cut to
 * reasonSize bytes) and *calls is zeroed. */
CHANSWITCH_API void* chanswitch_Open(ChanswitchCalls* calls, char* reason, size_t reasonSize);

/* Unloads a library opened by chanswitch_Open; NULL is ignored. */
CHANSWITCH_API void chanswitch_Release(void* library);

#endif
