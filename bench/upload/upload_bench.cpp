// Uploads one large file with RavoClient and with `curl -T` to the same local server and
// prints throughput and peak memory side by side. Each uploader runs in a child process of
// its own, and so does the server, so no one's memory is counted for another.
//
//   ravo-upload-bench [--size-mb N] [--dir FOLDER] [--file PATH] [--whole-file] [--keep] [--runs N]
//
// With --runs N the uploaders take turns N times and the medians are printed.
//
// The server (a child started as `ravo-upload-bench --sink`) takes the two upload requests,
// counts the content bytes and throws them away. "peak RSS" is the child's maximum resident
// set (VmHWM, sampled while it runs); "growth" is that peak minus the peak of the same uploader sending a
// one-byte file, i.e. what the size of the file adds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/ravo_client.h"
#include "dispatch/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr const char* kToken = "bench-token";

// --- the server --------------------------------------------------------------------------------

// One request read whole from a connection: its line, its Content-Length, and how many body
// bytes came (the body itself is thrown away as it arrives).
struct SinkRequest {
  std::string method;
  std::string target;
  std::uint64_t body_bytes = 0;
};

std::optional<SinkRequest> read_request(int connection, std::vector<char>& buffer) {
  std::size_t have = 0;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    if (have == buffer.size()) return std::nullopt;  // a head larger than the buffer
    const ssize_t n = ::read(connection, buffer.data() + have, buffer.size() - have);
    if (n <= 0) return std::nullopt;
    have += static_cast<std::size_t>(n);
    head_end = std::string_view(buffer.data(), have).find("\r\n\r\n");
  }
  const std::string head(buffer.data(), head_end);
  SinkRequest request;
  const auto first_space = head.find(' ');
  request.method = head.substr(0, first_space);
  request.target = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
  std::uint64_t length = 0;
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }
  request.body_bytes = have - (head_end + 4);
  while (request.body_bytes < length) {
    const ssize_t n = ::read(connection, buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    request.body_bytes += static_cast<std::size_t>(n);
  }
  return request;
}

void answer(int connection, const std::string& json) {
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
  for (std::size_t sent = 0; sent < response.size();) {
    const ssize_t n = ::write(connection, response.data() + sent, response.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The server: one connection at a time, the body read in 1 MiB pieces straight from the socket
// and thrown away. It must not be what sets the pace: a general-purpose HTTP library here
// (cpp-httplib, 0.6 s for 512 MiB) made both uploaders run at its speed, hiding any difference
// between them.
int run_sink() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::vector<char> buffer(1u << 20);
  std::uint64_t last_received = 0;
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (auto request = read_request(connection, buffer)) {
      if (request->method == "GET" && request->target == "/stats") {
        answer(connection, ravo::Json{{"received", last_received}}.dump());
      } else {
        if (request->method == "PUT") last_received = request->body_bytes;
        answer(connection, R"({"id":"bench"})");
      }
    }
    ::close(connection);
  }
}

// --- our uploader, in its child process ---------------------------------------------------------

std::uint64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  }
  return 0;
}

int run_client(const std::string& base, const std::string& file, bool whole_file) {
  ravo::ProgramConfig program;
  program.api_base = program.web_base = base;
  program.client_id = "bench";
  program.client_secret = "bench";
  const ravo::RavoClient client(program, std::chrono::minutes(10));
  const ravo::http::Client http(std::chrono::minutes(10), "");

  const std::uint64_t before_kb = status_kb("VmRSS:");
  // Restarts the peak count at the current size (Linux 4.0+), so the peak below is this upload's.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto start = Clock::now();
  std::string outcome;
  if (whole_file) {
    // The other way of doing it, for comparison: the whole file in memory, then sent.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto sent = http.send({.method = "PUT",
                           .url = base + "/upload/drive/v1/files/whole?fields=id",
                           .headers = {{"Authorization", std::string("Bearer ") + kToken}},
                           .body = ravo::http::BytesBody{std::move(bytes)}});
    outcome = sent ? "" : sent.error().message;
  } else {
    auto link = client.upload_file(kToken, file);
    outcome = link ? "" : link.error().message;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ravo::Json report = {{"ok", outcome.empty()},
                       {"error", outcome},
                       {"seconds", seconds},
                       {"rss_before_kb", before_kb},
                       {"peak_kb", status_kb("VmHWM:")}};
  std::printf("%s\n", report.dump().c_str());
  return outcome.empty() ? 0 : 1;
}

// --- the orchestrator ---------------------------------------------------------------------------

struct Measured {
  int exit_code = -1;
  double seconds = 0;
  long max_rss_kb = 0;
  std::string out;
};

std::uint64_t child_hwm_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Runs argv to its end with stdout captured, sampling the child's peak resident set while it
// runs. getrusage's figure is no use here: a spawned child inherits its parent's peak as a
// floor at exec, which would hide everything below this orchestrator's own size.
Measured measure(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Measured result;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(spawned));
    return result;
  }
  int status = 0;
  std::uint64_t peak_kb = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    peak_kb = std::max(peak_kb, child_hwm_kb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    result.out.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kb = static_cast<long>(peak_kb);
  return result;
}

bool write_test_file(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 19);  // 4 MiB of changing, incompressible-looking data
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < bytes && out;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::uint64_t chunk =
        std::min<std::uint64_t>(bytes - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    written += chunk;
  }
  return static_cast<bool>(out);
}

std::uint64_t sink_received(const std::string& base) {
  httplib::Client client(base);
  auto stats = client.Get("/stats");
  if (!stats || stats->status != 200) return 0;
  return ravo::Json::parse(stats->body).value("received", std::uint64_t{0});
}

struct Row {
  std::string name;
  std::vector<Measured> runs;
  Measured baseline;  // the same uploader with a one-byte file
  int complete = 0;   // runs whose every byte arrived
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double median_seconds(const Row& row) {
  std::vector<double> seconds;
  for (const Measured& run : row.runs) seconds.push_back(run.seconds);
  return median(seconds);
}

void print_row(const Row& row, std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::vector<double> seconds, peaks;
  for (const Measured& run : row.runs) {
    seconds.push_back(run.seconds);
    peaks.push_back(run.max_rss_kb / 1024.0);
  }
  const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
  const double peak = median(peaks);
  std::printf("| %s | **%.2f s** (%.2f-%.2f) | %.0f MiB/s | %.1f MiB | %.1f MiB | %d of %zu |\n", row.name.c_str(),
              median(seconds), *fastest, *slowest, mib / median(seconds), peak,
              peak - row.baseline.max_rss_kb / 1024.0, row.complete, row.runs.size());
}

int run_bench(int argc, char** argv) {
  std::uint64_t size_mb = 1024;
  fs::path dir = fs::temp_directory_path();
  std::optional<fs::path> given_file;
  bool whole_file = false;
  bool keep = false;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--size-mb" && i + 1 < argc) {
      size_mb = std::stoull(argv[++i]);
    } else if (flag == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (flag == "--file" && i + 1 < argc) {
      given_file = argv[++i];
    } else if (flag == "--whole-file") {
      whole_file = true;
    } else if (flag == "--keep") {
      keep = true;
    } else if (flag == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size-mb N] [--dir FOLDER] [--file PATH] [--whole-file] [--keep] [--runs N]\n",
                   argv[0]);
      return 2;
    }
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const fs::path file = given_file.value_or(dir / "ravo-upload-bench.bin");
  const fs::path tiny = dir / "ravo-upload-bench-1byte.bin";
  if (!given_file) {
    std::fprintf(stderr, "writing %llu MiB to %s ...\n", static_cast<unsigned long long>(size_mb),
                 file.c_str());
    if (!write_test_file(file, size_mb * 1024 * 1024)) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  std::ofstream(tiny, std::ios::binary) << 'x';
  const std::uint64_t bytes = fs::file_size(file);

  // The server: a child of its own, read its port, keep it until the end.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string sink_flag = "--sink";
  char* sink_args[] = {const_cast<char*>(self.c_str()), sink_flag.data(), nullptr};
  pid_t sink = -1;
  if (posix_spawn(&sink, self.c_str(), &actions, nullptr, sink_args, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  char line[64] = {0};
  const ssize_t got = ::read(pipe_fds[0], line, sizeof line - 1);
  ::close(pipe_fds[0]);
  int port = 0;
  if (got <= 0 || std::sscanf(line, "port %d", &port) != 1) {
    std::fprintf(stderr, "the server did not start\n");
    ::kill(sink, SIGTERM);
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const auto ours = [&](const fs::path& path, bool whole) {
    std::vector<std::string> args{self, "--client", base, path.string()};
    if (whole) args.push_back("--whole-file");
    return measure(args);
  };
  const auto curl = [&](const fs::path& path) {
    return measure({"curl", "-sS", "-o", "/dev/null", "-H", "Expect:", "-H",
                    std::string("Authorization: Bearer ") + kToken, "-T", path.string(),
                    base + "/upload/drive/v1/files/curl?fields=id"});
  };

  // The uploaders take turns, run by run, so that each sees the same load; the server's count
  // is read right after each full-size run, before the next one replaces it.
  std::vector<Row> rows;
  std::vector<std::function<Measured(const fs::path&)>> uploaders;
  rows.push_back({"RavoClient (streamed)", {}, {}, 0});
  uploaders.push_back([&](const fs::path& path) { return ours(path, false); });
  rows.push_back({"curl -T", {}, {}, 0});
  uploaders.push_back(curl);
  if (whole_file) {
    rows.push_back({"whole file in memory", {}, {}, 0});
    uploaders.push_back([&](const fs::path& path) { return ours(path, true); });
  }
  for (int run = 0; run < runs; ++run) {
    for (std::size_t u = 0; u < rows.size(); ++u) {
      Measured measured = uploaders[u](file);
      if (measured.exit_code == 0 && sink_received(base) == bytes) ++rows[u].complete;
      if (measured.exit_code != 0) std::fprintf(stderr, "%s failed: %s\n", rows[u].name.c_str(), measured.out.c_str());
      rows[u].runs.push_back(measured);
    }
  }
  for (std::size_t u = 0; u < rows.size(); ++u) rows[u].baseline = uploaders[u](tiny);

  ::kill(sink, SIGTERM);
  ::waitpid(sink, nullptr, 0);
  if (!given_file && !keep) fs::remove(file);
  fs::remove(tiny);

  std::printf("file: %.1f MiB, server: %s (bytes discarded), %d runs each, medians\n\n",
              static_cast<double>(bytes) / (1024.0 * 1024.0), base.c_str(), runs);
  std::printf("| uploader | time (fastest-slowest) | throughput | peak RSS | growth | all bytes arrived |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& row : rows) print_row(row, bytes);
  std::printf("\nRavoClient against curl -T: **%.2f×** the throughput\n",
              median_seconds(rows[1]) / median_seconds(rows[0]));
  const ravo::Json detail = ravo::Json::parse(rows[0].runs.back().out, nullptr, false);
  if (detail.is_object()) {
    const double growth = (detail.value("peak_kb", 0.0) - detail.value("rss_before_kb", 0.0)) / 1024.0;
    std::printf(
        "RavoClient in-process (last run): resident %.1f MiB before the upload, peak during it %.1f MiB (+%.1f MiB)\n",
        detail.value("rss_before_kb", 0.0) / 1024.0, detail.value("peak_kb", 0.0) / 1024.0, growth);
  }
  bool all = true;
  for (const Row& row : rows) all = all && row.complete == static_cast<int>(row.runs.size());
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--sink") == 0) return run_sink();
  if (argc >= 4 && std::strcmp(argv[1], "--client") == 0) {
    return run_client(argv[2], argv[3], argc >= 5 && std::strcmp(argv[4], "--whole-file") == 0);
  }
  return run_bench(argc, argv);
}
