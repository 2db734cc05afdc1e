#include "fake_program.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ravo::testing {
namespace fs = std::filesystem;

FakePrograms::FakePrograms(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  const char* path = std::getenv("PATH");
  old_path_ = path ? path : "";
  setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
}

FakePrograms::~FakePrograms() { setenv("PATH", old_path_.c_str(), 1); }

void FakePrograms::add(const std::string& name, const std::string& body) {
  const fs::path file = dir_ / name;
  {
    std::ofstream out(file, std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string FakePrograms::record_args(const std::string& name) const {
  const fs::path log = dir_ / (name + ".runs");
  return "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' '--end--'; } >> '" + log.string() + "'";
}

std::vector<std::vector<std::string>> FakePrograms::runs(const std::string& name) const {
  std::ifstream in(dir_ / (name + ".runs"));
  std::vector<std::vector<std::string>> all;
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line == "--end--") {
      all.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return all;
}

}  // namespace ravo::testing
