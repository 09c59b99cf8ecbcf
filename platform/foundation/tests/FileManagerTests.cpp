/*
 * Tests FileManager against a temporary device root: copy, move, replace and remove failures
 * mapped to CocoaError codes, atomic writes that stay whole under interrupted, short or failing
 * system calls and under concurrent readers, cleanup of temporary files left by writers, and reads
 * and appends that refuse anything but a regular file. Faults are injected by replacing the write,
 * fsync or rename hook in detail::fileSystemCalls(); TearDown resets them so one test's hook
 * cannot reach the next. The cleanup tests plant files named like a target plus ".tmp-" and a
 * suffix, and hold an flock on one to stand for a writer still at work.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/foundation/DataFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/SystemCalls.h"
#include "platform/foundation/detail/FileSystemCalls.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"

namespace foundation {
namespace {

using test_support::TemporaryDeviceRoot;

class FileManagerTest : public TemporaryDeviceRoot {
 protected:
  // The hooks are put back before the base class's teardown, so a test that stops midway with a
  // hook still installed leaves none behind.
  void TearDown() override {
    detail::resetFileSystemCalls();
    TemporaryDeviceRoot::TearDown();
  }
  std::string file(const std::string& name) const { return root_ + "/" + name; }
  void write(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(files.writeFileAtomically(file(name), bytes).ok());
  }
  std::string read(const std::string& name) {
    auto data = files.readFile(file(name));
    // The placeholder never equals expected contents, so a failed read shows up as a mismatch in
    // the assertion.
    return data ? data->bytes() : "<unreadable>";
  }
  /// The folder's names, to prove that no temporary file was left behind.
  std::vector<std::string> names(const std::string& folder = "") {
    auto list = files.contentsOfDirectory(folder.empty() ? root_ : file(folder));
    return list ? *list : std::vector<std::string>{"<unlistable>"};
  }
  FileManager& files = FileManager::defaultManager();
};

void expectCocoa(const Error& error, CocoaError code, const std::string& path) {
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  EXPECT_EQ(error.code(), static_cast<std::int64_t>(code)) << error.localizedDescription();
  // rfind from position 0 can only match at offset 0, so this checks that the description starts
  // with "cannot ".
  EXPECT_EQ(error.localizedDescription().rfind("cannot ", 0), 0u) << error.localizedDescription();
  EXPECT_NE(error.localizedDescription().find(path), std::string::npos) << error.localizedDescription();
}

TEST_F(FileManagerTest, CopyRefusesAnExistingTargetAndCopiesFolders) {
  write("a", "new");
  write("b", "old");
  // Copying onto an existing item fails with FileWriteFileExists naming the target, and the target
  // keeps its old bytes.
  auto copied = files.copyItem(file("a"), file("b"));
  ASSERT_FALSE(copied.ok());
  expectCocoa(copied.error(), CocoaError::FileWriteFileExists, file("b"));
  EXPECT_EQ(read("b"), "old");

  auto missing = files.copyItem(file("none"), file("c"));
  ASSERT_FALSE(missing.ok());
  // For a missing source the error names the source path, not the target, and no target is made.
  expectCocoa(missing.error(), CocoaError::FileReadNoSuchFile, file("none"));
  EXPECT_FALSE(files.fileExists(file("c")));

  ASSERT_TRUE(files.createDirectory(file("tree/sub"), Intermediates::Yes).ok());
  write("tree/sub/leaf", "leaf");
  // Folders are copied with everything in them: the leaf two levels down arrives intact.
  ASSERT_TRUE(files.copyItem(file("tree"), file("copy")).ok());
  EXPECT_EQ(read("copy/sub/leaf"), "leaf");
}

TEST_F(FileManagerTest, ReplaceSucceedsWhetherOrNotTheOriginalExists) {
  write("first", "1");
  // The first replace has no destination yet; each successful replace uses up the replacement, so
  // neither "first" nor "second" remains.
  ASSERT_TRUE(files.replaceItem(file("output.json"), file("first")).ok());
  EXPECT_EQ(read("output.json"), "1");
  write("second", "2");
  ASSERT_TRUE(files.replaceItem(file("output.json"), file("second")).ok());
  EXPECT_EQ(read("output.json"), "2");
  EXPECT_FALSE(files.fileExists(file("first")));
  EXPECT_FALSE(files.fileExists(file("second")));

  // With the replacement missing the call fails with FileNoSuchFile and the destination keeps "2".
  auto noReplacement = files.replaceItem(file("output.json"), file("gone"));
  ASSERT_FALSE(noReplacement.ok());
  EXPECT_EQ(noReplacement.error().code(), static_cast<std::int64_t>(CocoaError::FileNoSuchFile));
  EXPECT_EQ(read("output.json"), "2");
}

TEST_F(FileManagerTest, MoveRemoveAndMissingItems) {
  write("a", "x");
  write("b", "y");
  auto occupied = files.moveItem(file("a"), file("b"));
  ASSERT_FALSE(occupied.ok());
  EXPECT_EQ(occupied.error().code(), static_cast<std::int64_t>(CocoaError::FileWriteFileExists));
  EXPECT_EQ(read("b"), "y");
  ASSERT_TRUE(files.moveItem(file("a"), file("c")).ok());
  EXPECT_EQ(read("c"), "x");

  ASSERT_TRUE(files.createDirectory(file("d/e"), Intermediates::Yes).ok());
  write("d/e/f", "z");
  ASSERT_TRUE(files.removeItem(file("d")).ok());
  EXPECT_FALSE(files.fileExists(file("d")));

  struct Case {
    const char* name;
    Result<void> result;
    CocoaError code;
  };
  // The calls run while the array is built; the read and attributes rows call once to test ok()
  // and again to take the error, turning their Result into a Result<void>. Writing into a missing
  // folder reports FileNoSuchFile, while reads report FileReadNoSuchFile.
  const Case cases[] = {
      {"remove", files.removeItem(file("none")), CocoaError::FileNoSuchFile},
      {"move", files.moveItem(file("none"), file("x")), CocoaError::FileNoSuchFile},
      {"read", files.readFile(file("none")).ok() ? Result<void>() : files.readFile(file("none")).error(),
       CocoaError::FileReadNoSuchFile},
      {"attributes", files.attributesOfItem(file("none")).ok() ? Result<void>() : files.attributesOfItem(file("none")).error(),
       CocoaError::FileReadNoSuchFile},
      {"write into a missing folder", files.writeFileAtomically(file("no/such/file"), "x"), CocoaError::FileNoSuchFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().code(), static_cast<std::int64_t>(c.code)) << c.result.error().localizedDescription();
  }
}

TEST_F(FileManagerTest, CreateDirectoryAcceptsAnExistingFolderButNotAFile) {
  EXPECT_TRUE(files.createDirectory(file("x/y"), Intermediates::Yes).ok());
  // An existing folder is accepted even without intermediates, while a missing parent makes the
  // next call fail.
  EXPECT_TRUE(files.createDirectory(file("x/y"), Intermediates::No).ok());
  EXPECT_FALSE(files.createDirectory(file("p/q"), Intermediates::No).ok());
  write("plain", "");
  // A regular file under the name blocks creation with FileWriteFileExists and is left a file.
  auto blocked = files.createDirectory(file("plain"), Intermediates::Yes);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code(), static_cast<std::int64_t>(CocoaError::FileWriteFileExists));
  bool isDirectory = true;
  EXPECT_TRUE(files.fileExists(file("plain"), &isDirectory));
  EXPECT_FALSE(isDirectory);
}

TEST_F(FileManagerTest, AttributesGiveTypeSizeAndDates) {
  write("f", "12345");
  auto attributes = files.attributesOfItem(file("f"));
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(attributes->type, FileType::Regular);
  EXPECT_EQ(attributes->size, 5u);
  // Any recent clock is past 1.6e9 seconds since 1970, so this only rejects a zero or unset date.
  EXPECT_GT(attributes->modificationDate.timeIntervalSince1970(), 1.6e9);
  EXPECT_LE(attributes->creationDate, attributes->modificationDate);
  EXPECT_EQ(files.attributesOfItem(root_)->type, FileType::Directory);
}

TEST_F(FileManagerTest, AtomicWriteSurvivesInterruptedAndShortWrites) {
  // Static so the hook lambda can use it without a capture; reset here so a repeated run starts
  // from zero.
  static std::atomic<int> calls{0};
  calls = 0;
  // Every other call is interrupted; the others write at most 3 bytes.
  detail::fileSystemCalls().write = [](int fd, const void* buffer, std::size_t size) -> ssize_t {
    if (calls++ % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, buffer, std::min<std::size_t>(size, 3));
  };
  write("f", "hello, world");
  EXPECT_EQ(read("f"), "hello, world");
  // "hello, world" is 12 bytes, so four writes of 3 bytes are needed; calls 0, 2, 4 and 6 are
  // interrupted and 1, 3, 5 and 7 write, which shows the write loop retries after EINTR and
  // carries on after a short write.
  EXPECT_EQ(calls.load(), 8);  // four interrupted calls and four writes of 3 bytes
}

TEST_F(FileManagerTest, FailedAtomicWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  write("f", "old");
  struct Case {
    const char* name;
    void (*inject)();
    CocoaError code;
  };
  // Each case replaces one hook with a captureless lambda; a write that returns 0 makes no
  // progress and is reported as out of space rather than retried.
  const Case cases[] = {
      {"no space while writing",
       [] { detail::fileSystemCalls().write = [](int, const void*, std::size_t) -> ssize_t { errno = ENOSPC; return -1; }; },
       CocoaError::FileWriteOutOfSpace},
      {"a write that makes no progress",
       [] { detail::fileSystemCalls().write = [](int, const void*, std::size_t) -> ssize_t { return 0; }; },
       CocoaError::FileWriteOutOfSpace},
      {"flush fails", [] { detail::fileSystemCalls().fsync = [](int) { errno = EIO; return -1; }; },
       CocoaError::FileWriteUnknown},
      {"rename refused", [] { detail::fileSystemCalls().rename = [](const char*, const char*) { errno = EACCES; return -1; }; },
       CocoaError::FileWriteNoPermission},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    auto written = files.writeFileAtomically(file("f"), "new contents");
    // Reset right after the call, before any assertion can leave the loop, so read() and names()
    // below and the next case use the real calls.
    detail::resetFileSystemCalls();
    ASSERT_FALSE(written.ok());
    expectCocoa(written.error(), c.code, file("f"));
    EXPECT_EQ(read("f"), "old");
    // Only "f" remains in the folder: whichever step fails, its temporary file is removed.
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
}

TEST_F(FileManagerTest, AtomicWriteIntoAnUnwritableFolderFailsCleanly) {
  // The superuser ignores mode bits, so the write would succeed and the test would mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ASSERT_TRUE(files.createDirectory(file("locked"), Intermediates::No).ok());
  ::chmod(file("locked").c_str(), 0555);
  // The folder is 0555 here, so not even the temporary file can be created; the mode is restored
  // before any assertion so teardown can still delete the folder.
  auto written = files.writeFileAtomically(file("locked/f"), "x");
  ::chmod(file("locked").c_str(), 0755);
  ASSERT_FALSE(written.ok());
  expectCocoa(written.error(), CocoaError::FileWriteNoPermission, file("locked/f"));
  // The failed write leaves the locked folder empty.
  EXPECT_TRUE(names("locked").empty());
}

TEST_F(FileManagerTest, ReaderNeverSeesATornFileWhileItIsReplaced) {
  // The two contents differ in length and byte, so a mix of old and new, or a truncated file,
  // matches neither.
  const std::string a(200'000, 'a'), b(150'000, 'b');
  write("shared", a);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      auto data = files.readFile(file("shared"));
      // A failed read counts as torn as well, since at every moment the name must refer to a whole
      // file.
      if (!data || (data->bytes() != a && data->bytes() != b)) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    // Odd i writes a and even i writes b, so every write changes the file.
    ASSERT_TRUE(files.writeFileAtomically(file("shared"), i % 2 ? a : b).ok());
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // At least one read must have happened, or the reader never overlapped the writes.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"shared"});
}

TEST_F(FileManagerTest, AbandonedTemporaryFilesGoAndWritesUnderWayStay) {
  write("settings.plist", "kept");
  // No lock is held on this one, so it counts as abandoned and is removed; the first call reports
  // exactly this one.
  write("settings.plist.tmp-AbCd12", "left by a killed writer");
  write("notes.tmp-1", "not a temporary file of ours");
  // A writer in another process holds the lock on its temporary file until it renames it.
  write("output.json.tmp-Zz9999", "being written");
  // flock works on a descriptor opened read-only, and the exclusive lock stands for a writer still
  // between writing and renaming.
  const int writer = ::open(file("output.json.tmp-Zz9999").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  // The locked file stays, and so does notes.tmp-1; settings.plist keeps "kept".
  EXPECT_EQ(files.removeAbandonedTemporaryFiles(root_), 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.tmp-1", "output.json.tmp-Zz9999", "settings.plist"}));
  ::close(writer);
  // With the lock released the writer's file is now abandoned; notes.tmp-1 is still kept, so the
  // count is again 1.
  EXPECT_EQ(files.removeAbandonedTemporaryFiles(root_), 1u);
  // A missing folder counts zero rather than failing.
  EXPECT_EQ(files.removeAbandonedTemporaryFiles(file("missing")), 0u);

  // A cleaner running while writes go on never takes a writer's file from under it.
  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    while (!done) (void)files.removeAbandonedTemporaryFiles(root_);
  });
  int failed = 0;
  // If the cleaner deleted a writer's temporary file before its rename, that write would fail; all
  // 300 must succeed and the last value, "299", must be in place.
  for (int i = 0; i < 300; ++i) failed += files.writeFileAtomically(file("settings.plist"), std::to_string(i)).ok() ? 0 : 1;
  done = true;
  cleaner.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(read("settings.plist"), "299");
}

TEST_F(FileManagerTest, AbandonedWritesFoundWholeAreFinishedOnceAndOthersGo) {
  // Judge verdicts by content: "whole" is finished and anything else removed; taken.json already
  // holds a file, and the live file is locked.
  write("whole.json.tmp-AAAAAA", "whole");
  write("cut.json.tmp-BBBBBB", "cu");
  write("taken.json", "newer");
  write("taken.json.tmp-CCCCCC", "whole");
  write("live.json.tmp-DDDDDD", "whole");
  const int writer = ::open(file("live.json.tmp-DDDDDD").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  std::vector<std::string> judged;
  const auto judge = [&](std::string_view contents) {
    judged.emplace_back(contents);
    return contents == "whole" ? FileManager::AbandonedWrite::Finish : FileManager::AbandonedWrite::Remove;
  };
  // Three are settled: whole.json's temporary is renamed into place, the cut one is removed, and
  // taken.json's temporary is removed although judged whole, because its name already holds a
  // file.
  EXPECT_EQ(files.settleAbandonedTemporaryFiles(root_, 64, judge), 3u);
  EXPECT_EQ(names(), (std::vector<std::string>{"live.json.tmp-DDDDDD", "taken.json", "whole.json"}));
  EXPECT_EQ(read("whole.json"), "whole");
  EXPECT_EQ(read("taken.json"), "newer");  // never replaced by an older write of the same name
  EXPECT_EQ(judged.size(), 3u);            // the live writer's file is not even read
  ::close(writer);
}

// What may stand in a program's own folder in place of one of its files: each is refused at once,
// without blocking and without reading more than the file's limit.
TEST_F(FileManagerTest, ReadRegularFileRefusesWhatIsNoSuchFileAndReadsOnlyItsLimit) {
  write("exact", "12345");
  write("longer", "123456");
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);  // no writer: a blocking open never returns
  ASSERT_EQ(::symlink("/dev/zero", file("zero").c_str()), 0);
  ASSERT_EQ(::symlink(file("exact").c_str(), file("link").c_str()), 0);
  ASSERT_TRUE(files.createDirectory(file("folder"), Intermediates::No).ok());
  {
    // 190 MiB without a byte on disk.
    FileDescriptor sparse(::open(file("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(sparse);
    ASSERT_EQ(::ftruncate(sparse.get(), 190ll * 1024 * 1024), 0);
  }
  struct Case {
    const char* name;
    std::optional<CocoaError> error;  ///< none: read whole
  };
  // With a limit of 5, "exact" has 5 bytes and is read whole, while "longer" has 6 and is refused;
  // the sparse file is refused by its size although it holds no data, and a link is refused even
  // when it leads to a regular file.
  const Case cases[] = {
      {"exact", std::nullopt},
      {"longer", CocoaError::FileReadTooLarge},
      {"sparse", CocoaError::FileReadTooLarge},
      {"fifo", CocoaError::FileReadUnknown},
      {"zero", CocoaError::FileReadUnknown},
      {"link", CocoaError::FileReadUnknown},
      {"folder", CocoaError::FileReadUnknown},
      {"missing", CocoaError::FileReadNoSuchFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = files.readRegularFile(file(c.name), 5);
    if (!c.error) {
      ASSERT_TRUE(data.ok()) << data.error().localizedDescription();
      EXPECT_EQ(data->bytes(), "12345");
    } else {
      ASSERT_FALSE(data.ok());
      expectCocoa(data.error(), *c.error, file(c.name));
      // Everything but a missing file means something else stands under the name.
      EXPECT_EQ(isDamagedFileError(data.error()), *c.error != CocoaError::FileReadNoSuchFile);
    }
  }
}

// A log is appended to, and a file written, only under its own name: a link in its place is never
// followed out of the folder, and nothing waits on a FIFO.
TEST_F(FileManagerTest, AppendsAndWritesNeverGoThroughWhatStandsInAFilesPlace) {
  const std::string outside = file("outside/target");
  ASSERT_TRUE(files.createDirectory(file("outside"), Intermediates::No).ok());
  write("outside/target", "kept\n");
  write("log", "one\n");
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", file("zero").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), file("link").c_str()), 0);
  ASSERT_EQ(::symlink(file("outside/made-through-a-link").c_str(), file("dangling").c_str()), 0);
  ASSERT_TRUE(files.createDirectory(file("folder"), Intermediates::No).ok());

  ASSERT_TRUE(files.appendToRegularFile(file("log"), "two\n").ok());
  ASSERT_TRUE(files.appendToRegularFile(file("new-log"), "first\n").ok());
  EXPECT_EQ(read("log"), "one\ntwo\n");
  EXPECT_EQ(read("new-log"), "first\n");
  // Each of these stands under a name that append would otherwise open: a FIFO, a link to a
  // device, a link out of the folder, a link to a file that does not exist yet, and a folder.
  for (const char* name : {"fifo", "zero", "link", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    auto appended = files.appendToRegularFile(file(name), "line\n");
    ASSERT_FALSE(appended.ok());
    EXPECT_TRUE(isDamagedFileError(appended.error()));
    EXPECT_NE(appended.error().localizedDescription().find(file(name) + ": not a regular file"), std::string::npos)
        << appended.error().localizedDescription();
    // The data object's in-place write keeps the same rule.
    Error error(kCocoaErrorDomain, 0);
    // The data object's read and write with flags 0 refuse the same names, and the error is filled
    // in.
    EXPECT_FALSE(writeDataToFile(Data::fromView("x"), file(name), 0, &error));
    EXPECT_FALSE(readDataFromFile(file(name), 0, &error).has_value());
  }
  EXPECT_EQ(read("outside/target"), "kept\n");
  // The dangling link was not followed, so nothing was created at its target.
  EXPECT_FALSE(files.fileExists(file("outside/made-through-a-link")));

  // An atomic write replaces a link with a file of its own and leaves what the link led to alone.
  ASSERT_TRUE(files.writeFileAtomically(file("link"), "new\n").ok());
  // attributesOfItem now reports a regular file where the link stood.
  auto attributes = files.attributesOfItem(file("link"));
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(attributes->type, FileType::Regular);
  EXPECT_EQ(read("link"), "new\n");
  EXPECT_EQ(read("outside/target"), "kept\n");
}

TEST_F(FileManagerTest, URLFormsWorkOnFileURLsOnly) {
  // The file URL form reaches the same file as the path form.
  const URL url = URL::fileURL(file("via-url"));
  ASSERT_TRUE(files.writeFileAtomically(url, Data::fromView("u")).ok());
  EXPECT_EQ(files.readFile(url)->bytes(), "u");
  auto web = URL::parse("https://example.invalid/x");
  ASSERT_TRUE(web.has_value());
  // A non-file URL is neither read nor reported as existing.
  EXPECT_FALSE(files.readFile(*web).ok());
  EXPECT_FALSE(files.fileExists(*web));
}

}  // namespace
}  // namespace foundation
