#pragma once
// Fixture folders for the terminal set-up tests: a temporary HOME and
// APPDATA, terminal data folders with their text files, and a fixture
// compiled block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "setup/mt5_setup.hpp"
#include "setup/text.hpp"

namespace vantorix_desktop::testing {

namespace fs = std::filesystem;

inline void put_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void put_utf16(const fs::path& p, std::string_view text) {
  put_file(p, "\xFF\xFE" + text::utf8_to_utf16le(text));
}

inline std::string file_bytes(const fs::path& p) { return text::read_file_bytes(p).value_or("<unreadable>"); }

inline std::string utf16_bytes(std::string_view text) { return "\xFF\xFE" + text::utf8_to_utf16le(text); }

// 111,864 bytes beginning with "EX5", as large as the real compiled program.
inline const std::vector<unsigned char>& fixture_block() {
  static const std::vector<unsigned char> block = [] {
    std::vector<unsigned char> b(111864);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>((i * 131 + 7) % 251);
    b[0] = 'E';
    b[1] = 'X';
    b[2] = '5';
    return b;
  }();
  return block;
}

inline CarriedEa fixture_ea() { return CarriedEa{true, std::span<const unsigned char>(fixture_block())}; }

inline std::string block_text(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "vantorix-setup-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(tmpl);
}

// One terminal: its data folder under APPDATA and its install folder.
struct TerminalFixture {
  fs::path data;
  fs::path install;

  fs::path program() const { return install / "terminal64.exe"; }
  void common_ini(std::string_view text) const { put_utf16(data / "config" / "common.ini", text); }
  void chart(std::string_view profile, std::string_view file, std::string_view text) const {
    put_utf16(data / "MQL5" / "Profiles" / "Charts" / std::string(profile) / std::string(file), text);
  }
  void install_ea(const std::vector<unsigned char>& bytes) const {
    put_file(bridge_ea_path(data), block_text(bytes));
  }
};

// A temporary HOME and APPDATA with nothing of the real user's in reach.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest()
      : root_(make_temp_dir()),
        home_("HOME", (root_ / "home").native()),
        appdata_("APPDATA", (root_ / "appdata").native()),
        wineprefix_("WINEPREFIX", std::nullopt) {
    fs::create_directories(root_ / "home");
    deps_.ea = fixture_ea();
    deps_.list_processes = [this] { return processes_; };
  }
  ~SetupTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path terminal_root() const { return root_ / "appdata" / "MetaQuotes" / "Terminal"; }

  // A data folder whose origin.txt (UTF-16LE) names an install folder that
  // holds terminal64.exe.
  TerminalFixture add_terminal(const std::string& id, const std::string& install_name) {
    TerminalFixture t{terminal_root() / id, root_ / "programs" / install_name};
    put_utf16(t.data / "origin.txt", t.install.native());
    put_file(t.program(), "MZ");
    return t;
  }

  fs::path root_;
  EnvVar home_;
  EnvVar appdata_;
  EnvVar wineprefix_;
  std::vector<TerminalProcess> processes_;
  SetupDeps deps_;
};

}  // namespace vantorix_desktop::testing
