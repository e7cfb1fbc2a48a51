#pragma once

// Whether a node message answers a request, as the request's declaration (`proto::ReplyOf`)
// says: the one pairing rule that the command line's, the tool servers' and the desktop's waits
// all keep. A message answers a request when it is of a kind the request names, carries the
// request's pairing id (where the request is paired by id) and names no other subject than the
// request's.
//
// A message of none of the kinds asked about is, to the rule, neither the request's answer nor
// another request's (`Pairing::other_kind`). The two questions below make opposite things of it,
// each by its name: is it the request's answer (`answers_with` and the forms over the declared
// lists)? No. Is it an answer meant for another request (`answers_another_request`)? No either,
// so that a wait which took it by its kind keeps it.

#include "protocol/messages.h"
#include "protocol/replies.h"

namespace korvel::node {

// What a node message is to a request, among the kinds of message asked about.
enum class Pairing {
  other_kind,       // none of those kinds
  ours,             // one of them, the request's own
  another_request,  // one of them, with another pairing id or naming another subject
};

template <class Request, class... Messages>
Pairing pairing(const ServerMessage& message, const Request& request,
                proto::MessageList<Messages...>) {
  using Declared = proto::ReplyOf<Request>;
  Pairing found = Pairing::other_kind;
  [[maybe_unused]] const auto judge = [&](const auto* held) {
    if (held == nullptr) return false;
    bool ours = true;
    if constexpr (Declared::match == proto::ReplyMatch::by_id) {
      ours = Declared::id(*held) == Declared::id(request);
    }
    found =
        ours && Declared::names_subject(request, *held) ? Pairing::ours : Pairing::another_request;
    return true;
  };
  static_cast<void>((judge(message.template get_if<Messages>()) || ...));
  return found;
}

// True when `message` is the request's own answer among `Messages`; a message of another kind
// is not.
template <class Request, class... Messages>
bool answers_with(const ServerMessage& message, const Request& request,
                  proto::MessageList<Messages...> messages) {
  return pairing(message, request, messages) == Pairing::ours;
}

template <class Request>
bool replies_to(const ServerMessage& message, const Request& request) {
  return answers_with(message, request, typename proto::ReplyOf<Request>::replies{});
}

template <class Request>
bool refuses(const ServerMessage& message, const Request& request) {
  return answers_with(message, request, typename proto::ReplyOf<Request>::refusals{});
}

template <class Request>
bool answers(const ServerMessage& message, const Request& request) {
  return replies_to(message, request) || refuses(message, request);
}

// True when `message` ends the stream the reply to `request` opened, for the request's subject.
template <class Request>
bool ends_stream(const ServerMessage& message, const Request& request) {
  return answers_with(message, request, typename proto::ReplyOf<Request>::ends{});
}

// True when `message` is a reply or a refusal of the kinds `request` declares, but another
// request's: for a wait that has taken the message by its kind already and passes over only an
// answer meant for another request. A message of a kind the request does not declare (the node's
// `error`, say) is not another request's answer.
template <class Request>
bool answers_another_request(const ServerMessage& message, const Request& request) {
  using Declared = proto::ReplyOf<Request>;
  return pairing(message, request, typename Declared::replies{}) == Pairing::another_request ||
         pairing(message, request, typename Declared::refusals{}) == Pairing::another_request;
}

}  // namespace korvel::node
