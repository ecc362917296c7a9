// A process killed inside a transaction leaves a database that reopens
// with every committed row and none of the rest, and is not taken for
// damaged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/common/database/database_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "xqt/database/sqlite_database.h"
#include "xqt/utils/file_utils.h"

namespace {

using xqt::testing::DatabaseTest;
using xqt::testing::QueryInt;

TEST_F(DatabaseTest, AChildKilledInsideATransactionLosesOnlyItsOpenTransaction) {
  for (const char* key : {"crash-key", ""}) {
    SCOPED_TRACE(std::string("key '") + key + "'");
    xqt::testing::TempDir dir;
    const std::string path = dir.File("crash.db");
    const std::string ready = dir.File("ready");
    constexpr int kCommitted = 300;

    xqt::testing::PeerProcess child;
    ASSERT_TRUE(child.Spawn({XQT_SQLITE_CRASH_CHILD, path, key, std::to_string(kCommitted), ready,
                             xqt::testing::kTestDeviceId},
                            dir.File("child.log")));
    ASSERT_TRUE(xqt::testing::Eventually([&] { return util::file::IsFileExist(ready); }))
        << child.Log();
    // The open transaction has written into the file: its journal is hot.
    ASSERT_TRUE(util::file::IsFileExist(path + "-journal"));
    ASSERT_TRUE(child.Kill());

    std::shared_ptr<base::database::SQLiteDatabase> db =
        base::database::OpenOrCreateDatabase(path, key);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM t"), kCommitted);
    EXPECT_EQ(QueryInt(*db, "SELECT MAX(v) FROM t"), kCommitted - 1);
    EXPECT_EQ(QueryInt(*db, "SELECT MIN(v) FROM t"), 0);
    EXPECT_TRUE(xqt::testing::Backups(dir, "crash.db").empty());
    EXPECT_TRUE(Exceptions().empty());
  }
}

}  // namespace
