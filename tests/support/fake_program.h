// Small shell scripts standing in for external programs (the capture tool, the opener) on a
// PATH of their own; each records its arguments, one per line, in a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ravo::testing {

class FakePrograms {
 public:
  // Puts `dir` first on PATH for the lifetime of this object.
  explicit FakePrograms(std::filesystem::path dir);
  ~FakePrograms();

  // Installs `name` running `body` (shell script text); "$@" are its arguments.
  void add(const std::string& name, const std::string& body);
  // The arguments of each run of `name`, in order, once it has recorded them with record_args.
  std::vector<std::vector<std::string>> runs(const std::string& name) const;
  // Script text that records the arguments of this run for runs().
  std::string record_args(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace ravo::testing
