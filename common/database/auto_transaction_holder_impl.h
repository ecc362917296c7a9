// The transaction that lives as long as its holder.
#ifndef XQT_COMMON_DATABASE_AUTO_TRANSACTION_HOLDER_IMPL_H_
#define XQT_COMMON_DATABASE_AUTO_TRANSACTION_HOLDER_IMPL_H_

#include "xqt/database/sqlite_database.h"

namespace base::database {

// Begins a transaction on `database` when made and ends it when destroyed;
// neither result is checked. Does not own the database, which must outlive
// it. One thread, the database's.
class AutoTranscationHolderImpl : public SQLiteDatabase::AutoTransactionHolder {
 public:
  explicit AutoTranscationHolderImpl(SQLiteDatabase* database);
  AutoTranscationHolderImpl(const AutoTranscationHolderImpl&) = delete;
  AutoTranscationHolderImpl& operator=(const AutoTranscationHolderImpl&) = delete;
  ~AutoTranscationHolderImpl() override;

 private:
  SQLiteDatabase* database_;
};

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_AUTO_TRANSACTION_HOLDER_IMPL_H_
