/*
 * Hands out named spdlog loggers that share one list of sinks, and formats their records. get()
 * creates a logger on first use with whatever sinks are installed; init() builds the sinks,
 * rotates a large log file, then replaces the list in the registry and in loggers already
 * registered, so either may be called first. Records pass through LineFormatter to format_line().
 * The registry's mutex guards the sink list and the lookup and registration in get().
 */
#include "app/logger.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <ctime>
#include <mutex>
#include <vector>

#include "text/plain_text.h"

namespace ravo::logging {
namespace {

// Critical shares the ERROR label; trace and values without a case of their own read as TRACE.
const char* level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::debug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

// gmtime_r fills a caller-owned struct; plain gmtime would share a static one between threads.
std::tm utc(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = format_line(msg.time, msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                   std::string(msg.payload.begin(), msg.payload.end()));
    line += '\n';
    dest.append(line.data(), line.data() + line.size());
  }
  // spdlog requires clone() so that each sink can own its formatter. There is no state to copy, so
  // a new instance is enough.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& target, const std::vector<spdlog::sink_ptr>& sinks) {
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  // Records below info are dropped, and each one that passes is flushed at once, so lines are not
  // left in a buffer if the process ends abruptly.
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  return logger;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        const std::string& target, const std::string& message) {
  // tm_year counts from 1900 and tm_mon from 0, hence the additions below: 100 and 0 print as
  // 2000-01.
  std::tm t = utc(when);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return std::string(stamp) + "[" + level_text(level) + "][" + target + "] " + plain_text::log_line(message);
}

void rotate_at_start(const fs::path& dir, std::chrono::system_clock::time_point now) {
  const fs::path file = dir / kLogFileName;
  std::error_code error;
  const auto size = fs::file_size(file, error);
  // A missing file sets the error and needs no rotation. The limit itself is still allowed: 40000
  // bytes stay, 40001 are moved.
  if (error || size <= kRotateAboveBytes) return;
  std::tm t = utc(now);
  char name[64];
  std::snprintf(name, sizeof name, "ravo_%04d-%02d-%02d_%02d-%02d-%02d.log", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const fs::path target = dir / name;
  // Renaming would silently replace a file of the same name, which two rotations within one second
  // can produce, so that file is moved aside first. Failures are ignored, and logging then
  // continues in the old file.
  if (fs::exists(target, error)) {
    fs::rename(target, fs::path(target.native() + ".bak"), error);
  }
  fs::rename(file, target, error);
}

std::expected<void, std::string> init(const std::optional<fs::path>& log_dir, Console console) {
  std::vector<spdlog::sink_ptr> sinks;
  if (console == Console::standard_output) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (console == Console::standard_error) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (log_dir) {
    std::error_code error;
    fs::create_directories(*log_dir, error);
    // Must happen before the sink opens the file; an open sink would keep writing to the renamed
    // one.
    rotate_at_start(*log_dir, std::chrono::system_clock::now());
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>((*log_dir / kLogFileName).string()));
    } catch (const spdlog::spdlog_ex& e) {
      // Returns before the registry is touched, so sinks installed earlier stay in use.
      return std::unexpected(std::string("cannot open the log file: ") + e.what());
    }
  }
  for (auto& sink : sinks) sink->set_formatter(std::make_unique<LineFormatter>());

  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sinks = std::move(sinks);
  // Loggers handed out before init keep working with the new sinks.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks() = reg.sinks; });
  return {};
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Lookup and registration happen under one lock, because register_logger throws when another
  // thread has already registered the name.
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = make_logger(target, reg.sinks);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace ravo::logging
