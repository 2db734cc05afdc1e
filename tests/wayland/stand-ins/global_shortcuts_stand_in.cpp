// Stand-in for a desktop's GlobalShortcuts portal backend (org.freedesktop.impl.portal.
// GlobalShortcuts), which no Debian 12 backend offers under sway. It accepts every session and
// every binding at once, as a desktop whose user agrees would, and "presses" a bound shortcut
// when a test writes its id into the file named on the command line (the file is then emptied):
//   ravo-global-shortcuts-stand-in <bus name> <trigger file>
// Each press is an Activated signal followed by Deactivated, for every session that bound the id.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.impl.portal.GlobalShortcuts";

std::map<std::string, std::set<std::string>> g_sessions;  // session handle → bound ids

int reply_empty_results(sd_bus_message* call) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", 0u);
  if (r >= 0) r = sd_bus_message_append(reply, "a{sv}", 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int create_session(sd_bus_message* call, void*, sd_bus_error*) {
  const char* handle = nullptr;
  const char* session = nullptr;
  const char* app_id = nullptr;
  int r = sd_bus_message_read(call, "oos", &handle, &session, &app_id);
  if (r < 0) return r;
  g_sessions[session];
  std::fprintf(stderr, "stand-in: session %s\n", session);
  return reply_empty_results(call);
}

// Answers with every shortcut bound, its description kept and its trigger as preferred.
int bind_shortcuts(sd_bus_message* call, void*, sd_bus_error*) {
  const char* handle = nullptr;
  const char* session = nullptr;
  int r = sd_bus_message_read(call, "oo", &handle, &session);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  sd_bus_message_append(reply, "u", 0u);
  sd_bus_message_open_container(reply, 'a', "{sv}");
  sd_bus_message_open_container(reply, 'e', "sv");
  sd_bus_message_append(reply, "s", "shortcuts");
  sd_bus_message_open_container(reply, 'v', "a(sa{sv})");
  sd_bus_message_open_container(reply, 'a', "(sa{sv})");
  auto& bound = g_sessions[session];
  if ((r = sd_bus_message_enter_container(call, 'a', "(sa{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(call, 'r', "sa{sv}")) > 0) {
    const char* id = nullptr;
    sd_bus_message_read(call, "s", &id);
    std::string description;
    std::string trigger;
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      const char* text = nullptr;
      if ((std::strcmp(key, "description") == 0 || std::strcmp(key, "preferred_trigger") == 0) &&
          sd_bus_message_read(call, "v", "s", &text) >= 0) {
        (std::strcmp(key, "description") == 0 ? description : trigger) = text;
      } else {
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    sd_bus_message_exit_container(call);
    sd_bus_message_exit_container(call);
    bound.insert(id);
    std::fprintf(stderr, "stand-in: bound %s (%s) in %s\n", id, trigger.c_str(), session);
    sd_bus_message_append(reply, "(sa{sv})", id, 2, "description", "s", description.c_str(), "trigger_description",
                          "s", trigger.c_str());
  }
  sd_bus_message_close_container(reply);
  sd_bus_message_close_container(reply);
  sd_bus_message_close_container(reply);
  sd_bus_message_close_container(reply);
  r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int list_shortcuts(sd_bus_message* call, void*, sd_bus_error*) { return reply_empty_results(call); }

int close_session(sd_bus_message* call, void*, sd_bus_error*) {
  g_sessions.erase(sd_bus_message_get_path(call));
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kShortcutsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", create_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("BindShortcuts", "ooa(sa{sv})sa{sv}", "ua{sv}", bind_shortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListShortcuts", "oo", "ua{sv}", list_shortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
    SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
    SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", close_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

void press(sd_bus* bus, const std::string& id) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (const auto& [session, ids] : g_sessions) {
    if (!ids.contains(id)) continue;
    std::fprintf(stderr, "stand-in: pressing %s in %s\n", id.c_str(), session.c_str());
    int r = sd_bus_emit_signal(bus, kObject, kInterface, "Activated", "osta{sv}", session.c_str(), id.c_str(), now, 0);
    if (r >= 0) {
      r = sd_bus_emit_signal(bus, kObject, kInterface, "Deactivated", "osta{sv}", session.c_str(), id.c_str(),
                             now + 50, 0);
    }
    if (r < 0) std::fprintf(stderr, "stand-in: cannot signal the press: %s\n", std::strerror(-r));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <bus name> <trigger file>\n", argv[0]);
    return 2;
  }
  const std::string trigger_file = argv[2];
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) {
    std::fprintf(stderr, "stand-in: no session bus: %s\n", std::strerror(-r));
    return 1;
  }
  sd_bus_add_object_vtable(bus, nullptr, kObject, kInterface, kShortcutsVtable, nullptr);
  sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/portal/desktop/session",
                             "org.freedesktop.impl.portal.Session", kSessionVtable, nullptr, nullptr);
  if (int r = sd_bus_request_name(bus, argv[1], 0); r < 0) {
    std::fprintf(stderr, "stand-in: cannot own %s: %s\n", argv[1], std::strerror(-r));
    return 1;
  }
  // Created here, so that a test running as another user can write it and this one empty it.
  std::ofstream(trigger_file, std::ios::trunc);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    std::ifstream trigger(trigger_file);
    std::string id;
    if (trigger && std::getline(trigger, id) && !id.empty()) {
      trigger.close();
      std::ofstream(trigger_file, std::ios::trunc);
      press(bus, id);
      continue;
    }
    if (sd_bus_wait(bus, 100'000) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
