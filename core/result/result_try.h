#pragma once

// Passing a failed `Result` up unchanged in one line. A macro is the only way to return early
// from the caller; each one evaluates its expression once and names its temporary uniquely, so
// several may share a scope.
//
//   KORVEL_TRY(expr);                        on failure: return the error of `expr`
//   KORVEL_ASSIGN_OR_RETURN(decl, expr);     on success: `decl = <the value of expr>`
//   KORVEL_CO_TRY(expr);                     the same in a coroutine, with `co_return`
//   KORVEL_CO_ASSIGN_OR_RETURN(decl, expr);
//
// `expr` yields a `Result<T, E>`; the caller's return type must be constructible from `E`, which
// is passed on as it is. A temporary `Result` is held by value and moved from, value and error
// alike; a named one is referred to, copied from and left as it was. `expr` may be a `co_await` in
// the coroutine forms: holding its result by value, not by a reference that extends a temporary's
// life, keeps it in the coroutine's frame across every later suspension.

#include <utility>

#include "core/result/result.h"

#define KORVEL_RESULT_JOIN_INNER(a, b) a##b
#define KORVEL_RESULT_JOIN(a, b) KORVEL_RESULT_JOIN_INNER(a, b)
#define KORVEL_RESULT_TEMP KORVEL_RESULT_JOIN(korvel_result_, __COUNTER__)

#define KORVEL_RESULT_TRY_AS(temp, return_keyword, ...)                   \
  do {                                                                    \
    decltype(auto) temp = (__VA_ARGS__);                                  \
    if (!temp) return_keyword std::forward<decltype(temp)>(temp).error(); \
  } while (false)

#define KORVEL_RESULT_ASSIGN_AS(temp, return_keyword, decl, ...)        \
  decltype(auto) temp = (__VA_ARGS__);                                  \
  if (!temp) return_keyword std::forward<decltype(temp)>(temp).error(); \
  decl = std::forward<decltype(temp)>(temp).value()

#define KORVEL_TRY(...) KORVEL_RESULT_TRY_AS(KORVEL_RESULT_TEMP, return, __VA_ARGS__)
#define KORVEL_CO_TRY(...) KORVEL_RESULT_TRY_AS(KORVEL_RESULT_TEMP, co_return, __VA_ARGS__)
#define KORVEL_ASSIGN_OR_RETURN(decl, ...) \
  KORVEL_RESULT_ASSIGN_AS(KORVEL_RESULT_TEMP, return, decl, __VA_ARGS__)
#define KORVEL_CO_ASSIGN_OR_RETURN(decl, ...) \
  KORVEL_RESULT_ASSIGN_AS(KORVEL_RESULT_TEMP, co_return, decl, __VA_ARGS__)
