// The Delete key's two requests, one after the other, beside the loop.
#include "delete_and_reload.hpp"

namespace mirrel_picker {
namespace {

// As many entries as the start-up fetch lists.
constexpr std::uint64_t kHistoryLimit = 100;

}  // namespace

std::expected<std::vector<ClipboardItem>, AnyError> items_from_history_reply(
    mirrel::ipc::protocol::HistoryReply reply) {
  // A refusal is not a failure of the picker: it shows an empty list and ignores the reason.
  if (!reply.success || !reply.entries) return std::vector<ClipboardItem>{};
  auto& entries = *reply.entries;
  // The JSON reader's own message is the report; no product error kind wraps it.
  if (!entries) return std::unexpected(AnyError(std::move(entries.error().description), {}));
  std::vector<ClipboardItem> items;
  items.reserve(entries->size());
  for (const auto& entry : *entries) items.push_back(ClipboardItem::from_entry(entry));
  return items;
}

void DeleteAndReload::start(std::uint64_t id) {
  auto request = mirrel::ipc::client::PendingRequest::start(socket_, mirrel::ipc::protocol::Delete{id}, options_);
  if (!request) {
    // The delete could not even be sent; the reload is still made, as it shows what is there.
    start_reload();
    return;
  }
  request_.emplace(std::move(*request));
  step_ = Step::Deleting;
}

void DeleteAndReload::start_reload() {
  auto request =
      mirrel::ipc::client::PendingRequest::start(socket_, mirrel::ipc::protocol::History{kHistoryLimit}, options_);
  if (!request) {
    request_.reset();
    step_ = Step::Idle;
    return;
  }
  request_.emplace(std::move(*request));
  step_ = Step::Reloading;
}

std::optional<pollfd> DeleteAndReload::waiting() const {
  if (!request_) return std::nullopt;
  return pollfd{request_->fd(), request_->events(), 0};
}

std::optional<DeleteAndReload::Done> DeleteAndReload::pump() {
  if (!request_) return std::nullopt;
  auto ended = request_->advance();
  if (!ended) return std::nullopt;
  request_.reset();
  if (step_ == Step::Deleting) {
    start_reload();
    // A reload that could not start has ended too: the list stays.
    if (step_ == Step::Idle) return Done{};
    return std::nullopt;
  }
  step_ = Step::Idle;
  if (!*ended) return Done{};
  auto reply = mirrel::ipc::protocol::read_history_reply(**ended);
  if (!reply) return Done{};
  auto items = items_from_history_reply(std::move(*reply));
  if (!items) return Done{};
  return Done{std::move(*items)};
}

}  // namespace mirrel_picker
