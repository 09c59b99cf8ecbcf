// The report's binary images: the images loaded at the crash, as text prepared at normal time
// while they stay the same, and the C library's message of an abort of its own.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/detail/DozidiCrashReportSections.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReport.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashDynamicLinker.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMemory.h"

using detail::addToTextSink;
using detail::jsonContext;
using detail::prepareReportWriter;
using detail::TextSink;

namespace {

// The elements of "binary_images" as a report writes them (most of the report's first part),
// made at normal time from one visit of the images and kept with that visit's token: a crash
// copies the text while the images are still those, and writes them one by one otherwise.
// Published whole and never freed, as a crash may be reading it; a new one is made only when
// the kept image list changes.
struct PreparedImages {
  std::uintptr_t token;
  const char* text;
  int length;
};
std::atomic<const PreparedImages*> g_preparedImages{nullptr};

// The C library's record of the message it printed before an abort of its own (a failed
// assertion, heap corruption it found): a pointer, null until then, to
// `struct { unsigned int size; char message[]; }`, where size is that of the whole mapping that
// holds the record. The address of that pointer is looked up at install; a crash copies the
// message into the buffer below and writes it as the C library's crash message.
std::atomic<const void* const*> g_abortMessagePointer{nullptr};
constexpr int kAbortMessageCapacity = 1024;
char g_abortMessage[kAbortMessageCapacity];

void writeBinaryImage(const DozidiCrashBinaryImage* record, void* context) {
  const auto* writer = static_cast<const DozidiCrashReportWriter*>(context);
  const DozidiCrashBinaryImage& image = *record;
  writer->beginObject(writer, nullptr);
  writer->addUIntegerElement(writer, "image_addr", image.address);
  writer->addUIntegerElement(writer, "image_vmaddr", image.vmAddress);
  writer->addUIntegerElement(writer, "image_size", image.size);
  writer->addStringElement(writer, "name", image.name);
  writer->addUUIDElement(writer, "uuid", image.uuid);
  writer->addIntegerElement(writer, "cpu_type", image.cpuType);
  writer->addIntegerElement(writer, "cpu_subtype", image.cpuSubType);
  writer->addUIntegerElement(writer, "major_version", image.majorVersion);
  writer->addUIntegerElement(writer, "minor_version", image.minorVersion);
  writer->addUIntegerElement(writer, "revision_version", image.revisionVersion);
  if (image.crashInfoMessage != nullptr) writer->addStringElement(writer, "crash_info_message", image.crashInfoMessage);
  if (image.crashInfoMessage2 != nullptr) {
    writer->addStringElement(writer, "crash_info_message2", image.crashInfoMessage2);
  }
  writer->endContainer(writer);
}

// The message the C library left for the abort under way, copied into g_abortMessage, or null
// when it left none.
// Runs during a crash: no allocation, no locks.
const char* readAbortMessage() {
  const void* const* pointer = g_abortMessagePointer.load(std::memory_order_acquire);
  const char* record = nullptr;
  if (pointer == nullptr || !dozidicrashmem_copySafely(pointer, &record, sizeof record) || record == nullptr) {
    return nullptr;
  }
  unsigned int mappingSize = 0;
  if (!dozidicrashmem_copySafely(record, &mappingSize, sizeof mappingSize) || mappingSize <= sizeof mappingSize) {
    return nullptr;
  }
  const unsigned int available = mappingSize - static_cast<unsigned int>(sizeof mappingSize);
  const int wanted = available < kAbortMessageCapacity - 1 ? static_cast<int>(available) : kAbortMessageCapacity - 1;
  const int copied = dozidicrashmem_copyMaxPossible(record + sizeof mappingSize, g_abortMessage, wanted);
  g_abortMessage[copied > 0 ? copied : 0] = '\0';
  return g_abortMessage[0] != '\0' ? g_abortMessage : nullptr;
}

struct ImagesWithAbortMessage {
  const DozidiCrashReportWriter* writer;
  const char* message;
  std::uintptr_t pointerAddress;
};

// Writes an image, giving the one that holds the C library's abort record that record's message.
// Runs during a crash: no allocation, no locks.
void writeBinaryImageWithAbortMessage(const DozidiCrashBinaryImage* record, void* context) {
  const auto* images = static_cast<const ImagesWithAbortMessage*>(context);
  DozidiCrashBinaryImage image = *record;
  if (images->pointerAddress >= image.address && images->pointerAddress - image.address < image.size) {
    image.crashInfoMessage = images->message;
  }
  writeBinaryImage(&image, const_cast<DozidiCrashReportWriter*>(images->writer));
}

// Encodes the elements of "binary_images" for the images a visit gives now into `text`, at the
// depth the report writes them (in the array, inside the report's object; what opens them goes
// nowhere). Returns the visit's token, 0 when its images cannot be told again.
std::uintptr_t encodeBinaryImages(TextSink* text) {
  DozidiCrashJSONEncodeContext context;
  DozidiCrashReportWriter writer;
  prepareReportWriter(&writer, &context);
  TextSink opening{nullptr, 0, 0};
  dozidicrashjson_beginEncode(&context, true, addToTextSink, &opening);
  writer.beginObject(&writer, nullptr);
  writer.beginArray(&writer, "binary_images");
  context.userData = text;
  return dozidicrashdl_forEachBinaryImage(writeBinaryImage, &writer);
}

}  // namespace

namespace detail {

void writeBinaryImages(const DozidiCrashReportWriter* writer, const char* key) {
  writer->beginArray(writer, key);
  const PreparedImages* prepared = g_preparedImages.load(std::memory_order_acquire);
  if (const char* abortMessage = readAbortMessage()) {
    // The prepared text has no message: the images are written one by one for it.
    ImagesWithAbortMessage images{writer, abortMessage,
                                  reinterpret_cast<std::uintptr_t>(g_abortMessagePointer.load(std::memory_order_acquire))};
    dozidicrashdl_forEachBinaryImage(writeBinaryImageWithAbortMessage, &images);
  } else if (prepared != nullptr && prepared->token == dozidicrashdl_imageListToken()) {
    dozidicrashjson_addEncodedElements(jsonContext(writer), prepared->text, prepared->length);
  } else {
    // One pass over the loader's list, rather than a walk from its head for each index.
    dozidicrashdl_forEachBinaryImage(writeBinaryImage, const_cast<DozidiCrashReportWriter*>(writer));
  }
  writer->endContainer(writer);
}

void prepareAbortMessage() {
  // The C library's private abort record (GNU C library); none elsewhere, and then no message.
  g_abortMessagePointer.store(static_cast<const void* const*>(dlsym(RTLD_DEFAULT, "__abort_msg")),
                              std::memory_order_release);
}

}  // namespace detail

void dozidicrashreport_prepareBinaryImages() {
  const PreparedImages* current = g_preparedImages.load(std::memory_order_acquire);
  const std::uintptr_t token = dozidicrashdl_imageListToken();
  if (token == 0 || (current != nullptr && current->token == token)) return;
  TextSink counted{nullptr, 0, 0};
  const std::uintptr_t visited = encodeBinaryImages(&counted);
  if (visited == 0 || counted.length > static_cast<std::size_t>(INT_MAX)) return;
  TextSink filled{new char[counted.length + 1], 0, counted.length};
  // The images may have changed between the two visits: the text is kept only when both
  // visited the same ones.
  if (encodeBinaryImages(&filled) != visited || filled.length != counted.length) {
    delete[] filled.bytes;
    return;
  }
  filled.bytes[filled.length] = '\0';
  g_preparedImages.store(new PreparedImages{visited, filled.bytes, static_cast<int>(filled.length)},
                         std::memory_order_release);
}

