#include "tests/support/test_paths.hpp"

namespace tallyhand::test {

const std::string& source_dir() {
  static const std::string dir = TALLYHAND_SOURCE_DIR;
  return dir;
}

const std::string& bin_dir() {
  static const std::string dir = TALLYHAND_BIN_DIR;
  return dir;
}

}  // namespace tallyhand::test
