#ifndef PLATFORM_PHIDGET22_PHIDGET22_H
#define PLATFORM_PHIDGET22_PHIDGET22_H
/* The stepper-controller library's C interface as the motor library uses it: stepper and digital-input
 * channels, opened on a single controller board or on the ports of a hub board. This build drives a
 * simulated controller (SimulatedController.h); a program selects the simulated board with the
 * environment variable LUMETRA_PHIDGET_SIM (see README.md).
 *
 * Every call returns PHIDGET_OK (0) or a non-zero code; the failing call's code, description and detail
 * text are kept per thread for Phidget_getLastError. Event handlers run on the library's own thread with
 * the context pointer given when they were installed; after Phidget_close returns, no handler of that
 * channel runs any more. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int PhidgetReturnCode;

enum {
  PHIDGET_OK = 0,
  PHIDGET_ERR_INVALID_ARG = 1,  /* null or unknown handle, value out of range */
  PHIDGET_ERR_NOT_ATTACHED = 2, /* the channel is not open, or its device went away */
  PHIDGET_ERR_TIMEOUT = 3,      /* no matching device attached in time; has no detail text */
  PHIDGET_ERR_WRONG_CLASS = 4,  /* a stepper call on a digital input or the reverse */
  PHIDGET_ERR_BUSY = 5,         /* the channel is open already */
  PHIDGET_ERR_FAILED = 6        /* the device refused the request */
};

typedef struct PhidgetChannel* PhidgetHandle;
typedef PhidgetHandle PhidgetStepperHandle;
typedef PhidgetHandle PhidgetDigitalInputHandle;

typedef void (*PhidgetStepper_OnStoppedCallback)(PhidgetStepperHandle channel, void* context);
typedef void (*PhidgetStepper_OnPositionChangeCallback)(PhidgetStepperHandle channel, void* context, double position);
typedef void (*PhidgetDigitalInput_OnStateChangeCallback)(PhidgetDigitalInputHandle channel, void* context, int state);
typedef void (*Phidget_OnErrorCallback)(PhidgetHandle channel, void* context, int code, const char* description);

/* Channels. Create sets *channel; delete closes an open channel, frees it and sets *channel to NULL. */
PhidgetReturnCode PhidgetStepper_create(PhidgetStepperHandle* channel);
PhidgetReturnCode PhidgetStepper_delete(PhidgetStepperHandle* channel);
PhidgetReturnCode PhidgetDigitalInput_create(PhidgetDigitalInputHandle* channel);
PhidgetReturnCode PhidgetDigitalInput_delete(PhidgetDigitalInputHandle* channel);

/* Addressing before open: a device on a hub port, the hub port (-1 any), the channel (-1 any). */
PhidgetReturnCode Phidget_setIsHubPortDevice(PhidgetHandle channel, int isHubPortDevice);
PhidgetReturnCode Phidget_setHubPort(PhidgetHandle channel, int hubPort);
PhidgetReturnCode Phidget_setChannel(PhidgetHandle channel, int channelNumber);

/* Blocks up to timeoutMs for a matching device; PHIDGET_ERR_TIMEOUT when none attaches. */
PhidgetReturnCode Phidget_openWaitForAttachment(PhidgetHandle channel, uint32_t timeoutMs);
/* Opens the channel and returns at once: it attaches once a matching device is there and free, which
 * Phidget_getAttached tells (*attached 1 or 0). Phidget_close gives up a channel that waits. */
PhidgetReturnCode Phidget_open(PhidgetHandle channel);
PhidgetReturnCode Phidget_getAttached(PhidgetHandle channel, int* attached);
PhidgetReturnCode Phidget_close(PhidgetHandle channel);
PhidgetReturnCode Phidget_setOnErrorHandler(PhidgetHandle channel, Phidget_OnErrorCallback handler, void* context);

/* The calling thread's last error. With detail NULL, *detailLength receives the detail text's size
 * including its terminating zero; otherwise up to *detailLength bytes of it are copied, zero-terminated. */
PhidgetReturnCode Phidget_getLastError(PhidgetReturnCode* code, const char** description, char* detail,
                                       size_t* detailLength);

/* Stepper. Positions are in steps, velocities in steps per second. A target starts a motion only while
 * the motor is engaged; a velocity limit of 0 stops a running motor. The position offset is added to
 * every position read and target set from then on. */
PhidgetReturnCode PhidgetStepper_setCurrentLimit(PhidgetStepperHandle channel, double amperes);
PhidgetReturnCode PhidgetStepper_setEngaged(PhidgetStepperHandle channel, int engaged);
PhidgetReturnCode PhidgetStepper_setVelocityLimit(PhidgetStepperHandle channel, double velocity);
PhidgetReturnCode PhidgetStepper_setTargetPosition(PhidgetStepperHandle channel, double position);
PhidgetReturnCode PhidgetStepper_getPosition(PhidgetStepperHandle channel, double* position);
PhidgetReturnCode PhidgetStepper_getIsMoving(PhidgetStepperHandle channel, int* isMoving);
PhidgetReturnCode PhidgetStepper_addPositionOffset(PhidgetStepperHandle channel, double offset);
PhidgetReturnCode PhidgetStepper_setOnStoppedHandler(PhidgetStepperHandle channel,
                                                     PhidgetStepper_OnStoppedCallback handler, void* context);
PhidgetReturnCode PhidgetStepper_setOnPositionChangeHandler(PhidgetStepperHandle channel,
                                                            PhidgetStepper_OnPositionChangeCallback handler,
                                                            void* context);

/* Digital input: state 1 or 0. */
PhidgetReturnCode PhidgetDigitalInput_getState(PhidgetDigitalInputHandle channel, int* state);
PhidgetReturnCode PhidgetDigitalInput_setOnStateChangeHandler(PhidgetDigitalInputHandle channel,
                                                              PhidgetDigitalInput_OnStateChangeCallback handler,
                                                              void* context);

#ifdef __cplusplus
}
#endif

#endif
