// Shell scripts that stand in for FFmpeg in the recording tests, and a search path that holds
// only them and a few basic tools, so that the machine's own ffmpeg is never found by accident.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"

namespace ravo::testing {

namespace stand_in {

// Answers "-version" with this version line.
inline std::string version_answer(
    const std::string& line = "ffmpeg version 9.9-standin Copyright (c) the testers") {
  return "if [ \"$1\" = \"-version\" ]; then printf '%s\\n' '" + line + "'; exit 0; fi\n";
}

// A recorder that behaves: records its arguments (one per line) and its pid in `log_dir`,
// writes a first chunk to the output path (its last argument), waits for a key on standard
// input, writes the rest and exits 0. `before_wait` runs before it waits (e.g. noise on stderr),
// `after_key` once the key has come (e.g. a slow finish).
inline std::string recorder(const std::filesystem::path& log_dir, const std::string& before_wait = "",
                            const std::string& after_key = "") {
  const std::string dir = log_dir.string();
  return version_answer() +
         "for out; do :; done\n"
         "printf '%s\\n' \"$@\" > '" +
         dir + "/args.$$'\n" + before_wait +
         "printf 'first-chunk' > \"$out\"\n"
         "echo $$ > '" +
         dir +
         "/pid'\n"
         "IFS= read -r key\n"
         "printf '%s' \"$key\" > '" +
         dir + "/key'\n" + after_key +
         "printf 'last-chunk' >> \"$out\"\n"
         "exit 0\n";
}

}  // namespace stand_in

// A folder of programs that is the whole search path while this object lives.
class StandInPath {
 public:
  explicit StandInPath(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // The tools the stand-ins' scripts use; ffmpeg is not among them.
    for (const char* tool : {"sh", "sleep", "cat", "head", "printf", "yes", "dd", "echo", "true"}) {
      for (const char* from : {"/usr/bin/", "/bin/"}) {
        std::error_code missing;
        if (std::filesystem::exists(std::string(from) + tool, missing)) {
          std::filesystem::create_symlink(std::string(from) + tool, dir_ / tool, missing);
          break;
        }
      }
    }
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  ~StandInPath() { setenv("PATH", old_path_.c_str(), 1); }
  StandInPath(const StandInPath&) = delete;
  StandInPath& operator=(const StandInPath&) = delete;

  // Installs an executable script `name` on this path (or at `where`) and answers its path.
  std::filesystem::path add(const std::string& name, const std::string& body) const {
    return write_script(dir_ / name, body);
  }
  const std::filesystem::path& dir() const { return dir_; }

  static std::filesystem::path write_script(const std::filesystem::path& file, const std::string& body) {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    {
      std::ofstream out(file, std::ios::trunc);
      out << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return file;
  }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

// Waits up to `limit` for `path` to exist.
inline bool eventually_exists(const std::filesystem::path& path,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The lines of a file.
inline std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace ravo::testing
