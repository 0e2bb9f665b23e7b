#pragma once
// The script every one of our pages gets before its own scripts run: the
// object `window.__VANTORIX_IPC__` through which the page calls commands and
// receives events (its shape is written down for the front end in
// desktop/web/src/shell/README.md), and the window's label.
//
// Calls travel as POST requests to ipc://localhost/<command>; events arrive
// as one script per batch that calls `deliver` once per event, in order.
#include <string>
#include <string_view>

namespace vantorix_desktop::gtk {

// The origin of our pages and of nothing else.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

std::string page_script(std::string_view window_label);

// One call of `deliver` for the page, `payload_json` being encoded JSON (a
// valid script expression as it stands).
void append_delivery(std::string& script, int64_t handler, std::string_view event, int64_t event_id,
                     std::string_view payload_json);

}  // namespace vantorix_desktop::gtk
