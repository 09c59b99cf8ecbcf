#include "platform/foundation/ContentFingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/ProgramRun.h"
#include "testing/ScopedManualClock.h"
#include "testing/TemporaryFolder.h"

namespace foundation {
namespace {

// Fingerprints are stored by one version and compared by the next, and the browser's record of a
// rule file it ran out of time on is one: each form is fixed, and a stored one is told by its form.
TEST(ContentFingerprintTests, KeepsEachFormAndReadsAFileAsItsBytes) {
  EXPECT_EQ(contentFingerprint(""), "xxh3:0:2d06800538d394c2");
  EXPECT_EQ(contentFingerprint("a"), "xxh3:1:e6c632b61e964e1f");
  EXPECT_EQ(contentFingerprint("", FingerprintForm::SizeFNV1a), "0:14695981039346656037");
  EXPECT_EQ(contentFingerprint("a", FingerprintForm::SizeFNV1a), "1:12638187200555641996");
  EXPECT_NE(contentFingerprint("ab"), contentFingerprint("ba"));
  EXPECT_EQ(fingerprintForm(contentFingerprint("a")), FingerprintForm::SizeXXH3);
  EXPECT_EQ(fingerprintForm("1:12638187200555641996"), FingerprintForm::SizeFNV1a);

  // A file of several reads, read from a descriptor whose offset is at its end, in both forms.
  std::string bytes;
  for (int i = 0; bytes.size() < 200 * 1024; ++i) bytes += std::to_string(i) + ",";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  for (auto form : {FingerprintForm::SizeXXH3, FingerprintForm::SizeFNV1a}) {
    EXPECT_EQ(readContentFingerprint(fd, form), contentFingerprint(bytes, form));
  }
  std::fclose(file);
  EXPECT_EQ(readContentFingerprint(-1), std::nullopt);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().string());
  return names;
}

struct RememberedFingerprintTest : ::testing::Test {
  testing_support::TemporaryFolder folder{"fingerprint-records"};
  std::string file = folder.path() + "/rules.json";
  std::string records = folder.path() + "/records";
  testing_support::ScopedManualClock clock;

  /// Returns once the file system's clock has passed the file's change time, so that a change of
  /// the file now gets new times (the test's clock says the file is old; the disk's must agree).
  void waitForTheFileSystemClockToMoveOn() {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    const std::string probe = folder.path() + "/probe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      writeText(probe, "x");
      struct stat now {};
      ASSERT_EQ(::stat(probe.c_str(), &now), 0);
      if (now.st_ctim.tv_sec > status.st_ctim.tv_sec ||
          (now.st_ctim.tv_sec == status.st_ctim.tv_sec && now.st_ctim.tv_nsec > status.st_ctim.tv_nsec)) {
        return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
  }

  /// Puts the process clock `seconds` after the file's times.
  void clockAfterTheFile(double seconds) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    clock->setWallTime(static_cast<double>(std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec)) + seconds);
  }
};

// A record is what spares the read: one that another program left is taken as long as the file
// holds still, and a change of the file in any way its identity shows is read again.
TEST_F(RememberedFingerprintTest, ARecordStandsOnlyForTheFileVersionItWasTakenOf) {
  writeText(file, "[1,2,3]");
  clockAfterTheFile(10);
  ASSERT_EQ(rememberedContentFingerprint(file, records), contentFingerprint("[1,2,3]"));
  const auto written = filesIn(records);
  ASSERT_EQ(written.size(), 1u);
  // Another program's record of the same file version is believed: the file is not read again.
  const std::string record = testing_support::readText(written[0]);
  const std::string fake = "xxh3:7:0123456789abcdef";
  std::string forged = record;
  forged.replace(forged.find(contentFingerprint("[1,2,3]")), contentFingerprint("[1,2,3]").size(), fake);
  writeText(written[0], forged);
  EXPECT_EQ(rememberedContentFingerprint(file, records), fake);
  // The form is part of the record: the other form reads the file.
  EXPECT_EQ(rememberedContentFingerprint(file, records, FingerprintForm::SizeFNV1a),
            contentFingerprint("[1,2,3]", FingerprintForm::SizeFNV1a));

  struct Change {
    const char* name;
    void (*apply)(const std::string& file);
    std::string content;
  };
  const Change changes[] = {
      {"rewritten in place, same size, times put back",
       [](const std::string& path) {
         struct stat before {};
         ::stat(path.c_str(), &before);
         writeText(path, "[4,5,6]");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       "[4,5,6]"},
      {"replaced by a rename",
       [](const std::string& path) {
         writeText(path + ".new", "[7,8,9]");
         std::filesystem::rename(path + ".new", path);
       },
       "[7,8,9]"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    writeText(written[0], forged);
    waitForTheFileSystemClockToMoveOn();
    change.apply(file);
    clockAfterTheFile(10);
    EXPECT_EQ(rememberedContentFingerprint(file, records), contentFingerprint(change.content));
    EXPECT_EQ(rememberedContentFingerprint(file, records), contentFingerprint(change.content));
  }
}

// File systems stamp times in steps: a file written twice within one step keeps its times, so a
// fingerprint recorded after the first write would stand for the second. A file whose times are
// not seconds old is read every time.
TEST_F(RememberedFingerprintTest, AFileWrittenJustNowIsReadEveryTime) {
  writeText(file, "[1,2,3]");
  clockAfterTheFile(0.5);
  ASSERT_EQ(rememberedContentFingerprint(file, records), contentFingerprint("[1,2,3]"));
  EXPECT_TRUE(filesIn(records).empty());
  {
    // Written again at once, the same size: likely the same times to the nanosecond.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream << "[4,5,6]";
  }
  clockAfterTheFile(0.5);
  EXPECT_EQ(rememberedContentFingerprint(file, records), contentFingerprint("[4,5,6]"));
}

TEST_F(RememberedFingerprintTest, NothingToReadGivesNoneAndASpecialFileIsNotWaitedOn) {
  EXPECT_EQ(rememberedContentFingerprint(folder.path() + "/missing.json", records), std::nullopt);
  EXPECT_EQ(rememberedContentFingerprint(folder.path(), records), std::nullopt);
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(rememberedContentFingerprint(fifo, records), std::nullopt);
  // A damaged record counts as none.
  writeText(file, "[1]");
  clockAfterTheFile(10);
  ASSERT_EQ(rememberedContentFingerprint(file, records), contentFingerprint("[1]"));
  writeText(filesIn(records).at(0), "12 garbage");
  EXPECT_EQ(rememberedContentFingerprint(file, records), contentFingerprint("[1]"));
  // Without a folder nothing is recorded, and the file is read.
  EXPECT_EQ(rememberedContentFingerprint(file, ""), contentFingerprint("[1]"));
}

}  // namespace
}  // namespace foundation
