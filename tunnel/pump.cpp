/*
 * Moves frames between a pair of byte stream halves and the application through two bounded queues
 * in one shared PumpState. The reader task fills the inbound queue and puts pongs on the outbound
 * one; the writer task drains the outbound queue and finishes the send half. Shutdown travels
 * through the queues: a released sender or receiver wakes the other side, which then looks at the
 * state again. Nothing is locked, so the executor must not run two of these handlers at once.
 */
#include "tunnel/pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/asio_helpers.h"
#include "tunnel/queue.h"

namespace korvel::tunnel {

namespace asio = boost::asio;

using InboundItem = std::variant<TunnelFrame, IoError>;

// Shared by both tasks, the TunnelStream and its pending operations, so it lasts until the last of
// them is done with it.
struct PumpState {
  PumpState(asio::any_io_executor executor, std::shared_ptr<ByteReceiver> receive)
      : executor(executor),
        inbound(executor, kTunnelQueueCapacity),
        outbound(executor, kTunnelQueueCapacity),
        receiver(std::move(receive)),
        signal_gate(executor, std::chrono::steady_clock::time_point::max()) {}

  asio::any_io_executor executor;
  PumpQueue<InboundItem> inbound;
  PumpQueue<TunnelFrame> outbound;
  std::shared_ptr<ByteReceiver> receiver;
  // The first-consumed signal: fired by the application, or dropped with it.
  bool first_consumed = false;
  bool signal_dropped = false;
  // Its expiry is the end of time, so in practice a cancel ends a wait. A cancel reaches just the
  // waits already pending, hence the two flags are set before it and tested around it.
  asio::steady_timer signal_gate;
  // The application's side.
  bool sink_open = true;
  // Set once next has handed out an item; the following call to next then counts as proof that the
  // first one was consumed.
  bool item_returned = false;
};

namespace {

enum class Delivery { proceed, stop };

IoError tunnel_closed() {
  return IoError{IoError::Kind::broken_pipe, "tunnel closed"};
}

// Returns none for a raw message, which has no frame form. A close loses its data, since a close
// frame has no payload.
std::optional<TunnelFrame> frame_of(TunnelMessage message) {
  switch (message.kind) {
    case TunnelMessage::Kind::text:
      return TunnelFrame{TunnelFrameKind::text, std::move(message.data)};
    case TunnelMessage::Kind::binary:
      return TunnelFrame{TunnelFrameKind::binary, std::move(message.data)};
    case TunnelMessage::Kind::ping:
      return TunnelFrame{TunnelFrameKind::ping, std::move(message.data)};
    case TunnelMessage::Kind::pong:
      return TunnelFrame{TunnelFrameKind::pong, std::move(message.data)};
    case TunnelMessage::Kind::close:
      return TunnelFrame{TunnelFrameKind::close, {}};
    case TunnelMessage::Kind::raw:
      return std::nullopt;
  }
  return std::nullopt;
}

TunnelMessage message_of(TunnelFrame frame) {
  switch (frame.kind) {
    case TunnelFrameKind::text:
      return {TunnelMessage::Kind::text, std::move(frame.payload)};
    case TunnelFrameKind::binary:
      return {TunnelMessage::Kind::binary, std::move(frame.payload)};
    case TunnelFrameKind::ping:
      return {TunnelMessage::Kind::ping, std::move(frame.payload)};
    case TunnelFrameKind::pong:
      return {TunnelMessage::Kind::pong, std::move(frame.payload)};
    case TunnelFrameKind::close:
      break;
  }
  return {TunnelMessage::Kind::close, {}};
}

// Ends in one of three ways: a failed write, a close frame written, or an outbound queue without
// senders and items. In the last case it writes the close frame itself, so the peer sees one
// either way.
asio::awaitable<void> tunnel_pump_writer(std::shared_ptr<PumpState> state,
                                         std::shared_ptr<ByteSender> sender) {
  bool close_written = false;
  for (;;) {
    auto frame = co_await state->outbound.pop();
    if (!frame) break;
    auto wrote = co_await write_tunnel_frame(*sender, *frame);
    if (!wrote) {
      // A partial frame may be on the stream: nothing more can follow it.
      state->outbound.release_receiver();
      co_return;
    }
    if (frame->kind == TunnelFrameKind::close) {
      close_written = true;
      break;
    }
  }
  // Later sends fail from here on; what is still queued behind a close is never written.
  state->outbound.release_receiver();
  if (!close_written) {
    // Named: GCC 12 destroys a temporary made inside a co_await twice.
    const TunnelFrame close{TunnelFrameKind::close, {}};
    (void)co_await write_tunnel_frame(*sender, close);
  }
  (void)co_await sender->finish();
}

asio::awaitable<Delivery> deliver_tunnel_frame(PumpState& state,
                                               Result<TunnelFrameRead, IoError> read) {
  if (!read) {
    (void)co_await state.inbound.push(std::move(read).error());
    co_return Delivery::stop;
  }
  if (std::holds_alternative<TunnelFrameEnd>(*read)) co_return Delivery::stop;
  TunnelFrame frame = std::get<TunnelFrame>(std::move(*read));
  // Kept aside because the frame is moved into the queue before its kind is tested again.
  const TunnelFrameKind kind = frame.kind;
  // The pong takes a copy of the payload, as the ping itself still goes to the application. With
  // the outbound queue full this push waits, and no further frame is read meanwhile.
  if (kind == TunnelFrameKind::ping) {
    // A writer that has ended drops the pong; nobody is told.
    TunnelFrame pong{TunnelFrameKind::pong, frame.payload};
    (void)co_await state.outbound.push(std::move(pong));
  }
  const auto queued = co_await state.inbound.push(std::move(frame));
  // A close ends reading even when it was queued successfully; whatever follows it on the stream
  // is not read.
  if (kind == TunnelFrameKind::close) co_return Delivery::stop;
  co_return queued == PumpQueue<InboundItem>::Push::queued ? Delivery::proceed : Delivery::stop;
}

asio::awaitable<void> tunnel_pump_reader(std::shared_ptr<PumpState> state) {
  TunnelFrameReader reader(state->receiver);
  // The first frame, whatever its kind, may carry up to 262,144 bytes. The limit rises to
  // 268,435,456 once the application has consumed that frame.
  reader.max_payload = kTunnelFirstFrameLimit;
  bool first_frame = true;
  while (state->inbound.receiver_alive()) {
    auto read = co_await read_tunnel_frame(reader);
    // Released by the application during the read: the read was abandoned, not the peer's.
    if (!state->inbound.receiver_alive()) break;
    if (co_await deliver_tunnel_frame(*state, std::move(read)) == Delivery::stop) break;
    if (first_frame) {
      // The flags are tested before the wait because the signal may have come while the frame was
      // being delivered, when nobody was waiting on the gate.
      while (!state->first_consumed && !state->signal_dropped) {
        co_await state->signal_gate.async_wait(kNoThrow);
      }
      if (!state->first_consumed) break;
      reader.max_payload = kTunnelMaxFramePayload;
      first_frame = false;
    }
  }
  // The application can still pop what is queued before it sees the end. The outbound queue now
  // depends on the application's sender alone.
  state->inbound.release_sender();
  state->outbound.release_sender();
}

}  // namespace

TunnelStream::TunnelStream(std::shared_ptr<PumpState> state) : state_(std::move(state)) {}

TunnelStream::~TunnelStream() {
  // The order matters: the receiver is released and the signal marked dropped before the reader is
  // woken, so that it finds its reason to stop whether it was waiting on the gate or in a read.
  close_sink();
  state_->inbound.release_receiver();
  state_->signal_dropped = true;
  state_->signal_gate.cancel();
  state_->receiver->abandon();
}

asio::any_io_executor TunnelStream::get_executor() const {
  return state_->executor;
}

void TunnelStream::close_sink() {
  // Guards against a second release, which would take away the sender counted for the reader's
  // pongs and end the writer too early.
  if (!state_->sink_open) return;
  state_->sink_open = false;
  state_->outbound.release_sender();
}

namespace {

asio::awaitable<Status<IoError>> send_on(std::shared_ptr<PumpState> state, TunnelMessage message,
                                         std::optional<TunnelStream::Clock::time_point> deadline,
                                         bool* timed_out) {
  if (!state->sink_open || !state->outbound.receiver_alive()) co_return tunnel_closed();
  auto frame = frame_of(std::move(message));
  // A raw message reports success without queuing anything.
  if (!frame) co_return Unit{};
  const auto pushed = co_await state->outbound.push(std::move(*frame), deadline);
  if (pushed == PumpQueue<TunnelFrame>::Push::timed_out) {
    if (timed_out) *timed_out = true;
    co_return IoError{IoError::Kind::other, "the deadline of the wait passed"};
  }
  if (pushed == PumpQueue<TunnelFrame>::Push::closed) co_return tunnel_closed();
  co_return Unit{};
}

asio::awaitable<Result<std::optional<TunnelMessage>, IoError>> next_on(
    std::shared_ptr<PumpState> state, std::optional<TunnelStream::Clock::time_point> deadline,
    bool* timed_out) {
  // Coming back for another message is the signal, not receiving the first one, so an application
  // still busy with it holds the reader back.
  if (state->item_returned && !state->first_consumed && !state->signal_dropped) {
    state->first_consumed = true;
    state->signal_gate.cancel();
  }
  auto item = co_await state->inbound.pop(deadline, timed_out);
  if (!item) co_return std::optional<TunnelMessage>{};
  // An error counts as an item too; a timeout or the end of the stream does not, as both return
  // above.
  state->item_returned = true;
  if (auto* error = std::get_if<IoError>(&*item)) co_return std::move(*error);
  co_return std::optional<TunnelMessage>{message_of(std::get<TunnelFrame>(std::move(*item)))};
}

}  // namespace

asio::awaitable<Status<IoError>> TunnelStream::send(TunnelMessage message,
                                                    std::optional<Clock::time_point> deadline,
                                                    bool* timed_out) {
  // A plain call, not a coroutine: the copy of state_ is taken here, before anything suspends, and
  // this is not needed afterwards.
  return send_on(state_, std::move(message), deadline, timed_out);
}

asio::awaitable<Result<std::optional<TunnelMessage>, IoError>> TunnelStream::next(
    std::optional<Clock::time_point> deadline, bool* timed_out) {
  return next_on(state_, deadline, timed_out);
}

std::unique_ptr<TunnelStream> spawn_tunnel_pump(asio::any_io_executor executor,
                                                std::shared_ptr<ByteSender> send,
                                                std::shared_ptr<ByteReceiver> receive) {
  auto state = std::make_shared<PumpState>(executor, std::move(receive));
  // Senders are counted before the tasks start. A writer whose first pop found no sender would
  // take the queue for finished and close the stream.
  state->inbound.add_sender();   // the reader
  state->outbound.add_sender();  // the application
  state->outbound.add_sender();  // the reader, for pongs
  asio::co_spawn(executor, tunnel_pump_writer(state, std::move(send)), asio::detached);
  asio::co_spawn(executor, tunnel_pump_reader(state), asio::detached);
  return std::make_unique<TunnelStream>(std::move(state));
}

}  // namespace korvel::tunnel
