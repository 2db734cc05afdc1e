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
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "api/encoding.h"
#include "app/logger.h"
#include "app/paths.h"
#include "service_args.h"
#include "window_registry.h"

namespace ravo::file_service {
namespace {

auto logger() { return logging::get("ravo::host::files"); }

constexpr char kSaveDialogTestHook[] = "RAVO_TEST_SAVE_DIALOG_ANSWER";

std::expected<fs::path, std::string> allowed(ShellServices& services, const std::string& path) {
  auto real = services.files().resolve(path);
  if (!real) logger()->warn("Refused file access: {}", real.error());
  return real;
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

}  // namespace

void read_file(ShellServices& services, const ServiceCall&, const Args& args, Reply& reply) {
  auto path = args.required<std::string>("path");
  auto real = allowed(services, path);
  if (!real) {
    reply(std::unexpected(real.error()));
    return;
  }
  auto bytes = read_whole_file(*real);
  if (!bytes) {
    reply(std::unexpected(bytes.error()));
    return;
  }
  reply(Json(encoding::base64(*bytes)));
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
  auto real = allowed(services, path);
  if (!real) {
    reply(std::unexpected(real.error()));
    return;
  }
  const QByteArray& bytes = *decoded;
  auto written =
      write_whole_file(*real, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!written) {
    reply(std::unexpected(written.error()));
    return;
  }
  reply(nullptr);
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
    auto real = allowed(services, path);
    if (!real) {
      reply(std::unexpected(real.error()));
      return;
    }
    std::error_code error;
    if (!fs::is_regular_file(*real, error)) {
      reply(std::unexpected("Cannot drag " + path + ": no such file"));
      return;
    }
    urls << QUrl::fromLocalFile(qt_path(*real));
  }
  auto icon_path = allowed(services, icon);
  if (!icon_path) {
    reply(std::unexpected(icon_path.error()));
    return;
  }
  QPixmap pixmap(qt_path(*icon_path));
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
