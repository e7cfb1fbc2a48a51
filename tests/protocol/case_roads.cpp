/*
 * Runs a golden case on the roads that apply to it and gives back each road's result as labelled
 * text. run_case picks the server, client or type roads by the case's road, and the case's outcome
 * then picks the form in which a value is shown. Failures are returned as text too, so a road that
 * goes wrong shows up as a text that differs from the expected one.
 */
#include "tests/protocol/case_roads.h"

#include "devtools/types/trips.h"
#include "devtools/types/type_index.h"
#include "protocol/codec/entry.h"
#include "protocol/messages.h"

namespace korvel::testing {
namespace {

using codec::to_json_value;

std::string or_error(const Result<std::string>& text) {
  return text ? *text : "error: " + text.error().message;
}

// An Error case that reads without error falls through to the written text, which shows what was
// accepted in place of the expected error.
template <class Message>
std::string show(const Message& m, CaseOutcome outcome, std::string (*write)(const Message&)) {
  switch (outcome) {
    case CaseOutcome::Debug:
      return diagnostic_text(m);
    case CaseOutcome::Value:
      return json::to_compact(to_json_value(m));
    case CaseOutcome::DebugLines:
      return codec::multi_line_diagnostic_text(m);
    case CaseOutcome::Out:
    case CaseOutcome::Error:
      break;
  }
  return write(m);
}

// What was read, written into a JSON value and read from that: the same message again.
template <class Message>
std::string through_value(const Message& m, std::string (*write)(const Message&)) {
  // A number that is not finite has no JSON form: the one loss allowed.
  if (types::shows_non_finite_number(diagnostic_text(m))) return write(m);
  // Success returns the same text as the plain reader, so one expected text serves both; a failed
  // or unequal trip returns a sentence that says so.
  auto again = codec::read_from_json_value<Message>(to_json_value(m));
  if (!again) return "error: its JSON value does not read again: " + again.error().message;
  if (!(*again == m)) return "its JSON value reads again as " + write(*again);
  return write(m);
}

std::vector<RoadOutcome> server_roads(const GoldenCase& c) {
  std::vector<RoadOutcome> out;
  auto read = read_server_message(c.input);
  if (!read) {
    out.push_back({"reader", "error: " + read.error().to_string()});
  } else {
    out.push_back({"reader", show<ServerMessage>(*read, c.outcome, write_server_message_json)});
    // The trip yields written text, which only an Out case expects.
    if (c.outcome == CaseOutcome::Out) {
      out.push_back({"value trip", through_value<ServerMessage>(*read, write_server_message_json)});
    }
  }
  json::BufferedDoc doc;
  // Runs even when the reader has failed, so error texts are produced on both roads.
  auto buffered = read_server_message_buffered(c.input, doc);
  out.push_back({"buffered road",
                 buffered ? show<ServerMessage>(*buffered, c.outcome, write_server_message_json)
                          : "error: " + buffered.error().to_string()});
  ServerMessage streamed;
  // A text this road does not take adds no entry and is not a failure.
  if (read_server_message_streaming(streamed, c.input)) {
    out.push_back(
        {"streaming road", show<ServerMessage>(streamed, c.outcome, write_server_message_json)});
  }
  return out;
}

std::vector<RoadOutcome> client_roads(const GoldenCase& c) {
  auto read = read_client_message(c.input);
  if (!read) return {{"reader", "error: " + read.error().to_string()}};
  std::vector<RoadOutcome> out{
      {"reader", show<ClientMessage>(*read, c.outcome, write_client_message_json)}};
  if (c.outcome == CaseOutcome::Out) {
    out.push_back({"value trip", through_value<ClientMessage>(*read, write_client_message_json)});
  }
  return out;
}

// Gives the single text for a case on a declared type. A null road from `find` becomes a text such
// as "no document road for X".
std::string type_road(const GoldenCase& c) {
  const auto typed = [&](TextRoad (*find)(std::string_view), std::string_view what) {
    const TextRoad road = find(c.type);
    return road != nullptr ? road(c.input) : "no " + std::string(what) + " road for " + c.type;
  };
  // Comes before the lookup of declared types, so a document type needs only its entry in the
  // document table.
  if (c.road == CaseRoad::TypeDocument) return typed(document_road, "document");
  const types::TypeEntry* type = types::find_declared_type(c.type);
  if (type == nullptr) return "no type " + c.type;
  // The two value roads return here whatever the outcome is; only CaseRoad::Type goes on to choose
  // by outcome.
  switch (c.road) {
    case CaseRoad::TypeFromValue:
      return or_error(type->read_value_and_write(c.input, types::ValueTrip::ThroughValue));
    case CaseRoad::TypeFromValueOnce:
      return or_error(type->read_value_and_write(c.input, types::ValueTrip::Once));
    default:
      break;
  }
  switch (c.outcome) {
    case CaseOutcome::Debug:
      return or_error(type->read_and_diagnose(c.input));
    case CaseOutcome::DebugLines:
      return typed(multi_line_debug_road, "multi-line diagnostic");
    case CaseOutcome::Value:
      return typed(value_form_road, "JSON value");
    case CaseOutcome::Out:
    case CaseOutcome::Error:
      break;
  }
  return or_error(type->read_and_write(c.input));
}

}  // namespace

std::vector<RoadOutcome> run_case(const GoldenCase& c) {
  switch (c.road) {
    case CaseRoad::Message:
      return server_roads(c);
    case CaseRoad::ClientMessage:
      return client_roads(c);
    default:
      break;
  }
  std::vector<RoadOutcome> out{{"type road", type_road(c)}};
  // What the road of node messages reads is written, and written into a JSON value, and each
  // reads back the same.
  const types::TypeEntry* type = types::find_declared_type(c.type);
  // An unknown type is null here and has already been reported by type_road.
  if (c.road == CaseRoad::Type && c.outcome == CaseOutcome::Out && type != nullptr) {
    const types::RoundTrip trip = type->round_trip(c.input);
    // Added only when there is a problem to tell. A text that did not read is left out, as the
    // type road above already carries its error.
    if (trip.read && !trip.problem.empty()) out.push_back({"round trip", trip.problem});
  }
  return out;
}

}  // namespace korvel::testing
