#pragma once
// Two small services of the desktop: notifications through the desktop's
// notification daemon, and the desktop's opener for links and folders.
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace vantorix_desktop::gtk {

// Shows one notification with this title and body, as typed: where the
// daemon reads markup in the body, the body's markup characters are escaped
// so that "<b>" or "&" show as themselves. The title is plain text for
// every daemon. The failure is the daemon's own text (for example when no
// daemon is running). `app_name` is given once, on the first call.
Status show_notification(std::string_view app_name, std::string_view title, std::string_view body);

// The body as it must be sent to a daemon that does (or does not) read markup.
std::string notification_body(std::string_view body, bool daemon_reads_markup);

// Starts the desktop's opener ("xdg-open", found on PATH) with `argument` as
// its one argument: no shell is involved, so nothing in the text is
// interpreted. Does not wait: the opener runs in a session of its own and is
// reaped by the main loop when it ends. The failure is the system's text for
// a program that cannot be started.
Status open_with_desktop_opener(std::string_view argument);

}  // namespace vantorix_desktop::gtk
