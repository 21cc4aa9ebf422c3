// The program's one SQLite database: opening it with every table the program
// uses, upgrading files written by earlier versions, and a small statement API
// that turns SQLite's failures into Error values.
//
// Usage:
//     auto db = VTL_TRY(open_database(data_dir() / "vantoli.db"));
//     VTL_TRY(db.execute("UPDATE files SET category = ?2 WHERE id = ?1", id, category));
//     auto rows = VTL_TRY(db.query("SELECT path, size FROM files WHERE size > ?1", min_size));
//     while (VTL_TRY(rows.step())) list.emplace_back(rows.text(0), rows.int64(1));
//
// Parameters are numbered (?1, ?2, ...) and bound in order by query/execute.
// The connection keeps finished statements prepared by their SQL text, so a
// statement run once per file is parsed once; a kept statement meets a change
// of schema when it next runs. A Statement must not outlive the Database it
// was prepared on. Neither type is thread-safe: the connection of vantoli.db
// is only used under AppState's database lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

#include "base/error.h"

namespace vantoli {

enum class ColumnType { Integer, Float, Text, Blob, Null };
// "Integer", "Real", "Text", "Blob", "Null": how errors about a column name its type.
std::string_view column_type_name(ColumnType type);
// "Invalid column type {type} at index: {index}, name: {name}": a column read
// as a type it does not hold.
Error wrong_column_type(ColumnType type, int index, std::string_view name);

class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    // Binds parameter ?index (1-based). A binding failure is kept and returned
    // by the next step() or run(). Paths are bound as their bytes, as text;
    // an empty optional binds NULL.
    template <class T>
    Statement& bind(int index, const T& value);

    // Binds the arguments to ?1, ?2, ... in order.
    template <class... Args>
    Statement& bind_all(const Args&... args) {
        [[maybe_unused]] int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Advances to the next row: true when a row is ready to be read, false
    // when the statement is done.
    Result<bool> step();
    // Runs the statement to its end and answers how many rows it changed.
    Result<int64_t> run();
    // Makes the statement ready to run again; bindings stay.
    void reset();

    // The columns of the current row, 0-based. Reading a column that does not
    // exist, or without a current row, is a programming error (it aborts).
    int column_count() const;
    ColumnType column_type(int index) const;
    bool is_null(int index) const;
    int64_t int64(int index) const;
    double real(int index) const;
    // The stored bytes as they are (SQLite's conversion applies to numbers;
    // NULL reads as the empty text).
    std::string text(int index) const;
    std::optional<std::string> optional_text(int index) const;
    // The column's bytes without a copy when it holds text, nothing for NULL,
    // a number or a blob. The view lasts until the next step or reset.
    std::optional<std::string_view> text_view(int index) const;
    std::optional<int64_t> optional_int64(int index) const;
    // The column as text when it holds text that is valid UTF-8; an error
    // naming the column for NULL, a number, a blob or invalid UTF-8.
    Result<std::string> checked_text(int index) const;

private:
    friend class Database;
    struct Impl;
    explicit Statement(std::unique_ptr<Impl> impl);

    void bind_int64(int index, int64_t value);
    void bind_double(int index, double value);
    void bind_text(int index, std::string_view value);
    void bind_null(int index);

    std::unique_ptr<Impl> m_impl;
};

class Database {
public:
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    // Runs one or more statements separated by ";"; the first failing
    // statement ends the batch with its error.
    Result<void> exec(std::string_view batch);
    Result<Statement> prepare(std::string_view sql);

    // Prepares one statement and binds the arguments to ?1, ?2, ... in order.
    template <class... Args>
    Result<Statement> query(std::string_view sql, const Args&... args) {
        auto statement = VTL_TRY(prepare(sql));
        statement.bind_all(args...);
        return statement;
    }

    // Runs one statement with its arguments to the end; answers the number of
    // rows it changed.
    template <class... Args>
    Result<int64_t> execute(std::string_view sql, const Args&... args) {
        auto statement = VTL_TRY(query(sql, args...));
        return statement.run();
    }

    int64_t last_insert_rowid() const;
    const std::filesystem::path& path() const;
    // Whether a transaction (or savepoint) is open on this connection.
    bool in_transaction() const;

    // What a reader keeps with the connection between its uses, one per
    // type, made empty on first use; it goes with the connection. Whatever
    // it holds must know itself when the store moved on (core/files_log.h).
    template <class T>
    T& kept() {
        std::shared_ptr<void>& slot = kept_slot(typeid(T));
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }
    // Lets go of everything readers keep with the connection: the next use
    // of each reads afresh.
    void forget_kept();

private:
    friend Result<Database> open_database(const std::filesystem::path& file);
    friend Result<void> secure_store(Database& db);
    struct Impl;
    explicit Database(std::unique_ptr<Impl> impl);
    std::shared_ptr<void>& kept_slot(std::type_index type);

    std::unique_ptr<Impl> m_impl;
};

// The tag of an error that says the file's contents are not a usable
// database (not a database at all, or damaged pages).
inline constexpr std::string_view DATABASE_DAMAGED = "database_damaged";

// Opens or creates a database file, creates every missing table and index,
// seeds the learning examples and upgrades the file (migrate_database). The
// file and its -wal/-shm companions are readable by their owner only. Any
// failure closes the connection and answers SQLite's error.
Result<Database> open_database(const std::filesystem::path& file);

// The copy kept beside a database file: "vantoli.db.backup" for "vantoli.db".
std::filesystem::path database_copy_path(const std::filesystem::path& file);

// Makes what is committed survive the loss of the -wal file and the loss of
// the database file itself, at once: writes the -wal back into the file and
// empties it, then replaces the copy beside it (database_copy_path) with a
// consistent snapshot, written whole or not at all, owner-only. It holds the
// connection (so the caller's lock) for the whole copy: frequent changes use
// secure_store_soon (database_copy.h). A file not yet checked is left to the
// store keeper; one found damaged never replaces the copy (DATABASE_DAMAGED).
// A database without a file (":memory:") is left alone.
Result<void> secure_store(Database& db);

// Answers whether SQLite finds the file's pages and indexes sound
// (PRAGMA quick_check); a damaged file gives an error tagged DATABASE_DAMAGED.
Result<void> check_database(Database& db);

// Whether the file holds the tables every version of the program made
// (`settings` and `files`); an empty file holds none. The file is opened
// without being created and nothing in it is changed, though SQLite may leave
// its -wal/-shm beside it: meant for scratch files. A file that is not a
// database gives an error tagged DATABASE_DAMAGED.
Result<bool> holds_program_tables(const std::filesystem::path& file);

// Adds the columns that earlier versions lacked and runs the one-time resets
// ("amounts", "reader"). Each step checks whether it is still needed, so a
// half-done upgrade is safe to repeat.
Result<void> migrate_database(Database& db);

// Turns empty document texts into NULL.
Result<void> clear_empty_texts(Database& db);

// Creates `folder` and its missing parents; the folder itself is made
// accessible to its owner only (0700), also when it already existed.
Result<void> create_private_folder(const std::filesystem::path& folder);

template <class T>
Statement& Statement::bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
        bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
        // SQLite integers are signed 64-bit; sizes and counts never reach 2^63.
        bind_int64(index, static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        bind_text(index, value.native());
    } else if constexpr (requires {
                             typename T::value_type;
                             value.has_value();
                             *value;
                         }) {
        if (value)
            bind(index, *value);
        else
            bind_null(index);
    } else {
        static_assert(std::is_convertible_v<const T&, std::string_view>, "no SQLite binding for this type");
        bind_text(index, std::string_view(value));
    }
    return *this;
}

}  // namespace vantoli
