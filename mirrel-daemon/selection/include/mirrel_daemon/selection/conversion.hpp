// One selection conversion: TARGETS, the password hint, then the data, each read whole or by
// INCR, on a window of its own, advanced only by events and never waiting on the owner.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/selection/conversion_budget.hpp"
#include "mirrel_daemon/selection/selection_atoms.hpp"
#include "mirrel_daemon/selection/targets.hpp"
#include "panekit_x11/resource.hpp"

namespace mirrel::daemon {

/// The bounds one conversion is held to.
struct ConversionLimits {
  std::uint64_t max_text_bytes = 0;
  std::uint64_t max_image_bytes = 0;
  std::chrono::milliseconds stall_timeout{1000};
  /// Given up this long after the start however the owner progresses; nothing: no such bound.
  std::optional<std::chrono::milliseconds> overall_timeout;
};

/// What the conversion is for: recording (text or image, the password hint honoured) or an
/// explicit paste (text only).
enum class ConversionGoal { Record, PasteText };

enum class ConversionStatus { Running, Converted, Secret, Failed };

class Conversion {
 public:
  /// Creates the conversion's hidden window under `root` and asks the owner of `selection` for
  /// TARGETS stamped `time`; requests are queued, not flushed. The bytes read are held against
  /// `budget`, which must outlive the conversion. `X11Connection`/`X11ReplyOrId` when the
  /// requests cannot be sent.
  static std::expected<std::unique_ptr<Conversion>, Error> start(const std::shared_ptr<xcb_connection_t>& conn,
                                                                 const SelectionAtoms& atoms, xcb_window_t root,
                                                                 xcb_atom_t selection, xcb_timestamp_t time,
                                                                 ConversionGoal goal, ConversionLimits limits,
                                                                 ConversionBudget& budget, Clock::time_point now);

  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  ~Conversion();

  /// Chooses the data among `targets` only, whatever else the owner offers (the password hint is
  /// still asked for); call before the owner's first answer is handled.
  void restrict_targets(std::vector<xcb_atom_t> targets) { allowed_ = std::move(targets); }

  /// The window the owner writes to; None once the conversion has ended.
  xcb_window_t window() const { return window_.get(); }
  ConversionStatus status() const { return status_; }
  bool finished() const { return status_ != ConversionStatus::Running; }
  /// The converted content; valid once `status()` is `Converted`, and taken only once.
  Content take_content() { return std::move(content_); }
  /// Why it failed (`SelectionConversionFailed`, `SelectionTimeout`, `UnsupportedTarget`, X errors).
  const std::optional<Error>& error() const { return error_; }
  /// A short description of how it ended, for debug logs; never content.
  std::string_view outcome() const { return outcome_; }

  /// The owner's answer to our ConvertSelection (an event whose requestor is `window()`).
  void on_selection_notify(const xcb_selection_notify_event_t& event, Clock::time_point now);
  /// A property change on `window()`: the next INCR chunk when it is a NewValue.
  void on_property_notify(const xcb_property_notify_event_t& event, Clock::time_point now);
  /// When the owner is given up on if it makes no progress; nothing once finished.
  std::optional<Clock::time_point> deadline() const;
  /// Abandons the conversion with `SelectionTimeout` if the owner stalled past its deadline.
  void on_deadline(Clock::time_point now);
  /// Ends a running conversion as failed, e.g. when too many are in flight.
  void abandon(std::string_view why);

  /// True when its request for the data was handled by the server no later than our request
  /// numbered `sequence` (as X events carry it): the data then comes from the owner the
  /// selection had at that moment, whoever owns it afterwards.
  bool asked_for_data_by(std::uint32_t sequence) const;

 private:
  enum class Stage { Targets, UntargetedText, PasswordHint, Data };

  using HiddenWindow = panekit_x11::XResource<xcb_window_t, xcb_destroy_window>;

  Conversion(xcb_connection_t* conn, const SelectionAtoms& atoms, HiddenWindow window, xcb_atom_t selection,
             xcb_timestamp_t time, ConversionGoal goal, ConversionLimits limits, ConversionBudget& budget,
             Clock::time_point now);

  void request(Stage stage, xcb_atom_t target, std::uint64_t limit);
  void read_property(xcb_atom_t property);
  void finish_value(xcb_atom_t type, std::uint8_t format);
  void on_refused();
  void choose_data_target();
  void succeed(Content content);
  void fail(Error error, std::string_view why);
  void destroy_window();
  bool make_room(std::uint64_t size);
  std::uint64_t room() const;
  void release_value();

  xcb_connection_t* conn_;
  SelectionAtoms atoms_;
  HiddenWindow window_;  // after the connection it keeps open
  xcb_atom_t selection_;
  xcb_timestamp_t time_;
  ConversionGoal goal_;
  ConversionLimits limits_;
  ConversionBudget* budget_;
  std::uint64_t held_ = 0;  // bytes of `budget_` held for `value_`
  Clock::time_point started_;
  Clock::time_point last_progress_;

  Stage stage_ = Stage::Targets;
  xcb_atom_t requested_ = XCB_NONE;       // the target of the ConvertSelection in flight
  bool awaiting_notify_ = false;          // until its SelectionNotify arrives
  std::uint32_t requested_sequence_ = 0;  // the request number of that ConvertSelection
  std::uint64_t limit_ = 0;               // bytes the value may have
  xcb_atom_t incr_property_ = XCB_NONE;   // set while chunks arrive by INCR
  xcb_atom_t value_type_ = XCB_NONE;
  std::uint8_t value_format_ = 0;
  std::string value_;
  std::vector<xcb_atom_t> offered_;
  std::vector<xcb_atom_t> allowed_;  // empty: any target offered
  TargetChoice choice_;

  ConversionStatus status_ = ConversionStatus::Running;
  Content content_;
  std::optional<Error> error_;
  std::string_view outcome_ = "running";
};

}  // namespace mirrel::daemon
