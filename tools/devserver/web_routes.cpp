/*
 * Registers the pages a browser opens: an upload history reached through a signed address, several
 * fixed pages and one picture. A history request passes its three path segments to the signature
 * and time check, then to the token lookup in the store, and ends as a table of files or a 403
 * page. The fixed pages carry their text inside their handlers and never touch the store. The
 * history handler keeps a reference to the store, so the store must outlive the server's request
 * handling.
 */
#include "web_routes.h"

#include <charconv>
#include <chrono>
#include <ctime>

#include "crypto.h"
#include "html.h"
#include "http_util.h"

namespace devserver {
namespace {

std::string human_size(std::uint64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // 4 is the last index of `units`, so larger sizes stay in TB: 2048 TB prints as "2048.0 TB",
  // while 1536 bytes take one step to "1.5 KB".
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::string utc_time(std::int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Fills the local struct rather than the static one `gmtime` shares, so requests handled at the
  // same time cannot mix their dates.
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The address's signature is MD5 of the token immediately followed by the decimal time; the
// time must be recent so that an address found later (in a browser history) no longer works.
bool signed_login_valid(const std::string& token, const std::string& signature, const std::string& time) {
  long long seconds = 0;
  auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), seconds);
  // Comparing `end` with the end of the text rejects trailing characters: "1700x" parses as 1700
  // but stops early. A number too large for `seconds` arrives as an error.
  if (time.empty() || error != std::errc() || end != time.data() + time.size()) return false;
  const long long age = now_seconds() - seconds;
  // Both limits are inclusive, and a negative age is a time ahead of this clock. At 10000, the
  // times 9400 and 10600 pass, 9399 and 10601 fail.
  if (age > kLoginWindowSeconds || age < -kLoginWindowSeconds) return false;
  // Hashes the time as received, not the parsed number, so "0100" and "100" need different
  // signatures.
  return same_secret(signature, md5_hex(token + time));
}

void history_page(const httplib::Request& request, httplib::Response& response, const Store& store) {
  const std::string token = request.matches[1];
  // The store is asked only after the signature passes. A bad signature, an old time and an
  // unknown token all leave `account` empty and get the same 403.
  auto account = signed_login_valid(token, request.matches[2], request.matches[3])
                     ? store.account_for_token(token)
                     : std::nullopt;
  if (!account) {
    reply_html(response, 403,
               page("Вход не выполнен",
                    "<p>Ссылка для входа недействительна или устарела. "
                    "Откройте историю из приложения ещё раз.</p>"));
    return;
  }
  std::string body = "<p>Аккаунт: <b>" + escape_html(account->email) + "</b>, занято " +
                     human_size(store.used_bytes(account->email)) + " из " +
                     human_size(account->quota_total) + ".</p>\n";
  const auto files = store.files_of(account->email);
  if (files.empty()) {
    body += "<p>Загрузок пока нет.</p>";
  } else {
    body += "<table><tr><th>Файл</th><th>Размер</th><th>Тип</th><th>Загружен</th></tr>\n";
    for (const auto& file : files) {
      body += "<tr><td><a href=\"/link/" + file.id + "\">" + escape_html(file.name) + "</a></td><td>" +
              human_size(file.size) + "</td><td>" + escape_html(file.mime) + "</td><td>" +
              utc_time(file.created) + "</td></tr>\n";
    }
    body += "</table>";
  }
  // Without this a browser could show a stored copy after the login address has expired.
  response.set_header("Cache-Control", "no-store");
  reply_html(response, 200, page("История загрузок", body));
}

// `text-anchor` centres the letter only horizontally; `y` is its baseline, hence 62 rather than
// the circle's centre, 48.
const char* const kAvatar =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"96\" viewBox=\"0 0 96 96\">"
    "<circle cx=\"48\" cy=\"48\" r=\"48\" fill=\"#4f7cff\"/>"
    "<text x=\"48\" y=\"62\" font-size=\"44\" font-family=\"sans-serif\" fill=\"#fff\" "
    "text-anchor=\"middle\">D</text>"
    "</svg>";

// The handler outlives this call, so it must own both strings; capturing references would leave
// them dangling.
void static_page(httplib::Server& server, const std::string& pattern, std::string title, std::string body) {
  server.Get(pattern, [title = std::move(title), body = std::move(body)](const httplib::Request&,
                                                                         httplib::Response& response) {
    reply_html(response, 200, page(title, body));
  });
}

}  // namespace

void add_web_routes(httplib::Server& server, Store& store) {
  server.Get(R"(/login/([^/]+)/([^/]+)/([^/]+))",
             [&store](const httplib::Request& request, httplib::Response& response) {
               history_page(request, response, store);
             });
  server.Get("/avatar.svg", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kAvatar, "image/svg+xml");
  });
  static_page(server, "/password/reset", "Восстановление пароля",
              "<p>Это локальный сервер разработки: письма не отправляются. Пароль демо-аккаунта "
              "напечатан при запуске сервера.</p>");
  static_page(server, "/register", "Регистрация",
              "<p>На локальном сервере разработки есть только демо-аккаунт; его адрес и пароль "
              "напечатаны при запуске сервера.</p>");
  static_page(server, "/account", "Аккаунт",
              "<p>Управление аккаунтом на локальном сервере разработки не предусмотрено.</p>");
  // The optional group accepts "/help", "/help/" and anything deeper, but not "/helpful".
  static_page(server, R"(/help(/.*)?)", "Справка",
              "<p>Ravo делает снимки и записи экрана и загружает их в облако. Снимок области — "
              "из меню в трее или сочетанием клавиш; после загрузки ссылка копируется в буфер обмена.</p>");
  static_page(
      server, "/", "Ravo dev server",
      "<ul><li><code>POST /oauth2/token</code></li><li><code>GET /drive/v1/about</code></li>"
      "<li><code>POST /drive/v1/files</code>, <code>PUT /upload/drive/v1/files/&lt;id&gt;</code></li>"
      "<li><code>GET /link/&lt;id&gt;</code>, "
      "<code>/login/&lt;token&gt;/&lt;signature&gt;/&lt;time&gt;</code>"
      "</li><li><a href=\"/password/reset\">/password/reset</a>, <a href=\"/register\">/register</a>, "
      "<a href=\"/account\">/account</a>, <a href=\"/help\">/help</a></li></ul>");
}

}  // namespace devserver
