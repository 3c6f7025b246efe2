// The picker's requests to the daemon's search, sent and read between frames.
#include "history_search.hpp"

#include <fmt/format.h>

#include "base/debug_quote.hpp"
#include "base/log.hpp"

namespace mirrel_picker {

namespace {

constexpr std::string_view kLogTarget = "mirrel_picker::search";
// As many results as the picker lists from the history.
constexpr std::uint64_t kSearchLimit = 100;

}  // namespace

mirrel::ipc::client::ClientOptions HistorySearch::default_options() {
  mirrel::ipc::client::ClientOptions options;
  options.max_reply_bytes = 4 * 1024 * 1024;
  return options;
}

HistorySearch::HistorySearch(std::filesystem::path socket, mirrel::ipc::client::ClientOptions options)
    : socket_(std::move(socket)), options_(options) {}

void HistorySearch::want(std::string_view query) {
  ++generation_;
  if (query.empty()) {
    wanted_.reset();
  } else {
    wanted_ = std::string(query);
  }
}

std::optional<std::vector<ClipboardItem>> HistorySearch::pump() {
  std::optional<std::vector<ClipboardItem>> results;
  if (in_flight_) {
    auto done = in_flight_->request.advance();
    if (!done) return results;
    const bool current = in_flight_->generation == generation_;
    in_flight_.reset();
    // A reply to an older query says nothing about the one shown now: it is dropped unread.
    if (current) {
      wanted_.reset();
      if (!*done) {
        report(done->error().message());
      } else if (auto reply = mirrel::ipc::protocol::read_history_reply(**done); !reply) {
        report(fmt::format("JSON error: {}", reply.error().description));
      } else if (!reply->success) {
        report(fmt::format("the daemon refused: {}", base::debug_quoted(reply->error.value_or(""))));
      } else if (reply->entries && !*reply->entries) {
        report(fmt::format("JSON error: {}", reply->entries->error().description));
      } else {
        std::vector<ClipboardItem> items;
        if (reply->entries) {
          items.reserve((*reply->entries)->size());
          for (const auto& entry : **reply->entries) items.push_back(ClipboardItem::from_entry(entry));
        }
        last_problem_.clear();
        results = std::move(items);
      }
    }
  }
  if (!in_flight_ && wanted_) start();
  return results;
}

std::optional<pollfd> HistorySearch::waiting() const {
  if (!in_flight_) return std::nullopt;
  return pollfd{in_flight_->request.fd(), in_flight_->request.events(), 0};
}

void HistorySearch::start() {
  auto request = mirrel::ipc::client::PendingRequest::start(
      socket_, mirrel::ipc::protocol::Search{*wanted_, kSearchLimit}, options_);
  if (!request) {
    wanted_.reset();
    report(request.error().message());
    return;
  }
  in_flight_.emplace(InFlight{std::move(*request), generation_});
}

void HistorySearch::report(std::string_view problem) {
  // Never the query: it may be part of what the user copied.
  const auto level = problem == last_problem_ ? spdlog::level::debug : spdlog::level::warn;
  base::log::at(level, kLogTarget, "Search in the history failed: {}; listing the loaded entries that match", problem);
  last_problem_ = std::string(problem);
}

}  // namespace mirrel_picker
