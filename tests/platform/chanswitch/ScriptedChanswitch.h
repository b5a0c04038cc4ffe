#pragma once
// The scripted RS-232 multiplexer driver of the tests: a user library as LUMETRA_CHANSWITCH names it,
// with two extra functions that steer it. Tests find them with dlsym on the handle the stand-in
// opened (a second dlopen of the same path gives the same library).
//
// Script: "key=value" pairs separated by ',':
//   init, reference, goto   result of MPX_Init, MPX_GotoReference, MPX_Goto (default 0)
//   goto-ok                 this many MPX_Goto calls succeed before `goto` applies (default: none)
//   move-ms                 real milliseconds each MPX_Goto and MPX_GotoReference takes (default 0)
// The call record lists every call as "Init(window,port,reserved)", "GotoReference", "Goto(n)",
// "Close" and, from inside MPX_Goto, "Status" (the library's own MPX_Status, which the motor library
// must not answer for), separated by ';'.

#include <cstddef>

extern "C" {
using ChanswitchScriptConfigureFn = void (*)(const char* script);
using ChanswitchScriptCallsFn = size_t (*)(char* buffer, size_t size);
}

inline constexpr const char* kChanswitchScriptConfigure = "ChanswitchScript_Configure";
inline constexpr const char* kChanswitchScriptCalls = "ChanswitchScript_Calls";
