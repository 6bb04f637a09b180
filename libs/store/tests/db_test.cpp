// Opening, creating, keying and migrating real SQLCipher files.
#include "store/db.hpp"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/error.hpp"
#include "store/schema.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::store {
namespace {

using testing::RawDb;
using testing::test_key;

const auto kKey = test_key(1);
// Has to differ from kKey, or the wrong-key test would open the file.
const auto kOtherKey = test_key(2);

// Reads through the stream buffer, so whitespace and zero bytes are kept. A file that cannot be
// opened gives an empty string and no error, so callers compare with known contents or check the
// size first.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every named table and index of the file with its table, SQLite's own automatic indexes left out.
std::set<std::string> schema_objects(RawDb& db) {
  std::set<std::string> objects;
  for (const auto& row : db.rows("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
    // An index also names its table, for example "index ws_event_by_row on ws_event", while a
    // table gives just "table ws_op". An index that moved to another table therefore shows up as a
    // difference.
    objects.insert(row[0] + " " + row[1] + (row[0] == "index" ? " on " + row[2] : ""));
  }
  return objects;
}

// A table's columns as "name TYPE", with " NN" for NOT NULL, " PKn" for the n-th primary-key
// column and " =default".
std::string columns(RawDb& db, const std::string& table) {
  std::string out;
  // Each row of table_info is cid, name, type, notnull, default, pk. The pinned column of
  // local_blob, with notnull 1, default 0 and pk 0, becomes "pinned INTEGER NN =0".
  for (const auto& c : db.rows("PRAGMA table_info(" + table + ")")) {
    if (!out.empty()) out += ", ";
    out += c[1];
    // The columns of the FTS5 table have no type, so local_search comes out as bare names.
    if (!c[2].empty()) out += " " + c[2];
    if (c[3] == "1") out += " NN";
    if (c[5] != "0") out += " PK" + c[5];
    // RawDb gives a null as the text "NULL", which here means that the column has no default.
    if (c[4] != "NULL") out += " =" + c[4];
  }
  return out;
}

// Makes a file at `version` by running the first migrations directly, as an older program did.
void make_file_at_version(const std::filesystem::path& path, std::uint32_t version) {
  // The connection closes when this function returns, before the caller opens the file again. A
  // failed ASSERT below leaves only this function; the calling test carries on with a half-built
  // file.
  RawDb raw(path, kKey);
  for (std::uint32_t m = 1; m <= version; ++m) {
    // Migration m sits at index m - 1, so `version` must not exceed the number of migrations. The
    // version is raised after each one, which leaves the file stamped with the last migration that
    // ran.
    ASSERT_EQ(raw.exec(std::string(migrations()[m - 1])), SQLITE_OK) << raw.last_error();
    ASSERT_EQ(raw.exec("PRAGMA user_version=" + std::to_string(m)), SQLITE_OK);
  }
}

class WorkspaceDbTest : public testing::TempDirTest {
 protected:
  // Only names the path. No file exists there until a test makes one, and
  // OpeningAMissingFileCreatesNothing depends on that.
  std::filesystem::path db_path() const { return dir_ / "workspace.db"; }
};

// The first handle is destroyed at the end of the block, so the second open has to find the
// version and the note in the file. The expected version 10 recurs in the refusal and migration
// tests below, and a further migration changes all of them.
TEST_F(WorkspaceDbTest, CreatesAtVersionTenAndReopens) {
  {
    auto db = create_workspace_db(db_path(), kKey);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ(db->path(), db_path());
    auto version = db->user_version();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, 10u);
    ASSERT_TRUE(db->execute("INSERT INTO local_note (key, value) VALUES ('k', 'kept')").has_value());
  }
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(db->user_version().value(), 10u);
  auto note = db->prepare("SELECT value FROM local_note WHERE key = 'k'");
  ASSERT_TRUE(note.has_value());
  ASSERT_TRUE(note->step().value());
  EXPECT_EQ(note->column_text(0), "kept");
}

TEST_F(WorkspaceDbTest, TheFileIsEncrypted) {
  // The returned handle is a temporary and is closed by the end of this statement, so the bytes
  // read next are what closing left in the main file.
  ASSERT_TRUE(create_workspace_db(db_path(), kKey).has_value());
  const std::string bytes = file_bytes(db_path());
  ASSERT_GE(bytes.size(), 16u);
  // An unencrypted SQLite file starts with these 16 bytes, the last of them zero. The explicit
  // length matters: without it the string would stop at the zero with 15 characters, could never
  // equal a 16-character prefix, and the check would pass on any file.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  // SQLite keeps each table's CREATE statement as text in the file, so finding one would mean that
  // the pages are readable.
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
}

TEST_F(WorkspaceDbTest, SetsTheConnectionPragmas) {
  auto db = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value());
  // Apart from the journal mode, which WAL records in the file, these settings belong to the
  // connection and must be set on each open. A synchronous value of 2 is FULL, a temp_store of 2
  // is MEMORY, and the busy timeout is in milliseconds, so 15 seconds.
  const std::pair<const char*, const char*> expected[] = {
      {"PRAGMA journal_mode", "wal"}, {"PRAGMA synchronous", "2"}, {"PRAGMA foreign_keys", "1"},
      {"PRAGMA secure_delete", "1"},  {"PRAGMA temp_store", "2"},  {"PRAGMA busy_timeout", "15000"}};
  for (const auto& [pragma, value] : expected) {
    auto statement = db->prepare(pragma);
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(statement->column_text(0), value) << pragma;
  }
}

TEST_F(WorkspaceDbTest, AnotherKeyIsAWrongKey) {
  ASSERT_TRUE(create_workspace_db(db_path(), kKey).has_value());
  // SQLCipher takes any key without complaint when it is set; a wrong one only shows when a page
  // is read and does not decrypt to a database. The refusal therefore has to come from a read
  // during the open.
  auto db = open_workspace_db(db_path(), kOtherKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), StoreError::Kind::wrong_key);
  EXPECT_EQ(db.error().message(), "the database cannot be opened with this key");
  // The refused open changed nothing: the right key still opens the file.
  EXPECT_TRUE(open_workspace_db(db_path(), kKey).has_value());
}

TEST_F(WorkspaceDbTest, AFileThatIsNotADatabaseIsAWrongKey) {
  // The stream is a temporary, so the bytes are flushed and the file closed before the open.
  // Decrypting foreign bytes fails just as a wrong key does, which is why both cases share one
  // error kind. The comparison at the end shows that the open wrote nothing into the file.
  std::ofstream(db_path()) << std::string(8192, 'x');
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), StoreError::Kind::wrong_key);
  EXPECT_EQ(file_bytes(db_path()), std::string(8192, 'x'));
}

// Only creating makes a database: a file of no bytes (a truncated database) is not one, and
// opening it neither founds an empty workspace in it nor writes anything.
TEST_F(WorkspaceDbTest, AnEmptyFileIsNotADatabase) {
  // SQLite itself takes a file of zero length for a new, empty database and would accept it with
  // any key, so the refusal cannot be left to the key check alone. A size still at zero afterwards
  // shows that not even a header was written.
  std::ofstream(db_path()).close();
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), StoreError::Kind::wrong_key);
  EXPECT_EQ(std::filesystem::file_size(db_path()), 0u);
}

// Several handles opening one file at the same time wait for each other (the busy timeout is
// set before the key check reads the file); none is taken for a wrong key.
TEST_F(WorkspaceDbTest, ConcurrentOpensWaitForEachOtherAndNeverSeeAWrongKey) {
  {
    // The block closes the creating handle before the threads start, so the file is left to their
    // handles alone.
    auto created = create_workspace_db(db_path(), kKey);
    ASSERT_TRUE(created.has_value());
  }
  // Every handle opens, writes and closes again; the last one to close checkpoints the log
  // and the next to open recovers it, both under locks that the others meet.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference, which holds because the threads are joined before these locals go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        auto db = open_workspace_db(db_path(), kKey);
        // A failed open is counted and the loop goes on, so one refusal does not end the
        // contention. Only opening is judged: the result of the upsert below is dropped. Each
        // thread keeps rewriting its own row, k0 to k5.
        if (!db) {
          ++failures;
          ADD_FAILURE() << db.error().message();
          continue;
        }
        (void)db->execute("INSERT INTO local_note (key, value) VALUES ('k" + std::to_string(t) +
                          "', 'v') ON CONFLICT (key) DO UPDATE SET value = excluded.value;");
      }
    });
  }
  // Joining comes before the count is read, so all 600 opens have finished by then.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(WorkspaceDbTest, OpeningAMissingFileCreatesNothing) {
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), StoreError::Kind::no_database);
  EXPECT_EQ(db.error().message(), "no database exists at this path");
  // A plain sqlite3_open creates a missing file, so the error alone would not prove that the path
  // stayed empty.
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(WorkspaceDbTest, CreatingWhereAnythingExistsTouchesNothing) {
  const auto file = dir_ / "file.db";
  std::ofstream(file) << "not mine";
  const auto folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  const auto dangling = dir_ / "link.db";
  // A dangling link is the awkward case: std::filesystem::exists follows links and answers false
  // for it, so a check built on that alone would go on to create the link's target. The last
  // expectation of the test looks for exactly that file.
  std::filesystem::create_symlink(dir_ / "nowhere.db", dangling);

  for (const auto& path : {file, folder, dangling}) {
    auto db = create_workspace_db(path, kKey);
    ASSERT_FALSE(db.has_value()) << path;
    EXPECT_EQ(db.error().kind(), StoreError::Kind::already_exists);
    EXPECT_EQ(db.error().message(), "a database already exists at this path");
  }
  EXPECT_EQ(file_bytes(file), "not mine");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere.db"));
}

TEST_F(WorkspaceDbTest, CreatedFileHoldsExactlyTheTablesAndIndexesOfTheTenMigrations) {
  ASSERT_TRUE(create_workspace_db(db_path(), kKey).has_value());
  RawDb raw(db_path(), kKey);
  // The one virtual table local_search accounts for six entries here, because FTS5 adds its own
  // _data, _idx, _content, _docsize and _config tables. The sets must be equal, so an object that
  // a migration adds without an entry here fails the test just as a missing one does.
  const std::set<std::string> expected = {
      "table local_blob", "table ws_op", "table ws_op_payload", "table ws_row", "table ws_cell",
      "table ws_event", "index ws_event_by_row on ws_event", "table local_outbox", "table local_chain",
      "table local_folder", "table local_message", "index local_message_by_hash on local_message",
      "index local_message_by_thread on local_message", "table local_attachment",
      "index local_attachment_by_hash on local_attachment", "table local_job", "index local_job_next on local_job",
      "table local_document", "table local_ai_cache", "table local_ai_usage", "table ws_op_row",
      "index ws_op_row_by_row on ws_op_row", "table ws_chain", "table ws_conflict", "table local_sync",
      "table local_log", "table local_search", "table local_search_data", "table local_search_idx",
      "table local_search_content", "table local_search_docsize", "table local_search_config",
      "table local_note"};
  EXPECT_EQ(schema_objects(raw), expected);

  // Every ordinary table is STRICT.
  for (const auto& row : raw.rows("SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND type = 'table'"
                                  " AND name NOT LIKE 'sqlite_%'")) {
    EXPECT_EQ(row[1], "1") << row[0];
  }

  // The search table folds diacritics and leaves its first two columns out of the index.
  ASSERT_EQ(raw.exec("INSERT INTO local_search (kind, ref, title, body)"
                     " VALUES ('document', 'abc', 'Relev\xC3\xA9 Q3', 'royalties')"),
            SQLITE_OK);
  // The stored title has an accented e, the bytes C3 A9, and the query has none, so a match proves
  // the folding. It also shows that ref can still be read back although it is not indexed.
  EXPECT_EQ(raw.scalar("SELECT ref FROM local_search WHERE local_search MATCH 'releve'"), "abc");
  // Both words were stored, but only in kind and ref, so either of these columns being indexed
  // would give a count of 1.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM local_search WHERE local_search MATCH 'document OR abc'"), "0");
}

TEST_F(WorkspaceDbTest, TablesHaveTheirColumnsKeysAndIndexesInOrder) {
  ASSERT_TRUE(create_workspace_db(db_path(), kKey).has_value());
  RawDb raw(db_path(), kKey);
  // Columns are compared as one string, so their order counts too. The number after PK is the
  // place in the key and not in the table: loser_op is the sixth column of ws_conflict but PK4,
  // which lets one group of a row hold several losers.
  const std::map<std::string, std::string> expected = {
      {"local_blob", "id TEXT NN PK1, size INTEGER NN, state TEXT NN, pinned INTEGER NN =0, uploaded INTEGER NN =0"},
      {"ws_op", "op_id BLOB NN PK1, stream TEXT NN, seq INTEGER, device BLOB NN, incarnation BLOB NN, n INTEGER NN, "
                "skeleton BLOB NN, signature BLOB NN"},
      {"ws_op_payload", "op_id BLOB NN PK1, change INTEGER NN PK2, grp TEXT NN PK3, salt BLOB NN, value TEXT NN"},
      {"ws_row", "tbl TEXT NN PK1, row_id TEXT NN PK2, deleted INTEGER NN =0, frozen BLOB, created_op BLOB NN, "
                 "last_op BLOB NN"},
      {"ws_cell", "tbl TEXT NN PK1, row_id TEXT NN PK2, grp TEXT NN PK3, value TEXT NN, op_id BLOB NN"},
      {"ws_event", "tbl TEXT NN, row_id TEXT NN, op_id BLOB NN PK1, change INTEGER NN PK2, kind TEXT NN, value TEXT NN"},
      {"local_outbox", "op_id BLOB NN PK1"},
      {"local_chain", "stream TEXT NN PK1, n INTEGER NN, head BLOB NN"},
      {"local_folder", "mailbox TEXT NN PK1, name TEXT NN PK2, display TEXT NN, role TEXT NN, uid_validity INTEGER, "
                       "seen_up_to INTEGER, backfilled_down_to INTEGER"},
      {"local_message", "mailbox TEXT NN PK1, folder TEXT NN PK2, uid_validity INTEGER NN PK3, uid INTEGER NN PK4, "
                        "message_id TEXT, thread_key TEXT NN, sender TEXT, subject TEXT NN, sent_at INTEGER, "
                        "size INTEGER NN, label TEXT NN, reason TEXT NN, stage TEXT NN, raw_hash TEXT, raw_blob TEXT"},
      {"local_attachment", "raw_hash TEXT NN PK1, position INTEGER NN PK2, name TEXT, mime TEXT NN, size INTEGER NN, "
                           "hash TEXT NN, blob TEXT"},
      {"local_job", "id INTEGER PK1, kind TEXT NN, target TEXT NN, version INTEGER NN, priority INTEGER NN, "
                    "state TEXT NN, attempts INTEGER NN =0, not_before INTEGER NN =0, last_error TEXT"},
      {"local_document", "hash TEXT NN PK1, kind TEXT NN, language TEXT, pages INTEGER NN =0, "
                         "needs_ocr INTEGER NN =0, text_blob TEXT, version INTEGER NN"},
      {"local_ai_cache", "key TEXT NN PK1, answer TEXT NN"},
      {"local_ai_usage", "month TEXT NN PK1, micro_dollars INTEGER NN"},
      {"ws_op_row", "op_id BLOB NN PK1, change INTEGER NN PK2, tbl TEXT NN, row_id TEXT NN"},
      {"ws_chain", "device BLOB NN PK1, incarnation BLOB NN PK2, stream TEXT NN PK3, n INTEGER NN, head BLOB NN"},
      {"ws_conflict", "tbl TEXT NN PK1, row_id TEXT NN PK2, grp TEXT NN PK3, kind TEXT NN, winner_op BLOB NN, "
                      "loser_op BLOB NN PK4, loser_value TEXT"},
      {"local_sync", "stream TEXT NN PK1, seq INTEGER NN"},
      {"local_log", "stream TEXT NN PK1, seq INTEGER NN PK2, hash BLOB NN, ops_end INTEGER NN"},
      {"local_search", "kind, ref, title, body"},
      {"local_note", "key TEXT NN PK1, value TEXT NN"},
  };
  for (const auto& [table, want] : expected) EXPECT_EQ(columns(raw, table), want) << table;

  auto index_columns = [&](const std::string& index) {
    std::string out;
    // The third field of index_info is the column name, and rows come in index order. That order
    // is part of the expectation: local_job_next serves a search by state and then priority, which
    // the same columns in another order would not.
    for (const auto& c : raw.rows("PRAGMA index_info(" + index + ")")) out += (out.empty() ? "" : ",") + c[2];
    return out;
  };
  EXPECT_EQ(index_columns("ws_event_by_row"), "tbl,row_id");
  EXPECT_EQ(index_columns("local_message_by_hash"), "raw_hash");
  EXPECT_EQ(index_columns("local_message_by_thread"), "thread_key");
  EXPECT_EQ(index_columns("local_attachment_by_hash"), "hash");
  EXPECT_EQ(index_columns("local_job_next"), "state,priority,not_before,id");
  EXPECT_EQ(index_columns("ws_op_row_by_row"), "tbl,row_id");

  // The unique constraints besides the primary keys.
  EXPECT_EQ(index_columns("sqlite_autoindex_ws_op_2"), "device,incarnation,stream,n");
  // SQLite numbers automatic indexes by constraint within a table. In ws_op the primary key takes
  // number 1 and the unique constraint number 2. The id of local_job is an INTEGER PRIMARY KEY,
  // which is the rowid and needs no index, so its unique constraint gets number 1.
  EXPECT_EQ(index_columns("sqlite_autoindex_local_job_1"), "kind,target,version");

  auto foreign_keys = [&](const std::string& table) {
    std::string out;
    // In foreign_key_list, field 2 is the parent table, 3 the child column and 4 the parent
    // column. A key over two columns gives two rows, so ws_cell lists both tbl and row_id.
    for (const auto& f : raw.rows("PRAGMA foreign_key_list(" + table + ")")) {
      out += (out.empty() ? "" : ",") + f[3] + "->" + f[2] + "." + f[4];
    }
    return out;
  };
  EXPECT_EQ(foreign_keys("ws_op_payload"), "op_id->ws_op.op_id");
  EXPECT_EQ(foreign_keys("ws_cell"), "tbl->ws_row.tbl,row_id->ws_row.row_id");
  EXPECT_EQ(foreign_keys("local_outbox"), "op_id->ws_op.op_id");
  EXPECT_EQ(foreign_keys("ws_op_row"), "op_id->ws_op.op_id");
}

TEST_F(WorkspaceDbTest, ChecksAcceptTheNamedValuesOnly) {
  auto db = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value());
  struct Case {
    const char* insert;  // with one %s for the checked value
    std::vector<const char*> accepted;
    const char* refused;
  };
  // Identifiers come from randomblob or random, so the accepted rows of one case do not collide on
  // a primary key or unique constraint. Each row is otherwise complete, which leaves the checked
  // value as the only reason for a refusal.
  const Case cases[] = {
      {"INSERT INTO local_blob (id, size, state) VALUES (hex(randomblob(8)), 1, '%s')",
       {"present", "remote_only", "pending_upload"}, "cached"},
      {"INSERT INTO ws_op (op_id, stream, device, incarnation, n, skeleton, signature)"
       " VALUES (randomblob(32), '%s', x'01', x'02', abs(random()), x'', x'')",
       {"authored", "derived"}, "other"},
      {"INSERT INTO local_job (kind, target, version, priority, state) VALUES ('k', hex(randomblob(8)), 1, 0, '%s')",
       {"queued", "running", "done", "dead"}, "paused"},
      {"INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage)"
       " VALUES ('m', 'f', 1, abs(random()), 't', 's', 1, '%s', 'r', 'envelope')",
       {"admin", "music", "noise", "unknown"}, "spam"},
      {"INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage)"
       " VALUES ('m', 'f', 1, abs(random()), 't', 's', 1, 'admin', 'r', '%s')",
       {"envelope", "fetched"}, "partial"},
  };
  auto with = [](const char* pattern, const char* value) {
    std::string sql = pattern;
    // Replaces the first %s only. A pattern without one would make replace throw
    // std::out_of_range.
    sql.replace(sql.find("%s"), 2, value);
    return sql;
  };
  for (const Case& c : cases) {
    for (const char* value : c.accepted) EXPECT_TRUE(db->execute(with(c.insert, value)).has_value()) << value;
    auto refused = db->execute(with(c.insert, c.refused));
    ASSERT_FALSE(refused.has_value()) << c.refused;
    // The extended code tells a failed CHECK apart from a unique, not-null or foreign-key failure,
    // all of which share the primary code SQLITE_CONSTRAINT.
    EXPECT_EQ(refused.error().database_code(), SQLITE_CONSTRAINT_CHECK) << refused.error().message();
  }
}

TEST_F(WorkspaceDbTest, ForeignKeysAreEnforced) {
  auto db = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value());
  const char* orphans[] = {
      "INSERT INTO ws_cell (tbl, row_id, grp, value, op_id) VALUES ('track', 'r1', 'identity', '{}', x'01')",
      "INSERT INTO ws_op_payload (op_id, change, grp, salt, value) VALUES (x'01', 0, 'g', x'00', '{}')",
      "INSERT INTO ws_op_row (op_id, change, tbl, row_id) VALUES (x'01', 0, 'track', 'r1')",
      "INSERT INTO local_outbox (op_id) VALUES (x'01')",
  };
  for (const char* sql : orphans) {
    auto result = db->execute(sql);
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().database_code(), SQLITE_CONSTRAINT_FOREIGNKEY) << sql;
    EXPECT_EQ(result.error().message(), "database error: FOREIGN KEY constraint failed");
  }
}

TEST_F(WorkspaceDbTest, RefusesANewerSchemaAndLeavesTheFileAsItWas) {
  {
    RawDb raw(db_path(), kKey);
    // Version 11 is one above the newest known, the smallest version that must be refused. The
    // block closes this connection before the store opens the file.
    ASSERT_EQ(raw.exec("CREATE TABLE future (x TEXT); PRAGMA user_version = 11;"), SQLITE_OK);
  }
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), StoreError::Kind::newer_schema);
  EXPECT_EQ(db.error().found_version(), 11u);
  EXPECT_EQ(db.error().known_version(), 10u);
  EXPECT_EQ(db.error().message(),
            "this workspace was written by a newer Veldmark (schema 11, this app knows 10): update Veldmark");

  RawDb raw(db_path(), kKey);
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), "11");
  // Any table that a migration had created before the refusal would be listed here beside
  // "future".
  EXPECT_EQ(raw.scalar("SELECT group_concat(name) FROM sqlite_master"), "future");
}

TEST_F(WorkspaceDbTest, ReadsTheVersionAsUnsigned) {
  {
    RawDb raw(db_path(), kKey);
    // The file header holds the version in 32 bits, so -1 is stored as 0xFFFFFFFF and reads as
    // 4294967295 when unsigned. Taken as signed it would count as older than 10, and migrations
    // would run on a file that should be refused.
    ASSERT_EQ(raw.exec("PRAGMA user_version = -1"), SQLITE_OK);
  }
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message(),
            "this workspace was written by a newer Veldmark (schema 4294967295, this app knows 10): update Veldmark");
}

TEST_F(WorkspaceDbTest, AFileAtVersionFourIsMigratedToTen) {
  // Migrations 5 to 10 are left for the open to run. The row is planted in between so that they
  // meet existing data and not just empty tables.
  make_file_at_version(db_path(), 4);
  {
    RawDb raw(db_path(), kKey);
    ASSERT_EQ(raw.exec("INSERT INTO local_blob (id, size, state, pinned) VALUES ('b1', 3, 'present', 1)"), SQLITE_OK);
  }
  ASSERT_TRUE(open_workspace_db(db_path(), kKey).has_value());

  RawDb raw(db_path(), kKey);
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), "10");
  // Migration 8 added its column to the existing row.
  EXPECT_EQ(raw.rows("SELECT id, pinned, uploaded FROM local_blob"), (std::vector<std::vector<std::string>>{{"b1", "1", "0"}}));

  const auto fresh = dir_ / "fresh.db";
  ASSERT_TRUE(create_workspace_db(fresh, kKey).has_value());
  RawDb fresh_raw(fresh, kKey);
  // Compares the stored SQL text and not only the names, so a migrated file must end with the same
  // definitions as a new one. Sorting by name keeps the order of creation out of it.
  EXPECT_EQ(raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"),
            fresh_raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
}

TEST_F(WorkspaceDbTest, AFailedMigrationKeepsTheOnesBeforeIt) {
  make_file_at_version(db_path(), 4);
  {
    // Something in the way of migration 6.
    RawDb raw(db_path(), kKey);
    // Migration 6 creates a table of this name, so it fails while migration 5 can still run.
    ASSERT_EQ(raw.exec("CREATE TABLE local_log (x TEXT)"), SQLITE_OK);
  }
  auto db = open_workspace_db(db_path(), kKey);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), StoreError::Kind::database);
  EXPECT_EQ(db.error().message(), "database error: table local_log already exists");
  {
    RawDb raw(db_path(), kKey);
    // The version stops at 5, not at the starting 4: each finished migration is kept with its
    // version number, and the failed one leaves no trace. If the number and the tables could part,
    // the next open would repeat or skip a migration.
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "5");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'ws_op_row'"), "1");
    ASSERT_EQ(raw.exec("DROP TABLE local_log"), SQLITE_OK);
  }
  // Once the obstacle is gone, the next open carries on from version 5.
  auto again = open_workspace_db(db_path(), kKey);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->user_version().value(), 10u);
}

TEST_F(WorkspaceDbTest, AFileAtVersionTenRunsNoMigration) {
  ASSERT_TRUE(create_workspace_db(db_path(), kKey).has_value());
  {
    // A job that migration 10 would queue again if it ran.
    RawDb raw(db_path(), kKey);
    ASSERT_EQ(raw.exec("INSERT INTO local_job (kind, target, version, priority, state, attempts, last_error)"
                       " VALUES ('mail.fetch', 't', 1, 0, 'dead', 5, 'no_such_message')"),
              SQLITE_OK);
  }
  ASSERT_TRUE(open_workspace_db(db_path(), kKey).has_value());
  RawDb raw(db_path(), kKey);
  // Had migration 10 run, this job would read queued, 0 and NULL, as job 4 in the next test does.
  // The row coming back unchanged shows that opening a current file skips even the newest
  // migration.
  EXPECT_EQ(raw.rows("SELECT state, attempts, last_error FROM local_job"),
            (std::vector<std::vector<std::string>>{{"dead", "5", "no_such_message"}}));
}

TEST_F(WorkspaceDbTest, MigrationTenFetchesSharedFolderMailAgain) {
  make_file_at_version(db_path(), 9);
  {
    RawDb raw(db_path(), kKey);
    // A and B both have a folder INBOX with uid_validity 7, so their messages count as shared. C
    // is the counterexample twice over: its INBOX has validity 8, and its Archive has validity 7
    // under another folder name. A job's target is mailbox, folder, validity and uid joined by
    // tabs, char(9), which is how a job is matched to its message.
    const char* setup = R"sql(
      INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage,
                                 raw_hash, raw_blob) VALUES
        ('A', 'INBOX', 7, 1, 't', 's', 1, 'admin', 'r', 'fetched', 'h1', 'b1'),
        ('B', 'INBOX', 7, 1, 't', 's', 1, 'admin', 'r', 'fetched', 'h2', NULL),
        ('B', 'INBOX', 7, 2, 't', 's', 1, 'admin', 'r', 'envelope', NULL, NULL),
        ('C', 'INBOX', 8, 1, 't', 's', 1, 'admin', 'r', 'fetched', 'h3', 'b3'),
        ('C', 'Archive', 7, 1, 't', 's', 1, 'admin', 'r', 'fetched', 'h4', NULL);
      INSERT INTO local_job (id, kind, target, version, priority, state, attempts, not_before, last_error) VALUES
        (1, 'mail.fetch', 'A' || char(9) || 'INBOX' || char(9) || '7' || char(9) || '1', 1, 0, 'done', 1, 0, NULL),
        (2, 'mail.fetch', 'B' || char(9) || 'INBOX' || char(9) || '7' || char(9) || '1', 1, 0, 'done', 2, 99, NULL),
        (3, 'mail.fetch', 'C' || char(9) || 'INBOX' || char(9) || '8' || char(9) || '1', 1, 0, 'done', 1, 0, NULL),
        (4, 'mail.fetch', 'x', 1, 0, 'dead', 5, 1000, 'no_such_message'),
        (5, 'mail.fetch', 'y', 1, 0, 'dead', 5, 1000, 'timeout'),
        (6, 'doc.read', 'A' || char(9) || 'INBOX' || char(9) || '7' || char(9) || '1', 1, 0, 'done', 1, 0, NULL);
    )sql";
    ASSERT_EQ(raw.exec(setup), SQLITE_OK) << raw.last_error();
  }
  ASSERT_TRUE(open_workspace_db(db_path(), kKey).has_value());

  RawDb raw(db_path(), kKey);
  using Rows = std::vector<std::vector<std::string>>;
  // Jobs 1 and 2 belong to shared messages and start afresh, with attempts, delay and error
  // cleared; job 2 loses its not_before of 99. Job 4 is queued again because of its
  // no_such_message error, while the timeout of job 5 stays dead. Job 3 is for an unshared folder,
  // and job 6 has a shared target but is not a mail.fetch.
  EXPECT_EQ(raw.rows("SELECT id, state, attempts, not_before, last_error FROM local_job ORDER BY id"),
            (Rows{{"1", "queued", "0", "0", "NULL"},
                  {"2", "queued", "0", "0", "NULL"},
                  {"3", "done", "1", "0", "NULL"},
                  {"4", "queued", "0", "0", "NULL"},
                  {"5", "dead", "5", "1000", "timeout"},
                  {"6", "done", "1", "0", "NULL"}}));
  // Fetched messages of the shared folder go back to envelope and lose raw_hash and raw_blob, so
  // that the queued jobs fetch them anew. The second message of B was an envelope already and
  // stays so, and both rows of C keep their content.
  EXPECT_EQ(raw.rows("SELECT mailbox, folder, uid_validity, uid, stage, raw_hash, raw_blob FROM local_message"
                     " ORDER BY mailbox, folder, uid"),
            (Rows{{"A", "INBOX", "7", "1", "envelope", "NULL", "NULL"},
                  {"B", "INBOX", "7", "1", "envelope", "NULL", "NULL"},
                  {"B", "INBOX", "7", "2", "envelope", "NULL", "NULL"},
                  {"C", "Archive", "7", "1", "fetched", "h4", "NULL"},
                  {"C", "INBOX", "8", "1", "fetched", "h3", "b3"}}));
}

TEST_F(WorkspaceDbTest, HandlesOnOneFileSeeEachOthersCommits) {
  auto writer = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(writer.has_value());
  // The reader is opened before the insert, so the count of 1 has to come from a commit made while
  // both handles were open.
  auto reader = open_workspace_db(db_path(), kKey);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(writer->execute("INSERT INTO local_note (key, value) VALUES ('a', '1')").has_value());
  auto count = reader->prepare("SELECT count(*) FROM local_note");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->column_int(0), 1);
}

// The result has two layers: an error if the state cannot be read, and an empty optional inside a
// transaction. ASSERT cannot be used in a function that returns a value, so a failure is recorded
// and a default state is returned.
DataState state_of(WorkspaceDb& db) {
  auto state = db.data_state();
  EXPECT_TRUE(state.has_value()) << (state ? "" : state.error().message());
  EXPECT_TRUE(state && state->has_value()) << "no state outside a transaction";
  return state && *state ? **state : DataState{};
}

// Runs `sql` on its own connection in a child process, as another program on the file would.
void write_from_another_process(const std::filesystem::path& path, const std::string& sql) {
  // The parent's connections are copied into the child, but SQLite does not allow one to be used
  // across a fork. The child therefore opens its own and leaves the others alone.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child leaves through _exit, so no destructor closes the inherited connections and no
    // test output buffered by the parent is printed twice. The write is committed by the time
    // execute returns.
    auto db = open_workspace_db(path, kKey);
    ::_exit(db && db->execute(sql) ? 0 : 1);
  }
  int status = 0;
  // Waiting makes the write finish before the caller compares states. An exit status of 0 means
  // that both the open and the statement succeeded.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(WorkspaceDbTest, TheDataStateStaysWhileNothingIsWritten) {
  auto db = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value());
  auto other = open_workspace_db(db_path(), kKey);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(db->execute("INSERT INTO local_note (key, value) VALUES ('a', '1')").has_value());
  const DataState before = state_of(*db);
  EXPECT_EQ(state_of(*db), before);
  // Reads, of this handle and of others, and a write that changes no row.
  ASSERT_TRUE(db->execute("SELECT count(*) FROM local_note").has_value());
  ASSERT_TRUE(other->execute("SELECT count(*) FROM local_note").has_value());
  // The key 'a' exists, so the insert is ignored. The raw read then confirms that the value is
  // still 1, and opening that third connection must not move the state either.
  ASSERT_TRUE(db->execute("INSERT OR IGNORE INTO local_note (key, value) VALUES ('a', '2')").has_value());
  RawDb raw(db_path(), kKey);
  EXPECT_EQ(raw.rows("SELECT value FROM local_note"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(state_of(*db), before);
  // Another handle on the same file has a state of its own, and so has a handle opened later.
  EXPECT_NE(state_of(*other).handle, before.handle);
  // The state belongs to the connection and not to the object's address, so it has to survive the
  // move unchanged.
  WorkspaceDb moved = std::move(*db);
  EXPECT_EQ(state_of(moved), before);
  { auto closed = open_workspace_db(db_path(), kKey); }
  // One handle has just been opened and closed, so this one may well get the same memory. Its
  // identity must still be new, or a state remembered from an earlier handle could match by
  // accident.
  auto reopened = open_workspace_db(db_path(), kKey);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_NE(state_of(*reopened).handle, before.handle);
  EXPECT_NE(state_of(*reopened).handle, state_of(*other).handle);
}

TEST_F(WorkspaceDbTest, EveryKindOfWriteMovesTheDataState) {
  enum class Through { this_handle, another_handle, another_connection, another_process };
  struct Case {
    const char* what;
    Through through;
    const char* sql;
  };
  // The cases run in order on one database and build on each other. Deleting 'a' leaves 'b' for
  // the transaction to update; scratch is dropped so that the other connection can create it
  // again; 'c' is inserted by one case and deleted by the next. A case moved out of place could
  // fail or change nothing.
  const Case cases[] = {
      {"an insert", Through::this_handle, "INSERT INTO local_note (key, value) VALUES ('b', '1')"},
      {"an update", Through::this_handle, "UPDATE local_note SET value = '2' WHERE key = 'a'"},
      {"an upsert", Through::this_handle,
       "INSERT INTO local_note (key, value) VALUES ('a', '3') ON CONFLICT (key) DO UPDATE SET value = excluded.value"},
      {"a replace", Through::this_handle, "INSERT OR REPLACE INTO local_note (key, value) VALUES ('a', '4')"},
      {"a delete", Through::this_handle, "DELETE FROM local_note WHERE key = 'a'"},
      {"a transaction", Through::this_handle,
       "BEGIN IMMEDIATE; UPDATE local_note SET value = '5'; COMMIT"},
      {"a new table", Through::this_handle, "CREATE TABLE scratch (a)"},
      {"a table dropped", Through::this_handle, "DROP TABLE scratch"},
      {"another handle's insert", Through::another_handle, "INSERT INTO local_note (key, value) VALUES ('c', '1')"},
      {"another handle's transaction", Through::another_handle,
       "BEGIN IMMEDIATE; UPDATE local_note SET value = '6'; DELETE FROM local_note WHERE key = 'c'; COMMIT"},
      {"another connection's update", Through::another_connection, "UPDATE local_note SET value = '7'"},
      {"another connection's new table", Through::another_connection, "CREATE TABLE scratch (a)"},
      {"another process's insert", Through::another_process, "INSERT INTO local_note (key, value) VALUES ('d', '1')"},
      {"another process's delete", Through::another_process, "DELETE FROM local_note"},
  };
  auto db = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value());
  auto other = open_workspace_db(db_path(), kKey);
  ASSERT_TRUE(other.has_value());
  RawDb raw(db_path(), kKey);
  ASSERT_TRUE(db->execute("INSERT INTO local_note (key, value) VALUES ('a', '1')").has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so that a change from an earlier case cannot hide one that moved
    // nothing.
    const DataState before = state_of(*db);
    switch (c.through) {
      case Through::this_handle:
        ASSERT_TRUE(db->execute(c.sql).has_value());
        break;
      case Through::another_handle:
        ASSERT_TRUE(other->execute(c.sql).has_value());
        break;
      case Through::another_connection:
        ASSERT_EQ(raw.exec(c.sql), SQLITE_OK) << raw.last_error();
        break;
      case Through::another_process:
        write_from_another_process(db_path(), c.sql);
        break;
    }
    const DataState after = state_of(*db);
    EXPECT_NE(after, before);
    // Reading the state must not move it, or a caller would see a change on each look.
    EXPECT_EQ(state_of(*db), after);
  }
}

TEST_F(WorkspaceDbTest, ThereIsNoDataStateInsideATransaction) {
  auto db = create_workspace_db(db_path(), kKey);
  ASSERT_TRUE(db.has_value());
  const DataState before = state_of(*db);
  // A deferred transaction takes no lock until its first statement, an immediate one takes the
  // write lock at once. The state has to be absent in both.
  for (const char* begin : {"BEGIN DEFERRED", "BEGIN IMMEDIATE"}) {
    SCOPED_TRACE(begin);
    ASSERT_TRUE(db->execute(begin).has_value());
    ASSERT_TRUE(db->execute("INSERT INTO local_note (key, value) VALUES ('a', '1')").has_value());
    auto inside = db->data_state();
    // Being inside a transaction is not an error: the call succeeds and the optional is empty.
    ASSERT_TRUE(inside.has_value());
    EXPECT_FALSE(inside->has_value());
    // The rollback also lets the second pass begin a transaction and insert the same key again.
    ASSERT_TRUE(db->execute("ROLLBACK").has_value());
    // The rows are as before, the state is not: a rolled-back write counts as a change.
    EXPECT_NE(state_of(*db), before);
  }
}

TEST(KeyPragma, IsTheRawKeyLiteralAndIsWipedWithZeroCharacters) {
  std::array<std::uint8_t, 32> key{};
  // The bytes climb by 9 from a0 and wrap at index 11, where 99 + 160 = 259 leaves 03. That covers
  // high bytes, which must not be sign-extended, and small ones, which need their leading zero.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9 + 0xA0);
  KeyPragma pragma(key);
  EXPECT_EQ(pragma.text(),
            "PRAGMA main.key = \"x'a0a9b2bbc4cdd6dfe8f1fa030c151e273039424b545d666f78818a939ca5aeb7'\";");
  // The literal is 67 characters long: x, two single quotes and 64 hex digits for 32 bytes. The
  // whole text has 88.
  EXPECT_EQ(pragma.text().size(), 18u + 1 + 67 + 1 + 1);  // prefix, quote, literal, quote, semicolon
  // The size is taken before wiping, because the wipe overwrites the text in place and must keep
  // its length.
  const std::size_t size = pragma.text().size();
  pragma.wipe();
  EXPECT_EQ(pragma.text(), std::string(size, '0'));
}

TEST(StoreErrorMessages, AreTheFixedTexts) {
  using crypto::CryptoError;
  // Listed in the order of the Kind enumerators, since the loop compares each kind with its index;
  // a new kind needs its entry at the matching place. Database, file and backup errors put a
  // prefix before their detail, while a crypto error passes its own message through.
  const std::pair<StoreError, const char*> cases[] = {
      {StoreError::wrong_key(), "the database cannot be opened with this key"},
      {StoreError::newer_schema(12, 10),
       "this workspace was written by a newer Veldmark (schema 12, this app knows 10): update Veldmark"},
      {StoreError::already_exists(), "a database already exists at this path"},
      {StoreError::no_database(), "no database exists at this path"},
      {StoreError::blob_too_large(), "the file is larger than a blob may be"},
      {StoreError::blob_missing(), "the blob is not in this store"},
      {StoreError::blob_corrupt(), "a blob failed its integrity check"},
      {StoreError::bad_backup("the header is damaged"), "the backup file is not valid: the header is damaged"},
      {StoreError::database("disk I/O error", SQLITE_IOERR), "database error: disk I/O error"},
      {StoreError::file("No such file or directory"), "file error: No such file or directory"},
      {StoreError::crypto(CryptoError(CryptoError::Kind::random_failed)), "the system could not provide random bytes"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    EXPECT_EQ(cases[i].first.message(), cases[i].second);
  }
}

}  // namespace
}  // namespace tallyhand::store
