#pragma once
// A thread of this process found by its name (/proc/self/task/*/comm): its state and the system call
// it sleeps in, for tests that wait until a thread is asleep where it should be.

#include <string>
#include <vector>

namespace support {

// The thread's state letter ('S' asleep, 'R' running, ...); '\0' when no thread has the name.
char ThreadState(const std::string& name);

// The system call the thread is in and its arguments, as /proc tells them ("7 0x... 0x2 0x3e8 ...");
// empty when the thread runs or no thread has the name.
std::vector<unsigned long long> SleepingCall(const std::string& name);

}  // namespace support
