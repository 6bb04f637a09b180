// Checks that the SQLCipher built here has what the workspace database relies on: raw-key
// encryption, a wrong key failing at the first read, WAL, STRICT tables, upserts, FTS5 with
// diacritic folding and bm25 weights, and export to an encrypted copy.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::string kKey = "x'" + std::string(64, 'a') + "'";
const std::string kOtherKey = "x'" + std::string(64, 'b') + "'";

class Db {
 public:
  explicit Db(const fs::path& path) { open_result_ = sqlite3_open(path.c_str(), &db_); }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  int open_result() const { return open_result_; }
  int key(const std::string& k) { return sqlite3_key(db_, k.data(), static_cast<int>(k.size())); }

  // Runs statements; answers SQLite's result code.
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

  // Runs one query; answers its rows as texts, or the error code in `rc`.
  std::vector<std::vector<std::string>> query(const std::string& sql, int* rc = nullptr) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    int r = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    while (r == SQLITE_OK || r == SQLITE_ROW) {
      r = sqlite3_step(stmt);
      if (r != SQLITE_ROW) break;
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc) *rc = (r == SQLITE_DONE) ? SQLITE_OK : r;
    return rows;
  }

  std::string scalar(const std::string& sql) {
    auto rows = query(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
  int open_result_ = SQLITE_OK;
};

class SqlcipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallyhand-sqlcipher-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SqlcipherTest, IsSqlcipherFourOnARecentSqlite) {
  EXPECT_EQ(std::string(sqlite3_libversion()).substr(0, 2), "3.");
  EXPECT_GE(sqlite3_libversion_number(), 3051000);
  Db db(dir_ / "v.db");
  ASSERT_EQ(db.key(kKey), SQLITE_OK);
  EXPECT_EQ(db.scalar("PRAGMA cipher_version").substr(0, 2), "4.");
  EXPECT_EQ(db.scalar("PRAGMA cipher_provider"), "openssl");
}

TEST_F(SqlcipherTest, RawKeyEncryptsAndAWrongKeyFailsAtFirstRead) {
  const fs::path path = dir_ / "w.db";
  {
    Db db(path);
    ASSERT_EQ(db.key(kKey), SQLITE_OK);
    ASSERT_EQ(db.exec("PRAGMA cipher_log_level = NONE; PRAGMA journal_mode = WAL;"
                      "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('secret royalty');"),
              SQLITE_OK);
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
  }
  // The file never holds the plain text, nor SQLite's plain header.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes(1 << 16, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  EXPECT_EQ(bytes.find("secret royalty"), std::string::npos);
  EXPECT_NE(bytes.substr(0, 15), "SQLite format 3");

  {
    Db db(path);
    ASSERT_EQ(db.key(kOtherKey), SQLITE_OK);  // keying itself never fails
    db.exec("PRAGMA cipher_log_level = NONE");
    int rc = SQLITE_OK;
    db.query("SELECT count(*) FROM sqlite_master", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
  }
  {
    Db db(path);
    ASSERT_EQ(db.key(kKey), SQLITE_OK);
    EXPECT_EQ(db.scalar("SELECT v FROM t"), "secret royalty");
  }
}

TEST_F(SqlcipherTest, StrictTablesAndUpserts) {
  Db db(dir_ / "s.db");
  ASSERT_EQ(db.key(kKey), SQLITE_OK);
  ASSERT_EQ(db.exec("CREATE TABLE s(k TEXT PRIMARY KEY, n INTEGER NOT NULL) STRICT"), SQLITE_OK);
  EXPECT_NE(db.exec("INSERT INTO s VALUES ('a', 'not a number')"), SQLITE_OK);
  ASSERT_EQ(db.exec("INSERT INTO s VALUES ('a', 1)"), SQLITE_OK);
  ASSERT_EQ(db.exec("INSERT INTO s VALUES ('a', 5) ON CONFLICT(k) DO UPDATE SET n = n + excluded.n"),
            SQLITE_OK);
  EXPECT_EQ(db.scalar("SELECT n FROM s WHERE k = 'a'"), "6");
}

TEST_F(SqlcipherTest, Fts5FoldsDiacriticsAndWeighsColumns) {
  Db db(dir_ / "f.db");
  ASSERT_EQ(db.key(kKey), SQLITE_OK);
  ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE f USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2');"
                    "INSERT INTO f VALUES ('Relevé', 'droits d''auteur');"
                    "INSERT INTO f VALUES ('Contrat', 'le relevé trimestriel');"),
            SQLITE_OK);
  // "releve" finds both rows; with the title weighted ten times the body, the title hit ranks first.
  auto rows = db.query("SELECT title FROM f WHERE f MATCH '\"releve\"*' ORDER BY bm25(f, 10.0, 1.0)");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "Relevé");
  EXPECT_EQ(rows[1][0], "Contrat");
}

TEST_F(SqlcipherTest, ExportsAnEncryptedCopyUnderAnotherKey) {
  const fs::path copy = dir_ / "copy.db";
  {
    Db db(dir_ / "e.db");
    ASSERT_EQ(db.key(kKey), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t(v); INSERT INTO t VALUES (42); PRAGMA user_version = 10;"), SQLITE_OK);
    ASSERT_EQ(db.exec("ATTACH DATABASE '" + copy.string() + "' AS copy KEY \"" + kOtherKey + "\";"
                      "SELECT sqlcipher_export('copy'); DETACH DATABASE copy;"),
              SQLITE_OK);
  }
  Db db(copy);
  ASSERT_EQ(db.key(kOtherKey), SQLITE_OK);
  EXPECT_EQ(db.scalar("SELECT v FROM t"), "42");
}

}  // namespace
