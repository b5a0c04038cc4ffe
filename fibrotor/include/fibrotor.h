#ifndef FIBROTOR_INCLUDE_FIBROTOR_H
#define FIBROTOR_INCLUDE_FIBROTOR_H
/* libfibrotor: the motor of the motorised fibre-optic multiplexer.
 *
 * Every function works on one motor object, created by MPX_Init or MPX_EnableLogging and destroyed by
 * MPX_Close. Functions return 0 on success and -1 on failure unless said otherwise; the reason of the
 * last failure is kept as a status code (MPX_STATUS_*) that MPX_MotorStatus returns. Moves return at
 * once while the motor runs on; poll MPX_Status until byte 0 is 0 and byte 1 is 1. The reference
 * search (MPX_GotoReference) returns when it has ended.
 *
 * Threads: the library takes one call at a time (a call that comes while another runs waits for it).
 * Call the functions from one thread. MPX_Close alone may also come from another thread, at any time:
 * it ends the wait of an MPX_Init (for the board's channels to attach, up to 5 s each) or of an
 * MPX_GotoReference under way on the first thread at once, both of which then return -1, and makes
 * an MPX_Init or MPX_GotoReference that begins while it waits fail at once; it then destroys the
 * motor object once that call has returned. A program uses this to end without waiting for a
 * search a real motor may take minutes over. No call raises an exception.
 *
 * Order of calls: MPX_EnableLogging (optional), MPX_Init, MPX_GotoReference, then any number of
 * MPX_Goto / MPX_GotoStep / MPX_GotoStepEx, MPX_Stop to release the motor, MPX_Close at the end.
 *
 * Files: "fibrotor.ini" in the current folder (section "logging" key "force" = 1 switches the log on;
 * section "settings" key "motor-sm56" = 1, the default, selects the SM56 motor, any other value the
 * 57STH56); "fibrotor.log" in the user profile folder ($USERPROFILE, else $HOME). */

#include <stdint.h>

#if defined(FIBROTOR_BUILDING_LIBRARY)
#define FIBROTOR_API __attribute__((visibility("default")))
#else
#define FIBROTOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes kept by the motor object. */
enum {
  MPX_STATUS_OK = 0,                /* motor engaged, or move started */
  MPX_STATUS_NOT_REFERENCED = -50,  /* move refused: no reference search since the last stop */
  MPX_STATUS_TARGET_REFUSED = -51,  /* step move: the board refused the target */
  MPX_STATUS_ENGAGE_FAILED = -52,   /* engaging the motor failed */
  MPX_STATUS_BAD_CHANNEL = -53,     /* channel outside 1 .. channel count */
  MPX_STATUS_BAD_STEP = -54,        /* step outside 0 .. maximum step - 1 */
  MPX_STATUS_NO_STEPPER = -55,      /* the stepper did not attach */
  MPX_STATUS_NO_INPUT = -56,        /* the start-position sensor or the limit switch did not attach */
  MPX_STATUS_MOVING = -57,          /* move refused: the motor is still moving */
  MPX_STATUS_NO_BOARD = -58,        /* no stepper board */
  MPX_STATUS_SEARCH_FAILED = -59,   /* reference search failed: sensor not seen, no progress in time
                                       (board gone), motor not engaged or a command refused, or
                                       stopped by MPX_Close */
  MPX_STATUS_BAD_TYPE_SWITCH = -60, /* invalid type-switch setting */
  MPX_STATUS_LIMIT_SWITCH = -61,    /* the rotation-limit switch tripped (the motor was released), or
                                       reads tripped: no search or move until it reads released */
  MPX_STATUS_INITIAL = -99          /* nothing done yet */
};

/* Multiplexer types returned by MPX_Status. */
enum {
  MPX_TYPE_UNKNOWN = 0,
  MPX_TYPE_OLD_16 = 1,  /* older board, 16 channels */
  MPX_TYPE_4X4 = 2,     /* 4 channels */
  MPX_TYPE_2X8 = 3,     /* 8 channels */
  MPX_TYPE_INVALID = 4, /* invalid type-switch setting */
  MPX_TYPE_1X16 = 5     /* 16 channels */
};

/* Creates the motor object when absent, then finds the board, the multiplexer type, opens the
 * stepper, the sensor and the limit switch and engages the motor. When already initialised it only
 * engages the motor again. The arguments are ignored. A limit switch that reads tripped does not
 * fail it: the status is MPX_STATUS_LIMIT_SWITCH (-61) then, and while the switch reads tripped the
 * reference search and every move return -1 with that status. Ended by an MPX_Close from another
 * thread, it returns -1 with nothing left open. */
FIBROTOR_API int MPX_Init(int32_t reserved1, int32_t reserved2, int32_t reserved3);

/* Stops and releases the motor, closes the board's channels and destroys the motor object. Always 0.
 * May be called from another thread (see Threads above): while MPX_GotoReference searches it first
 * ends that search (the motor stops at once; MPX_GotoReference returns -1 with status
 * MPX_STATUS_SEARCH_FAILED), while MPX_Init waits for a channel it ends that wait (MPX_Init returns
 * -1), so a program can end without waiting for either. */
FIBROTOR_API int MPX_Close(void);

/* Starts a move to channel 1 .. channel count (0 at once when the channel is the one reached last).
 * -1 without a motor object, before a successful reference search, while moving, or on failure. The
 * other arguments are ignored. */
FIBROTOR_API int MPX_Goto(uint8_t channel, int32_t reserved1, int32_t reserved2, int32_t reserved3);

/* Starts a move to step 0 .. maximum step - 1 (channel count x steps per channel). */
FIBROTOR_API int MPX_GotoStep(uint16_t step, int32_t reserved1, int32_t reserved2, int32_t reserved3);

/* As MPX_GotoStep without the range check. */
FIBROTOR_API int MPX_GotoStepEx(uint16_t step);

/* Disengages the motor and forgets the reference point. -1 without a motor object. */
FIBROTOR_API int MPX_Stop(void);

/* Runs the reference search and returns when it has ended: 0 when the motor is referenced (its
 * position at the start-position sensor reads 0 from then on), -1 without a motor object, before a
 * successful MPX_Init, or when the search failed; a failed search leaves status
 * MPX_STATUS_SEARCH_FAILED (-59), or MPX_STATUS_LIMIT_SWITCH (-61) when the limit switch ended it. */
FIBROTOR_API int MPX_GotoReference(void);

/* As MPX_GotoReference; the arguments are ignored. */
FIBROTOR_API int MPX_GotoReferenceCustom(int32_t reserved1, int32_t reserved2);

/* Fills status[0] = motor moving (1/0), status[1] = 1 unless a move started by this library is
 * still running, status[2] = 1, and returns the multiplexer type (MPX_TYPE_*). Before MPX_Init
 * bytes 0 and 1 are 0. Without a motor object: 0 and the record untouched. */
FIBROTOR_API int MPX_Status(uint8_t* status);

/* The last status code on the hub board or when no board was found; on the older board, once
 * initialised, the result of reading the motor position (0 when the board answers); otherwise -99.
 * -1 without a motor object. */
FIBROTOR_API int MPX_MotorStatus(void);

/* Creates the motor object when absent and switches the log file on (non-zero) or off. Always 0. */
FIBROTOR_API int MPX_EnableLogging(uint8_t enable);

#ifdef __cplusplus
}
#endif

#endif
