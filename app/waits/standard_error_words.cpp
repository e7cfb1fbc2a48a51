/*
 * Formats a message in two passes, measuring then filling, so its length needs no fixed buffer.
 */
#include "app/waits/standard_error_words.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>

#include "core/files/output_writes.h"
#include "core/files/standard_descriptors.h"

namespace korvel::app {

void say_on_standard_error(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measured;
  // Measuring uses up a va_list, so it gets the copy.
  va_copy(measured, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  std::string words(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // The extra one is for the terminating NUL: "abc" measures 3 and passes 4, or its "c" would be
  // cut.
  if (size > 0) (void)std::vsnprintf(words.data(), words.size() + 1, format, arguments);
  va_end(arguments);
  files::OutputFileBuffer error(files::standard_error());
  std::ostream(&error) << words << std::flush;
}

}  // namespace korvel::app
