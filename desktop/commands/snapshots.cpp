// Chart snapshots: a PNG the front end hands over, kept under the name it
// gives, directly inside the user files folder.
#include <system_error>

#include "commands/command_support.hpp"
#include "commands/dispatcher.hpp"
#include "commands/user_files.hpp"

namespace vantorix_desktop {

namespace {

namespace fs = std::filesystem;
using mt5_bridge_core::err;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kSnapshotMaxBytes = 26'214'400;

// Runs to the end in one call, file writing included, with no run_blocking as in the screenshot
// commands.
CommandResult save_snapshot(CommandRequest& request) {
  const auto* raw = std::get_if<mt5_bridge_core::RawPayload>(&request.inv.body);
  if (!raw) return err("Expected image bytes");
  const std::string& image = raw->bytes;
  if (image.size() < kPngSignature.size() || image.size() > kSnapshotMaxBytes || !image.starts_with(kPngSignature))
    return err("Not a PNG image");
  const std::string name = header_str(request.inv.headers, "x-file-name");
  // Must come before the name is joined to the folder: the rule allows no slash, so the file lands
  // directly inside. A missing header arrives as empty text and fails here on its length.
  if (!is_snapshot_file_name(name)) return err("Invalid file name");
  auto folder = user_files_dir();
  if (!folder) return std::move(folder).take_error();
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return err(ec.message());
  const fs::path file = *folder / name;
  // An existing snapshot with this name is replaced, whereas a journal screenshot moves on to a
  // free name.
  auto written = write_file_replacing(file, image);
  if (!written) return std::move(written).take_error();
  return string_reply(file.string());
}

const CommandGroup kSnapshotCommands{{
    {"save_snapshot", &save_snapshot, nullptr},
}};

}  // namespace

}  // namespace vantorix_desktop
