// Google Benchmark program for the pieces on the picker's hot path: filtering the list, drawing a
// full frame into the 600x420 surface, copying its pixels out, and one full-frame PutImage to a
// private Xvfb (started and stopped by this program).
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "list.hpp"
#include "popup_startup.hpp"
#include "ui.hpp"

namespace {

using mirrel_picker::ClipboardItem;
using mirrel_picker::ListState;

// Entries shaped like a clipboard history: mixed words, some links, some images, most with a source.
std::vector<ClipboardItem> make_items(std::size_t count) {
  static const char* const words[] = {"git",    "push",   "screen", "https",  "docs",   "meeting", "kernel",
                                      "build",  "deploy", "notes",  "token",  "paste",  "query",   "commit",
                                      "branch", "window", "cursor", "render", "picker", "socket"};
  static const char* const sources[] = {"kitty", "firefox", "thunderbird", "code"};
  std::vector<ClipboardItem> items;
  unsigned seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (std::size_t i = 0; i < count; ++i) {
    ClipboardItem item;
    item.id = 100000 - i;
    const unsigned n = 3 + next() % 7;
    for (unsigned w = 0; w < n; ++w) item.preview += std::string(w ? " " : "") + words[next() % 20];
    item.content_type = i % 11 == 0 ? "image" : "text/plain";
    item.pinned = i < 3;
    if (i % 6 != 0) item.source = sources[next() % 4];
    items.push_back(std::move(item));
  }
  return items;
}

void BM_Filter(benchmark::State& state) {
  ListState list = ListState::with_items(make_items(static_cast<std::size_t>(state.range(0))));
  for (char32_t c : U"scr") list.insert_char(c);
  for (auto _ : state) {
    list.filter_items();
    benchmark::DoNotOptimize(list.filtered().data());
  }
  state.counters["matches"] = static_cast<double>(list.filtered().size());
}
BENCHMARK(BM_Filter)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TypeOneKey(benchmark::State& state) {
  ListState list = ListState::with_items(make_items(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    list.insert_char(U's');
    list.delete_before_cursor();
  }
}
BENCHMARK(BM_TypeOneKey)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Everything below needs an X server: a private Xvfb for the whole program.

struct PrivateX {
  pid_t pid = -1;
  std::string display;
};

std::optional<PrivateX> start_xvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const std::string fd_text = std::to_string(fds[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    fcntl(fds[1], F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return PrivateX{pid, ":" + number};
}

PrivateX* x_server = nullptr;
mirrel_picker::Popup* popup = nullptr;
std::vector<ClipboardItem>* rows = nullptr;

// A frame after the selection moved one row: two rows change, the rest is kept from the frame
// before.
void BM_DrawFrame(benchmark::State& state) {
  if (!popup) return state.SkipWithError("no X server");
  std::size_t selected = 0;
  for (auto _ : state) {
    auto drawn = popup->draw("scr", 3, *rows, selected++ % 10, 57);
    if (!drawn) return state.SkipWithError("draw failed");
    popup->renderer().flush();
  }
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMicrosecond);

// A frame after a typed key: the query, the cursor and every row's text change.
void BM_DrawFrameAfterTyping(benchmark::State& state) {
  if (!popup) return state.SkipWithError("no X server");
  std::vector<ClipboardItem> shifted = *rows;
  std::size_t typed = 0;
  for (auto _ : state) {
    const bool odd = typed++ % 2 == 1;
    auto drawn = popup->draw(odd ? "scr" : "sc", odd ? 3 : 2, odd ? *rows : shifted, 0, odd ? 57 : 58);
    if (!drawn) return state.SkipWithError("draw failed");
    popup->renderer().flush();
    if (typed == 1) std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
  }
}
BENCHMARK(BM_DrawFrameAfterTyping)->Unit(benchmark::kMicrosecond);

// What laying out one text cost when every measurement and drawing made a new pango context and
// layout; a frame of ten rows with sources does this about 27 times.
void BM_FreshLayout(benchmark::State& state) {
  if (!popup) return state.SkipWithError("no X server");
  auto& surface = popup->renderer().surface();
  const auto style = popup->renderer().default_style();
  for (auto _ : state) {
    auto cr = surface.context();
    auto layout = panekit_render::TextRenderer::create_layout(cr->get(), "  git push screen https docs meeting", style);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout.get(), &w, &h);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_FreshLayout)->Unit(benchmark::kMicrosecond);

// The copies the frame presentation used to make: surface to surface, then surface to bytes.
void BM_CopyPixelsOut(benchmark::State& state) {
  if (!popup) return state.SkipWithError("no X server");
  auto& surface = popup->renderer().surface();
  for (auto _ : state) {
    auto copy = panekit_render::Surface::create(surface.width(), surface.height());
    {
      auto cr = copy->context();
      cairo_set_source_surface(cr->get(), surface.raw(), 0, 0);
      cairo_paint(cr->get());
    }
    auto bytes = copy->data();
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_CopyPixelsOut)->Unit(benchmark::kMicrosecond);

// One 1,008,000-byte PutImage, waited for with a round trip so the server's work is counted.
void BM_PutImage(benchmark::State& state) {
  if (!popup) return state.SkipWithError("no X server");
  xcb_connection_t* c = popup->window().conn().conn();
  for (auto _ : state) {
    if (!popup->blit_surface()) return state.SkipWithError("blit failed");
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 600 * 420 * 4);
}
BENCHMARK(BM_PutImage)->Unit(benchmark::kMicrosecond);

// Draw, flush and present: one whole frame as a key press costs it.
void BM_FullFrame(benchmark::State& state) {
  if (!popup) return state.SkipWithError("no X server");
  xcb_connection_t* c = popup->window().conn().conn();
  std::size_t selected = 0;
  for (auto _ : state) {
    if (!popup->render("scr", 3, *rows, selected++ % 10, 57)) return state.SkipWithError("render failed");
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The picker's start-up timing records would go to the default logger's console otherwise.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
  auto x = start_xvfb();
  std::optional<mirrel_picker::Popup> made;
  auto items = make_items(10);
  if (x) {
    x_server = &*x;
    setenv("DISPLAY", x->display.c_str(), 1);
    auto opened = mirrel_picker::open_popup();
    if (opened) {
      made.emplace(std::move(*opened));
      popup = &*made;
      rows = &items;
    } else {
      std::fputs("hot-path-bench: cannot open the popup\n", stderr);
    }
  } else {
    std::fputs("hot-path-bench: Xvfb did not start; the X benchmarks are skipped\n", stderr);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  popup = nullptr;
  made.reset();
  if (x) {
    kill(x->pid, SIGTERM);
    waitpid(x->pid, nullptr, 0);
  }
  return 0;
}
