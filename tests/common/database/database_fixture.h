// What the database tests share: running loopers (analytics reports go
// through the file looper), a recorder of the reports, a log capture, a
// scratch directory and a fixed device identifier.
#ifndef XQT_TESTS_COMMON_DATABASE_DATABASE_FIXTURE_H_
#define XQT_TESTS_COMMON_DATABASE_DATABASE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/analytics_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/temp_dir.h"
#include "xqt/database/sqlite_database.h"

namespace xqt::testing {

// The device identifier the tests' keys are derived with.
inline constexpr char kTestDeviceId[] = "WD-TEST 0001";

class DatabaseTest : public LooperFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The "sqlite_exception" reports so far, as "action: message".
  std::vector<std::string> Exceptions() const;

  // Whether some log message holds `text`.
  bool Logged(const std::string& text) const;

  LogCapture log_;
  TempDir dir_;
  std::shared_ptr<AnalyticsRecorder> analytics_;
};

// Runs one statement that returns no rows; fails the test otherwise.
void Exec(base::database::SQLiteDatabase& db, const std::string& sql);
// The integer in the first column of the first row of `sql`, or -1.
int64_t QueryInt(base::database::SQLiteDatabase& db, const std::string& sql);
// Whether `table` exists.
bool TableExists(base::database::SQLiteDatabase& db, const std::string& table);
// The names in `dir` that begin with `prefix` followed by exactly 14 digits
// (and anything after them).
std::vector<std::string> Backups(const TempDir& dir, const std::string& prefix);

}  // namespace xqt::testing

#endif  // XQT_TESTS_COMMON_DATABASE_DATABASE_FIXTURE_H_
