// A child for the start's contract test: it says what it was given. "--words W...": each word on
// a line of its own in brackets, then it ends with status 7; "--env NAME...": each variable as
// "NAME=value" or "NAME unset"; "--wait": it waits until it is ended.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment_variables.h"
#include "platform/program_arguments.h"

int korvel::platform::program_main(std::vector<std::string> words) {
  if (words.size() < 2) return 2;
  if (words[1] == "--words") {
    for (std::size_t i = 2; i < words.size(); ++i) std::printf("[%s]\n", words[i].c_str());
    return 7;
  }
  if (words[1] == "--env") {
    for (std::size_t i = 2; i < words.size(); ++i) {
      const auto value = korvel::platform::environment_value(words[i]);
      if (value) {
        std::printf("%s=%s\n", words[i].c_str(), value->c_str());
      } else {
        std::printf("%s unset\n", words[i].c_str());
      }
    }
    return 0;
  }
  if (words[1] == "--wait") {
    // Bounded, so that a start that fails to end it still ends.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  return 2;
}
