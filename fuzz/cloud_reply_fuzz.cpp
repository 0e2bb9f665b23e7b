// Arbitrary bytes as the body of a cloud service reply, read by every typed
// decoder of those replies. Besides the sanitizers' checks: a record that
// decodes and is written back must decode from what was written to the same
// record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"
#include "mt5_bridge_core/cloud/news_calendar.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"

using namespace mt5_bridge_core;

namespace {

template <class Decode>
void decode_only(std::string_view text, Decode decode) {
  auto r = decode_json_text(text, decode);
  if (!r && r.error().empty()) std::abort();
}

// Written form -> decoded again -> written form must not move.
template <class T, class Decode>
void round_trip(std::string_view text, Decode decode) {
  auto first = decode_json_text(text, decode);
  if (!first) return;
  const std::string written = to_json(*first);
  auto again = decode_json_text(written, decode);
  if (!again || to_json(*again) != written) std::abort();
}

std::string calendar_text(const CalendarEvent& e) {
  json::Writer w;
  write_json(w, e);
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  decode_only(text, decode_created);
  decode_only(text, decode_bridge_token_response);
  decode_only(text, decode_session_response);
  decode_only(text, decode_register_response);
  decode_only(text, decode_auth_error_response);
  decode_only(text, decode_error_response);
  decode_only(text, decode_drawing_templates_response);
  decode_only(text, decode_cloud_drawings_response);

  round_trip<DrawingTemplate>(text, decode_drawing_template);
  round_trip<CloudDrawing>(text, decode_cloud_drawing);

  if (auto list = decode_json_text(text, decode_calendar_response)) {
    for (const CalendarEvent& e : list->events) {
      // An offset can carry a time past year 0 or 9999; it is then written
      // with a signed, expanded year, which no service reply carries.
      const std::string when = format_calendar_time(e.event_time);
      if (when.front() == '+' || when.front() == '-') continue;
      const std::string written = calendar_text(e);
      auto again = decode_json_text(written, decode_calendar_event);
      if (!again || !(*again == e) || calendar_text(*again) != written) std::abort();
    }
    (void)news_events_from_calendar(list->events, 1'700'000'000);
  }

  if (auto rules = risk_rules_from_json(text)) {
    const std::string written = risk_rules_to_json(*rules);
    auto again = risk_rules_from_json(written);
    if (!again || risk_rules_to_json(*again) != written) std::abort();
  }
  if (auto rules = discipline_rules_from_json(text)) {
    const std::string written = discipline_rules_to_json(*rules);
    auto again = discipline_rules_from_json(written);
    if (!again || discipline_rules_to_json(*again) != written) std::abort();
    (void)validate_discipline_rules(*rules);
  }
  if (auto doc = risk_rules_document_from_json(text)) {
    if (doc->updated_at.has_value() != doc->updated_at_text.has_value()) std::abort();
  }
  if (auto doc = discipline_rules_document_from_json(text)) {
    if (doc->updated_at.has_value() != doc->updated_at_text.has_value()) std::abort();
  }

  // A refusal's body as read, under statuses with and without a phrase.
  for (unsigned status : {400u, 403u, 599u, 799u})
    (void)cloud_refusal_message(status, Result<std::string>(std::string(text)));
  return 0;
}
