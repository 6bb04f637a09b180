// What ends a mailbox session or a job run: a mail failure (the server, the connection) or a
// failure of the workspace store (or of the document intake's own store work).
#pragma once

#include <variant>

#include "documents/suggestions.hpp"
#include "mail/error.hpp"
#include "store/error.hpp"

namespace tallyhand::ingest {

using IngestError = std::variant<mail::MailError, store::StoreError, documents::PipelineError>;

inline bool is_mail_error(const IngestError& error) noexcept {
  return std::holds_alternative<mail::MailError>(error);
}

}  // namespace tallyhand::ingest
