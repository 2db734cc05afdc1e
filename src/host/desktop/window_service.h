// The window services: the pages open, find, show, hide, focus, close, resize and centre
// windows by label. Creating takes the options of a window in logical pixels; setSize takes
// physical pixels, as the pages measure the screen.
#pragma once

#include "shell_services.h"

namespace ravo::window_service {

void current(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// A label already in use fails with "a window with label `<label>` already exists" and
// changes nothing.
void create(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void exists(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void is_visible(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void show(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void hide(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void focus(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// The main window only hides: its close handler turns every close request into hiding.
void close(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void set_size(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
void center(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Gives the window ("label", else the caller's) the title "title": a page retitles its window
// when the language changes.
void set_title(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Puts the window ("label", else the caller's) into the task bar or takes it out ("skip").
void set_skip_taskbar(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);
// Delivers the event "event" with the JSON value "payload" to the page of the window "label"
// only, as that page receives the core's events. Event names are 1 to 64 letters, digits and
// - _ : . characters; only windows of this program can be reached.
void send(ShellServices& services, const ServiceCall& call, const Args& args, Reply& reply);

}  // namespace ravo::window_service
