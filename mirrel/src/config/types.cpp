// Loading the configuration file against its schema, and the paths derived from the environment.
#include "mirrel/config/types.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/debug_quote.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "toml_document.hpp"

namespace mirrel::config {
namespace {

constexpr std::string_view kLogTarget = "mirrel::config::types";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

// ---- schema mapping -------------------------------------------------------------------------

// toml++ follows the parts of a dotted key recursively, so a key of some tens of thousands of
// parts (a file of a few hundred kilobytes) overflows the stack and kills the process. The
// schema's keys have at most two parts; longer ones are refused before toml++ sees them, at the
// bound toml++ itself puts on nested values.
constexpr std::size_t kMaxKeyParts = 256;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where the first run of more than kMaxKeyParts parts joined by dots begins, as " at line L,
// column C"; nothing when there is none. Parts are bare words or strings of any of the four
// quoting styles; comments and string contents are skipped. Floats and times in values form runs
// of one dot, so they never come near the bound.
std::optional<std::string> overlong_dotted_key(std::string_view text) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t dots = 0;
  std::size_t run_line = 0;
  std::size_t run_column = 0;
  bool after_part = false;  // a part just ended: a dot continues the run
  bool after_dot = false;   // a dot just continued the run: a part belongs to it
  const auto new_line = [&](std::size_t at) {
    ++line;
    line_start = at + 1;
  };
  // Skips a string opened at `i` by `quote` (one or three quote characters); basic strings have
  // escapes, single-line strings end at the line's end.
  const auto skip_string = [&](std::size_t i, std::string_view quote) {
    const bool basic = quote[0] == '"';
    const bool multi_line = quote.size() == 3;
    i += quote.size();
    while (i < text.size()) {
      const char c = text[i];
      if (basic && c == '\\' && i + 1 < text.size()) {
        if (text[i + 1] == '\n') new_line(i + 1);
        i += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi_line) return i;
        new_line(i);
      } else if (text.substr(i).starts_with(quote)) {
        i += quote.size();
        // Up to two more quote characters still belong to a multi-line string's content.
        while (multi_line && i < text.size() && text[i] == quote[0]) ++i;
        return i;
      }
      ++i;
    }
    return i;
  };

  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '.' && after_part) {
      if (++dots >= kMaxKeyParts) return fmt::format(" at line {}, column {}", run_line, run_column);
      after_part = false;
      after_dot = true;
      ++i;
      continue;
    }
    if (is_bare_key_char(c) || c == '"' || c == '\'') {
      if (!after_dot) {
        dots = 0;
        run_line = line;
        run_column = i - line_start + 1;
      }
      if (is_bare_key_char(c)) {
        while (i < text.size() && is_bare_key_char(text[i])) ++i;
      } else {
        const std::string_view triple = c == '"' ? R"(""")" : "'''";
        i = skip_string(i, text.substr(i).starts_with(triple) ? triple : triple.substr(0, 1));
      }
      after_part = true;
      after_dot = false;
      continue;
    }
    // Anything else ends the run: a line feed, a comment, brackets, '=', ',' or a stray dot.
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') new_line(i);
    after_part = false;
    after_dot = false;
    ++i;
  }
  return std::nullopt;
}

Error invalid_type(const toml::node& node, std::string_view key, std::string_view expected) {
  return schema_error(fmt::format("invalid type: {}, expected {} for key `{}`{}", type_name(node.type()), expected, key,
                                  position(node.source())));
}

using Result = std::expected<void, Error>;

Result read_u64(const toml::node& node, std::string_view key, std::uint64_t& out) {
  const auto* v = node.as_integer();
  if (v == nullptr) return std::unexpected(invalid_type(node, key, "an unsigned 64-bit integer"));
  if (v->get() < 0) {
    return std::unexpected(
        schema_error(fmt::format("invalid value: integer `{}`, expected an unsigned "
                                 "64-bit integer for key `{}`{}",
                                 v->get(), key, position(node.source()))));
  }
  out = static_cast<std::uint64_t>(v->get());
  return {};
}

Result read_bool(const toml::node& node, std::string_view key, bool& out) {
  const auto* v = node.as_boolean();
  if (v == nullptr) return std::unexpected(invalid_type(node, key, "a boolean"));
  out = v->get();
  return {};
}

Result read_string(const toml::node& node, std::string_view key, std::string& out) {
  const auto* v = node.as_string();
  if (v == nullptr) return std::unexpected(invalid_type(node, key, "a string"));
  out = v->get();
  return {};
}

Result read_path(const toml::node& node, std::string_view key, std::optional<std::filesystem::path>& out) {
  std::string text;
  if (auto r = read_string(node, key, text); !r) return r;
  out = std::filesystem::path(std::move(text));
  return {};
}

Result read_strings(const toml::node& node, std::string_view key, std::vector<std::string>& out) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, key, "an array of strings"));
  std::vector<std::string> values;
  for (const toml::node& element : *array) {
    const auto* s = element.as_string();
    if (s == nullptr) return std::unexpected(invalid_type(element, key, "a string"));
    values.push_back(s->get());
  }
  out = std::move(values);
  return {};
}

// Visits every key of a section; keys the schema does not name are ignored.
template <class Apply>
Result read_section(const toml::table& root, std::string_view name, Apply apply) {
  const toml::node* node = root.get(name);
  if (node == nullptr) return {};
  const auto* table = node->as_table();
  if (table == nullptr) return std::unexpected(invalid_type(*node, name, "a table"));
  for (const auto& [key, value] : *table) {
    const std::string full = fmt::format("{}.{}", name, key.str());
    if (auto r = apply(key.str(), value, std::string_view(full)); !r) return r;
  }
  return {};
}

Result map_history(const toml::table& root, HistoryConfig& h) {
  return read_section(root, "history", [&](std::string_view k, const toml::node& v, std::string_view full) -> Result {
    if (k == "max_entries") return read_u64(v, full, h.max_entries);
    if (k == "persist") return read_bool(v, full, h.persist);
    if (k == "persist_path") return read_path(v, full, h.persist_path);
    return {};
  });
}

Result map_behavior(const toml::table& root, BehaviorConfig& b) {
  return read_section(root, "behavior", [&](std::string_view k, const toml::node& v, std::string_view full) -> Result {
    if (k == "watch_primary") return read_bool(v, full, b.watch_primary);
    if (k == "watch_clipboard") return read_bool(v, full, b.watch_clipboard);
    if (k == "deduplicate") return read_bool(v, full, b.deduplicate);
    if (k == "ignore_empty") return read_bool(v, full, b.ignore_empty);
    if (k == "min_length") return read_u64(v, full, b.min_length);
    if (k == "max_length") return read_u64(v, full, b.max_length);
    if (k == "max_image_size") return read_u64(v, full, b.max_image_size);
    if (k == "poll_interval_ms") return read_u64(v, full, b.poll_interval_ms);
    if (k == "primary_debounce_ms") return read_u64(v, full, b.primary_debounce_ms);
    return {};
  });
}

Result map_filters(const toml::table& root, FilterConfig& f) {
  return read_section(root, "filters", [&](std::string_view k, const toml::node& v, std::string_view full) -> Result {
    if (k == "ignore_patterns") return read_strings(v, full, f.ignore_patterns);
    if (k == "ignore_classes") return read_strings(v, full, f.ignore_classes);
    return {};
  });
}

Result map_daemon(const toml::table& root, DaemonConfig& d) {
  return read_section(root, "daemon", [&](std::string_view k, const toml::node& v, std::string_view full) -> Result {
    if (k == "socket_path") return read_path(v, full, d.socket_path);
    if (k == "log_level") return read_string(v, full, d.log_level);
    if (k == "log_file") return read_path(v, full, d.log_file);
    return {};
  });
}

}  // namespace

std::string position(const toml::source_region& where) {
  return fmt::format(" at line {}, column {}", where.begin.line, where.begin.column);
}

std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::none: return "nothing";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
  }
  return "a value";
}

Error schema_error(std::string description) {
  return Error::toml_parse(ForeignError{"Toml", std::move(description), std::nullopt, {}});
}

std::expected<toml::table, Error> parse_toml_document(std::string_view text) {
  if (auto at = overlong_dotted_key(text)) {
    return std::unexpected(
        schema_error(fmt::format("Error while parsing key: more than {} parts in a dotted key{}", kMaxKeyParts, *at)));
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The one place where the TOML reader's exception becomes an error value.
    return std::unexpected(schema_error(fmt::format("{}{}", e.description(), position(e.source()))));
  }
}

std::optional<std::filesystem::path> home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  return home_from_password_database();
}

std::string quote_path(const std::filesystem::path& path) {
  return base::debug_quoted(path.native(), base::SingleQuote::Escaped);
}

std::optional<std::filesystem::path> Config::default_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "mirrel" / "config.toml";
}

std::expected<Config, Error> Config::parse(std::string_view text) {
  auto parsed = parse_toml_document(text);
  if (!parsed) return std::unexpected(parsed.error());
  const toml::table& root = *parsed;
  Config config;
  if (auto r = map_history(root, config.history); !r) return std::unexpected(r.error());
  if (auto r = map_behavior(root, config.behavior); !r) return std::unexpected(r.error());
  if (auto r = map_filters(root, config.filters); !r) return std::unexpected(r.error());
  if (auto r = map_daemon(root, config.daemon); !r) return std::unexpected(r.error());
  return config;
}

std::expected<std::string, Error> read_config_text(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(Error::io(ForeignError::os(errno)));
  std::string text;
  char chunk[8192];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    text.append(chunk, n);
    if (n < sizeof chunk) {
      if (std::ferror(file.get())) return std::unexpected(Error::io(ForeignError::os(errno)));
      break;
    }
  }
  if (!base::utf8::is_valid(text)) {
    return std::unexpected(Error::io(ForeignError::invalid_data("stream did not contain valid UTF-8")));
  }
  return text;
}

std::expected<Config, Error> Config::load_file(const std::filesystem::path& path) {
  auto text = read_config_text(path);
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

std::optional<LoadedConfig> load_default_file() {
  auto path = Config::default_path();
  if (!path) return std::nullopt;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return std::nullopt;
  auto text = read_config_text(*path);
  std::expected<Config, Error> loaded = text ? Config::parse(*text) : std::unexpected(text.error());
  if (loaded) return LoadedConfig{std::move(*loaded), std::move(*text)};
  base::log::warn(kLogTarget, "Failed to load config from {}: {}", quote_path(*path), loaded.error().message());
  return std::nullopt;
}

Config Config::load_default() {
  auto loaded = load_default_file();
  return loaded ? std::move(loaded->config) : Config{};
}

std::filesystem::path Config::socket_path() const {
  if (daemon.socket_path) return *daemon.socket_path;
  std::filesystem::path dir = "/tmp";
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && base::utf8::is_valid(*runtime)) dir = *runtime;
  if (dir.empty()) return "mirrel.sock";
  return dir / "mirrel.sock";
}

}  // namespace mirrel::config
