/*
 * Holds the SQL that builds the workspace database step by step and hands it out as one ordered,
 * read-only list. Each text relies on the tables left by the texts before it: the second drops a
 * table the first made, the eighth adds a column to local_blob, and the tenth rewrites rows in
 * tables of the third. A text's place in the array is therefore its version, and reordering would
 * break the chain. The ordinary tables are STRICT, so SQLite rejects a value it cannot convert to
 * the column's type; the FTS5 table has no such check, which is why search.cpp tests column types
 * itself.
 */
#include "store/schema.hpp"

#include <array>

namespace tallyhand::store {
namespace {

// Tables named "ws_" hold the replicated state (the op log and what the replay derives from it);
// tables named "local_" belong to this computer alone and never leave it.

constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE ws_setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;

CREATE TABLE local_blob (
  id TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('present', 'remote_only', 'pending_upload')),
  pinned INTEGER NOT NULL DEFAULT 0
) STRICT;
)sql";

// The UNIQUE rule on ws_op lets a device's incarnation use each n once per stream, while seq may
// stay NULL. An op can carry several changes and a change several groups, hence the three-part key
// of ws_op_payload. ws_cell keeps one value per (tbl, row_id, grp) with the op it came from, so a
// second value for the same cell must replace the first. Where the connection enforces foreign
// keys, the ws_op row must exist before its payload or outbox row, and the ws_row before its
// cells.
constexpr std::string_view kMigration2 = R"sql(
DROP TABLE ws_setting;

CREATE TABLE ws_op (
  op_id BLOB PRIMARY KEY,
  stream TEXT NOT NULL CHECK (stream IN ('authored', 'derived')),
  seq INTEGER,
  device BLOB NOT NULL,
  incarnation BLOB NOT NULL,
  n INTEGER NOT NULL,
  skeleton BLOB NOT NULL,
  signature BLOB NOT NULL,
  UNIQUE (device, incarnation, stream, n)
) STRICT;

CREATE TABLE ws_op_payload (
  op_id BLOB NOT NULL REFERENCES ws_op (op_id),
  change INTEGER NOT NULL,
  grp TEXT NOT NULL,
  salt BLOB NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (op_id, change, grp)
) STRICT;

CREATE TABLE ws_row (
  tbl TEXT NOT NULL,
  row_id TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  frozen BLOB,
  created_op BLOB NOT NULL,
  last_op BLOB NOT NULL,
  PRIMARY KEY (tbl, row_id)
) STRICT;

CREATE TABLE ws_cell (
  tbl TEXT NOT NULL,
  row_id TEXT NOT NULL,
  grp TEXT NOT NULL,
  value TEXT NOT NULL,
  op_id BLOB NOT NULL,
  PRIMARY KEY (tbl, row_id, grp),
  FOREIGN KEY (tbl, row_id) REFERENCES ws_row (tbl, row_id)
) STRICT;

CREATE TABLE ws_event (
  tbl TEXT NOT NULL,
  row_id TEXT NOT NULL,
  op_id BLOB NOT NULL,
  change INTEGER NOT NULL,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (op_id, change)
) STRICT;
CREATE INDEX ws_event_by_row ON ws_event (tbl, row_id);

CREATE TABLE local_outbox (
  op_id BLOB PRIMARY KEY REFERENCES ws_op (op_id)
) STRICT;

CREATE TABLE local_chain (
  stream TEXT PRIMARY KEY,
  n INTEGER NOT NULL,
  head BLOB NOT NULL
) STRICT;
)sql";

// A uid identifies a message only together with its folder's uid_validity, so both are in the key
// of local_message, and rows from before and after a change of uid_validity can stand side by
// side. Attachments hang on raw_hash instead: a message found in two folders has two message rows
// but one set of attachment rows. The UNIQUE rule on local_job allows one row per kind, target and
// version, so repeating work means either resetting that row, as migration 10 does, or using
// another version.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE local_folder (
  mailbox TEXT NOT NULL,
  name TEXT NOT NULL,
  display TEXT NOT NULL,
  role TEXT NOT NULL,
  uid_validity INTEGER,
  seen_up_to INTEGER,
  backfilled_down_to INTEGER,
  PRIMARY KEY (mailbox, name)
) STRICT;

CREATE TABLE local_message (
  mailbox TEXT NOT NULL,
  folder TEXT NOT NULL,
  uid_validity INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  message_id TEXT,
  thread_key TEXT NOT NULL,
  sender TEXT,
  subject TEXT NOT NULL,
  sent_at INTEGER,
  size INTEGER NOT NULL,
  label TEXT NOT NULL CHECK (label IN ('admin', 'music', 'noise', 'unknown')),
  reason TEXT NOT NULL,
  stage TEXT NOT NULL CHECK (stage IN ('envelope', 'fetched')),
  raw_hash TEXT,
  raw_blob TEXT,
  PRIMARY KEY (mailbox, folder, uid_validity, uid)
) STRICT;
CREATE INDEX local_message_by_hash ON local_message (raw_hash);
CREATE INDEX local_message_by_thread ON local_message (thread_key);

CREATE TABLE local_attachment (
  raw_hash TEXT NOT NULL,
  position INTEGER NOT NULL,
  name TEXT,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  hash TEXT NOT NULL,
  blob TEXT,
  PRIMARY KEY (raw_hash, position)
) STRICT;

CREATE TABLE local_job (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  version INTEGER NOT NULL,
  priority INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('queued', 'running', 'done', 'dead')),
  attempts INTEGER NOT NULL DEFAULT 0,
  not_before INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  UNIQUE (kind, target, version)
) STRICT;
CREATE INDEX local_job_next ON local_job (state, priority, not_before, id);
)sql";

// Documents are keyed by hash, so two files with the same hash share one row. The usage amount is
// an integer, which lets it be added to repeatedly without rounding.
constexpr std::string_view kMigration4 = R"sql(
CREATE TABLE local_document (
  hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  language TEXT,
  pages INTEGER NOT NULL DEFAULT 0,
  needs_ocr INTEGER NOT NULL DEFAULT 0,
  text_blob TEXT,
  version INTEGER NOT NULL
) STRICT;

CREATE TABLE local_ai_cache (
  key TEXT PRIMARY KEY,
  answer TEXT NOT NULL
) STRICT;

CREATE TABLE local_ai_usage (
  month TEXT PRIMARY KEY,
  micro_dollars INTEGER NOT NULL
) STRICT;
)sql";

// ws_op_payload does not say which row a change touches; ws_op_row does, and its index finds the
// ops of a given row without reading the log. ws_chain keeps a head per device, incarnation and
// stream, where local_chain has one per stream. In ws_conflict the losing op is part of the key:
// two ops that lose the same cell give two rows, while the same loser cannot be entered twice.
constexpr std::string_view kMigration5 = R"sql(
CREATE TABLE ws_op_row (
  op_id BLOB NOT NULL REFERENCES ws_op (op_id),
  change INTEGER NOT NULL,
  tbl TEXT NOT NULL,
  row_id TEXT NOT NULL,
  PRIMARY KEY (op_id, change)
) STRICT;
CREATE INDEX ws_op_row_by_row ON ws_op_row (tbl, row_id);

CREATE TABLE ws_chain (
  device BLOB NOT NULL,
  incarnation BLOB NOT NULL,
  stream TEXT NOT NULL,
  n INTEGER NOT NULL,
  head BLOB NOT NULL,
  PRIMARY KEY (device, incarnation, stream)
) STRICT;

CREATE TABLE ws_conflict (
  tbl TEXT NOT NULL,
  row_id TEXT NOT NULL,
  grp TEXT NOT NULL,
  kind TEXT NOT NULL,
  winner_op BLOB NOT NULL,
  loser_op BLOB NOT NULL,
  loser_value TEXT,
  PRIMARY KEY (tbl, row_id, grp, loser_op)
) STRICT;

CREATE TABLE local_sync (
  stream TEXT PRIMARY KEY,
  seq INTEGER NOT NULL
) STRICT;
)sql";

// The key order (stream, seq) also serves reading one stream's entries in seq order, with no
// further index.
constexpr std::string_view kMigration6 = R"sql(
CREATE TABLE local_log (
  stream TEXT NOT NULL,
  seq INTEGER NOT NULL,
  hash BLOB NOT NULL,
  ops_end INTEGER NOT NULL,
  PRIMARY KEY (stream, seq)
) STRICT;
)sql";

// Column order matters here: search.cpp passes the body's position to snippet() and one weight per
// column to bm25(). UNINDEXED columns are stored and returned, but words in them never match. The
// table has no unique key, so index_for_search itself has to keep (kind, ref) single.
constexpr std::string_view kMigration7 = R"sql(
CREATE VIRTUAL TABLE local_search USING fts5 (
  kind UNINDEXED,
  ref UNINDEXED,
  title,
  body,
  tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

// SQLite adds a NOT NULL column to an existing table only with a default that is not NULL; rows
// already there read as 0.
constexpr std::string_view kMigration8 = R"sql(
ALTER TABLE local_blob ADD COLUMN uploaded INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kMigration9 = R"sql(
CREATE TABLE local_note (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
)sql";

// Besides the index, mail is fetched again where earlier versions went wrong: fetches that ended
// with "no_such_message", and every message whose folder identity (folder name and uid validity)
// is held by more than one mailbox, where a fetch could have read another mailbox's message.
// The jobs are queued again before the messages lose the "fetched" stage that finds them.
constexpr std::string_view kMigration10 = R"sql(
CREATE INDEX local_attachment_by_hash ON local_attachment (hash);

UPDATE local_job
   SET state = 'queued', attempts = 0, not_before = 0, last_error = NULL
 WHERE kind = 'mail.fetch' AND state = 'dead' AND last_error = 'no_such_message';

UPDATE local_job
   SET state = 'queued', attempts = 0, not_before = 0, last_error = NULL
 WHERE kind = 'mail.fetch' AND state = 'done'
   AND target IN (
     SELECT mailbox || char(9) || folder || char(9) || uid_validity || char(9) || uid
       FROM local_message
      WHERE stage = 'fetched'
        AND (folder, uid_validity) IN (
          SELECT folder, uid_validity FROM local_message
           GROUP BY folder, uid_validity
          HAVING count(DISTINCT mailbox) > 1));

UPDATE local_message
   SET stage = 'envelope', raw_hash = NULL, raw_blob = NULL
 WHERE stage = 'fetched'
   AND (folder, uid_validity) IN (
     SELECT folder, uid_validity FROM local_message
      GROUP BY folder, uid_validity
     HAVING count(DISTINCT mailbox) > 1);
)sql";

// The array's size comes from kSchemaVersion, so an eleventh text does not compile until that
// number is raised. The reverse is not caught: a higher number without its text leaves an empty
// string at the end.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    kMigration1, kMigration2, kMigration3, kMigration4, kMigration5,
    kMigration6, kMigration7, kMigration8, kMigration9, kMigration10,
};

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it. A database at
// version 7 still needs elements 7, 8 and 9, which are migrations 8 to 10.
std::span<const std::string_view> migrations() { return kMigrations; }

}  // namespace tallyhand::store
