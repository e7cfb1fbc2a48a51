#pragma once

// The completion token every coroutine of the project awaits its I/O with.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel {

// An awaited operation completes with (error_code, results...) instead of throwing, so each
// failure is a value checked at the step that met it.
inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace korvel
