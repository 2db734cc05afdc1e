/*
 * Looks up user-facing texts in Russian or English and works out which of the two applies. The
 * texts lie in one constant table indexed by the numeric value of UiText. The language can come
 * from a stored string, a settings record or the saved configuration, and all three routes end in
 * the same rule. Lookups take the language as an argument, so the caller decides when it is read.
 */
#include "app/ui_texts.h"

#include <array>

#include "storage/config.h"

namespace ravo {
namespace {

// One row of the table, which is sized by count_. A surplus row does not compile, but a forgotten
// one does: the rows after the gap shift to the wrong ids and the last row is left with null
// pointers, from which no std::string may be built. Add a row and its id at the same position.
struct Texts {
  const char* ru;
  const char* en;
};

// In the order of UiText; the Russian words are the program's own, unchanged.
constexpr std::array<Texts, static_cast<std::size_t>(UiText::count_)> kTexts{{
    {"Снимок области", "Capture region"},
    {"Снимок экрана", "Capture screen"},
    {"Записать видео", "Record video"},
    {"Открыть Ravo", "Open Ravo"},
    {"Настройки...", "Settings..."},
    {"История", "History"},
    {"Выйти", "Quit"},
    {"Настройки", "Settings"},
    {"Профиль", "Profile"},
    {"История", "History"},
    {"Справка", "Help"},
    {"Выйти", "Quit"},
    {"Нет доступных обновлений", "No updates available"},
    {"Доступно обновление", "An update is available"},
    {"Обновление уже загружено", "The update is already downloaded"},
    {"У вас установлена последняя версия", "You have the latest version"},
    {"Обновление загружено", "Update downloaded"},
    {"Обновление не подписано", "The update is not signed"},
    {"Подпись обновления неверна", "The update's signature is not valid"},
    {"Подписанная версия обновления не совпадает с объявленной",
     "The signed version of the update is not the one offered"},
    {"Обновление подписано для другой платформы", "The update is signed for another platform"},
    {"Архив обновления не совпадает с подписанным", "The update archive does not match the signed one"},
    {"Загружено обновление {}. Перезапустите Ravo для установки.",
     "Update {} downloaded. Restart Ravo to install it."},
    {"Загружено критическое обновление {}. Перезапустите Ravo для установки.",
     "Critical update {} downloaded. Restart Ravo to install it."},
    {"update.zip не найден", "update.zip not found"},
    {"Не удалось открыть update.zip", "Could not open update.zip"},
    {"update.zip повреждён или не является ZIP-архивом", "update.zip is damaged or not a ZIP archive"},
    {"Архив обновления содержит недопустимые записи",
     "The update archive holds entries that are not allowed"},
    {"В архиве обновления больше 10000 записей", "The update archive holds more than 10000 entries"},
    {"Архив обновления занимает больше 2 ГиБ", "The update archive unpacks to more than 2 GiB"},
    {"Не удалось распаковать обновление", "Could not unpack the update"},
    {"Не найдено, что запускать для установки (ожидали ravoUpdater/app/dmg/pkg/exe/msi)",
     "Found nothing to run for the installation (expected ravoUpdater/app/dmg/pkg/exe/msi)"},
    {"Не удалось запустить open: {}", "Could not run open: {}"},
    {"Неизвестный ключ сервера {}", "Unknown server key {}"},
    {"Ключ сервера {} изменился", "The key of server {} has changed"},
    {"Снимок не сделан", "The screenshot was not taken"},
    {"Запись не удалась", "The recording failed"},
    {"Распознать текст", "Recognize text"},
    {"Текст скопирован", "Text copied"},
    {"Текст не распознан", "No text recognized"},
    // Window and delayed captures in the tray.
    {"Снимок окна", "Capture window"},
    {"С задержкой", "With a delay"},
    {"Область", "Region"},
    {"Экран", "Screen"},
    {"Окно", "Window"},
    {"{} с", "{} s"},
    // Pinned captures.
    {"Копировать", "Copy"},
    {"Сохранить...", "Save..."},
    {"Открыть в редакторе", "Open in the editor"},
    {"Закрыть", "Close"},
    {"Снимков ещё нет", "There is no capture yet"},
}};

}  // namespace

// The match is exact, so "EN" and "en-US" both give Russian.
UiLanguage ui_language(std::string_view stored) { return stored == "en" ? UiLanguage::en : UiLanguage::ru; }

UiLanguage ui_language_of(const Json& settings) {
  // The shape is checked step by step, so a record that is no object, lacks the key or holds a
  // number there gives Russian before a string is ever asked of it.
  if (!settings.is_object()) return UiLanguage::ru;
  auto found = settings.find("language");
  return found != settings.end() && found->is_string() ? ui_language(found->get<std::string>())
                                                       : UiLanguage::ru;
}

// Loads the configuration on each call, so a changed setting shows at the next one; for several
// texts together, fetch the language once and pass it on.
UiLanguage saved_ui_language() {
  auto config = AppConfig::load();
  return config ? ui_language(config->settings.language) : UiLanguage::ru;
}

std::string ui_text(UiText id, UiLanguage language) {
  // at() checks the range: passing count_ itself throws std::out_of_range instead of reading past
  // the table.
  const Texts& texts = kTexts.at(static_cast<std::size_t>(id));
  return language == UiLanguage::en ? texts.en : texts.ru;
}

std::string ui_text(UiText id, UiLanguage language, std::string_view value) {
  std::string text = ui_text(id, language);
  // Replaces the first "{}" only and does not scan the inserted value, so braces inside it stay.
  // With update_ready and "2.1" the English text begins "Update 2.1 downloaded."; a text without a
  // placeholder comes back unchanged.
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace ravo
