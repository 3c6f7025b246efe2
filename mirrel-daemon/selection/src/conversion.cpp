// The stages of one selection conversion and the ICCCM property transfer, whole or by INCR.
#include "mirrel_daemon/selection/conversion.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/selection/secret_hint.hpp"
#include "mirrel_daemon/selection/x11_error.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// A TARGETS list of 16384 atoms or a hint of 4 KiB is far beyond any real owner's; the bounds
// keep a hostile one from making us read megabytes of atoms.
constexpr std::uint64_t kTargetsLimit = 64 * 1024;
constexpr std::uint64_t kHintLimit = 4 * 1024;
// The first read takes a whole small value in one round trip; a larger one is only measured by
// it (bytes_after) and read on when it fits the limit.
constexpr std::uint64_t kFirstReadLongs = 64 * 1024 / 4;
// Names of at most this many targets are looked up when searching for an image type.
constexpr std::size_t kMaxNamedTargets = 256;

using PropertyReply = panekit_x11::Reply<xcb_get_property_reply_t>;

// GetProperty with delete: the server removes the property only when the read reached its end
// (bytes_after is zero), which is also what tells an INCR owner to send its next chunk.
std::expected<PropertyReply, Error> get_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                                 std::uint32_t offset_longs, std::uint32_t length_longs) {
  auto cookie = xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset_longs, length_longs);
  auto reply = panekit_x11::wait_reply(conn, xcb_get_property_reply, cookie);
  if (!reply) return std::unexpected(from_x11(reply.error()));
  return std::move(*reply);
}

std::string_view value_bytes(const xcb_get_property_reply_t* reply) {
  // xcb_get_property_value_length is in bytes whatever the format.
  const auto length = static_cast<std::size_t>(std::max(0, xcb_get_property_value_length(reply)));
  return {static_cast<const char*>(xcb_get_property_value(reply)), length};
}

// Enough 4-byte units to read `limit` bytes and learn whether there is more.
std::uint32_t longs_for(std::uint64_t limit) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit / 4 + 1, 0xFFFFFFFFu / 4));
}

// Names for the first targets, all requests sent before any reply is read.
std::vector<std::string> atom_names(xcb_connection_t* conn, std::span<const xcb_atom_t> atoms) {
  const std::size_t count = std::min(atoms.size(), kMaxNamedTargets);
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  cookies.reserve(count);
  for (std::size_t i = 0; i < count; ++i) cookies.push_back(xcb_get_atom_name(conn, atoms[i]));
  std::vector<std::string> names;
  names.reserve(count);
  for (const auto& cookie : cookies) {
    auto reply = panekit_x11::wait_reply(conn, xcb_get_atom_name_reply, cookie);
    if (!reply) {
      names.emplace_back();
      continue;
    }
    names.emplace_back(xcb_get_atom_name_name(reply->get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply->get())));
  }
  return names;
}

}  // namespace

std::expected<std::unique_ptr<Conversion>, Error> Conversion::start(const std::shared_ptr<xcb_connection_t>& shared,
                                                                    const SelectionAtoms& atoms, xcb_window_t root,
                                                                    xcb_atom_t selection, xcb_timestamp_t time,
                                                                    ConversionGoal goal, ConversionLimits limits,
                                                                    ConversionBudget& budget, Clock::time_point now) {
  xcb_connection_t* conn = shared.get();
  const xcb_window_t id = xcb_generate_id(conn);
  if (id == static_cast<xcb_window_t>(-1)) {
    return std::unexpected(Error::x11_reply_or_id({"X11", "no resource ids left for a transfer window", {}, {}}));
  }
  // A window per conversion: when it is abandoned the window goes, so a late ChangeProperty by a
  // slow owner fails on its side instead of landing in a property we read for a later change.
  // InputOnly and never mapped; PropertyChange brings the INCR chunks.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, id, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  HiddenWindow window(shared, id);
  if (auto sent = panekit_x11::check_sent(conn); !sent) return std::unexpected(from_x11(sent.error()));
  std::unique_ptr<Conversion> conversion(
      new Conversion(conn, atoms, std::move(window), selection, time, goal, limits, budget, now));
  conversion->request(Stage::Targets, atoms.targets, kTargetsLimit);
  if (auto sent = panekit_x11::check_sent(conn); !sent) return std::unexpected(from_x11(sent.error()));
  return conversion;
}

Conversion::Conversion(xcb_connection_t* conn, const SelectionAtoms& atoms, HiddenWindow window, xcb_atom_t selection,
                       xcb_timestamp_t time, ConversionGoal goal, ConversionLimits limits, ConversionBudget& budget,
                       Clock::time_point now)
    : conn_(conn),
      atoms_(atoms),
      window_(std::move(window)),
      selection_(selection),
      time_(time),
      goal_(goal),
      limits_(limits),
      budget_(&budget),
      started_(now),
      last_progress_(now) {}

Conversion::~Conversion() { release_value(); }

void Conversion::destroy_window() { window_.reset(); }

void Conversion::request(Stage stage, xcb_atom_t target, std::uint64_t limit) {
  stage_ = stage;
  requested_ = target;
  limit_ = limit;
  awaiting_notify_ = true;
  incr_property_ = XCB_NONE;
  value_.clear();
  requested_sequence_ =
      xcb_convert_selection(conn_, window_.get(), selection_, target, atoms_.transfer, time_).sequence;
}

bool Conversion::asked_for_data_by(std::uint32_t sequence) const {
  if (stage_ != Stage::Data && stage_ != Stage::UntargetedText) return false;
  // Request numbers wrap at 2^32: the signed distance orders two close ones.
  return static_cast<std::int32_t>(sequence - requested_sequence_) >= 0;
}

// The most bytes the value may grow to: its limit, or what it holds plus what the budget has left.
std::uint64_t Conversion::room() const {
  return std::min(limit_, std::max<std::uint64_t>(held_, value_.size()) + budget_->available());
}

// Grows `value_` to hold `size` bytes with the budget's leave. Doubling keeps INCR appends
// linear; when the budget cannot spare that much, exactly `size` is tried.
bool Conversion::make_room(std::uint64_t size) {
  if (size > held_) {
    const std::uint64_t doubled = std::max(size, std::min(2 * held_, limit_));
    std::uint64_t granted = 0;
    for (const std::uint64_t wanted : {doubled, size}) {
      if (budget_->take(wanted - held_)) {
        granted = wanted;
        break;
      }
    }
    if (granted == 0) return false;
    held_ = granted;
  }
  value_.reserve(static_cast<std::size_t>(held_));
  return true;
}

void Conversion::release_value() {
  value_ = {};
  budget_->give_back(held_);
  held_ = 0;
}

void Conversion::on_selection_notify(const xcb_selection_notify_event_t& event, Clock::time_point now) {
  // An answer to an earlier stage's request, or for another selection, is not ours to read.
  if (finished() || !awaiting_notify_ || event.selection != selection_ || event.target != requested_) return;
  awaiting_notify_ = false;
  last_progress_ = now;
  if (event.property == XCB_NONE) {
    on_refused();
    return;
  }
  read_property(event.property);
}

void Conversion::read_property(xcb_atom_t property) {
  auto first =
      get_property(conn_, window_.get(), property, 0, std::min<std::uint32_t>(kFirstReadLongs, longs_for(limit_)));
  if (!first) return fail(first.error(), "reading the property failed");
  const xcb_get_property_reply_t* reply = first->get();
  if (reply->type == XCB_NONE) return on_refused();  // answered, but wrote nothing

  if (reply->type == atoms_.incr) {
    // The INCR value is a lower bound of the size; our delete (done by the read above) starts
    // the transfer. Refusing at once beats reading chunks up to the limit. xclip announces INCR
    // with no value at all, which bounds nothing.
    if (reply->bytes_after != 0) return fail(Error::selection_conversion_failed(), "malformed INCR announcement");
    std::uint32_t lower_bound = 0;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
      std::memcpy(&lower_bound, xcb_get_property_value(reply), sizeof lower_bound);
    }
    if (lower_bound > limit_) return fail(Error::selection_conversion_failed(), "larger than the limit (INCR)");
    if (!make_room(lower_bound)) return fail(Error::selection_conversion_failed(), "no memory left for conversions");
    // Capacity for the largest value allowed, while the budget counts only what is taken: the
    // lower bound is often far too low (xclip gives none), and growing by doubling would hold the
    // old and the new copy at once. Only the pages written become resident, since large blocks are
    // mapped, not taken from the heap.
    value_.reserve(limit_);
    incr_property_ = property;
    return;
  }

  const std::string_view head = value_bytes(reply);
  if (head.size() + std::uint64_t{reply->bytes_after} > limit_) {
    return fail(Error::selection_conversion_failed(), "larger than the limit");
  }
  value_type_ = reply->type;
  value_format_ = reply->format;
  if (!make_room(head.size() + std::uint64_t{reply->bytes_after})) {
    return fail(Error::selection_conversion_failed(), "no memory left for conversions");
  }
  value_.assign(head);
  if (reply->bytes_after > 0) {
    // The first read returned whole 4-byte units, so the rest starts at a unit boundary.
    auto rest = get_property(conn_, window_.get(), property, static_cast<std::uint32_t>(head.size() / 4),
                             longs_for(reply->bytes_after));
    if (!rest) return fail(rest.error(), "reading the property failed");
    if ((*rest)->bytes_after != 0 || (*rest)->type != value_type_) {
      return fail(Error::selection_conversion_failed(), "the property changed while read");
    }
    value_.append(value_bytes(rest->get()));
  }
  finish_value(value_type_, value_format_);
}

void Conversion::on_property_notify(const xcb_property_notify_event_t& event, Clock::time_point now) {
  // Only a new value of the INCR property is a chunk; our own deletes notify too.
  if (finished() || incr_property_ == XCB_NONE || event.atom != incr_property_ ||
      event.state != XCB_PROPERTY_NEW_VALUE) {
    return;
  }
  // The read takes no more than the limit and the memory budget leave: a chunk beyond them is
  // only measured (bytes_after), never received whole.
  const std::uint64_t left = limit_ - value_.size();
  const std::uint64_t allowed = room() - std::min<std::uint64_t>(room(), value_.size());
  auto chunk = get_property(conn_, window_.get(), incr_property_, 0, longs_for(allowed));
  if (!chunk) return fail(chunk.error(), "reading an INCR chunk failed");
  const xcb_get_property_reply_t* reply = chunk->get();
  // A notification whose property is already gone (read with an earlier one) carries nothing.
  if (reply->type == XCB_NONE) return;
  last_progress_ = now;
  const std::string_view bytes = value_bytes(reply);
  const std::uint64_t size = bytes.size() + std::uint64_t{reply->bytes_after};
  if (size > left) return fail(Error::selection_conversion_failed(), "larger than the limit (INCR)");
  if (size > allowed || !make_room(value_.size() + size)) {
    return fail(Error::selection_conversion_failed(), "no memory left for conversions");
  }
  if (bytes.empty()) {
    // The zero-length chunk ends the transfer; its type is the data's.
    incr_property_ = XCB_NONE;
    finish_value(reply->type, reply->format);
    return;
  }
  value_type_ = reply->type;
  value_format_ = reply->format;
  value_.append(bytes);
}

void Conversion::finish_value(xcb_atom_t type, std::uint8_t format) {
  switch (stage_) {
    case Stage::Targets: {
      if (format != 32) return on_refused();
      std::vector<std::uint32_t> values(value_.size() / 4);
      // An empty list leaves data() null, and memcpy from or to null is undefined even for 0 bytes.
      if (!values.empty()) std::memcpy(values.data(), value_.data(), values.size() * 4);
      offered_ = parse_targets(values);
      if (goal_ == ConversionGoal::Record && offers(offered_, atoms_.password_hint)) {
        request(Stage::PasswordHint, atoms_.password_hint, kHintLimit);
        return;
      }
      return choose_data_target();
    }
    case Stage::PasswordHint: {
      if (is_secret_hint(value_)) {
        status_ = ConversionStatus::Secret;
        outcome_ = "skipped a password manager's secret";
        release_value();
        destroy_window();
        return;
      }
      return choose_data_target();
    }
    case Stage::UntargetedText:
    case Stage::Data: {
      const TargetEncoding encoding = stage_ == Stage::Data ? choice_.encoding : TargetEncoding::Utf8Text;
      if (encoding == TargetEncoding::Image) return succeed(Content::image(choice_.mime_type, std::move(value_)));
      // The reply's type wins over what was asked: an owner answering UTF8_STRING with STRING
      // data sends Latin-1.
      if (type == atoms_.string || (type != atoms_.utf8_string && encoding == TargetEncoding::Latin1Text)) {
        return succeed(Content::text(latin1_to_utf8(value_)));
      }
      return succeed(Content::text(repair_utf8(std::move(value_))));
    }
  }
}

void Conversion::on_refused() {
  switch (stage_) {
    case Stage::Targets:
      // Some old owners know no TARGETS but still answer UTF8_STRING.
      request(Stage::UntargetedText, atoms_.utf8_string, limits_.max_text_bytes);
      return;
    case Stage::PasswordHint:
      // An owner that lists the hint but cannot deliver it has not marked the data secret.
      return choose_data_target();
    case Stage::UntargetedText:
    case Stage::Data: return fail(Error::selection_conversion_failed(), "the owner refused the conversion");
  }
}

void Conversion::choose_data_target() {
  if (!allowed_.empty()) {
    std::erase_if(offered_, [&](xcb_atom_t target) { return !offers(allowed_, target); });
  }
  if (auto text = choose_text_target(offered_, atoms_)) {
    choice_ = *text;
    request(Stage::Data, choice_.target, limits_.max_text_bytes);
    return;
  }
  if (goal_ == ConversionGoal::PasteText) {
    return fail(Error::unsupported_target("no text target offered"), "no text target offered");
  }
  std::optional<TargetChoice> image;
  if (offers(offered_, atoms_.image_png)) {
    image = choose_image_target(offered_, {}, atoms_);
  } else {
    const auto names = atom_names(conn_, offered_);
    image = choose_image_target(offered_, names, atoms_);
  }
  if (!image) return fail(Error::unsupported_target("no text or image target offered"), "no usable target offered");
  choice_ = *image;
  request(Stage::Data, choice_.target, limits_.max_image_bytes);
}

void Conversion::succeed(Content content) {
  content_ = std::move(content);
  status_ = ConversionStatus::Converted;
  outcome_ = "converted";
  // The content is handed on in the same pass of the loop, so it is no longer held here.
  release_value();
  destroy_window();
}

void Conversion::fail(Error error, std::string_view why) {
  error_ = std::move(error);
  status_ = ConversionStatus::Failed;
  outcome_ = why;
  release_value();
  destroy_window();
}

std::optional<Clock::time_point> Conversion::deadline() const {
  if (finished()) return std::nullopt;
  const Clock::time_point stalled = last_progress_ + limits_.stall_timeout;
  if (!limits_.overall_timeout) return stalled;
  return std::min(stalled, started_ + *limits_.overall_timeout);
}

void Conversion::on_deadline(Clock::time_point now) {
  if (finished()) return;
  if (limits_.overall_timeout && now >= started_ + *limits_.overall_timeout) {
    return fail(Error::selection_timeout(), "the owner took longer than allowed");
  }
  if (now < last_progress_ + limits_.stall_timeout) return;
  fail(Error::selection_timeout(),
       awaiting_notify_ ? "the owner did not answer in time" : "the owner stalled the INCR transfer");
}

void Conversion::abandon(std::string_view why) {
  if (finished()) return;
  fail(Error::selection_conversion_failed(), why);
}

}  // namespace mirrel::daemon
