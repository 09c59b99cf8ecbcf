#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportSymbolicator.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/kernel/tests/fixtures/ElfImageBuilder.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// The image as a report of its crash names it: loaded with its header at kImageAddress, of the
// build whose id reads as kUUID.
constexpr std::uint64_t kImageAddress = 0x7f0000010000;
const std::vector<unsigned char> kBuildId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                             0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xAA, 0xBB, 0xCC, 0xDD};
constexpr const char* kUUID = "01234567-89AB-CDEF-1032-547698BADCFE";

elf_image_builder::Image imageWithOneFunction() {
  return elf_image_builder::build(kBuildId, {{"crashed_here", 0x10100, 0x40}});
}

// A report whose crashed thread stands inside that function, in the image at `path`.
Dictionary reportOfImageAt(const std::string& path) {
  const Dictionary frame{{"instruction_addr", kImageAddress + 0x110}};
  const Dictionary thread{{"backtrace", Dictionary{{"contents", Array{Value(frame)}}}}};
  const Dictionary image{
      {"image_addr", kImageAddress}, {"image_size", std::uint64_t{0x1000}}, {"name", path}, {"uuid", kUUID}};
  return Dictionary{{"binary_images", Array{Value(image)}}, {"crash", Dictionary{{"threads", Array{Value(thread)}}}}};
}

const Value& firstFrame(const Dictionary& report) { return report["crash"]["threads"][0]["backtrace"]["contents"][0]; }

std::int64_t peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ReportSymbolicatorTests, NamesAFrameFromTheFileOfTheSameBuild) {
  testing_support::TemporaryFolder folder("symbolicator");
  const std::string path = folder.file("libimage.so");
  imageWithOneFunction().writeTo(path);

  Dictionary report = reportOfImageAt(path);
  dozidicrash_symbolicateUnnamedFrames(report);
  EXPECT_EQ(firstFrame(report)["symbol_name"].asString(), "crashed_here");
  EXPECT_EQ(firstFrame(report)["symbol_addr"].asUInt64(), kImageAddress + 0x100);
  EXPECT_EQ(firstFrame(report)["object_name"].asString(), "libimage.so");
}

// A damaged image file of the build the report names, whose symbol and string tables claim far
// more than the file holds, leaves the frame unnamed without the start paying for the sizes it
// claims (the 384 MiB and 256 MiB just below the reader's old limits).
TEST(ReportSymbolicatorTests, ADamagedFileOfTheSameBuildCostsNoMoreThanItHolds) {
  testing_support::TemporaryFolder folder("symbolicator");
  const std::string path = folder.file("libimage.so");
  elf_image_builder::Image image = imageWithOneFunction();
  image.patch<Elf64_Shdr>(image.symbolSectionAt, [](Elf64_Shdr& s) { s.sh_size = ((std::uint64_t{1} << 24) - 1) * sizeof(Elf64_Sym); });
  image.patch<Elf64_Shdr>(image.stringSectionAt, [](Elf64_Shdr& s) { s.sh_size = (std::uint64_t{1} << 28) - 1; });
  image.writeTo(path);

  Dictionary report = reportOfImageAt(path);
  const std::int64_t before = peakResidentKiB();
  dozidicrash_symbolicateUnnamedFrames(report);
  const std::int64_t grownKiB = peakResidentKiB() - before;

  EXPECT_FALSE(firstFrame(report).dictionary()->contains("symbol_name"));
  EXPECT_LT(grownKiB, 32 * 1024) << "the peak resident size grew by " << grownKiB / 1024 << " MiB";
}

}  // namespace
