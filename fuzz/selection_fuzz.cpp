// Fuzz target: what selection owners send the daemon. A scripted owner answers one conversion
// (TARGETS lists, the password hint, whole values and INCR chunks of any type, format and size,
// stray and late events, stalls) through a stand-in X server; then the pure readers of owners'
// bytes: text repair, Latin-1, WM_CLASS, target choice and image headers. What a conversion
// delivers must keep to its limits and be well-formed, and it must leave no window behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "fake_xcb.hpp"
#include "mirrel/image_type.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/selection/conversion.hpp"
#include "mirrel_daemon/selection/targets.hpp"
#include "mirrel_daemon/selection/window_class.hpp"

namespace md = mirrel::daemon;  // "daemon" alone is unistd.h's daemon()

namespace {

// Violations abort with a word on stderr, which the fuzzer keeps beside the input.
void check(bool condition, const char* what) {
  if (condition) return;
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

constexpr xcb_window_t kRoot = 0x100;

// Small numbers, so that the fuzzer meets them in TARGETS lists often.
md::SelectionAtoms make_atoms() {
  md::SelectionAtoms a;
  xcb_atom_t next = 1;
  for (xcb_atom_t* atom : {&a.clipboard,
                           &a.primary,
                           &a.clipboard_manager,
                           &a.targets,
                           &a.timestamp,
                           &a.multiple,
                           &a.save_targets,
                           &a.incr,
                           &a.atom,
                           &a.atom_pair,
                           &a.integer,
                           &a.utf8_string,
                           &a.text_plain_utf8,
                           &a.text_plain,
                           &a.text,
                           &a.string,
                           &a.image_png,
                           &a.password_hint,
                           &a.wm_class,
                           &a.wm_state,
                           &a.transfer,
                           &a.clock}) {
    *atom = next++;
  }
  return a;
}

const md::SelectionAtoms kAtoms = make_atoms();

// Names of the atoms past the daemon's own: image types real and malformed, and other types.
constexpr std::array<std::string_view, 12> kOtherNames{
    "image/jpeg", "image/",        "image/gif; charset=x", "text/html",
    "IMAGE/BMP",  "image/x y",     "image/webp",           "application/x-kde-cutselection",
    "image/\x7f", "image/svg+xml", "SAVE_TARGETS",         ""};
constexpr xcb_atom_t kFirstOther = 100;

std::optional<std::string> atom_name(xcb_atom_t atom) {
  if (atom == kAtoms.image_png) return "image/png";
  if (atom == kAtoms.utf8_string) return "UTF8_STRING";
  if (atom == kAtoms.string) return "STRING";
  if (atom >= kFirstOther && atom < kFirstOther + kOtherNames.size()) {
    return std::string(kOtherNames[atom - kFirstOther]);
  }
  if (atom == XCB_NONE || atom > 1000) return std::nullopt;  // BadAtom
  return "ATOM_" + std::to_string(atom);
}

xcb_atom_t pick_atom(FuzzedDataProvider& in, xcb_atom_t requested) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return requested;
    case 1: return in.ConsumeIntegralInRange<xcb_atom_t>(0, 24);
    case 2: return kFirstOther + in.ConsumeIntegralInRange<xcb_atom_t>(0, kOtherNames.size());
    case 3: return kAtoms.incr;
    default: return in.ConsumeIntegral<xcb_atom_t>();
  }
}

// A value as an owner might write it: an atom list, an INCR size, or raw bytes.
fake_xcb::Property make_value(FuzzedDataProvider& in, xcb_atom_t requested) {
  fake_xcb::Property value;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {  // a TARGETS-like list of mostly meaningful atoms
      value.type = in.ConsumeBool() ? kAtoms.atom : pick_atom(in, requested);
      value.format = 32;
      const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 40);
      for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        const xcb_atom_t atom = in.ConsumeBool() ? in.ConsumeIntegralInRange<xcb_atom_t>(0, 24)
                                                 : kFirstOther + in.ConsumeIntegralInRange<xcb_atom_t>(0, 12);
        value.bytes.append(reinterpret_cast<const char*>(&atom), sizeof atom);
      }
      break;
    }
    case 1: {  // an INCR announcement with its lower bound (or a truncated one)
      value.type = kAtoms.incr;
      value.format = in.ConsumeBool() ? 32 : 8;
      const auto bound = in.ConsumeIntegral<std::uint32_t>();
      value.bytes.assign(reinterpret_cast<const char*>(&bound), in.ConsumeIntegralInRange<std::size_t>(0, 4));
      break;
    }
    default: {
      value.type = pick_atom(in, requested);
      static constexpr std::array<std::uint8_t, 3> formats{8, 16, 32};
      value.format = formats[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
      value.bytes = in.ConsumeRandomLengthString(in.ConsumeBool() ? 64 : 70'000);
      if (in.ConsumeBool()) value.bytes.append(in.ConsumeIntegralInRange<std::size_t>(0, 300'000), 'x');
      break;
    }
  }
  // ChangeProperty carries whole units of the format.
  value.bytes.resize(value.bytes.size() / (value.format / 8) * (value.format / 8));
  return value;
}

std::uint64_t pick_limit(FuzzedDataProvider& in) {
  static constexpr std::array<std::uint64_t, 7> limits{0, 1, 3, 64, 1000, 65'537, 200'000};
  return limits[in.ConsumeIntegralInRange<std::size_t>(0, limits.size() - 1)];
}

// One conversion against an owner whose every move comes from the input.
void converse(FuzzedDataProvider& in) {
  fake_xcb::Server& x = fake_xcb::server();
  x.reset();
  x.atom_name = atom_name;
  const xcb_atom_t selection = in.ConsumeBool() ? kAtoms.clipboard : kAtoms.primary;
  const auto goal = in.ConsumeBool() ? md::ConversionGoal::Record : md::ConversionGoal::PasteText;
  md::ConversionLimits limits;
  limits.max_text_bytes = pick_limit(in);
  limits.max_image_bytes = pick_limit(in);
  auto now = md::Clock::time_point{} + std::chrono::hours(1);

  // A budget from none to plenty: a conversion refused for memory must still end cleanly.
  md::ConversionBudget budget(pick_limit(in));
  auto started =
      md::Conversion::start(x.shared_connection(), kAtoms, kRoot, selection, 1234, goal, limits, budget, now);
  check(started.has_value(), "a conversion could not start against a healthy server");
  md::Conversion& conversion = **started;
  const xcb_window_t window = conversion.window();
  check(x.windows.contains(window), "the conversion has no window of its own");

  for (int step = 0; step < 48 && !conversion.finished() && in.remaining_bytes() > 0; ++step) {
    check(!x.converts.empty() && x.converts.back().requestor == window, "the conversion asked for nothing");
    const fake_xcb::ConvertRequest asked = x.converts.back();
    check(asked.selection == selection && asked.time == 1234, "a request for another selection or time");
    check(goal == md::ConversionGoal::Record || asked.target != kAtoms.password_hint,
          "a paste asked for the password hint");
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
      case 1: {  // the owner answers with a property
        const xcb_atom_t property = in.ConsumeIntegralInRange(0, 7) == 0 ? kAtoms.clock : asked.property;
        fake_xcb::Property value = make_value(in, asked.target);
        if (in.ConsumeIntegralInRange(0, 9) != 0) x.properties[{window, property}] = std::move(value);
        if (in.ConsumeIntegralInRange(0, 7) == 0) x.replace_after_partial_read = make_value(in, asked.target);
        xcb_selection_notify_event_t notify{};
        notify.requestor = window;
        notify.selection = selection;
        notify.target = asked.target;
        notify.property = property;
        conversion.on_selection_notify(notify, now);
        break;
      }
      case 2: {  // the owner refuses, or answers something never asked
        xcb_selection_notify_event_t notify{};
        notify.requestor = window;
        const bool stray = in.ConsumeBool();
        notify.selection = stray && in.ConsumeBool() ? kAtoms.clipboard_manager : selection;
        notify.target = stray ? pick_atom(in, asked.target) : asked.target;
        notify.property = stray ? asked.property : XCB_NONE;
        conversion.on_selection_notify(notify, now);
        break;
      }
      case 3:
      case 4: {  // the next INCR chunk (or a property the owner should not have touched)
        fake_xcb::Property chunk;
        chunk.type = pick_atom(in, asked.target);
        chunk.format = in.ConsumeBool() ? 8 : 32;
        chunk.bytes = in.ConsumeRandomLengthString(in.ConsumeBool() ? 32 : 70'000);
        if (in.ConsumeBool()) chunk.bytes.append(in.ConsumeIntegralInRange<std::size_t>(0, 70'000), 'y');
        chunk.bytes.resize(chunk.bytes.size() / (chunk.format / 8) * (chunk.format / 8));
        const xcb_atom_t property = in.ConsumeIntegralInRange(0, 7) == 0 ? kAtoms.clock : asked.property;
        const bool append = in.ConsumeIntegralInRange(0, 5) == 0;
        auto& held = x.properties[{window, property}];
        if (append && held.format == chunk.format) {
          held.bytes += chunk.bytes;
        } else {
          held = std::move(chunk);
        }
        xcb_property_notify_event_t notify{};
        notify.window = window;
        notify.atom = property;
        notify.state = in.ConsumeIntegralInRange(0, 7) == 0 ? XCB_PROPERTY_DELETE : XCB_PROPERTY_NEW_VALUE;
        conversion.on_property_notify(notify, now);
        break;
      }
      case 5: {  // time passes; the owner may have stalled
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 1500));
        if (auto deadline = conversion.deadline(); deadline && *deadline <= now) conversion.on_deadline(now);
        check(conversion.finished() || conversion.deadline() > now, "a passed deadline left the conversion running");
        break;
      }
      default:
        if (in.ConsumeIntegralInRange(0, 3) == 0) conversion.abandon("fuzz");
        break;
    }
    check(conversion.finished() == (conversion.window() == XCB_NONE), "the window outlived the conversion or not");
    check(conversion.finished() || x.windows.contains(window), "the window went while the conversion runs");
  }

  // Nothing one read returns may pass the largest value the conversion could be allowed.
  const std::uint64_t biggest = std::max({limits.max_text_bytes, limits.max_image_bytes, std::uint64_t{64 * 1024}});
  check(x.largest_read <= biggest + 4, "a property read past every limit");

  switch (conversion.status()) {
    case md::ConversionStatus::Running:
      check(conversion.deadline().has_value(), "a running conversion without a deadline");
      break;
    case md::ConversionStatus::Failed: check(conversion.error().has_value(), "a failure without an error"); break;
    case md::ConversionStatus::Secret: {
      const bool hint_asked = std::any_of(x.converts.begin(), x.converts.end(), [](const fake_xcb::ConvertRequest& r) {
        return r.target == kAtoms.password_hint;
      });
      check(hint_asked, "a secret without asking for the password hint");
      break;
    }
    case md::ConversionStatus::Converted: {
      const md::Content content = conversion.take_content();
      if (content.kind == md::ContentKind::Image) {
        check(goal == md::ConversionGoal::Record, "an image for a text paste");
        check(content.mime_type.starts_with("image/") && content.mime_type.size() > 6,
              "an image without an image type");
        check(content.mime_type.find_first_of("; \x7f") == std::string::npos, "an image type with parameters");
        check(content.bytes.size() <= limits.max_image_bytes, "an image over its limit");
      } else {
        check(base::utf8::is_valid(content.bytes), "a text that is not UTF-8");
        // Latin-1 doubles at most, a repaired byte becomes three.
        check(content.bytes.size() <= 3 * limits.max_text_bytes, "a text over its limit");
      }
      break;
    }
  }
  started->reset();
  check(x.windows.empty(), "a conversion window was left behind");
  check(budget.used() == 0, "a finished conversion kept part of the memory budget");
}

// The readers of owners' bytes that need no server.
void read_bytes(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRandomLengthString(4096);

  const std::string repaired = md::repair_utf8(bytes);
  check(base::utf8::is_valid(repaired), "repair_utf8 left malformed UTF-8");
  check(!base::utf8::is_valid(bytes) || repaired == bytes, "repair_utf8 changed valid UTF-8");
  check(repaired.size() <= 3 * bytes.size(), "repair_utf8 grew past three bytes per byte");

  const std::string from_latin1 = md::latin1_to_utf8(bytes);
  check(base::utf8::is_valid(from_latin1), "latin1_to_utf8 gave malformed UTF-8");
  const auto back = md::utf8_to_latin1(from_latin1);
  check(back.has_value() && *back == bytes, "Latin-1 did not come back from UTF-8");

  const std::string preview = md::text_preview(repaired);
  check(base::utf8::is_valid(preview) && preview.size() <= 4 * md::kPreviewLength, "a text preview too long");

  // WM_CLASS is the instance name, a zero byte, the class name and another zero byte.
  const std::string_view wm_value(bytes);
  const std::size_t split = wm_value.find('\0');
  const std::string_view rest = split == std::string_view::npos ? std::string_view() : wm_value.substr(split + 1);
  if (auto wm_class = md::parse_wm_class(wm_value)) {
    check(wm_class->instance == wm_value.substr(0, split), "the instance is not the value's first string");
    check(wm_class->class_name == rest.substr(0, rest.find('\0')), "the class is not the value's second string");
  } else {
    check(wm_value.find_first_not_of('\0') == std::string_view::npos, "a WM_CLASS with a name was refused");
  }

  static constexpr std::array<std::string_view, 3> mimes{"image/png", "image/jpeg", "image/x-nonsense"};
  const std::string_view mime = mimes[in.ConsumeIntegralInRange<std::size_t>(0, mimes.size() - 1)];
  const std::string image = md::image_preview(mime, bytes);
  check(image.starts_with(mime), "an image preview without its type");
  if (auto magic = mirrel::image_mime_type(bytes)) check(magic->starts_with("image/"), "magic gave a non-image type");

  // A TARGETS reply as 32-bit values, and the names a picky owner gives its targets.
  std::vector<std::uint32_t> values(std::min<std::size_t>(bytes.size() / 4, 512));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  for (auto& value : values) value %= 128;  // mostly the atoms the choice knows
  const std::vector<xcb_atom_t> offered = md::parse_targets(values);
  check(offered.size() ==
            static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [](auto v) { return v != 0; })),
        "parse_targets kept None or dropped an atom");
  if (auto text = md::choose_text_target(offered, kAtoms)) {
    check(md::offers(offered, text->target), "a text target that was not offered");
    check(text->target != kAtoms.string || !md::offers(offered, kAtoms.utf8_string), "STRING chosen over UTF-8");
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < offered.size() && i < 300; ++i) names.push_back(atom_name(offered[i]).value_or(""));
  if (auto image_target = md::choose_image_target(offered, names, kAtoms)) {
    check(md::offers(offered, image_target->target), "an image target that was not offered");
    check(image_target->mime_type.starts_with("image/") &&
              image_target->mime_type.find_first_of("; \x7f") == std::string::npos,
          "an image target with a malformed type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    converse(in);
  } else {
    read_bytes(in);
  }
  return 0;
}
