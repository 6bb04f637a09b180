/*
 * Checks the crash log from the text of a single line up to what the installed handler leaves
 * behind when a thread or the whole process fails. The fixture gives a test its own folder under
 * the temporary directory and hands it to a death test's child through an environment variable.
 * The tests that need a failing process run that code in the child through EXPECT_EXIT, and the
 * parent then reads the log the child wrote. The other tests call crash_line, write_crash_log and
 * current_thread_name directly.
 */
#include "desktop/app/crash_log.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app/background.hpp"
#include "desktop/services/unrecoverable.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;

class CrashLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A death test's child runs this again in a new process: it takes the parent's folder from
    // the environment, so both look at the same files.
    const std::string variable = std::string("CRASH_LOG_TEST_DIR_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The variable's name ends in the test's name, so a folder set by one test is not taken up by
    // the next test in the same process.
    if (const char* inherited = std::getenv(variable.c_str())) {
      root_ = inherited;
      child_ = true;
    } else {
      root_ = fs::temp_directory_path() / ("crash-log-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
      // Process ids are reused, so a folder from an earlier run could otherwise add its lines to
      // this one's.
      fs::remove_all(root_);
      ::setenv(variable.c_str(), root_.c_str(), 1);
    }
    // Neither level below root_ is created here; the first-crash test relies on that to see
    // write_crash_log make the parents too.
    folder_ = root_ / "state" / "app.pemdry.veldmark";
  }
  void TearDown() override {
    // Only the process that made the folder removes it. A child doing so would delete the log its
    // parent has yet to read.
    if (!child_) fs::remove_all(root_);
  }

  // A missing file reads as an empty string, so an absent log shows up as a failed comparison and
  // not as an exception.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  CrashInfo info(std::string thread = "unnamed") {
    return CrashInfo{"apps/x.cpp", 12, std::move(thread), std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
  }

  // Spelled out by hand instead of calling crash_line, so the format is checked against
  // independent text. It matches info("main") only.
  static std::string fmt_line() {
    return "1700000000 version=0.1.9 os=" + std::string(build_os()) + " arch=" + std::string(build_arch()) +
           " thread=main at=apps/x.cpp:12\n";
  }

  fs::path root_;
  fs::path folder_;
  bool child_ = false;
};

TEST_F(CrashLogTest, LineNamesTimeVersionSystemThreadAndPlace) {
  const std::string expected = fmt_line();
  EXPECT_EQ(crash_line(info("main")), expected);
  // A clock before 1970 gives 0.
  auto early = info("main");
  early.when = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_TRUE(crash_line(early).starts_with("0 version=0.1.9 "));
}

TEST_F(CrashLogTest, FirstCrashCreatesFolderAndPrivateFile) {
  write_crash_log(folder_, info());
  const auto log = folder_ / "crash.log";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(read(log), crash_line(info()));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  write_crash_log(folder_, info("sync"));
  EXPECT_EQ(read(log), crash_line(info()) + crash_line(info("sync")));
}

// The size is judged before the new line is added: 65536 bytes still take another line and grow
// past the limit, while 65537 bytes are moved to the old log first.
TEST_F(CrashLogTest, RotatesOnlyPast64KiB) {
  fs::create_directories(folder_);
  const auto log = folder_ / "crash.log";
  const auto old = folder_ / "crash.old.log";
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // write_crash_log looks.
  std::ofstream(old) << "older\n";
  std::ofstream(log, std::ios::binary) << std::string(65536, 'x');
  write_crash_log(folder_, info());
  EXPECT_EQ(fs::file_size(log), 65536 + crash_line(info()).size());
  EXPECT_EQ(read(old), "older\n");

  std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(65537, 'y');
  write_crash_log(folder_, info());
  EXPECT_EQ(read(log), crash_line(info()));
  EXPECT_EQ(read(old), std::string(65537, 'y'));  // the previous old log is replaced
}

TEST_F(CrashLogTest, AFolderThatCannotBeMadeLeavesTheCrashUnrecorded) {
  fs::create_directories(root_);
  // A plain file named "state" blocks the directory of that name, which fails even for root, whom
  // missing permissions would not stop.
  std::ofstream(root_ / "state") << "a file where the folder should be";
  write_crash_log(folder_, info());  // must not throw or crash
  EXPECT_FALSE(fs::exists(folder_ / "crash.log"));
}

TEST_F(CrashLogTest, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");  // the test's main thread has no name of its own
  std::string unnamed, named;
  // On Linux a new thread starts with its creator's name, yet "unnamed" is expected here. The join
  // makes the plain strings readable afterwards without a lock.
  std::thread([&] { unnamed = current_thread_name(); }).join();
  std::thread([&] {
    ::pthread_setname_np(::pthread_self(), "mailbox-1");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(named, "mailbox-1");
}

// A failure inside a background thread ends that thread only: the crash handler writes exactly
// one line naming the thread and the place, and nothing of the message, and the program goes on.
TEST_F(CrashLogTest, FailureInABackgroundThreadWritesOneLineAndEndsOnlyThatThread) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The pattern "^$" also requires that the child prints nothing to standard error.
  EXPECT_EXIT(
      {
        install_crash_handler(folder_);
        std::atomic<bool> ended{false};
        start_detached_thread([&ended] {
          // The flag is set by unwinding, so it proves the thread's stack was unwound. That
          // happens before an outer catch block runs, hence the further 100 ms for the log line
          // before the exit.
          struct Ends {
            std::atomic<bool>& flag;
            ~Ends() { flag = true; }
          } ends{ended};
          fail_unrecoverably("secret message\nwith a line feed");
        });
        for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::_Exit(ended ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "^$");
  const auto text = read(folder_ / "crash.log");
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(" version=0.1.9 os=linux arch="), std::string::npos) << text;
  EXPECT_NE(text.find(" thread=unnamed at="), std::string::npos) << text;
  // The place is the line of this file that raised the failure.
  EXPECT_NE(text.find(" at=" + std::string(__FILE__) + ":"), std::string::npos) << text;
  // The colon belongs to the search: a line number such as 130 ends in ":130" and does not match,
  // only a missing place does.
  EXPECT_EQ(text.find(":0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(CrashLogTest, AnExceptionWithoutAPlaceIsLoggedAsUnknown) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        install_crash_handler(folder_);
        start_detached_thread([] { throw std::runtime_error("no place"); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_TRUE(read(folder_ / "crash.log").ends_with(" thread=unnamed at=unknown:0\n"));
}

// An error that nothing catches still ends the process after its line.
TEST_F(CrashLogTest, AnUncaughtErrorEndsTheProcessAfterItsLine) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // ExitedWithCode accepts a normal exit only, so death by the abort signal would fail here; 134
  // is 128 + 6, the code a shell reports for SIGABRT.
  EXPECT_EXIT(
      {
        install_crash_handler(folder_);
        std::thread([] { std::terminate(); }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(134), "^$");
  EXPECT_TRUE(read(folder_ / "crash.log").ends_with(" at=unknown:0\n"));
}

// A caught error (a command answering "internal") leaves its line and the program goes on.
TEST_F(CrashLogTest, ACaughtErrorLeavesItsLine) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        install_crash_handler(folder_);
        try {
          fail_unrecoverably("caught");
        } catch (...) {
          pass_unrecoverable(std::current_exception());
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  const auto text = read(folder_ / "crash.log");
  // Raising and passing on the same failure must give one line together, not one each.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(" thread=main at=" + std::string(__FILE__) + ":"), std::string::npos) << text;
}

}  // namespace
}  // namespace tallyhand
