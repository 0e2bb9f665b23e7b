// The dispatcher's argument kinds with their texts, and its name table as
// the headless application answers it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/headless_process.hpp"
#include "commands/dispatcher.hpp"
#include "shell/args.hpp"

namespace {

using namespace vantorix_desktop;
namespace json = mt5_bridge_core::json;

// The text must be valid JSON, since the parsed value is dereferenced right after the check. The
// command name is fixed, so the failure texts below name ai_key_get whichever kind is read.
Invocation call(std::string_view args_json) {
  Invocation inv;
  inv.command = "ai_key_get";
  auto v = json::parse(args_json);
  EXPECT_TRUE(v) << args_json;
  // The body is put into sorted form before an argument is read from it; the table expects
  // {"b":1,"a":2} back as {"a":2,"b":1}.
  inv.body = json::sorted_map_form(*v);
  return inv;
}

// What a kind makes of an argument object: the value as JSON ("absent" for
// an absent optional) or the failure.
enum class Kind { Text, Flag, Integer, OptText, OptInteger, OptJson, Json };

// Flattens success, absence and failure to one string, so that a single table can compare kinds
// whose value types differ. A failure is told apart by its "ERR " prefix.
std::string take(const Invocation& inv, Kind kind, std::string_view key) {
  Args a(inv);
  // Generic in both parameters because the kinds yield different result types. The printer runs
  // only on success, so it may take the value for granted.
  auto show = [](const auto& r, auto print) -> std::string { return r ? print(*r) : "ERR " + r.error(); };
  switch (kind) {
    // Printing through JSON keeps the quotes: an argument whose text is absent shows as "absent"
    // in quotes and cannot be mistaken for an optional without a value.
    case Kind::Text: return show(a.text(key), [](const std::string& s) { return json::to_string(json::Value::from_string(s)); });
    case Kind::Flag: return show(a.flag(key), [](bool b) { return std::string(b ? "true" : "false"); });
    case Kind::Integer: return show(a.integer(key), [](int64_t i) { return std::to_string(i); });
    case Kind::OptText:
      // Two layers are unwrapped here: the result says whether the reading succeeded, the optional
      // whether there was a value. A number in place of a text is thus still a failure, not an
      // absence.
      return show(a.optional_text(key), [](const std::optional<std::string>& s) {
        return s ? json::to_string(json::Value::from_string(*s)) : std::string("absent");
      });
    case Kind::OptInteger:
      return show(a.optional_integer(key), [](const std::optional<int64_t>& i) {
        return i ? std::to_string(*i) : std::string("absent");
      });
    case Kind::OptJson:
      return show(a.optional_json(key), [](const std::optional<json::Value>& v) {
        return v ? json::to_string(*v) : std::string("absent");
      });
    // Null is a value of its own for this kind and prints as null, where the optional JSON kind
    // answers absent for the same input.
    case Kind::Json: return show(a.json(key), [](const json::Value& v) { return json::to_string(v); });
  }
  // Each enumerator returns from its case, so this line serves only a value outside the
  // enumeration.
  return "";
}

TEST(Arguments, EachKindTakesMissingNullAndMistypedValuesItsOwnWay) {
  // The leading "ERR " is added by take; the rest of the prefix is the program's own text.
  const std::string pre = "ERR invalid args `provider` for command `ai_key_get`: ";
  struct Case {
    Kind kind;
    const char* args;
    std::string want;
  };
  // Rows are grouped by kind. A missing key and an explicit null fail with different texts for the
  // required kinds except Json, which accepts null; the optional kinds treat the two alike. An
  // array body such as [1] has no keys and so reads as a missing key.
  const Case cases[] = {
      {Kind::Text, R"({"provider":"openai"})", R"("openai")"},
      {Kind::Text, R"({})", pre + "command ai_key_get missing required key provider"},
      {Kind::Text, R"({"provider":null})", pre + "invalid type: null, expected a string"},
      {Kind::Text, R"({"provider":5})", pre + "invalid type: integer `5`, expected a string"},
      {Kind::Text, R"({"provider":"a","provider":"b"})", R"("b")"},  // the last of repeated keys
      {Kind::Text, R"({"provider":"x","other":[1,2]})", R"("x")"},   // extra members ignored
      {Kind::Text, R"([1])", pre + "command ai_key_get missing required key provider"},
      {Kind::Flag, R"({"provider":true})", "true"},
      {Kind::Flag, R"({"provider":"yes"})", pre + "invalid type: string \"yes\", expected a boolean"},
      {Kind::Flag, R"({"provider":null})", pre + "invalid type: null, expected a boolean"},
      {Kind::Integer, R"({"provider":-9223372036854775808})", "-9223372036854775808"},
      {Kind::Integer, R"({"provider":1.5})", pre + "invalid type: floating point `1.5`, expected i64"},
      {Kind::Integer, R"({"provider":"7"})", pre + "invalid type: string \"7\", expected i64"},
      {Kind::OptText, R"({})", "absent"},
      {Kind::OptText, R"({"provider":null})", "absent"},
      {Kind::OptText, R"({"provider":1})", pre + "invalid type: integer `1`, expected a string"},
      {Kind::OptInteger, R"({"provider":null})", "absent"},
      {Kind::OptInteger, R"({"provider":12})", "12"},
      {Kind::OptJson, R"({"provider":null})", "absent"},
      {Kind::OptJson, R"({"provider":{"b":1,"a":2}})", R"({"a":2,"b":1})"},
      {Kind::Json, R"({"provider":null})", "null"},
      {Kind::Json, R"({})", pre + "command ai_key_get missing required key provider"},
  };
  // The argument text is printed with a mismatch, because the loop gives the rows no names of
  // their own.
  for (const auto& c : cases) EXPECT_EQ(take(call(c.args), c.kind, "provider"), c.want) << c.args;
}

// A body of bytes has no keys to look up, so the optional kinds must fail as well: answering
// absent would hide that the caller sent the wrong sort of payload.
TEST(Arguments, ARawBodyFailsOnTheFirstNamedArgument) {
  Invocation inv;
  inv.command = "ai_key_get";
  // The hex escape stops at P, which is no hex digit, so the body is the four bytes 0x89, P, N and
  // G.
  inv.body = mt5_bridge_core::RawPayload{"\x89PNG"};
  for (Kind k : {Kind::Text, Kind::OptText, Kind::OptJson, Kind::Json})
    EXPECT_EQ(take(inv, k, "provider"),
              "ERR invalid args `provider` for command `ai_key_get`: command ai_key_get expected a value for key "
              "provider but the IPC call used a bytes payload");
}

// The number is one more than the largest int64_t, 9223372036854775807. It must be refused rather
// than wrapped to a negative value. Only the start of the failure is compared, which leaves the
// rest of its wording free.
TEST(Arguments, OutOfRangeIntegersAreRefused) {
  auto r = take(call(R"({"provider":9223372036854775808})"), Kind::Integer, "provider");
  EXPECT_TRUE(r.starts_with("ERR invalid args `provider` for command `ai_key_get`: ")) << r;
}

TEST(CommandTable, EveryRegisteredNameIsOneOfTheFrontEndsFiftyFive) {
  const auto all = frontend_command_names();
  EXPECT_EQ(all.size(), 55u);
  // One sorted copy serves two checks: equal names become neighbours, which adjacent_find would
  // report, and binary_search further down needs the order.
  std::vector<std::string_view> sorted(all.begin(), all.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (auto n : all) {
    EXPECT_GE(n.size(), 9u) << n;
    EXPECT_LE(n.size(), 29u) << n;
  }
  // The check runs in one direction only. A registered name has to be a front-end name, but a
  // front-end name may be unregistered.
  for (auto n : registered_command_names()) EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), n)) << n;
}

TEST(Dispatcher, MatchesNamesExactlyAndLeavesTheRestToTheShell) {
  using namespace headless_test;
  uint16_t port = 0;
  Headless app(on_free_port(port));
  // The counter runs on through both loops, so that no two invocations share an id and an earlier
  // answer cannot be taken for a later one.
  int id = 0;
  // Names differing in case or by a blank are not commands.
  for (std::string name : {"SEND_BRIDGE_COMMAND", "send_bridge_command ", "send_bridge", "", "plugin"}) {
    ++id;
    // The name comes back unchanged in the answer, with its trailing blank, or as nothing between
    // two blanks when it is empty.
    EXPECT_EQ(app.invoke(id, name), "{\"id\":" + std::to_string(id) + ",\"err\":\"Command " + name + " not found\"}");
  }
  // Every front-end name either answers through its command or, while its
  // group is not built, as unknown.
  const auto registered = registered_command_names();
  for (auto name : frontend_command_names()) {
    ++id;
    auto r = app.invoke(id, name);
    ASSERT_TRUE(r) << name;
    // Any answer holding the words "not found" counts as an unknown name. A command that is
    // invoked here without arguments must therefore not use these words in its own failure.
    const bool answered_by_command = r->find("not found") == std::string::npos;
    EXPECT_EQ(answered_by_command, std::find(registered.begin(), registered.end(), name) != registered.end())
        << name << ": " << *r;
  }
}

TEST(Dispatcher, SendBridgeCommandDecodesItsArgumentAndRunsEachCallAsItsOwnTask) {
  using namespace headless_test;
  uint16_t port = 0;
  Headless app(on_free_port(port));
  app.send(R"({"id":1,"cmd":"send_bridge_command","body64":"iVBORw==","headers":{"X-File-Name":"a.png"}})");
  EXPECT_EQ(app.reply(1),
            R"({"id":1,"err":"invalid args `command` for command `send_bridge_command`: command send_bridge_command )"
            R"(expected a value for key command but the IPC call used a bytes payload"})");
  // An empty object is a readable body, so the failure speaks of the missing key and not of the
  // payload's kind.
  EXPECT_EQ(app.invoke(2, "send_bridge_command", "{}"),
            R"({"id":2,"err":"invalid args `command` for command `send_bridge_command`: command send_bridge_command )"
            R"(missing required key command"})");
  // Back to back: both answer, in whichever order.
  app.send(R"({"id":3,"cmd":"send_bridge_command","args":{"command":{"type":"GET_ALERTS"},"extra":1}})");
  app.send(R"({"id":4,"cmd":"send_bridge_command","args":{"command":{"type":"GET_SYMBOLS","requestId":"s1"}}})");
  // Nothing connects to the bridge in this test, so a command that was decoded properly ends in
  // this failure. Asking for answer 4 before answer 3 keeps the test independent of the order in
  // which the two tasks finish.
  EXPECT_EQ(app.reply(4), R"({"id":4,"err":"MT5 ZeziziVE is not connected"})");
  EXPECT_EQ(app.reply(3), R"({"id":3,"err":"MT5 ZeziziVE is not connected"})");
}

}  // namespace
