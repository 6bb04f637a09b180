#pragma once
// Where a test program finds the source tree's fixtures and the built programs. The two folders
// are compiled into one small object of their own, so that every other test object stays the
// same in any checkout and a compiler cache can share it between checkouts.
#include <string>

namespace tallyhand::test {

// The source tree the test program was built from.
const std::string& source_dir();
// The build's folder of programs (tallyhand-dev and the others).
const std::string& bin_dir();

}  // namespace tallyhand::test
