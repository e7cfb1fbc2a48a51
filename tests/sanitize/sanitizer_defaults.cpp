// The sanitizers' settings of a sanitized build, linked into each of its programs: a finding
// stops the program with a signal whatever environment a test gives it (the end-to-end harnesses
// start the programs with an environment of their own), and the leaks and findings that are not
// the programs' own are left out by the repository's suppression files. The environment's
// settings still come after these and override them.

#if !defined(KORVEL_LSAN_SUPPRESSIONS) || !defined(KORVEL_UBSAN_SUPPRESSIONS)
#error "the build names the suppression files"
#endif

#ifdef KORVEL_SANITIZER_LOG
#define KORVEL_SANITIZER_LOG_OPTION ":log_path=" KORVEL_SANITIZER_LOG
#else
#define KORVEL_SANITIZER_LOG_OPTION ""
#endif

extern "C" {

const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1" KORVEL_SANITIZER_LOG_OPTION;
}

const char* __ubsan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1:"
         "suppressions=" KORVEL_UBSAN_SUPPRESSIONS KORVEL_SANITIZER_LOG_OPTION;
}

const char* __lsan_default_options() {
  return "suppressions=" KORVEL_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
}
