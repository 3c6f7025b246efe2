// The scenarios: what the application does, and what is read off the requests it logged.
#include "clipboard/scenarios.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "clipboard/sample_content.hpp"
#include "mirrel/ipc/client.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace clipboard_bench {

namespace {

namespace protocol = mirrel::ipc::protocol;

Content text_content(RunContext& ctx, std::string text, bool password_hint = false) {
  return Content{ctx.next_content_id++, ContentKind::Text, std::make_shared<const std::string>(std::move(text)),
                 password_hint};
}

std::span<SelectionClient* const> only(SelectionClient*& client) { return {&client, 1}; }

// Records from `mark` on that answered a content target with content `id`.
std::vector<const RequestRecord*> content_reads(const SelectionClient& client, std::size_t mark, std::uint64_t id) {
  std::vector<const RequestRecord*> out;
  const auto& records = client.requests();
  for (std::size_t i = mark; i < records.size(); ++i) {
    if (records[i].content_target && records[i].content_id == id) out.push_back(&records[i]);
  }
  return out;
}

const RequestRecord* first_completed(const SelectionClient& client, std::size_t mark, std::uint64_t id) {
  for (const RequestRecord* r : content_reads(client, mark, id)) {
    if (r->completed) return r;
  }
  return nullptr;
}

std::int64_t last_request_at(const SelectionClient& client, std::size_t mark) {
  const auto& records = client.requests();
  return records.size() > mark ? records.back().at_ns : 0;
}

void log_requests(RunContext& ctx, std::string_view scenario, std::size_t mark, std::int64_t since) {
  if (!ctx.verbose) return;
  const auto& records = ctx.app.requests();
  for (std::size_t i = mark; i < records.size(); ++i) {
    const RequestRecord& r = records[i];
    fmt::print(stderr, "  {} +{:.2f} ms {} {} content {}{}{}{}\n", scenario, ms_between(since, r.at_ns),
               ctx.app.atom_name(r.selection), ctx.app.atom_name(r.target), r.content_id, r.refused ? " refused" : "",
               r.incr ? " incr" : "", r.completed ? fmt::format(" done +{:.2f} ms", ms_between(since, r.end_ns)) : "");
  }
}

// Serves requests until `until_ns`, or earlier once `settled()` holds and nothing has been asked
// for `quiet_ms`: a manager that is done needs no more watching, a slow one gets the whole window.
void watch_until(RunContext& ctx, std::size_t mark, std::int64_t until_ns, int quiet_ms,
                 const std::function<bool()>& settled) {
  SelectionClient* app = &ctx.app;
  pump_until(only(app), until_ns, [&] {
    const std::int64_t now = now_ns();
    return settled() && !ctx.app.transfers_open() && now - last_request_at(ctx.app, mark) >= ms(quiet_ms);
  });
}

// Polls with GetSelectionOwner and ConvertSelection until a paste of CLIPBOARD gives `text`;
// the milliseconds from `left_ns`, or nothing by `deadline_ns`. `gone` is the owner that left,
// which may still own the selection for a moment on the server.
std::optional<double> paste_until_text(RunContext& ctx, std::span<SelectionClient* const> pumped,
                                       const std::string& text, xcb_window_t gone, std::int64_t left_ns,
                                       std::int64_t deadline_ns) {
  const xcb_atom_t clipboard = ctx.app.atoms().clipboard;
  while (now_ns() < deadline_ns) {
    for (SelectionClient* client : pumped) client->dispatch();
    const xcb_window_t owner = ctx.app.owner_of(clipboard);
    if (owner != XCB_NONE && owner != gone) {
      auto got = ctx.app.read(clipboard, ctx.app.atoms().utf8_string, std::min(deadline_ns, now_ns() + ms(500)));
      if (got && got->data == text) return ms_between(left_ns, now_ns());
    }
    pump_for(pumped, now_ns() + ms(1));
  }
  return std::nullopt;
}

// A pause of `base_ms` plus a random part up to `spread_ms`.
std::int64_t random_pause(RunContext& ctx, int base_ms, int spread_ms) {
  std::uniform_int_distribution<int> spread(0, std::max(spread_ms, 0));
  return ms(base_ms + spread(ctx.random));
}

enum class Leave { WindowDestroyed, ConnectionClosed, ProcessExited };

// The owner of the last kind: a child process with its own connection. It writes its window on
// `report` once it owns CLIPBOARD, then 'r' once the manager has read its text, and exits at once
// at any byte on `command`.
[[noreturn]] void owner_process(const std::string& display, Content content, int command, int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto client = SelectionClient::connect(display);
  if (!client) _exit(1);
  SelectionClient* self = &*client;
  const xcb_atom_t clipboard = client->atoms().clipboard;
  if (!client->own(clipboard, content)) _exit(1);
  const xcb_window_t window = client->window();
  if (write(report, &window, sizeof window) != static_cast<ssize_t>(sizeof window)) _exit(1);
  bool reported = false;
  const std::int64_t deadline = now_ns() + ms(10'000);
  while (now_ns() < deadline) {
    pump_for(only(self), now_ns() + ms(2));
    if (!reported && first_completed(*client, 0, content.id)) {
      reported = write(report, "r", 1) == 1;
    }
    pollfd p{command, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) _exit(0);  // leaves as a program does that just ends: no goodbye to X
  }
  _exit(0);
}

void keep_once(RunContext& ctx, Leave leave, Figure ok_figure, Figure ms_figure) {
  SelectionClient* app = &ctx.app;
  const Content content =
      text_content(ctx, filler_text(fmt::format("keeping {} {}", ctx.run, static_cast<int>(leave)), 100));
  const std::string& text = *content.bytes;
  const xcb_atom_t clipboard = ctx.app.atoms().clipboard;
  const std::size_t mark = ctx.app.requests().size();

  std::optional<double> kept;
  if (leave == Leave::ProcessExited) {
    int command[2];
    int report[2];
    if (pipe2(command, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
      ctx.notes.push_back("keeping: no pipe for the owner process");
      return;
    }
    const pid_t child = fork();
    if (child == 0) owner_process(ctx.display, content, command[0], report[1]);
    close(command[0]);
    close(report[1]);
    // The child's window, the one that leaves: by now the manager may own CLIPBOARD itself.
    xcb_window_t gone = XCB_NONE;
    pollfd started{report[0], POLLIN, 0};
    if (poll(&started, 1, 5000) <= 0 || ::read(report[0], &gone, sizeof gone) != static_cast<ssize_t>(sizeof gone)) {
      ctx.notes.push_back("keeping: the owner process did not start");
    }
    bool read = false;
    pump_until(only(app), now_ns() + ms(1500), [&] {
      pollfd p{report[0], POLLIN, 0};
      return read = poll(&p, 1, 0) > 0;
    });
    // Owners leave at any moment after the copy, not in step with a polling manager's timer.
    pump_for(only(app), now_ns() + random_pause(ctx, 30, 500));
    const std::int64_t left = now_ns();
    (void)!write(command[1], "q", 1);
    kept = paste_until_text(ctx, only(app), text, gone, left, left + ms(1500));
    close(command[1]);
    close(report[0]);
    const std::int64_t reap_deadline = now_ns() + ms(2000);
    while (!exit_status_of(child) && now_ns() < reap_deadline) usleep(1000);
    if (!exit_status_of(child)) {
      kill(child, SIGKILL);
      while (!exit_status_of(child)) usleep(1000);
    }
    if (!read) ctx.notes.push_back("keeping: the manager never read the exiting process's text");
  } else {
    auto owner = SelectionClient::connect(ctx.display);
    if (!owner) {
      ctx.notes.push_back(fmt::format("keeping: {}", owner.error()));
      return;
    }
    std::array<SelectionClient*, 2> both{app, &*owner};
    const auto owned = owner->own(clipboard, content);
    if (!owned) return;
    const bool read =
        pump_until(both, *owned + ms(1500), [&] { return first_completed(*owner, 0, content.id) != nullptr; });
    pump_for(both, now_ns() + random_pause(ctx, 30, 500));
    const xcb_window_t gone = owner->window();
    const std::int64_t left = now_ns();
    if (leave == Leave::WindowDestroyed) {
      owner->destroy_window();
      kept = paste_until_text(ctx, both, text, gone, left, left + ms(1500));
    } else {
      owner->disconnect();
      kept = paste_until_text(ctx, only(app), text, gone, left, left + ms(1500));
    }
    if (!read) ctx.notes.push_back("keeping: the manager never read the leaving owner's text");
  }
  ctx.figures[ok_figure] = kept ? 1 : 0;
  if (kept) ctx.figures[ms_figure] = *kept;
  log_requests(ctx, "keeping", mark, now_ns());
  // The manager may take CLIPBOARD now; let it finish before the next owner comes.
  pump_for(only(app), now_ns() + ms(100));
}

void large_once(RunContext& ctx, Content content, Figure ms_figure, Figure fetches_figure, Figure waited_figure) {
  const std::size_t mark = ctx.app.requests().size();
  const std::uint64_t id = content.id;
  const auto owned = ctx.app.own(ctx.app.atoms().clipboard, std::move(content));
  if (!owned) return;
  // 2 s to see every fetch (a polling manager's too), then up to 1.5 s more for transfers under way.
  SelectionClient* app = &ctx.app;
  pump_for(only(app), *owned + ms(2000));
  pump_until(only(app), *owned + ms(3500), [&] { return !ctx.app.transfers_open(); });
  const auto reads = content_reads(ctx.app, mark, id);
  ctx.figures[fetches_figure] = static_cast<double>(reads.size());
  bool waited = false;
  for (const RequestRecord* r : reads) {
    waited = waited || r->longest_wait_ns > ms(1000) || (r->incr && !r->completed);
  }
  ctx.figures[waited_figure] = waited ? 1 : 0;
  if (const RequestRecord* done = first_completed(ctx.app, mark, id)) {
    ctx.figures[ms_figure] = ms_between(done->at_ns, done->end_ns);
  }
  log_requests(ctx, "large", mark, *owned);
}

std::optional<protocol::Response> ask(RunContext& ctx, const protocol::Command& command) {
  auto response = mirrel::ipc::client::send_command(*ctx.socket, command);
  if (!response) {
    ctx.notes.push_back(
        fmt::format("{} over the socket: {}", protocol::command_name(command), response.error().message()));
    return std::nullopt;
  }
  return *response;
}

}  // namespace

bool wait_until_watching(RunContext& ctx, const ProcessGroup& manager, int timeout_ms) {
  SelectionClient* app = &ctx.app;
  const std::int64_t deadline = now_ns() + ms(timeout_ms);
  for (int probe = 0; now_ns() < deadline; ++probe) {
    if (const auto status = manager.exit_status()) {
      ctx.notes.push_back(fmt::format("{} at start-up", describe_wait_status(*status)));
      return false;
    }
    const std::size_t mark = ctx.app.requests().size();
    const auto owned =
        ctx.app.own(ctx.app.atoms().clipboard, text_content(ctx, fmt::format("probe {} {}", ctx.run, probe)));
    if (!owned) return false;
    if (pump_until(only(app), std::min(deadline, *owned + ms(500)), [&] { return ctx.app.requests().size() > mark; })) {
      // Let it finish with the probe (and settle its start-up) before the scenarios begin.
      pump_for(only(app), now_ns() + ms(500));
      return true;
    }
  }
  ctx.notes.push_back(fmt::format("never asked for the clipboard within {} ms of its start", timeout_ms));
  return false;
}

bool wait_for_socket(RunContext& ctx, int timeout_ms) {
  const std::int64_t deadline = now_ns() + ms(timeout_ms);
  mirrel::ipc::client::ClientOptions options;
  options.timeout = std::chrono::milliseconds(500);
  while (now_ns() < deadline) {
    // Any well-formed reply means the daemon listens; what it says of its status does not matter here.
    if (mirrel::ipc::client::send_command(*ctx.socket, protocol::Status{}, options)) return true;
    SelectionClient* app = &ctx.app;
    pump_for(only(app), now_ns() + ms(50));
  }
  ctx.notes.push_back(fmt::format("socket {} never answered `status`", ctx.socket->string()));
  return false;
}

void capture_latency(RunContext& ctx) {
  constexpr int copies = 50;
  SelectionClient* app = &ctx.app;
  std::vector<double> first;
  std::vector<double> end;
  int missed = 0;
  int missed_in_a_row = 0;
  for (int i = 0; i < copies; ++i) {
    const Content content = text_content(ctx, filler_text(fmt::format("capture {} {}", ctx.run, i), 100));
    const std::size_t mark = ctx.app.requests().size();
    const auto owned = ctx.app.own(ctx.app.atoms().clipboard, content);
    if (!owned) return;
    const bool read =
        pump_until(only(app), *owned + ms(1500), [&] { return first_completed(ctx.app, mark, content.id) != nullptr; });
    if (read) {
      missed_in_a_row = 0;
      const auto& records = ctx.app.requests();
      for (std::size_t r = mark; r < records.size(); ++r) {
        if (records[r].selection == ctx.app.atoms().clipboard && records[r].at_ns >= *owned) {
          first.push_back(ms_between(*owned, records[r].at_ns));
          break;
        }
      }
      end.push_back(ms_between(*owned, first_completed(ctx.app, mark, content.id)->end_ns));
    } else {
      ++missed;
      // A manager that skipped three in a row does not watch CLIPBOARD: the rest count as missed
      // rather than costing 1.5 s each.
      if (++missed_in_a_row == 3) {
        missed += copies - 1 - i;
        break;
      }
    }
    if (i == 0) log_requests(ctx, "capture", mark, *owned);
    // Whatever the manager does after reading (taking the selection, storing) ends before the next
    // copy. The random part, up to the slowest capture so far, keeps the copies from falling in
    // step with a polling manager's timer (which would make every capture take a whole period).
    const int slowest = end.empty() ? 0 : static_cast<int>(*std::max_element(end.begin(), end.end()));
    pump_for(only(app), now_ns() + random_pause(ctx, 30, std::min(slowest, 1000)));
  }
  ctx.figures[Figure::CaptureMissed] = missed;
  if (!first.empty()) ctx.figures[Figure::CaptureFirstRequest] = median(first);
  if (!end.empty()) ctx.figures[Figure::CaptureEnd] = median(end);
  if (!end.empty()) ctx.figures[Figure::CaptureEndP90] = quantile(end, 0.9);
}

void burst(RunContext& ctx) {
  constexpr int copies = 20;
  SelectionClient* app = &ctx.app;
  const std::size_t mark = ctx.app.requests().size();
  std::vector<std::uint64_t> ids;
  const std::int64_t start = now_ns();
  for (int i = 0; i < copies; ++i) {
    pump_for(only(app), start + ms(10) * i);
    const Content content = text_content(ctx, filler_text(fmt::format("burst {} {}", ctx.run, i), 100));
    ids.push_back(content.id);
    if (!ctx.app.own(ctx.app.atoms().clipboard, content)) return;
  }
  const std::int64_t last = now_ns();
  auto last_read = [&] { return first_completed(ctx.app, mark, ids.back()) != nullptr; };
  watch_until(ctx, mark, last + ms(1500), 300, last_read);
  std::set<std::uint64_t> asked;
  const auto& records = ctx.app.requests();
  for (std::size_t r = mark; r < records.size(); ++r) {
    if (records[r].content_target && std::find(ids.begin(), ids.end(), records[r].content_id) != ids.end()) {
      asked.insert(records[r].content_id);
    }
  }
  ctx.figures[Figure::BurstDistinct] = static_cast<double>(asked.size());
  ctx.figures[Figure::BurstLastRead] = last_read() ? 1 : 0;
  log_requests(ctx, "burst", mark, start);
}

void primary_drag(RunContext& ctx) {
  constexpr int changes = 30;
  SelectionClient* app = &ctx.app;
  const std::size_t mark = ctx.app.requests().size();
  // The selection grows word by word, as it does under a dragged mouse.
  const std::string sentence = filler_text(fmt::format("drag {}", ctx.run), 10 + changes * 6);
  std::vector<std::uint64_t> ids;
  const std::int64_t start = now_ns();
  for (int i = 0; i < changes; ++i) {
    pump_for(only(app), start + ms(10) * i);
    const Content content = text_content(ctx, sentence.substr(0, 10 + static_cast<std::size_t>(i + 1) * 6));
    ids.push_back(content.id);
    if (!ctx.app.own(ctx.app.atoms().primary, content)) return;
  }
  const std::int64_t last = now_ns();
  auto last_read = [&] { return first_completed(ctx.app, mark, ids.back()) != nullptr; };
  watch_until(ctx, mark, last + ms(1500), 400, last_read);
  int reads = 0;
  const auto& records = ctx.app.requests();
  for (std::size_t r = mark; r < records.size(); ++r) {
    if (records[r].content_target && records[r].selection == ctx.app.atoms().primary &&
        std::find(ids.begin(), ids.end(), records[r].content_id) != ids.end()) {
      ++reads;
    }
  }
  ctx.figures[Figure::DragReads] = reads;
  ctx.figures[Figure::DragLastRead] = last_read() ? 1 : 0;
  log_requests(ctx, "drag", mark, start);
}

void password_hint(RunContext& ctx) {
  SelectionClient* app = &ctx.app;
  const std::size_t mark = ctx.app.requests().size();
  const Content content = text_content(ctx, fmt::format("correct horse battery staple {}", ctx.run), true);
  const auto owned = ctx.app.own(ctx.app.atoms().clipboard, content);
  if (!owned) return;
  // A fixed window: a manager that reads the text at all does it within its polling period.
  pump_for(only(app), *owned + ms(1500));
  ctx.figures[Figure::HintTextRead] = content_reads(ctx.app, mark, content.id).empty() ? 0 : 1;
  bool asked = false;
  const auto& records = ctx.app.requests();
  for (std::size_t r = mark; r < records.size(); ++r)
    asked = asked || records[r].target == ctx.app.atoms().password_hint;
  ctx.figures[Figure::HintAsked] = asked ? 1 : 0;
  log_requests(ctx, "hint", mark, *owned);
}

void keeping(RunContext& ctx) {
  keep_once(ctx, Leave::WindowDestroyed, Figure::KeepDestroyed, Figure::KeepDestroyedMs);
  keep_once(ctx, Leave::ConnectionClosed, Figure::KeepClosed, Figure::KeepClosedMs);
  keep_once(ctx, Leave::ProcessExited, Figure::KeepExited, Figure::KeepExitedMs);
}

void large_contents(RunContext& ctx) {
  large_once(ctx, Content{ctx.next_content_id++, ContentKind::Text, ctx.large_text, false}, Figure::TextMs,
             Figure::TextFetches, Figure::TextOwnerWaited);
  large_once(ctx, Content{ctx.next_content_id++, ContentKind::Png, ctx.png, false}, Figure::PngMs, Figure::PngFetches,
             Figure::PngOwnerWaited);
}

void select_png(RunContext& ctx) {
  if (!ctx.socket) return;
  const auto history = ask(ctx, protocol::History{20});
  if (!history || !history->success || !history->data) return;
  const auto entries = protocol::read_history(*history->data);
  if (!entries) {
    ctx.notes.push_back(fmt::format("history reply: {}", entries.error().description));
    return;
  }
  const auto image = std::find_if(entries->begin(), entries->end(),
                                  [](const protocol::EntryInfo& e) { return e.content_type.starts_with("image"); });
  if (image == entries->end()) {
    ctx.notes.push_back("no image entry in the history to select");
    return;
  }
  // The application holds something else by now, as it would after copying on; only the
  // daemon's own answer counts.
  const xcb_atom_t clipboard = ctx.app.atoms().clipboard;
  if (!ctx.app.own(clipboard, text_content(ctx, fmt::format("before select {}", ctx.run)))) return;
  SelectionClient* app = &ctx.app;
  pump_for(only(app), now_ns() + ms(100));
  const std::int64_t start = now_ns();
  const auto selected = ask(ctx, protocol::Select{image->id});
  if (!selected) return;
  const std::int64_t deadline = start + ms(5000);
  while (now_ns() < deadline) {
    const xcb_window_t owner = ctx.app.owner_of(clipboard);
    if (owner == XCB_NONE || owner == ctx.app.window()) {
      pump_for(only(app), now_ns() + ms(1));
      continue;
    }
    auto got = ctx.app.read(clipboard, ctx.app.atoms().image_png, deadline);
    if (got && got->data == *ctx.png) {
      ctx.figures[Figure::SelectPngMs] = ms_between(start, now_ns());
      return;
    }
    if (got) {
      ctx.notes.push_back(
          fmt::format("selected image read back as {} bytes, not the {} copied", got->data.size(), ctx.png->size()));
      return;
    }
    pump_for(only(app), now_ns() + ms(2));
  }
  ctx.notes.push_back("selected image never came back within 5 s");
}

void history_requests(RunContext& ctx) {
  if (!ctx.socket) return;
  constexpr int stored = 1000;
  constexpr int requests = 200;
  for (int i = 0; i < stored; ++i) {
    if (!ask(ctx, protocol::Copy{filler_text(fmt::format("history {} {}", ctx.run, i), 100)})) return;
  }
  // The copies made the daemon own CLIPBOARD again and again; its SelectionClear events are ours
  // to read.
  ctx.app.dispatch();
  // Timed as the picker asks and reads it on its way to the first frame.
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    const std::int64_t start = now_ns();
    const auto reply = mirrel::ipc::client::send_history_blocking(*ctx.socket, 100);
    const std::int64_t end = now_ns();
    if (!reply) {
      ctx.notes.push_back(fmt::format("history over the socket: {}", reply.error().message()));
      return;
    }
    if (i == 0 && !(reply->entries && *reply->entries && (*reply->entries)->size() == 100)) {
      ctx.notes.push_back("`history` did not return 100 entries after 1000 copies");
    }
    times.push_back(ms_between(start, end));
  }
  ctx.figures[Figure::HistoryP50] = quantile(times, 0.50);
  ctx.figures[Figure::HistoryP99] = quantile(times, 0.99);
}

void resources(RunContext& ctx, const ProcessGroup& manager, int idle_seconds) {
  const Usage peak = measure(manager.members());
  ctx.figures[Figure::PeakRss] = peak.peak_rss_mib;
  if (ctx.verbose)
    fmt::print(stderr, "  resources: {} processes, peak RSS {:.1f} MiB\n", peak.processes, peak.peak_rss_mib);
  // The idle period starts from a small text on the clipboard, as a desktop left alone would have.
  SelectionClient* app = &ctx.app;
  const auto owned = ctx.app.own(ctx.app.atoms().clipboard, text_content(ctx, fmt::format("idle {}", ctx.run)));
  if (!owned) return;
  pump_for(only(app), *owned + ms(500));
  const auto members = manager.members();
  const Usage before = measure(members);
  // Requests still get their answers while idle: a polling manager's cost is what it spends then.
  pump_for(only(app), now_ns() + ms(1000) * idle_seconds);
  const Usage after = measure(members);
  ctx.figures[Figure::IdleCpu] = after.cpu_ms - before.cpu_ms;
  ctx.figures[Figure::SteadyRss] = after.rss_mib;
}

}  // namespace clipboard_bench
