#pragma once
// A database file whose named tables refuse every write, as on a full disk:
// triggers that a connection of the test's own adds to the file (another
// connection sees them at its next statement) until heal() drops them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/sqlite.hpp"

namespace vantorix_testing {

inline constexpr std::string_view kRefusedWriteText = "database or disk is full";

class RefusedWrites {
 public:
  RefusedWrites(mt5_bridge_core::sqlite::Connection conn, std::vector<std::string> tables)
      : conn_(std::move(conn)), tables_(std::move(tables)) {
    for (const auto& t : tables_)
      for (const char* op : kWrites)
        EXPECT_TRUE(conn_.execute_batch(fmt::format(
            "CREATE TRIGGER refuse_{0}_{1} BEFORE {1} ON {0} BEGIN SELECT RAISE(ABORT, '{2}'); END;", t, op,
            kRefusedWriteText)));
  }
  RefusedWrites(RefusedWrites&&) = default;
  ~RefusedWrites() {
    if (conn_.is_open()) heal();
  }
  void heal() {
    for (const auto& t : tables_)
      for (const char* op : kWrites)
        EXPECT_TRUE(conn_.execute_batch(fmt::format("DROP TRIGGER IF EXISTS refuse_{}_{};", t, op)));
  }

 private:
  static constexpr const char* kWrites[] = {"INSERT", "UPDATE", "DELETE"};
  mt5_bridge_core::sqlite::Connection conn_;
  std::vector<std::string> tables_;
};

}  // namespace vantorix_testing
