// A transaction that rolls back unless committed, for the learning writes
// whose statements must stand or fall together.
#pragma once

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

class Transaction {
public:
    static Result<Transaction> begin(Database& db);
    Transaction(Transaction&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // After a failed commit the transaction is rolled back.
    Result<void> commit();

private:
    explicit Transaction(Database& db) : m_db(&db) {}
    Database* m_db;  // null once committed or rolled back
};

}  // namespace vantoli
