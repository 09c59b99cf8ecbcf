#include "platform/foundation/ContentFingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace foundation {
namespace {

// Fingerprints are stored by one version and compared by the next, and the browser's record of a
// rule file it ran out of time on is one: the form is fixed.
TEST(ContentFingerprintTests, KeepsItsFormAndReadsAFileAsItsBytes) {
  EXPECT_EQ(contentFingerprint(""), "0:14695981039346656037");
  EXPECT_EQ(contentFingerprint("a"), "1:12638187200555641996");
  EXPECT_NE(contentFingerprint("ab"), contentFingerprint("ba"));

  // A file of several reads, read from a descriptor whose offset is at its end.
  std::string bytes;
  for (int i = 0; bytes.size() < 200 * 1024; ++i) bytes += std::to_string(i) + ",";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(readContentFingerprint(fd), contentFingerprint(bytes));
  std::fclose(file);
  EXPECT_EQ(readContentFingerprint(-1), std::nullopt);
}

}  // namespace
}  // namespace foundation
