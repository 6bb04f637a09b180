// The stored files that the exports hand out under a file name: a statement's PDF and a mail
// attachment kept on this computer. Both only read; the caller holds the workspace lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::imports {

struct NamedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The statement's PDF under "{number} {account name}.pdf" ("{number} v{version} ..." from version
// 2 on), with " * / : < > ? \ | replaced by "-". The number is the group's "number" text, else
// the statement id; the version its non-negative integer "version", else 1; the account name
// the account row's "name", else the account id. Nothing when the row is missing or not frozen
// (never issued), or its "pdf_blob" is not a blob id; the store's error when the row, the account or the blob cannot be
// read.
std::expected<std::optional<NamedFile>, store::StoreError> statement_pdf_file(store::WorkspaceDb& db,
                                                                              const store::BlobStore& blobs,
                                                                              std::string_view statement_id);

// The first attachment kept on this computer with that content hash (device-local table
// "local_attachment", a row whose blob is present), under its name made safe: control
// characters and the nine characters above become "-", trailing points and spaces and leading
// white space go; an empty result, or no name, gives the first 12 characters of the hash and
// ".bin". Nothing when no such row is kept or its blob column is not a blob id.
std::expected<std::optional<NamedFile>, store::StoreError> attachment_blob(store::WorkspaceDb& db,
                                                                           const store::BlobStore& blobs,
                                                                           std::string_view hash);

// The file behind a suggestion, with the report id an import of it takes.
// The message a kept attachment came with: its sender's address, subject and Message-ID as the
// mailbox worker stored them, each nothing when the message had none.
struct MailOrigin {
  std::optional<std::string> from;
  std::optional<std::string> subject;
  std::optional<std::string> message_id;
};

// A received message (device-local table "local_message") that carried a kept attachment with
// that content hash, the first found: every one of them carried the same bytes. Nothing when no
// such attachment is kept or its message is no longer there.
std::expected<std::optional<MailOrigin>, store::StoreError> attachment_origin(store::WorkspaceDb& db,
                                                                             std::string_view hash);

struct SuggestedFile {
  std::string report_id;  // "report-" and the first 16 characters of the document hash
  NamedFile file;
};

// The "document" text of the suggestion row's "proposal" group (the empty text when there is
// none; a deleted row is read like any other), looked up with `attachment_blob`. Nothing when
// the row is missing or no file is kept for that hash.
std::expected<std::optional<SuggestedFile>, store::StoreError> suggestion_file(store::WorkspaceDb& db,
                                                                              const store::BlobStore& blobs,
                                                                              std::string_view suggestion_id);

// The hashes of the attachments whose content is kept on this computer, in the order the
// database gives them.
std::expected<std::vector<std::string>, store::StoreError> kept_attachment_hashes(store::WorkspaceDb& db);

}  // namespace tallyhand::imports
