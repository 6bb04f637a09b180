#include "statement_run/preview_cache.hpp"

namespace tallyhand::statement_run {

std::string blob_store_key(const store::BlobStore& blobs) { return store::blob_path(blobs, "").native(); }

PreviewCache& PreviewCache::process() {
  static PreviewCache cache(kDefaultEntries);
  return cache;
}

}  // namespace tallyhand::statement_run
