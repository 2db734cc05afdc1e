#include "file_service.h"

#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QThreadPool>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/encoding.h"
#include "app/logger.h"
#include "app/paths.h"
#include "platform/replace_file.h"
#include "service_args.h"
#include "window_registry.h"

namespace ravo::file_service {
namespace {

auto logger() { return logging::get("ravo::host::files"); }

constexpr char kSaveDialogTestHook[] = "RAVO_TEST_SAVE_DIALOG_ANSWER";
constexpr char kOpenDialogTestHook[] = "RAVO_TEST_OPEN_DIALOG_ANSWER";

// Recordings live here, below the capture directory; only files in it may be removed.
constexpr char kRecordingFolder[] = "recording";

// Whole files cross the bridge as Base64 text, which costs memory and time several times over;
// beyond this the page is told so instead of freezing everything.
constexpr std::int64_t kMaxPageFileBytes = 64 * 1024 * 1024;

std::string system_reason(int code) { return std::strerror(code); }

// The refusal (logged) or the system's failure, as the page reads it.
std::string open_failure(const OpenError& error, const char* verb, const std::string& path) {
  if (error.kind == OpenError::Kind::denied) {
    logger()->warn("Refused file access: {}", error.message);
    return error.message;
  }
  return std::string(verb) + " " + path + ": " + system_reason(error.code);
}

std::expected<void, std::string> allowed(ShellServices& services, const std::string& path) {
  auto checked = services.files().check(path);
  if (!checked) logger()->warn("Refused file access: {}", checked.error());
  return checked;
}

// The rest of a read, off the GUI thread: a large file must not freeze the windows.
CommandResult read_opened(const UniqueFd& fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected("Cannot read " + path + ": " + system_reason(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected("Cannot read " + path + ": not a regular file");
  if (info.st_size > kMaxPageFileBytes) {
    return std::unexpected("Cannot read " + path + ": the file is larger than " +
                           std::to_string(kMaxPageFileBytes / (1024 * 1024)) + " MiB");
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected("Cannot read " + path + ": " + system_reason(errno));
    if (count == 0) break;
    // A file that grows while it is read stops at the limit too.
    if (static_cast<std::int64_t>(bytes.size()) + count > kMaxPageFileBytes) {
      return std::unexpected("Cannot read " + path + ": the file is larger than " +
                             std::to_string(kMaxPageFileBytes / (1024 * 1024)) + " MiB");
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return Json(encoding::base64(bytes));
}

// What lies at the name a write replaces: nothing yet, or a regular file. A link there is
// refused as the rule refuses links; a FIFO or a device is not the user's picture.
std::expected<void, std::string> check_target(const FileAccess::Parent& parent,
                                              const std::string& path) {
  struct stat info {};
  if (::fstatat(parent.dir.get(), parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected("Cannot write " + path + ": " + system_reason(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    const std::string text = "Access denied: " + path + " is outside the allowed folders";
    logger()->warn("Refused file access: {}", text);
    return std::unexpected(text);
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected("Cannot write " + path + ": not a regular file");
  return {};
}

// The user's file is replaced whole once the new one is complete (platform/replace_file.h):
// an error, a full disk or a quit half-way leaves it as it was.
CommandResult write_replacing(const FileAccess::Parent& parent, const std::string& path, const QByteArray& bytes) {
  auto written = replace_file_at(parent.dir.get(), parent.name, 0644, [&bytes](int fd) {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size())));
  });
  if (!written) return std::unexpected("Cannot write " + path + ": " + written.error());
  return Json(nullptr);
}

// Runs `work` on Qt's pool as file work that quitting waits for; the reply finds its way back
// to the page's thread by itself.
template <class Work>
void off_gui_thread(ShellServices& services, Reply& reply, Work work) {
  std::shared_ptr<FileWork> tracker = services.file_work();
  if (!tracker->begin()) {
    reply(std::unexpected(std::string("Refused: the program is quitting")));
    return;
  }
  QThreadPool::globalInstance()->start([tracker, reply = std::move(reply), work = std::move(work)]() mutable {
    CommandResult result;
    try {
      result = work();
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    reply(std::move(result));
    tracker->end();
  });
}

QString qt_path(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

bool plain_extension(const std::string& extension) {
  return !extension.empty() && std::ranges::all_of(extension, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
}

// "PNG Image (*.png)"; extensions are kept to plain words so a filter cannot smuggle in
// another pattern.
QStringList name_filters(const FileFilters& filters) {
  QStringList out;
  for (const FileFilter& filter : filters.items) {
    QStringList patterns;
    for (const std::string& extension : filter.extensions) {
      if (plain_extension(extension)) patterns << QStringLiteral("*.") + QString::fromStdString(extension);
      if (extension == "*") patterns << QStringLiteral("*");
    }
    if (patterns.isEmpty()) continue;
    out << QStringLiteral("%1 (%2)").arg(QString::fromStdString(filter.name),
                                         patterns.join(QLatin1Char(' ')));
  }
  return out;
}

// Added to a typed name that has no extension of its own.
QString first_suffix(const FileFilters& filters) {
  for (const FileFilter& filter : filters.items) {
    for (const std::string& extension : filter.extensions) {
      if (plain_extension(extension)) return QString::fromStdString(extension);
    }
  }
  return {};
}

// A bare name ("screenshot.png") is proposed in the user's pictures folder.
QString proposed_path(const std::optional<std::string>& default_path) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  if (!default_path || default_path->empty()) return folder;
  const QString given = QString::fromStdString(*default_path);
  return QDir::isAbsolutePath(given) ? given : QDir(folder).filePath(given);
}

// `path` without "." parts when it lies inside <capture dir>/recording, judged on the names
// alone: ".." anywhere is refused, and the capture directory may be spelled as given or
// through its real location. Whether links lie on the way is for the walk that opens it.
std::optional<fs::path> below_recording_dir(const fs::path& path, const fs::path& capture_dir) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> parts;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part.native());
  }
  auto relative_to = [&](const fs::path& root) -> std::optional<fs::path> {
    std::vector<std::string> root_parts;
    for (const fs::path& part : root.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (part == "..") return std::nullopt;
      root_parts.push_back(part.native());
    }
    if (!root.is_absolute() || root_parts.size() >= parts.size()) return std::nullopt;
    if (!std::equal(root_parts.begin(), root_parts.end(), parts.begin())) return std::nullopt;
    fs::path rest;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) rest /= parts[i];
    return rest;
  };
  for (const fs::path& root : {capture_dir, fs::weakly_canonical(capture_dir)}) {
    if (relative_to(root / kRecordingFolder)) {
      fs::path normal("/");
      for (const std::string& part : parts) normal /= part;
      return normal;
    }
  }
  return std::nullopt;
}

std::string refusal(const std::string& path) {
  std::string text = "Access denied: " + path + " is outside the allowed folders";
  logger()->warn("Refused file access: {}", text);
  return text;
}

// Copies `from` into a new file that then replaces `to`, off the GUI thread. Checks `stopping`
// between blocks: a copy the quit cannot wait for gives up and leaves `to` as it was.
CommandResult copy_replacing(const UniqueFd& from, const FileAccess::Parent& to, const std::string& from_path,
                             const std::string& to_path, const FileWork& work) {
  struct stat source {};
  if (::fstat(from.get(), &source) != 0) return std::unexpected("Cannot read " + from_path + ": " + system_reason(errno));
  if (!S_ISREG(source.st_mode)) return std::unexpected("Cannot read " + from_path + ": not a regular file");
  ::fcntl(from.get(), F_SETFL, ::fcntl(from.get(), F_GETFL) & ~O_NONBLOCK);
  std::string read_failure;
  auto copied = replace_file_at(to.dir.get(), to.name, 0644, [&](int fd) -> std::expected<void, std::string> {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (off_t offset = 0;;) {
      if (work.stopping()) return std::unexpected(std::string("the program is quitting"));
      const ssize_t count = ::pread(from.get(), buffer.data(), buffer.size(), offset);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        read_failure = system_reason(errno);
        return std::unexpected(read_failure);
      }
      if (count == 0) break;
      if (auto written = write_all(fd, std::span(buffer.data(), static_cast<std::size_t>(count))); !written)
        return written;
      // Written out as it goes, so the final sync that the quit may wait for has little left.
      ::sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE);
      offset += count;
    }
    if (work.stopping()) return std::unexpected(std::string("the program is quitting"));
    if (::fsync(fd) != 0 && errno != EINVAL) return std::unexpected(os_error_text(errno));
    return {};
  });
  if (!copied) {
    if (!read_failure.empty()) return std::unexpected("Cannot read " + from_path + ": " + read_failure);
    return std::unexpected("Cannot write " + to_path + ": " + copied.error());
  }
  logger()->info("Copied {} to {}", from_path, to_path);
  return Json(nullptr);
}

}  // namespace

void remove_file(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  auto path = args.required<std::string>("path");
  const fs::path capture_dir = paths::capture_dir();
  auto normal = path.find('\0') == std::string::npos ? below_recording_dir(fs::path(path), capture_dir)
                                                      : std::nullopt;
  if (!normal) {
    reply(std::unexpected(refusal(path)));
    return;
  }
  // The folder holding the file, opened by the capture directory's rule: no link on the way,
  // the recording folder itself included.
  // Mode 0: O_DIRECTORY shares its bit with O_TMPFILE, and a mode beside it is refused.
  auto dir = services.files().open(normal->parent_path().string(), O_RDONLY | O_DIRECTORY | O_NOCTTY,
                                   FileAccess::Scope::capture_dir, 0);
  if (!dir) {
    if (dir.error().kind == OpenError::Kind::denied) {
      reply(std::unexpected(refusal(path)));
    } else {
      reply(std::unexpected("Cannot remove " + path + ": " + system_reason(dir.error().code)));
    }
    return;
  }
  // The last step by name relative to that folder, so a link swapped in for the folder
  // meanwhile changes nothing; a link in place of the file is refused, not followed or removed.
  off_gui_thread(services, reply, [dir = std::make_shared<UniqueFd>(std::move(*dir)), path,
                         name = normal->filename().string()]() -> CommandResult {
    struct stat info {};
    if (::fstatat(dir->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected("Cannot remove " + path + ": " + system_reason(errno));
    }
    if (S_ISLNK(info.st_mode)) return std::unexpected(refusal(path));
    if (!S_ISREG(info.st_mode)) return std::unexpected("Cannot remove " + path + ": not a regular file");
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0) {
      return std::unexpected("Cannot remove " + path + ": " + system_reason(errno));
    }
    logger()->info("Removed {}", path);
    return Json(nullptr);
  });
}

void copy_file(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  auto from = args.required<std::string>("from");
  auto to = args.required<std::string>("to");
  auto source = services.files().open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY, FileAccess::Scope::capture_dir);
  if (!source) {
    reply(std::unexpected(open_failure(source.error(), "Cannot read", from)));
    return;
  }
  auto target = services.files().open_parent(to, FileAccess::Scope::capture_dir_or_picked);
  if (!target) {
    reply(std::unexpected(open_failure(target.error(), "Cannot write", to)));
    return;
  }
  if (auto fits = check_target(*target, to); !fits) {
    reply(std::unexpected(fits.error()));
    return;
  }
  // Onto itself: nothing to do.
  struct stat source_info {}, target_info {};
  if (::fstat(source->get(), &source_info) == 0 &&
      ::fstatat(target->dir.get(), target->name.c_str(), &target_info, AT_SYMLINK_NOFOLLOW) == 0 &&
      source_info.st_dev == target_info.st_dev && source_info.st_ino == target_info.st_ino) {
    reply(nullptr);
    return;
  }
  off_gui_thread(services, reply,
                 [work = services.file_work(), from_fd = std::make_shared<UniqueFd>(std::move(*source)),
                  to_dir = std::make_shared<FileAccess::Parent>(std::move(*target)), from, to] {
                   return copy_replacing(*from_fd, *to_dir, from, to, *work);
                 });
}

void read_file(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  auto path = args.required<std::string>("path");
  // Opened here, without blocking (a FIFO answers at once), so the rule sees the path as the
  // page gave it; the reading happens elsewhere on the descriptor.
  auto fd = services.files().open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, FileAccess::Scope::capture_dir_or_picked);
  if (!fd) {
    reply(std::unexpected(open_failure(fd.error(), "Cannot read", path)));
    return;
  }
  off_gui_thread(services, reply,
                 [fd = std::make_shared<UniqueFd>(std::move(*fd)), path] { return read_opened(*fd, path); });
}

void write_file(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  auto path = args.required<std::string>("path");
  auto data = args.required<std::string>("data");
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    reply(std::unexpected(std::string("invalid args `data` for command `fs.writeFile`: not valid Base64")));
    return;
  }
  auto parent = services.files().open_parent(path, FileAccess::Scope::capture_dir_or_picked);
  if (!parent) {
    reply(std::unexpected(open_failure(parent.error(), "Cannot write", path)));
    return;
  }
  if (auto fits = check_target(*parent, path); !fits) {
    reply(std::unexpected(fits.error()));
    return;
  }
  off_gui_thread(services, reply,
                 [dir = std::make_shared<FileAccess::Parent>(std::move(*parent)), path, bytes = *decoded] {
                   return write_replacing(*dir, path, bytes);
                 });
}

void save_dialog(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  auto default_path = args.optional<std::string>("defaultPath");
  auto filters = args.optional<FileFilters>("filters").value_or(FileFilters{});

  // Test hook: the end-to-end tests cannot click through a dialog, so they name the answer.
  if (const char* answer = std::getenv(kSaveDialogTestHook); answer != nullptr) {
    if (*answer == '\0') {
      reply(nullptr);
      return;
    }
    services.files().allow_picked(fs::path(answer));
    logger()->info("Save dialog answered by {}: {}", kSaveDialogTestHook, answer);
    reply(Json(std::string(answer)));
    return;
  }

  auto* dialog = new QFileDialog(services.windows().find(call.window_label));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (QStringList list = name_filters(filters); !list.isEmpty()) dialog->setNameFilters(list);
  dialog->setDefaultSuffix(first_suffix(filters));
  dialog->selectFile(proposed_path(default_path));
  // The dialog is window-modal and answers later; the page keeps running meanwhile.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [&files = services.files(), dialog, reply = std::move(reply)](int result) {
                     const QStringList chosen = dialog->selectedFiles();
                     if (result != QDialog::Accepted || chosen.isEmpty()) {
                       logger()->info("Save dialog cancelled");
                       reply(nullptr);
                       return;
                     }
                     const std::string path = QFile::encodeName(chosen.front()).toStdString();
                     files.allow_picked(fs::path(path));
                     logger()->info("Save dialog chose {}", path);
                     reply(Json(path));
                   });
  dialog->open();
}

void open_dialog(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  auto filters = args.optional<FileFilters>("filters").value_or(FileFilters{});

  // Test hook, as for the save dialog.
  if (const char* answer = std::getenv(kOpenDialogTestHook); answer != nullptr) {
    if (*answer == '\0') {
      reply(nullptr);
      return;
    }
    logger()->info("Open dialog answered by {}: {}", kOpenDialogTestHook, answer);
    reply(Json(std::string(answer)));
    return;
  }

  auto* dialog = new QFileDialog(services.windows().find(call.window_label));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  if (QStringList list = name_filters(filters); !list.isEmpty()) dialog->setNameFilters(list);
  // The pick is only named to a core command, which reads it itself: it grants no access
  // through the pages' file services.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, reply = std::move(reply)](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty()) {
      logger()->info("Open dialog cancelled");
      reply(nullptr);
      return;
    }
    const std::string path = QFile::encodeName(chosen.front()).toStdString();
    logger()->info("Open dialog chose {}", path);
    reply(Json(path));
  });
  dialog->open();
}

void start_drag(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply) {
  auto paths = args.required<TextList>("paths");
  auto icon = args.required<std::string>("icon");
  if (paths.items.empty()) {
    reply(std::unexpected(std::string("drag.start needs at least one path")));
    return;
  }
  // Dragging hands the files to whatever takes the drop, so the same rule as reading applies.
  QList<QUrl> urls;
  for (const std::string& path : paths.items) {
    auto ok = allowed(services, path);
    if (!ok) {
      reply(std::unexpected(ok.error()));
      return;
    }
    std::error_code error;
    if (!fs::is_regular_file(fs::path(path), error)) {
      reply(std::unexpected("Cannot drag " + path + ": no such file"));
      return;
    }
    urls << QUrl::fromLocalFile(qt_path(fs::path(path)));
  }
  if (auto ok = allowed(services, icon); !ok) {
    reply(std::unexpected(ok.error()));
    return;
  }
  QPixmap pixmap(qt_path(fs::path(icon)));
  if (pixmap.isNull()) {
    reply(std::unexpected("Cannot read the drag icon " + icon));
    return;
  }
  AppWindow* window = services.windows().find(call.window_label);
  if (window == nullptr) {
    reply(std::unexpected("window `" + call.window_label + "` not found"));
    return;
  }
  // A drag ends when the button comes up. Started without one held, it would sit unseen until
  // the user's next click somewhere and then drop the files wherever that click lands.
  if (QGuiApplication::mouseButtons() == Qt::NoButton) {
    reply(std::unexpected(std::string("drag.start needs a mouse button held down")));
    return;
  }

  auto* mime = new QMimeData;
  mime->setUrls(urls);
  QPointer<QDrag> drag = new QDrag(window);
  drag->setMimeData(mime);
  drag->setPixmap(pixmap);
  drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
  // The drag runs its own event loop until the drop; started from the event loop rather than
  // from inside the page's call, which must return first. Qt deletes the QDrag afterwards.
  QTimer::singleShot(0, window, [drag, reply = std::move(reply), count = urls.size()] {
    if (!drag) {
      reply(std::unexpected(std::string("the drag was dropped before it started")));
      return;
    }
    logger()->info("Native drag of {} file(s) started", count);
    const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    logger()->info("Native drag ended: {}", action == Qt::IgnoreAction ? "cancelled" : "dropped");
    reply(nullptr);
  });
}

}  // namespace ravo::file_service
