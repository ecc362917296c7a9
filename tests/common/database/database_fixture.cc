/*
 * Prepares the looper, device and analytics state around each database test and implements the
 * query helpers. SetUp has to run before a test opens a keyed database, because keys are derived
 * with the device fact set there. Exceptions() and Logged() read what the recorder and the log
 * capture have gathered so far.
 */
#include "tests/common/database/database_fixture.h"

#include <cctype>

#include "platform/fact_store.h"

namespace xqt::testing {

void DatabaseTest::SetUp() {
  LooperFixture::SetUp();
  xqt::platform::SetFact(xqt::platform::Fact::kRootDiskSerial, kTestDeviceId);
  analytics_ = AnalyticsRecorder::Install();
}

void DatabaseTest::TearDown() {
  AnalyticsRecorder::Uninstall();
  xqt::platform::ResetFacts();
  LooperFixture::TearDown();
}

std::vector<std::string> DatabaseTest::Exceptions() const {
  std::vector<std::string> out;
  for (const AnalyticsEvent& event : analytics_->Named("sqlite_exception"))
    out.push_back(event.Get("action") + ": " + event.Get("message"));
  return out;
}

bool DatabaseTest::Logged(const std::string& text) const {
  for (const std::string& message : log_.Messages()) {
    if (message.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// A failed ASSERT_NE returns from this helper only. The calling test goes on.
void Exec(base::database::SQLiteDatabase& db, const std::string& sql) {
  std::unique_ptr<base::database::SQLiteStatement> statement = db.CompileStatement(sql);
  ASSERT_NE(statement, nullptr) << sql;
  EXPECT_TRUE(statement->Execute()) << sql;
}

// A statement that does not compile, a missing cursor and an empty result all give -1, the same as
// a stored -1.
int64_t QueryInt(base::database::SQLiteDatabase& db, const std::string& sql) {
  std::unique_ptr<base::database::SQLiteStatement> statement = db.CompileStatement(sql);
  if (!statement)
    return -1;
  std::unique_ptr<base::database::SQLiteCursor> cursor = statement->ExecuteQuery();
  if (!cursor || !cursor->MoveToNext())
    return -1;
  return cursor->GetInt64(0);
}

bool TableExists(base::database::SQLiteDatabase& db, const std::string& table) {
  return QueryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                          table + "'") > 0;
}

std::vector<std::string> Backups(const TempDir& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : dir.List()) {
    // The length is tested first so that the digit loop stays inside the name: for the prefix
    // "data.db" (7) a name needs at least 21 characters.
    if (name.size() < prefix.size() + 14 || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    bool digits = true;
    for (size_t i = prefix.size(); i < prefix.size() + 14; ++i)
      digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
    if (digits)
      found.push_back(name);
  }
  return found;
}

}  // namespace xqt::testing
