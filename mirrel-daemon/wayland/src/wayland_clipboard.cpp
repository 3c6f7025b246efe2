// The daemon's Wayland client: the registry, the data-control device, the offers it reads and the
// sources it serves.
#include "mirrel_daemon/wayland/wayland_clipboard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "data_control.hpp"
#include "mirrel_daemon/content/image_type.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"
#include "mirrel_daemon/selection/secret_hint.hpp"
#include "pipe_transfer.hpp"

namespace mirrel::daemon {
namespace {

using wayland::DataControl;
using wayland::PipeRead;
using wayland::PipeWrite;
using wayland::Progress;
namespace op = wayland::op;

constexpr std::string_view log_target = "mirrel::daemon::wayland";

// Our own sources offer this type too, so the compositor's echo of them is known as ours.
constexpr std::string_view own_mime = "application/x-mirrel-entry";
constexpr std::string_view hint_mime = "x-kde-passwordManagerHint";
// No owner needs more; a longer hint is read as no hint.
constexpr std::size_t hint_limit = 4096;
// An offer listing more types than this is cut there: real programs list a few dozen at most.
constexpr std::size_t max_offered_types = 256;
constexpr std::size_t max_mime_bytes = 256;
// Pastes served at once; a program asking for more is answered with nothing (its pipe closed).
constexpr std::size_t max_writes = 16;
// Start-up round trips: a compositor that does not answer within this is treated as absent.
constexpr std::chrono::seconds connect_limit{5};

constexpr std::array<std::string_view, 5> text_types = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                        "STRING", "TEXT"};

std::size_t index_of(Selection selection) { return selection == Selection::Primary ? 1 : 0; }

bool lists(std::span<const std::string> offered, std::string_view type) {
  return std::find(offered.begin(), offered.end(), type) != offered.end();
}

// The types our sources offer for `content`.
std::vector<std::string> offered_types(const Content& content) {
  std::vector<std::string> types;
  if (content.kind == ContentKind::Text) {
    types.assign(text_types.begin(), text_types.end());
  } else {
    types.push_back(content.mime_type);
  }
  types.emplace_back(own_mime);
  return types;
}

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

}  // namespace

std::optional<std::string> choose_mime_type(std::span<const std::string> offered) {
  for (std::string_view type : text_types) {
    if (lists(offered, type)) return std::string(type);
  }
  if (lists(offered, "image/png")) return std::string("image/png");
  for (const std::string& type : offered) {
    if (type.starts_with("image/")) return type;
  }
  return std::nullopt;
}

class WaylandClipboard::State {
 public:
  State(MonitorOptions options, WaylandHooks hooks) : options_(options), hooks_(std::move(hooks)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    for (auto& watch : watches_) watch.current.reset();
    offers_.clear();
    for (auto& source : sources_) destroy_source(source);
    if (device_) wl_proxy_marshal_flags(device_, op::device_destroy, nullptr, version_, WL_MARSHAL_FLAG_DESTROY);
    if (manager_) wl_proxy_marshal_flags(manager_, op::manager_destroy, nullptr, version_, WL_MARSHAL_FLAG_DESTROY);
    if (seat_) wl_proxy_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_flush(display_.get());
  }

  std::expected<bool, Error> start() {
    display_.reset(wl_display_connect(nullptr));
    if (!display_) return std::unexpected(Error::io(ForeignError::os(errno ? errno : ECONNREFUSED)));
    registry_ = wl_display_get_registry(display_.get());
    static const wl_registry_listener registry_listener{&State::on_global, &State::on_global_remove};
    wl_registry_add_listener(registry_, &registry_listener, this);
    if (auto answered = roundtrip(); !answered) return std::unexpected(answered.error());

    const bool wlr = wlr_name_ != 0;
    protocol_ = wlr ? &wayland::wlr_data_control() : &wayland::ext_data_control();
    const std::uint32_t name = wlr ? wlr_name_ : ext_name_;
    if (name == 0) {
      base::log::info(log_target,
                      "the Wayland compositor offers no data-control protocol: Wayland programs' copies are recorded "
                      "only as they reach Xwayland");
      return false;
    }
    if (seat_name_ == 0) {
      base::log::info(log_target, "the Wayland compositor has no seat: its clipboard is not recorded");
      return false;
    }
    version_ = std::min(wlr ? wlr_version_ : ext_version_, protocol_->max_version);
    seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, seat_name_, &wl_seat_interface, 1));
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, name, protocol_->manager, version_));
    device_ =
        wl_proxy_marshal_flags(manager_, op::manager_get_data_device, protocol_->device, version_, 0, nullptr, seat_);
    static const wayland::DeviceListener device_listener{&State::on_data_offer, &State::on_selection,
                                                         &State::on_finished, &State::on_primary_selection};
    wl_proxy_add_listener(
        device_, reinterpret_cast<void (**)(void)>(const_cast<wayland::DeviceListener*>(&device_listener)), this);
    if (auto answered = roundtrip(); !answered) return std::unexpected(answered.error());
    if (wlr) {
      base::log::info(log_target, "recording the Wayland clipboard through {} version {}", protocol_->name, version_);
    } else {
      base::log::info(log_target,
                      "recording the Wayland clipboard through {}, the one data-control protocol "
                      "the compositor offers",
                      protocol_->name);
    }
    return true;
  }

  std::string_view protocol() const { return protocol_->name; }

  void take(Selection selection, std::shared_ptr<const Content> content) {
    if (selection == Selection::Primary && !has_primary()) return;
    auto& slot = sources_[index_of(selection)];
    destroy_source(slot);
    slot = std::make_unique<Source>();
    slot->state = this;
    slot->bytes = std::shared_ptr<const std::string>(content, &content->bytes);
    slot->types = offered_types(*content);
    slot->proxy =
        wl_proxy_marshal_flags(manager_, op::manager_create_data_source, protocol_->source, version_, 0, nullptr);
    static const wayland::SourceListener source_listener{&State::on_send, &State::on_cancelled};
    wl_proxy_add_listener(slot->proxy,
                          reinterpret_cast<void (**)(void)>(const_cast<wayland::SourceListener*>(&source_listener)),
                          slot.get());
    for (const std::string& type : slot->types) {
      wl_proxy_marshal_flags(slot->proxy, op::source_offer, nullptr, version_, 0, type.c_str());
    }
    wl_proxy_marshal_flags(
        device_, selection == Selection::Primary ? op::device_set_primary_selection : op::device_set_selection, nullptr,
        version_, 0, slot->proxy);
    if (selection == Selection::Clipboard) kept_ = std::move(content);
    wl_display_flush(display_.get());
  }

  void forget() { kept_.reset(); }
  void set_options(MonitorOptions options) { options_ = options; }

  void clear(Selection selection) {
    if (selection == Selection::Primary && !has_primary()) return;
    if (selection == Selection::Clipboard) kept_.reset();
    destroy_source(sources_[index_of(selection)]);
    wl_proxy_marshal_flags(
        device_, selection == Selection::Primary ? op::device_set_primary_selection : op::device_set_selection, nullptr,
        version_, 0, nullptr);
    wl_display_flush(display_.get());
  }

  std::vector<pollfd> poll_fds() {
    // Events read during another wait are queued without the socket staying readable.
    wl_display_dispatch_pending(display_.get());
    short display_events = POLLIN;
    if (wl_display_flush(display_.get()) < 0 && errno == EAGAIN) display_events |= POLLOUT;
    std::vector<pollfd> fds{{wl_display_get_fd(display_.get()), display_events, 0}};
    for (const auto& watch : watches_) {
      if (watch.read) fds.push_back({watch.read->fd(), POLLIN, 0});
    }
    for (const PipeWrite& write : writes_) fds.push_back({write.fd(), POLLOUT, 0});
    return fds;
  }

  std::expected<void, Error> on_ready(std::span<const pollfd> fds) {
    if (fds.empty()) return {};
    const short display_ready = fds[0].revents;
    if (display_ready & POLLIN) {
      if (wl_display_prepare_read(display_.get()) == 0 && wl_display_read_events(display_.get()) < 0) return lost();
    } else if (display_ready & (POLLERR | POLLHUP | POLLNVAL)) {
      return lost();
    }
    if (wl_display_dispatch_pending(display_.get()) < 0) return lost();
    for (const pollfd& p : fds.subspan(1)) {
      if (p.revents == 0) continue;
      for (std::size_t i = 0; i < watches_.size(); ++i) {
        if (watches_[i].read && watches_[i].read->fd() == p.fd)
          on_readable(i == 0 ? Selection::Clipboard : Selection::Primary);
      }
      std::erase_if(writes_,
                    [&](PipeWrite& write) { return write.fd() == p.fd && write.write_some() != Progress::More; });
    }
    if (wl_display_flush(display_.get()) < 0 && errno != EAGAIN) return lost();
    return {};
  }

  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    auto earliest = [&next](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    for (const auto& watch : watches_) {
      if (watch.read) earliest(watch.read->deadline());
      if (watch.read_at) earliest(*watch.read_at);
    }
    for (const PipeWrite& write : writes_) earliest(write.deadline());
    return next;
  }

  void on_deadline(Clock::time_point now) {
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      const Selection selection = i == 0 ? Selection::Clipboard : Selection::Primary;
      Watch& watch = watches_[i];
      if (watch.read && watch.read->overdue(now)) {
        base::log::debug(log_target, "{}: gave up a Wayland program that did not deliver its data in time",
                         selection_name(selection));
        watch.read.reset();
      }
      if (watch.read_at && *watch.read_at <= now) {
        watch.read_at.reset();
        begin(selection);
      }
    }
    std::erase_if(writes_, [now](const PipeWrite& write) { return write.overdue(now); });
    wl_display_flush(display_.get());
  }

 private:
  struct Offer {
    State* state = nullptr;
    wl_proxy* proxy = nullptr;
    std::vector<std::string> types;
    std::uint32_t version = 1;
    Offer() = default;
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    ~Offer() {
      if (proxy) wl_proxy_marshal_flags(proxy, op::offer_destroy, nullptr, version, WL_MARSHAL_FLAG_DESTROY);
    }
  };
  struct Source {
    State* state = nullptr;
    wl_proxy* proxy = nullptr;
    std::shared_ptr<const std::string> bytes;
    std::vector<std::string> types;
  };
  enum class Stage { Hint, Data };
  // One selection as it is watched: the offer it holds and the read in flight from it.
  struct Watch {
    std::unique_ptr<Offer> current;
    std::optional<PipeRead> read;
    Stage stage = Stage::Data;
    std::string type;
    std::optional<Clock::time_point> read_at;  // PRIMARY waits to settle before it is read
  };

  bool has_primary() const { return protocol_ != &wayland::wlr_data_control() || version_ >= 2; }

  std::expected<void, Error> roundtrip() {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_.get());
    static const wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    const auto deadline = Clock::now() + connect_limit;
    std::expected<void, Error> result;
    while (!done) {
      if (wl_display_dispatch_pending(display_.get()) < 0) {
        result = lost();
        break;
      }
      if (done) break;
      wl_display_flush(display_.get());
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{wl_display_get_fd(display_.get()), POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
        result = std::unexpected(Error::io(ForeignError::timed_out("the Wayland compositor's answer")));
        break;
      }
      if (wl_display_prepare_read(display_.get()) == 0 && wl_display_read_events(display_.get()) < 0) {
        result = lost();
        break;
      }
    }
    wl_callback_destroy(callback);
    return result;
  }

  std::unexpected<Error> lost() const {
    const int error = wl_display_get_error(display_.get());
    return std::unexpected(Error::io(ForeignError::os(error != 0 ? error : EPIPE)));
  }

  void destroy_source(std::unique_ptr<Source>& source) {
    if (!source) return;
    wl_proxy_marshal_flags(source->proxy, op::source_destroy, nullptr, version_, WL_MARSHAL_FLAG_DESTROY);
    source.reset();
  }

  // A selection now holds `offer` (null: nothing).
  void selection_changed(Selection selection, wl_proxy* offer) {
    Watch& watch = watches_[index_of(selection)];
    watch.read.reset();
    watch.read_at.reset();
    watch.current.reset();
    std::unique_ptr<Offer> held;
    if (offer) {
      if (auto found = offers_.find(offer); found != offers_.end()) {
        held = std::move(found->second);
        offers_.erase(found);
      }
    }
    const bool watched = selection == Selection::Primary ? options_.watch_primary : options_.watch_clipboard;
    if (!held) {
      // The owner left (or the selection was emptied): the last recorded content comes back.
      if (selection == Selection::Clipboard && kept_) {
        base::log::debug(log_target, "CLIPBOARD: its Wayland owner left; keeping its last content");
        take(Selection::Clipboard, kept_);
      }
      return;
    }
    const bool ours = lists(held->types, own_mime);
    watch.current = std::move(held);
    if (ours || !watched) return;
    // What the clipboard holds from now on is another program's: nothing older comes back.
    if (selection == Selection::Clipboard) kept_.reset();
    if (selection == Selection::Primary) {
      watch.read_at = Clock::now() + options_.primary_debounce;
      return;
    }
    begin(selection);
  }

  // Reads the selection's offer: its hint first when it lists one, then its data.
  void begin(Selection selection) {
    Watch& watch = watches_[index_of(selection)];
    if (!watch.current) return;
    if (lists(watch.current->types, hint_mime)) return receive(selection, Stage::Hint, std::string(hint_mime));
    read_data(selection);
  }

  void read_data(Selection selection) {
    Watch& watch = watches_[index_of(selection)];
    auto type = choose_mime_type(watch.current->types);
    if (!type) {
      watch.read.reset();
      return;
    }
    receive(selection, Stage::Data, std::move(*type));
  }

  void receive(Selection selection, Stage stage, std::string type) {
    Watch& watch = watches_[index_of(selection)];
    watch.read.reset();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      base::log::warn(log_target, "cannot read the Wayland {}: no pipe: {}", selection_name(selection),
                      std::strerror(errno));
      return;
    }
    base::UniqueFd read_end(ends[0]);
    base::UniqueFd write_end(ends[1]);
    wl_proxy_marshal_flags(watch.current->proxy, op::offer_receive, nullptr, watch.current->version, 0, type.c_str(),
                           write_end.get());
    wl_display_flush(display_.get());
    write_end.reset();  // the owner's copy is the only writer left: its close ends the data
    const bool image = !std::ranges::any_of(text_types, [&](std::string_view t) { return t == type; });
    const std::size_t limit = stage == Stage::Hint ? hint_limit
                              : image              ? static_cast<std::size_t>(options_.max_image_bytes)
                                                   : static_cast<std::size_t>(options_.max_text_bytes);
    watch.stage = stage;
    watch.type = std::move(type);
    watch.read.emplace(std::move(read_end), limit, options_.stall_timeout, Clock::now() + options_.capture_timeout);
  }

  void on_readable(Selection selection) {
    Watch& watch = watches_[index_of(selection)];
    const Progress progress = watch.read->read_some();
    if (progress == Progress::More) return;
    std::string bytes = watch.read->take();
    watch.read.reset();
    if (progress == Progress::Failed) {
      if (watch.stage == Stage::Hint) return read_data(selection);  // a hint it cannot give is no hint
      base::log::debug(log_target, "{}: a Wayland program's data was not read: too large or broken off",
                       selection_name(selection));
      return;
    }
    if (watch.stage == Stage::Hint) {
      if (is_secret_hint(bytes)) {
        base::log::debug(log_target, "{}: skipped a password manager's secret", selection_name(selection));
        return;
      }
      return read_data(selection);
    }
    deliver(selection, watch.type, std::move(bytes));
  }

  void deliver(Selection selection, const std::string& type, std::string bytes) {
    if (bytes.empty()) return;
    Content content;
    if (std::ranges::any_of(text_types, [&](std::string_view t) { return t == type; })) {
      content = Content::text(repair_utf8(std::move(bytes)));
    } else {
      auto checked = checked_image_type(type, bytes);
      if (!checked) {
        base::log::debug(log_target, "{}: a Wayland image not recorded: {}", selection_name(selection),
                         checked.error());
        return;
      }
      content = Content::image(std::move(*checked), std::move(bytes));
    }
    const bool recorded = hooks_.on_copy && hooks_.on_copy(selection, content);
    if (recorded && selection == Selection::Clipboard) kept_ = std::make_shared<const Content>(std::move(content));
  }

  // Listeners: libwayland calls them from dispatch with the object's user data.
  static void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<State*>(data);
    const std::string_view iface(interface);
    if (iface == "wl_seat" && self->seat_name_ == 0) self->seat_name_ = name;
    if (iface == wayland::wlr_data_control().name) {
      self->wlr_name_ = name;
      self->wlr_version_ = version;
    }
    if (iface == wayland::ext_data_control().name) {
      self->ext_name_ = name;
      self->ext_version_ = version;
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_data_offer(void* data, wl_proxy*, wl_proxy* proxy) {
    auto* self = static_cast<State*>(data);
    auto offer = std::make_unique<Offer>();
    offer->state = self;
    offer->proxy = proxy;
    offer->version = wl_proxy_get_version(proxy);
    static const wayland::OfferListener offer_listener{&State::on_offer_type};
    wl_proxy_add_listener(
        proxy, reinterpret_cast<void (**)(void)>(const_cast<wayland::OfferListener*>(&offer_listener)), offer.get());
    self->offers_[proxy] = std::move(offer);
  }
  static void on_offer_type(void* data, wl_proxy*, const char* mime_type) {
    auto* offer = static_cast<Offer*>(data);
    const std::string_view type(mime_type);
    if (offer->types.size() < max_offered_types && type.size() <= max_mime_bytes) offer->types.emplace_back(type);
  }
  static void on_selection(void* data, wl_proxy*, wl_proxy* offer) {
    static_cast<State*>(data)->selection_changed(Selection::Clipboard, offer);
  }
  static void on_primary_selection(void* data, wl_proxy*, wl_proxy* offer) {
    static_cast<State*>(data)->selection_changed(Selection::Primary, offer);
  }
  static void on_finished(void* data, wl_proxy*) {
    // The seat went away: a new device for the same seat, if it comes back.
    auto* self = static_cast<State*>(data);
    base::log::warn(log_target, "the Wayland compositor ended the clipboard device; asking for a new one");
    wl_proxy_marshal_flags(self->device_, op::device_destroy, nullptr, self->version_, WL_MARSHAL_FLAG_DESTROY);
    self->device_ = wl_proxy_marshal_flags(self->manager_, op::manager_get_data_device, self->protocol_->device,
                                           self->version_, 0, nullptr, self->seat_);
    static const wayland::DeviceListener device_listener{&State::on_data_offer, &State::on_selection,
                                                         &State::on_finished, &State::on_primary_selection};
    wl_proxy_add_listener(
        self->device_, reinterpret_cast<void (**)(void)>(const_cast<wayland::DeviceListener*>(&device_listener)), self);
  }
  static void on_send(void* data, wl_proxy*, const char* mime_type, std::int32_t fd) {
    auto* source = static_cast<Source*>(data);
    base::UniqueFd pipe(fd);
    State* self = source->state;
    if (!lists(source->types, mime_type) || self->writes_.size() >= max_writes) return;  // closed: nothing
    self->writes_.emplace_back(std::move(pipe), source->bytes, Clock::now() + self->options_.paste_timeout);
    if (self->writes_.back().write_some() != Progress::More) self->writes_.pop_back();
  }
  static void on_cancelled(void* data, wl_proxy*) {
    auto* source = static_cast<Source*>(data);
    State* self = source->state;
    for (auto& slot : self->sources_) {
      if (slot.get() == source) self->destroy_source(slot);
    }
  }

  MonitorOptions options_;
  WaylandHooks hooks_;
  std::unique_ptr<wl_display, DisplayCloser> display_;
  wl_registry* registry_ = nullptr;
  std::uint32_t seat_name_ = 0;
  std::uint32_t wlr_name_ = 0;
  std::uint32_t wlr_version_ = 0;
  std::uint32_t ext_name_ = 0;
  std::uint32_t ext_version_ = 0;
  const DataControl* protocol_ = nullptr;
  std::uint32_t version_ = 1;
  wl_proxy* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  std::unordered_map<wl_proxy*, std::unique_ptr<Offer>> offers_;  // announced, not yet named by a selection
  std::array<Watch, 2> watches_;
  std::array<std::unique_ptr<Source>, 2> sources_;
  std::vector<PipeWrite> writes_;
  std::shared_ptr<const Content> kept_;  // the CLIPBOARD content to put back when its owner leaves
};

std::expected<std::optional<WaylandClipboard>, Error> WaylandClipboard::connect(MonitorOptions options,
                                                                                WaylandHooks hooks) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return std::nullopt;
  auto state = std::make_unique<State>(options, std::move(hooks));
  auto started = state->start();
  if (!started) return std::unexpected(started.error());
  if (!*started) return std::nullopt;
  return WaylandClipboard(std::move(state));
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}
WaylandClipboard::WaylandClipboard(WaylandClipboard&&) noexcept = default;
WaylandClipboard& WaylandClipboard::operator=(WaylandClipboard&&) noexcept = default;
WaylandClipboard::~WaylandClipboard() = default;

std::string_view WaylandClipboard::protocol() const { return state_->protocol(); }

void WaylandClipboard::set_options(MonitorOptions options) { state_->set_options(options); }
void WaylandClipboard::take(Selection selection, std::shared_ptr<const Content> content) {
  state_->take(selection, std::move(content));
}
void WaylandClipboard::forget() { state_->forget(); }
void WaylandClipboard::clear(Selection selection) { state_->clear(selection); }
std::vector<pollfd> WaylandClipboard::poll_fds() { return state_->poll_fds(); }
std::expected<void, Error> WaylandClipboard::on_ready(std::span<const pollfd> fds) { return state_->on_ready(fds); }
std::optional<Clock::time_point> WaylandClipboard::next_deadline() const { return state_->next_deadline(); }
void WaylandClipboard::on_deadline(Clock::time_point now) { state_->on_deadline(now); }

}  // namespace mirrel::daemon
