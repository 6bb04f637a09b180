// The outcomes of previews, kept for the whole process while the workspace stays as it was.
//
// A preview reads the workspace's rows through one database handle and its content-addressed
// blobs, and nothing else (no clock, no setting of the machine). Its outcome is therefore fixed
// by the handle's data state (store::DataState: it moves with every row changed through this
// handle or any other connection to the file), the blob store, the period and the currency;
// `shared_preview` (statement_run/run.hpp) keeps it under those and answers it again for as long
// as the state reads the same. A changed row, a newer schema or a commit of another process
// gives another state, so an outcome is never served once anything it was computed from changed.
//
// Only computations that ran to their end are kept: a ready outcome, or the problems that stop
// the period (both follow from the workspace as it is). A preview whose loading failed (a row or
// a lines blob that does not read, the store's error) is never kept: it is computed, and fails,
// again on the next call.
//
// Bounded in entries, the least recently used going first. Thread-safe: any thread may look up,
// keep and clear at once. A kept outcome is shared and never changed. Only the outcome is kept,
// not its JSON: made afresh from the outcome, the JSON value of a 100-account period costs no
// more than a copy of a kept one, which would take some 30 MB for each entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/month.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/kept_entries.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

// What a preview's outcome follows from.
struct PreviewKey {
  store::DataState state;  // read before the preview's first read
  std::string blobs;       // the blob store (`blob_store_key`)
  base::Period period;
  std::string currency;

  friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
};

// The store's folder and the file name its name key gives the empty id: two stores on one folder
// under different keys are two stores.
std::string blob_store_key(const store::BlobStore& blobs);

// A preview's result as the cache shares it, never changed.
using SharedPreview = KeptEntries<PreviewKey, EngineResult>::Shared;

class PreviewCache : public KeptEntries<PreviewKey, EngineResult> {
 public:
  using KeptEntries::KeptEntries;

  // The process's cache, of `kDefaultEntries` entries: a few periods and currencies of the open
  // workspace, or of the few open at once.
  static PreviewCache& process();
  static constexpr std::size_t kDefaultEntries = 4;
};

}  // namespace tallyhand::statement_run
