/*
 * Ties a transaction to a scope; leaving it, even early, ends the transaction, which SQLite treats
 * as a commit.
 */
#include "common/database/auto_transaction_holder_impl.h"

namespace base::database {

SQLiteDatabase::AutoTransactionHolder::~AutoTransactionHolder() = default;

AutoTranscationHolderImpl::AutoTranscationHolderImpl(SQLiteDatabase* database)
    : database_(database) {
  database_->BeginTransaction();
}

AutoTranscationHolderImpl::~AutoTranscationHolderImpl() {
  database_->EndTransaction();
}

}  // namespace base::database
