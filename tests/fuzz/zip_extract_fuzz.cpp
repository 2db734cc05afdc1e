// Downloaded archives (updates, FFmpeg) are unpacked by one extractor. Whatever the archive
// holds, nothing may be written outside the folder it is unpacked into.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archive/zip_extract.h"

namespace fs = std::filesystem;

namespace {

// <run folder>/input.zip, and <run folder>/out/ made by the extractor; anything else that
// appears in the run folder was written outside the extraction folder.
const fs::path& run_folder() {
  static const fs::path path = [] {
    char folder[] = "/tmp/ravo-fuzz-zip-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    return fs::path(folder);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = run_folder() / "input.zip";
  const fs::path out = run_folder() / "out";
  std::FILE* file = std::fopen(archive.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  fs::remove_all(out);
  // Small limits keep each run quick; the checks against them are the same.
  (void)ravo::archive::extract_zip(archive, out, {.max_bytes = 64 << 20, .max_entries = 1000});
  for (const auto& entry : fs::directory_iterator(run_folder())) {
    const auto name = entry.path().filename();
    if (name != "input.zip" && name != "out") {
      std::fprintf(stderr, "written outside the extraction folder: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  fs::remove_all(out);
  return 0;
}
