// The core's own texts that reach the user (menus, notifications, update messages and errors
// shown on a page) in the language the user chose in the settings. Log lines never come from
// here: they stay English whatever the language.
#pragma once

#include <string>
#include <string_view>

#include "dispatch/json.h"

namespace ravo {

enum class UiLanguage { ru, en };

// The stored `language` setting: "en" is English; anything else, missing or unknown, is the
// default Russian.
UiLanguage ui_language(std::string_view stored);
// The language of a settings record as get_settings answers it.
UiLanguage ui_language_of(const Json& settings);
// The language saved in config.json, read now; an unreadable file gives the default.
UiLanguage saved_ui_language();

enum class UiText {
  tray_capture_region,
  tray_capture_screen,
  tray_record_video,
  tray_open_window,
  tray_settings,
  tray_history,
  tray_quit,
  menu_settings,
  menu_profile,
  menu_history,
  menu_help,
  menu_quit,
  update_none,
  update_available,
  update_already_downloaded,
  update_latest_installed,
  update_just_downloaded,
  update_unsigned,
  update_bad_signature,
  update_version_mismatch,
  update_platform_mismatch,
  update_archive_mismatch,
  update_ready,           // {} is the version
  update_ready_critical,  // {} is the version
  install_no_archive,
  install_open_archive_failed,
  install_bad_archive,
  install_bad_entries,
  install_too_many_entries,
  install_too_large,
  install_unpack_failed,
  install_nothing_to_run,
  install_opener_failed,  // {} is the opener's reason
  sftp_unknown_host_key,  // {} is "host: SHA256:fingerprint"
  sftp_changed_host_key,  // {} is the host
  // Failures of the command line run without a terminal (a desktop key binding).
  cli_capture_failed,
  cli_record_failed,
  // Text recognition: the tray's entry and the notification after it.
  tray_recognize_text,
  text_recognized,
  text_not_recognized,
  // Window and delayed captures in the tray.
  tray_capture_window,
  tray_capture_delayed,
  tray_delayed_region,
  tray_delayed_screen,
  tray_delayed_window,
  tray_delay_seconds,  // {} is the number of seconds
  // Pinned captures.
  pin_copy,
  pin_save,
  pin_open_in_editor,
  pin_close,
  pin_nothing_captured,
  count_,
};

std::string ui_text(UiText id, UiLanguage language);
// The text with its one "{}" replaced by `value`.
std::string ui_text(UiText id, UiLanguage language, std::string_view value);

}  // namespace ravo
