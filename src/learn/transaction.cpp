#include "learn/transaction.h"

#include <utility>

namespace vantoli {

Result<Transaction> Transaction::begin(Database& db) {
    VTL_TRY(db.exec("BEGIN IMMEDIATE"));
    return Transaction(db);
}

Transaction::~Transaction() {
    // Nothing to report to: the statement that failed already did.
    if (m_db) (void)m_db->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    Database* db = std::exchange(m_db, nullptr);
    if (auto committed = db->exec("COMMIT"); !committed) {
        (void)db->exec("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace vantoli
