// quorix-user: another program that uses the device library, as a customer's own program does: it links
// libquorix.so and calls the export that each line of its standard input names, answering each with one
// line "= <the export's result>" (the library writes lines of its own to standard output too). It ends
// at the end of its input, with whatever it still holds.
//
//   init <selector>   OSP_Init(selector)
//   done              OSP_Done()
//   log               OSP_EnableLogging(1)
//   count             OSP_GetNrOfDevices()
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "quorix.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    long result = 0;
    if (command == "init") {
      int selector = 0;
      if (!(words >> selector)) {
        std::cout << "= error: init needs a selector" << std::endl;
        continue;
      }
      result = OSP_Init(static_cast<int16_t>(selector));
    } else if (command == "done") {
      result = OSP_Done();
    } else if (command == "count") {
      result = OSP_GetNrOfDevices();
    } else if (command == "log") {
      result = OSP_EnableLogging(1) ? 1 : 0;
    } else {
      std::cout << "= error: unknown command " << command << std::endl;
      continue;
    }
    std::cout << "= " << result << std::endl;
  }
  return 0;
}
