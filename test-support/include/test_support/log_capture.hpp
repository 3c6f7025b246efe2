// Captures the log records emitted while it lives, with their targets and levels.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  std::vector<LogRecord> records() const;

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<void> sink_;
};

}  // namespace test_support
