/*
 * Unpacks a ZIP archive into a new folder and gives up on the whole archive at the first entry
 * that breaks a rule. libzip opens the archive, a separate walk of the central directory shows
 * that the entries' bytes do not overlap, and each entry is then turned into a planned file or
 * folder. Only a complete plan leads to the first write. Both readers use the same open file. The
 * byte limit applies twice, to the declared sizes and to the bytes that really come out. On
 * failure the entry point removes the target folder.
 */
#include "archive/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/process.h"

namespace ravo::archive {
namespace {

namespace fs = std::filesystem;

// The archive is only read, so it is discarded: nothing is written back, and there is no result to
// check as there would be with zip_close.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Used for entries that carry no Unix mode.
constexpr mode_t kDefaultFileMode = 0644;
// Keeps the execute bits but drops setuid, setgid, sticky and write access for group and others:
// 04777 becomes 0755 and 0666 becomes 0644.
constexpr mode_t kModeMask = 0755;
// A central directory larger than this is not one of 10,000 ordinary entries.
constexpr std::uint64_t kMaxDirectoryBytes = 64 << 20;

std::unexpected<ExtractError> fail(ExtractFailure failure, std::string detail) {
  return std::unexpected(ExtractError{failure, std::move(detail)});
}

std::string library_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// ---- where each entry's bytes lie ------------------------------------------------------------
// libzip checks that every local header agrees with its central record, but not that entries
// stay apart: a "bomb" points many entries at the same compressed bytes. The central
// directory is walked here for the offsets libzip does not expose.

std::uint64_t le(const unsigned char* at, int bytes) {
  // Little-endian: starting from the last byte, each step shifts the earlier ones up, so the bytes
  // 34 12 give 0x1234. More than 8 bytes would not fit the result.
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Fills `into` with exactly `size` bytes or fails; an end of file before that is a failure. pread
// leaves the file offset alone, which matters because libzip's duplicated descriptor shares that
// offset.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& into) {
  into.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Half-open: `end` is the first byte after the entry's data, so a neighbour may begin right there.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
  std::string name;
};

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Finds the end record by searching backwards, since a comment of variable length may follow it,
// and takes the directory's place from it or from its Zip64 counterpart.
std::expected<Directory, std::string> find_directory(int fd, std::uint64_t file_size) {
  constexpr std::uint64_t kEnd = 22;
  if (file_size < kEnd) return std::unexpected(std::string("no end of central directory"));
  // The comment's length is a 16-bit field, so the record begins at most 22 + 65535 = 65557 bytes
  // before the end of the file.
  const std::uint64_t tail = std::min<std::uint64_t>(file_size, kEnd + 0xFFFF);
  std::vector<unsigned char> bytes;
  if (!read_at(fd, file_size - tail, tail, bytes))
    return std::unexpected(std::string("cannot read the archive's end"));
  // The test runs before the decrement, so the body sees tail - 22 down to 0 and the unsigned
  // counter never wraps inside it. A file of just 22 bytes starts at 1 and gets one pass, at 0.
  for (std::uint64_t at = tail - kEnd + 1; at-- > 0;) {
    const unsigned char* record = bytes.data() + at;
    if (le(record, 4) != 0x06054b50) continue;
    // In a 100-byte file with a 5-byte comment the record must be at 73, since 73 + 22 + 5 = 100.
    // Signature bytes that happen to occur elsewhere are passed over by this sum.
    if (at + kEnd + le(record + 20, 2) != tail) continue;  // the comment must end the file
    Directory directory{le(record + 10, 2), le(record + 12, 4), le(record + 16, 4)};
    const std::uint64_t end_at = file_size - tail + at;
    // A Zip64 locator, when there is one, fills the 20 bytes directly before the end record.
    if (end_at >= 20) {
      std::vector<unsigned char> locator;
      if (read_at(fd, end_at - 20, 20, locator) && le(locator.data(), 4) == 0x07064b50) {
        std::vector<unsigned char> wide;
        const std::uint64_t wide_at = le(locator.data() + 8, 8);
        if (wide_at > file_size || !read_at(fd, wide_at, 56, wide) || le(wide.data(), 4) != 0x06064b50) {
          return std::unexpected(std::string("damaged Zip64 end of central directory"));
        }
        // Once a locator is found, all three values come from the Zip64 record, even where the
        // narrow fields had not overflowed.
        directory = {le(wide.data() + 32, 8), le(wide.data() + 40, 8), le(wide.data() + 48, 8)};
      }
    }
    return directory;
  }
  return std::unexpected(std::string("no end of central directory"));
}

// Every entry's span from its local header to the end of its data, in directory order.
std::expected<std::vector<Span>, std::string> entry_spans(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  auto directory = find_directory(fd, file_size);
  if (!directory) return std::unexpected(directory.error());
  // The size cap bounds the allocation below. The last test subtracts instead of adding because
  // offset + size could wrap in 64 bits; the offset test before it keeps the subtraction from
  // going below zero.
  if (directory->size > kMaxDirectoryBytes || directory->offset > file_size ||
      directory->size > file_size - directory->offset) {
    return std::unexpected(std::string("central directory out of bounds"));
  }
  std::vector<unsigned char> central;
  if (!read_at(fd, directory->offset, directory->size, central)) {
    return std::unexpected(std::string("cannot read the central directory"));
  }

  std::vector<Span> spans;
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < directory->entries; ++i) {
    // `at` moves only past records that were checked to fit, so this subtraction cannot wrap. 46
    // is the fixed part of a record. An exaggerated entry count ends here as soon as the
    // directory's bytes run out.
    if (central.size() - at < 46 || le(&central[at], 4) != 0x02014b50) {
      return std::unexpected(std::string("damaged central directory"));
    }
    const unsigned char* record = &central[at];
    std::uint64_t compressed = le(record + 20, 4);
    const std::uint64_t uncompressed = le(record + 24, 4);
    const std::uint64_t name_size = le(record + 28, 2);
    const std::uint64_t extra_size = le(record + 30, 2);
    const std::uint64_t comment_size = le(record + 32, 2);
    std::uint64_t local = le(record + 42, 4);
    const std::uint64_t record_size = 46 + name_size + extra_size + comment_size;
    if (central.size() - at < record_size) return std::unexpected(std::string("damaged central directory"));
    std::string name(reinterpret_cast<const char*>(record + 46), name_size);

    // Zip64: the fields that overflowed follow in the extra field 0x0001, in this order.
    const unsigned char* extra = record + 46 + name_size;
    // The extra field is a row of blocks, each a 2-byte id, a 2-byte size and that many bytes. A
    // block that claims more than is left ends the walk.
    for (std::uint64_t e = 0; e + 4 <= extra_size;) {
      const std::uint64_t id = le(extra + e, 2);
      const std::uint64_t size = le(extra + e + 2, 2);
      if (e + 4 + size > extra_size) break;
      if (id == 0x0001) {
        std::uint64_t field = e + 4;
        // Takes eight bytes only for a value that reads 0xFFFFFFFF; other values have no wide form
        // in the block and must not move the position. If only the local offset overflowed, it is
        // the first number there.
        auto take = [&](std::uint64_t& value) {
          if (value != 0xFFFFFFFF) return true;
          if (field + 8 > e + 4 + size) return false;
          value = le(extra + field, 8);
          field += 8;
          return true;
        };
        // Read just to step past it: the uncompressed size comes first in the block, though the
        // span does not need it.
        std::uint64_t wide_uncompressed = uncompressed;
        if (!take(wide_uncompressed) || !take(compressed) || !take(local)) {
          return std::unexpected(std::string("damaged Zip64 field"));
        }
      }
      e += 4 + size;
    }

    // Together with the bound on `local`, this keeps the sum for `end` from wrapping.
    if (compressed > file_size)
      return std::unexpected("entry " + quoted_entry_name(name) + " is larger than the archive");
    std::vector<unsigned char> header;
    if (local > file_size || !read_at(fd, local, 30, header) || le(header.data(), 4) != 0x04034b50) {
      return std::unexpected("no local header for " + quoted_entry_name(name));
    }
    const std::uint64_t begin = local;
    // The name and extra lengths are read from the local header, as its extra field may differ in
    // size from the central one. A header at 100 with a 5-byte name, no extra field and 20
    // compressed bytes ends at 100 + 30 + 5 + 20 = 155.
    const std::uint64_t end = local + 30 + le(header.data() + 26, 2) + le(header.data() + 28, 2) + compressed;
    spans.push_back({begin, end, std::move(name)});
    at += record_size;
  }
  return spans;
}

std::expected<void, ExtractError> check_spans(int fd, zip_t* archive, zip_uint64_t count) {
  auto spans = entry_spans(fd);
  if (!spans) return fail(ExtractFailure::read_archive, spans.error());
  // The walk must have read the directory libzip reads, or its verdict says nothing.
  if (spans->size() != count) return fail(ExtractFailure::read_archive, "entry counts disagree");
  // Raw names are compared because the walk collected the stored bytes without conversion. This
  // has to come before the sort, while index i still means the same entry on both sides. A name
  // with a zero byte inside fails here, since libzip's string stops at it.
  for (zip_uint64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (name == nullptr || (*spans)[i].name != name) {
      return fail(ExtractFailure::read_archive, "entry names disagree at " + std::to_string(i));
    }
  }
  // Once sorted by start, comparing neighbours is enough: if no span reaches into the next, none
  // reaches further. Spans 0 to 155 and 155 to 300 pass; a second one beginning at 100 fails.
  std::sort(spans->begin(), spans->end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans->size(); ++i) {
    if ((*spans)[i].begin < (*spans)[i - 1].end) {
      return fail(ExtractFailure::overlapping, quoted_entry_name((*spans)[i].name) + " overlaps " +
                                                   quoted_entry_name((*spans)[i - 1].name));
    }
  }
  return {};
}

// ---- what each entry is ------------------------------------------------------------------------

enum class Kind { file, directory, other };

// One entry that passed the checks. `index` is its number in the archive, which can differ from
// its place in the plan because entries naming the target folder itself are skipped.
struct Planned {
  zip_uint64_t index;
  fs::path path;
  Kind kind;
  mode_t mode;
  std::optional<std::uint64_t> declared;  // the size the archive gives, when it gives one
};

std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0100644, a regular file. A mode of zero
  // is treated as none given.
  const auto mode = static_cast<mode_t>(attributes >> 16);
  return mode == 0 ? std::nullopt : std::optional<mode_t>(mode);
}

// A trailing slash or backslash makes a directory even when the mode says regular file or gives no
// type. Links, devices and other special types become `other`, which the caller refuses.
Kind kind_of(std::string_view name, std::optional<mode_t> mode) {
  const bool slash = name.ends_with('/') || name.ends_with('\\');
  if (!mode) return slash ? Kind::directory : Kind::file;
  switch (*mode & S_IFMT) {
    case 0:
    case S_IFREG:
      return slash ? Kind::directory : Kind::file;
    case S_IFDIR:
      return Kind::directory;
    default:
      return Kind::other;
  }
}

// ---- writing ------------------------------------------------------------------------------------

std::string system_text(int error, const fs::path& path) {
  return std::string(std::strerror(error)) + ": " + path.string();
}

// Creates each missing folder of `relative` below `root` with mode 0755; an existing link or
// file in the way fails.
std::expected<void, std::string> make_folders(const fs::path& root, const fs::path& relative) {
  fs::path current = root;
  for (const auto& part : relative) {
    current /= part;
    // Creating first and looking only on EEXIST lets files share folders. An empty `relative`
    // makes nothing, which is the case for a file at the top level.
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return std::unexpected(system_text(errno, current));
    struct stat info {};
    // lstat, not stat: a link to a directory is reported as a link and so does not pass as a
    // folder.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return std::unexpected(system_text(ENOTDIR, current));
    }
  }
  return {};
}

// write may take fewer bytes than asked, so it goes on with the rest; after false, errno still
// tells the caller why.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Unpacks one file in chunks. `written` is the running total over the whole archive, carried from
// call to call, while the count inside is for this entry alone.
std::expected<void, ExtractError> write_file(zip_t* archive, const Planned& entry, const fs::path& folder,
                                             const std::string& name, std::uint64_t& written,
                                             const ExtractLimits& limits) {
  // An archive may list a file before its folder, or leave the folder out, so the parents are made
  // here as well.
  if (auto made = make_folders(folder, entry.path.parent_path()); !made) {
    return fail(ExtractFailure::unpack, quoted_entry_name(name) + ": " + made.error());
  }
  const fs::path target = folder / entry.path;
  // O_EXCL and O_NOFOLLOW: an entry never writes through a link or over another entry.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(ExtractFailure::unpack, quoted_entry_name(name) + ": " + system_text(errno, target));
  Entry data(zip_fopen_index(archive, entry.index, 0));
  if (!data) return fail(ExtractFailure::unpack, quoted_entry_name(name) + ": " + zip_strerror(archive));
  std::vector<char> buffer(1 << 16);
  std::uint64_t entry_written = 0;
  while (true) {
    const zip_int64_t got = zip_fread(data.get(), buffer.data(), buffer.size());
    if (got < 0)
      return fail(ExtractFailure::unpack, quoted_entry_name(name) + ": " + zip_file_strerror(data.get()));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    entry_written += static_cast<std::uint64_t>(got);
    // Checked before the bytes go out: nothing past either limit is ever written.
    if (entry.declared && entry_written > *entry.declared) {
      return fail(ExtractFailure::too_large, quoted_entry_name(name) + " unpacks past its declared size");
    }
    if (written > limits.max_bytes) {
      return fail(ExtractFailure::too_large, quoted_entry_name(name) + " unpacks past the limit");
    }
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(got))) {
      return fail(ExtractFailure::unpack, system_text(errno, target));
    }
  }
  // The file was opened with 0600 and gets its final mode once its bytes are in; fchmod is not
  // reduced by the umask. The result of close counts because some file systems report a failed
  // write only then, and release() keeps the descriptor from being closed twice.
  if (::fchmod(out.get(), entry.mode & kModeMask) != 0 || ::close(out.release()) != 0) {
    return fail(ExtractFailure::unpack, system_text(errno, target));
  }
  return {};
}

// The library reads the archive through a descriptor of its own onto the same open file as
// `fd`: what was checked before is what is unpacked, whatever happens to the path meanwhile.
std::expected<Archive, ExtractError> open_archive(int fd) {
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return fail(ExtractFailure::open_file, std::strerror(errno));
  int code = 0;
  // ZIP_CHECKCONS asks libzip for its stricter consistency checks. zip_fdopen takes over the
  // descriptor only on success, so until then `own` must keep it and close it.
  Archive archive(zip_fdopen(own.get(), ZIP_CHECKCONS, &code));
  if (!archive) return fail(ExtractFailure::read_archive, library_text(code));
  own.release();  // closed by the library from now on
  return archive;
}

std::expected<void, ExtractError> check_and_extract(int file, const fs::path& folder,
                                                    const ExtractLimits& limits) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return fail(ExtractFailure::open_file, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(ExtractFailure::open_file, "not a regular file");
  auto opened = open_archive(file);
  if (!opened) return std::unexpected(opened.error());
  Archive archive = std::move(*opened);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(ExtractFailure::read_archive, zip_strerror(archive.get()));
  const auto entries = static_cast<zip_uint64_t>(count);
  // Checked before the spans, so the walk and the plan handle no more entries than the limit
  // allows.
  if (entries > limits.max_entries) {
    return fail(ExtractFailure::too_many_entries, std::to_string(entries) + " entries");
  }
  if (auto apart = check_spans(file, archive.get(), entries); !apart) return apart;

  std::vector<Planned> plan;
  std::vector<std::string> names;
  std::set<std::string> paths;
  std::uint64_t declared = 0;
  for (zip_uint64_t index = 0; index < entries; ++index) {
    const char* raw = zip_get_name(archive.get(), index, 0);
    if (raw == nullptr) return fail(ExtractFailure::read_archive, zip_strerror(archive.get()));
    const std::string name = raw;
    const auto path = entry_path(name);
    if (!path) return fail(ExtractFailure::unsafe_name, quoted_entry_name(name));
    const auto mode = unix_mode(archive.get(), index);
    const Kind kind = kind_of(name, mode);
    if (kind == Kind::other) return fail(ExtractFailure::unsupported_entry, quoted_entry_name(name));
    // A name such as "./" cleans to nothing. As a directory it means the target folder, which is
    // made anyway; as a file it has no name to write to.
    if (path->empty()) {
      if (kind == Kind::directory) continue;
      return fail(ExtractFailure::unsafe_name, quoted_entry_name(name));
    }
    // The cleaned path is compared, not the stored name, so "a/b", "a//b" and "a\b" count as the
    // same, as do a file "a" and a folder "a/".
    if (!paths.insert(path->generic_string()).second) {
      return fail(ExtractFailure::duplicate_name, quoted_entry_name(name));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
      return fail(ExtractFailure::read_archive, zip_strerror(archive.get()));
    }
    std::optional<std::uint64_t> size;
    if ((stat.valid & ZIP_STAT_SIZE) != 0) size = stat.size;
    // An entry without a declared size adds nothing here; the count of real bytes in write_file
    // still holds it to the limit.
    declared += size.value_or(0);
    if (declared > limits.max_bytes) {
      return fail(ExtractFailure::too_large, "declared sizes pass the limit at " + quoted_entry_name(name));
    }
    // The mode matters for files only: folders are made with 0755 whatever their entry says.
    plan.push_back({index, *path, kind, mode ? *mode : kDefaultFileMode, size});
    names.push_back(name);
  }

  // The first change on disk, after every entry has been checked. Plain mkdir requires that the
  // parent exists and that nothing has this name yet.
  if (::mkdir(folder.c_str(), 0755) != 0) return fail(ExtractFailure::unpack, system_text(errno, folder));
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].kind == Kind::directory) {
      if (auto made = make_folders(folder, plan[i].path); !made) {
        return fail(ExtractFailure::unpack, quoted_entry_name(names[i]) + ": " + made.error());
      }
      continue;
    }
    if (auto done = write_file(archive.get(), plan[i], folder, names[i], written, limits); !done) return done;
  }
  return {};
}

}  // namespace

// Turns an entry name into a relative path, with both slashes as separators and empty and "."
// parts dropped: "a\.//b/" gives a/b. Absolute names, drive prefixes such as "C:" and any ".."
// part give no path, even "a/../b", which would stay inside. An empty result is possible and left
// to the caller.
std::optional<fs::path> entry_path(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return std::nullopt;
  fs::path result;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") result /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return result;
}

// Control bytes are written as hex, a newline as \x0a, so a name cannot break the line of a
// message. Bytes from 0x80 up pass unchanged.
std::string quoted_entry_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The path is opened once; from there on the work goes through the descriptor, which is closed on
// return.
std::expected<void, ExtractError> extract_zip(const fs::path& archive, const fs::path& folder,
                                              const ExtractLimits& limits) {
  UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(ExtractFailure::open_file, system_text(errno, archive));
  return extract_zip(file.get(), folder, limits);
}

// The descriptor is only borrowed: the caller keeps it and closes it.
std::expected<void, ExtractError> extract_zip(int archive, const fs::path& folder,
                                              const ExtractLimits& limits) {
  std::error_code exists;
  // symlink_status does not follow links, so even a link that leads nowhere counts as present. A
  // status that cannot be read is refused too, since only a clear "not found" passes.
  if (fs::symlink_status(folder, exists).type() != fs::file_type::not_found) {
    return fail(ExtractFailure::unpack, system_text(EEXIST, folder));
  }
  auto done = check_and_extract(archive, folder, limits);
  // remove_all deletes whatever stands at `folder`, so the existence check must stay ahead of the
  // extraction. A failed cleanup is not reported; the caller gets the extraction's own error.
  if (!done) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return done;
}

}  // namespace ravo::archive
