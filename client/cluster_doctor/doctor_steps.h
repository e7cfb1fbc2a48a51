#pragma once

// The doctor's steps over a node connection: the cluster as the node sees it (with repairs, one
// confirmation at a time, at a terminal only) and the node's AI set-up.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>

#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::cluster_doctor {

// A connection of its own to the node the doctor checks.
using ConnectNode = std::function<boost::asio::awaitable<Result<node::NodeConnection>>()>;

struct DoctorIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool in_is_terminal = false;
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(60)};
  // Each repair runs on a connection of its own, so that the end of one repair's wait (or a late
  // answer to it) reaches no other.
  ConnectNode connect;
};

// A limited session credential: at least five characters starting with the session tag.
bool is_session_credential(std::string_view token);

boost::asio::awaitable<Status<>> run_cluster_doctor(node::NodeConnection& node, bool fix,
                                                    bool session_credential, const DoctorIo& io);

boost::asio::awaitable<Status<>> print_ai_setup_check(node::NodeConnection& node, bool fix,
                                                      bool session_credential, const DoctorIo& io);

}  // namespace korvel::cluster_doctor
