#pragma once
// The scripted RS-232 multiplexer driver of the tests: a user library as LUMETRA_CHANSWITCH names it,
// with two extra functions that steer it. Tests find them with dlsym on the handle the stand-in
// opened (a second dlopen of the same path gives the same library).
//
// Script: "key=value" pairs separated by ',':
//   init, reference, goto   result of MPX_Init, MPX_GotoReference, MPX_Goto (default 0)
//   goto-ok                 this many MPX_Goto calls succeed before `goto` applies (default: none)
//   move-ms                 real milliseconds each MPX_Goto and MPX_GotoReference takes (default 0)
//   hold-init, hold-reference, hold-goto
//                           1: that call does not return until ChanswitchScript_Release (or a new
//                           script) lets it, as a driver whose serial line hangs (default 0)
// A program that cannot call the control functions takes its script from the environment variable
// LUMETRA_CHANSWITCH_SCRIPT, read when the library is first called, and appends each call, as it
// begins, to the file LUMETRA_CHANSWITCH_RECORD names (one line each).
// The call record lists every call as "Init(window,port,reserved)", "GotoReference", "Goto(n)",
// "Close" and, from inside MPX_Goto, "Status" (the library's own MPX_Status, which the motor library
// must not answer for), separated by ';'. A held call is recorded as it begins.

#include <cstddef>

extern "C" {
using ChanswitchScriptConfigureFn = void (*)(const char* script);
using ChanswitchScriptCallsFn = size_t (*)(char* buffer, size_t size);
// Lets every held call return, and no later call holds until the next script.
using ChanswitchScriptReleaseFn = void (*)();
// How many calls are held now.
using ChanswitchScriptHeldFn = int (*)();
}

inline constexpr const char* kChanswitchScriptConfigure = "ChanswitchScript_Configure";
inline constexpr const char* kChanswitchScriptCalls = "ChanswitchScript_Calls";
inline constexpr const char* kChanswitchScriptRelease = "ChanswitchScript_Release";
inline constexpr const char* kChanswitchScriptHeld = "ChanswitchScript_Held";
inline constexpr const char* kChanswitchScriptVariable = "LUMETRA_CHANSWITCH_SCRIPT";
inline constexpr const char* kChanswitchRecordVariable = "LUMETRA_CHANSWITCH_RECORD";
