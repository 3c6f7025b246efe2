// A capturing sink installed as the default logger's only sink for a test's duration.
#include "test_support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace test_support {
namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

}  // namespace

LogCapture::LogCapture() : previous_(spdlog::default_logger()) {
  auto sink = std::make_shared<CaptureSink>();
  auto logger = std::make_shared<spdlog::logger>("", sink);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  sink_ = sink;
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<LogRecord> LogCapture::records() const { return std::static_pointer_cast<CaptureSink>(sink_)->records(); }

}  // namespace test_support
