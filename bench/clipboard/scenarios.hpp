// The scenarios one run puts a clipboard manager through, each adding its figures to the run's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clipboard/figures.hpp"
#include "clipboard/process_group.hpp"
#include "clipboard/selection_client.hpp"

namespace clipboard_bench {

/// What every scenario of one run works with.
struct RunContext {
  SelectionClient& app;  // the long-lived application that copies and pastes
  std::string display;
  int run = 0;
  std::shared_ptr<const std::string> large_text;
  std::shared_ptr<const std::string> png;
  /// mirrel's socket when the manager is `mirrel daemon`; the other managers have none.
  std::optional<std::filesystem::path> socket;
  bool verbose = false;
  std::vector<std::string>& notes;
  RunFigures& figures;
  std::uint64_t next_content_id = 1;
  /// Spreads the moments of copies and departures, so none falls in step with a polling timer.
  std::minstd_rand random{};
};

/// Offers probe texts on CLIPBOARD until the manager asks for one; false when it never does
/// within `timeout_ms` or its process exits first (said in the notes).
bool wait_until_watching(RunContext& ctx, const ProcessGroup& manager, int timeout_ms);

/// Waits for mirrel's socket to answer `status`; false when it does not within `timeout_ms`.
bool wait_for_socket(RunContext& ctx, int timeout_ms);

/// 50 copies of 100 bytes, one after the other, each read (or given up) before the next.
void capture_latency(RunContext& ctx);

/// 20 copies 10 ms apart: how many distinct texts were asked for.
void burst(RunContext& ctx);

/// 30 PRIMARY changes in 300 ms, as a mouse selection grows: how many reads, and of the last?
void primary_drag(RunContext& ctx);

/// A text offered with the password-manager hint: did the manager read it?
void password_hint(RunContext& ctx);

/// The owner leaves (window destroyed, connection closed, process exited): does a paste still
/// get the text, and how soon?
void keeping(RunContext& ctx);

/// The large text, then the PNG, each by INCR: transfer time, fetches, waits of the owner.
void large_contents(RunContext& ctx);

/// mirrel only: `select` the PNG entry, then read the whole image back as a requestor.
void select_png(RunContext& ctx);

/// mirrel only: 1000 entries stored, then `history` for 100 of them, timed over the socket.
void history_requests(RunContext& ctx);

/// Peak RSS of the manager and its children now, then RSS and CPU time over `idle_seconds`.
void resources(RunContext& ctx, const ProcessGroup& manager, int idle_seconds);

}  // namespace clipboard_bench
