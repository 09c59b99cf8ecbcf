/*
 * Converts one decoded crash report dictionary into a fatal event. The constructor repairs invalid
 * UTF-8 throughout the report, lays the scope mirror over the user section, takes the crash and
 * binary images from a recrash report when it holds them, and keeps the thread dictionaries along
 * with the index of the first crashed thread. convertReportToEvent then builds the threads, the
 * debug images their frames point into, and a single exception from the crash's error, whose stack
 * trace is taken from the crashed thread. Scope data, user and breadcrumbs come from the merged
 * user context, and markIncomplete rewrites the result when the report was damaged. The non-static
 * methods read only the fields the constructor fills, so it must complete before any conversion.
 */
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashReportConverter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiFrame.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiStacktrace.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiUser.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDebugImageProvider.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiInAppLogic.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportFixer.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/TextCase.h"
#include "platform/foundation/UTF8.h"

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Where an asynchronous caller's stack begins in a backtrace: the largest unsigned 64-bit value
// minus 1234, written by the recorder's stack cursor.
constexpr std::uint64_t kAsyncStitchMarker = 0xFFFFFFFFFFFFFB2Dull;

// Copies each complete UTF-8 sequence as it is. Each byte that starts no valid sequence becomes
// one replacement character, and the scan resumes at the next byte, so a run of three bad bytes
// gives three replacements.
std::string repairedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = foundation::utf8SequenceLength(text);
    if (length == 0) {
      // Only one byte is dropped, so a valid sequence right after a bad byte is still kept.
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

// Walks strings, arrays and dictionaries recursively; dictionary keys are repaired as well as
// values. A string that is already valid is returned unchanged rather than rebuilt.
Value repaired(const Value& value) {
  if (const std::string* text = value.string()) {
    return foundation::isValidUTF8(*text) ? value : Value(repairedUTF8(*text));
  }
  if (const Array* array = value.array()) {
    Array out;
    out.reserve(array->size());
    for (const Value& element : *array) out.push_back(repaired(element));
    return out;
  }
  if (const Dictionary* dictionary = value.dictionary()) {
    Dictionary out;
    out.reserve(dictionary->size());
    for (const auto& [key, element] : *dictionary) out.set(repairedUTF8(key), repaired(element));
    return out;
  }
  // Numbers, null and absent values cannot hold bad text and pass through unchanged.
  return value;
}

// Lets callers chain lookups on values that may be missing or of another kind. The shared empty
// dictionary is never destroyed, so the returned reference stays valid at any time.
const Dictionary& dictionaryOr(const Value& value) {
  static const foundation::NeverDestroyed<Dictionary> empty;
  const Dictionary* dictionary = value.dictionary();
  return dictionary != nullptr ? *dictionary : *empty;
}

// Only a string counts: a number or dictionary gives no text, not its description.
std::optional<std::string> textOf(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::nullopt;
}

// The platform's "%@" of a report value: text as it is, numbers in decimal, "(null)" for none.
std::string formatted(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  if (const foundation::Number* number = value.number()) return number->stringValue();
  if (value.isAbsent() || value.isNull()) return "(null)";
  return value.description();
}

// True only for a number that reads as true, so the string "true" or a missing key counts as
// false.
bool truthy(const Value& value) {
  const foundation::Number* number = value.number();
  return number != nullptr && number->boolValue();
}

// Strips only spaces, tabs and line breaks at both ends; inner white space is kept.
std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

DozidiCrashReportConverter::DozidiCrashReportConverter(const Dictionary& report,
                                                       std::shared_ptr<const DozidiInAppLogic> inAppLogic)
    : inAppLogic_(std::move(inAppLogic)), report_(dictionaryOr(repaired(Value(report)))) {
  userContext_ = dictionaryOr(report_["user"]);
  // Keys of the scope mirror overwrite keys of the same name in the user section.
  for (const auto& [key, value] : dictionaryOr(report_["dozidi_sdk_scope"])) userContext_.set(key, value);
  userContext_.remove("dozidi_sdk_scope");

  const Dictionary& recrash = dictionaryOr(report_["recrash_report"]);
  // When the recrash report has a crash section, its crash wins over the outer one; the same
  // choice is made independently for the binary images.
  const Dictionary& crash = dictionaryOr(recrash.contains("crash") ? recrash["crash"] : report_["crash"]);
  const Value& images = recrash.contains("binary_images") ? recrash["binary_images"] : report_["binary_images"];
  if (const Array* array = images.array()) binaryImages_ = *array;
  diagnosis_ = textOf(crash["diagnosis"]).value_or("");
  incomplete_ = dictionaryOr(report_[kDozidiCrashIncompleteKey]);
  exceptionContext_ = dictionaryOr(crash["error"]);
  if (const Array* threads = crash["threads"].array()) {
    for (const Value& thread : *threads) {
      const Dictionary* dictionary = thread.dictionary();
      if (dictionary == nullptr) continue;
      // The index counts only dictionary entries, so it points into threads_ rather than the raw
      // array; a second crashed thread never replaces the first.
      if (!crashedThreadIndex_ && truthy((*dictionary)["crashed"])) crashedThreadIndex_ = threads_.size();
      threads_.push_back(*dictionary);
    }
  }
}

std::optional<std::uint64_t> DozidiCrashReportConverter::unsignedReading(const Value& value) {
  const foundation::Number* number = value.number();
  // A boolean is a number to the value type but is no address, so it gives no reading.
  if (number == nullptr || number->isBool()) return std::nullopt;
  return number->uint64Value();
}

std::string DozidiCrashReportConverter::addressText(const Value& value) {
  char text[24];
  // "0x" plus sixteen digits plus the terminator fits the buffer; for example 4096 gives
  // "0x0000000000001000".
  std::snprintf(text, sizeof text, "0x%016" PRIx64, unsignedReading(value).value_or(0));
  return text;
}

std::shared_ptr<DozidiEvent> DozidiCrashReportConverter::convertReportToEvent() {
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Fatal);
  const Value& timestamp = report_["report"]["timestamp"];
  if (const foundation::Number* seconds = timestamp.number()) {
    // A numeric timestamp is cut to whole seconds by its integer reading; a string is parsed as
    // ISO 8601, and any other kind leaves the event's own timestamp.
    event->timestamp = foundation::Date::fromTimeIntervalSince1970(static_cast<double>(seconds->int64Value()));
  } else if (const std::string* text = timestamp.string()) {
    event->timestamp = dozidi_fromIso8601String(*text);
  }

  // Threads are built first because debugMetaForThreads needs their frames' image addresses; they
  // are moved into the event only afterwards.
  std::vector<std::shared_ptr<DozidiThread>> threads = convertThreads();
  event->debugMeta = debugMetaForThreads(threads);
  event->threads = std::move(threads);
  event->exceptions = convertExceptions();

  event->dist = textOf(userContext_["dist"]);
  event->environment = textOf(userContext_["environment"]);
  if (const Dictionary* context = userContext_["context"].dictionary()) event->context = *context;
  if (const Dictionary* extra = userContext_["extra"].dictionary()) event->extra = *extra;
  if (const Dictionary* tags = userContext_["tags"].dictionary()) event->tags = *tags;
  event->user = convertUser();
  event->breadcrumbs = convertBreadcrumbs();
  event->releaseName = textOf(userContext_["release"]);

  // Without a context section the app section is read as empty, so neither fallback below applies.
  const Dictionary& app = event->context ? dictionaryOr((*event->context)["app"]) : dictionaryOr(Value());
  if (!event->releaseName && app.contains("app_identifier") && app.contains("app_version") && app.contains("app_build")) {
    event->releaseName = formatted(app["app_identifier"]) + "@" + formatted(app["app_version"]) + "+" + formatted(app["app_build"]);
  }
  if (!event->dist && app.contains("app_build")) event->dist = formatted(app["app_build"]);
  // Runs last, because it reads and may replace the exceptions set above.
  if (!incomplete_.empty()) markIncomplete(*event);
  return event;
}

void DozidiCrashReportConverter::markIncomplete(DozidiEvent& event) const {
  // "lost" outranks the cut-short case: a lost report never keeps its crash's exception.
  const bool lost = truthy(incomplete_["lost"]);
  if (!event.tags) event.tags = Dictionary();
  event.tags->set("crash_report", lost ? "lost" : "incomplete");
  // The crash keeps its own exception only when the report was cut short and an exception was
  // built; for example a length of 512 appends a note ending in "after 512 bytes: what followed is
  // missing." to its value. A missing length reads "(null)".
  if (!lost && event.exceptions && !event.exceptions->empty()) {
    // The crash's own title stays; its value says that the rest of the report is missing.
    auto& exception = event.exceptions->front();
    exception->value = exception->value.value_or("") + " >\nIts crash report was cut short after " +
                       formatted(incomplete_["length"]) + " bytes: what followed is missing.";
    return;
  }
  // Nothing tells what happened: the event says what is known, so that the crash is not lost
  // without a word, and is no crash of another kind.
  std::string value;
  if (lost) {
    value = "A crash happened, but its report was lost: " +
            textOf(incomplete_["reason"]).value_or("it cannot be read") + ".";
  } else {
    // The process name is mentioned only when the report header gives it as text.
    const std::optional<std::string> process = textOf(report_["report"]["process_name"]);
    value = "A crash" + (process ? " of " + *process : std::string()) +
            " happened, but its report was cut short after " + formatted(incomplete_["length"]) +
            " bytes, before it told what happened (was the disk full when the crash was recorded?).";
  }
  // The new exception replaces any exceptions the event had, so the event ends with exactly one.
  auto exception = DozidiException::initWithValue(std::move(value), lost ? "CrashReportLost" : "CrashReportIncomplete");
  exception->mechanism = DozidiMechanism::initWithType("crash_report");
  exception->mechanism->handled = false;
  event.exceptions = std::vector<std::shared_ptr<DozidiException>>{exception};
}

// Threads with no frames get no stack trace and are left out of the event.
std::vector<std::shared_ptr<DozidiThread>> DozidiCrashReportConverter::convertThreads() {
  std::vector<std::shared_ptr<DozidiThread>> threads;
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    auto thread = threadAtIndex(i);
    if (thread && thread->stacktrace) threads.push_back(std::move(thread));
  }
  return threads;
}

std::shared_ptr<DozidiThread> DozidiCrashReportConverter::threadAtIndex(std::size_t index) {
  if (index >= threads_.size()) return nullptr;
  const Dictionary& raw = threads_[index];
  const foundation::Number* id = raw["index"].number();
  // A thread without a numeric index gets no thread id.
  auto thread = DozidiThread::initWithThreadId(id != nullptr ? std::optional(*id) : std::nullopt);
  auto frames = stackFramesForThreadIndex(index);
  if (!frames.empty()) {
    Dictionary registers;
    // Each basic register is written as sixteen-digit hex; a non-numeric value reads as sixteen
    // zeros.
    for (const auto& [name, value] : dictionaryOr(raw["registers"]["basic"])) registers.set(name, addressText(value));
    thread->stacktrace = DozidiStacktrace::initWithFrames(std::move(frames), std::move(registers));
    thread->stacktrace->fixDuplicateFrames();
  }
  thread->crashed = truthy(raw["crashed"]);
  thread->current = truthy(raw["current_thread"]);
  thread->name = textOf(raw["name"]);
  // The dispatch queue label stands in for the name only when the thread has no name.
  if (!thread->name) thread->name = textOf(raw["dispatch_queue"]);
  return thread;
}

// Builds a new thread object on each call rather than reusing one from convertThreads.
std::shared_ptr<DozidiThread> DozidiCrashReportConverter::crashedThread() {
  return crashedThreadIndex_ ? threadAtIndex(*crashedThreadIndex_) : nullptr;
}

std::vector<std::shared_ptr<DozidiFrame>> DozidiCrashReportConverter::stackFramesForThreadIndex(std::size_t index) {
  std::vector<std::shared_ptr<DozidiFrame>> frames;
  if (index >= threads_.size()) return frames;
  const Array* raw = threads_[index]["backtrace"]["contents"].array();
  if (raw == nullptr) return frames;
  for (const Value& rawFrame : *raw) {
    // The marker is not a frame: it is dropped, and the frame read just before it is flagged as a
    // stack start. For example [a, b, marker, c] gives a, b and c with b flagged, returned as c,
    // b, a. A marker in first place has no frame to flag.
    if (unsignedReading(rawFrame["instruction_addr"]) == kAsyncStitchMarker) {
      if (!frames.empty()) frames.back()->stackStart = foundation::Number::fromBool(true);
      continue;
    }
    frames.push_back(stackFrame(rawFrame));
  }
  // Reversed so that the outermost frame comes first.
  std::reverse(frames.begin(), frames.end());
  return frames;
}

std::shared_ptr<DozidiFrame> DozidiCrashReportConverter::stackFrame(const Value& rawFrame) {
  auto frame = DozidiFrame::create();
  // A frame without an instruction address is looked up at address 0.
  const Dictionary* image = binaryImageForAddress(unsignedReading(rawFrame["instruction_addr"]).value_or(0));
  frame->symbolAddress = addressText(rawFrame["symbol_addr"]);
  frame->instructionAddress = addressText(rawFrame["instruction_addr"]);
  if (image != nullptr) {
    frame->imageAddress = addressText((*image)["image_addr"]);
    frame->package = textOf((*image)["name"]);
  }
  // Without in-app logic or without a package name, the frame counts as not in-app.
  const bool inApp = inAppLogic_ && frame->package && inAppLogic_->isInApp(*frame->package);
  frame->inApp = foundation::Number::fromBool(inApp);
  frame->function = textOf(rawFrame["symbol_name"]);
  return frame;
}

const Dictionary* DozidiCrashReportConverter::binaryImageForAddress(std::uint64_t address) const {
  for (const Value& value : binaryImages_) {
    const Dictionary* image = value.dictionary();
    if (image == nullptr) continue;
    const std::uint64_t start = unsignedReading((*image)["image_addr"]).value_or(0);
    const std::uint64_t size = unsignedReading((*image)["image_size"]).value_or(0);
    // Subtracting rather than adding start and size cannot overflow. For example start 0x1000 and
    // size 0x200 match 0x11FF but not 0x1200, and an image of size zero never matches.
    if (start <= address && address - start < size) return image;
  }
  return nullptr;
}

std::vector<std::shared_ptr<DozidiDebugMeta>> DozidiCrashReportConverter::debugMetaForThreads(
    const std::vector<std::shared_ptr<DozidiThread>>& threads) {
  // Frames are matched to images by their formatted address text, so the text must be built the
  // same way on both sides.
  std::set<std::string> addresses;
  for (const auto& thread : threads) {
    if (!thread->stacktrace) continue;
    for (const auto& frame : thread->stacktrace->frames) {
      if (frame->imageAddress) addresses.insert(*frame->imageAddress);
    }
  }
  std::vector<std::shared_ptr<DozidiDebugMeta>> images;
  // Images are kept in report order; each image whose address appears in any frame is included
  // once per entry in the image list.
  for (const Value& value : binaryImages_) {
    const Dictionary* image = value.dictionary();
    if (image != nullptr && addresses.contains(addressText((*image)["image_addr"]))) {
      images.push_back(debugMetaFromBinaryImageDictionary(*image));
    }
  }
  return images;
}

std::shared_ptr<DozidiDebugMeta> DozidiCrashReportConverter::debugMetaFromBinaryImageDictionary(const Dictionary& image) {
  auto meta = DozidiDebugMeta::create();
  meta->uuid = textOf(image["uuid"]);
  // The type is always "elf", whatever the image.
  meta->type = "elf";
  if (meta->uuid) meta->setELFBuildId(*meta->uuid, textOf(image["build_id"]));
  // A zero or missing vmaddr is left unset rather than written as sixteen zeros.
  if (unsignedReading(image["image_vmaddr"]).value_or(0) >= 1) meta->imageVmAddress = addressText(image["image_vmaddr"]);
  meta->imageAddress = addressText(image["image_addr"]);
  // Stays empty when the report gives no usable size.
  meta->imageSize = unsignedReading(image["image_size"]);
  meta->name = textOf(image["name"]);
  return meta;
}

std::optional<std::vector<std::shared_ptr<DozidiException>>> DozidiCrashReportConverter::convertExceptions() {
  // A crash without an error section gives no exceptions at all.
  if (exceptionContext_.empty()) return std::nullopt;
  const Dictionary& error = exceptionContext_;
  std::optional<std::string> writtenType = textOf(error["type"]);
  // A report cut short inside its error may have named the signal before its type.
  if (!writtenType && !incomplete_.empty() && error["signal"]["name"].string() != nullptr) writtenType = "signal";
  const std::string type = writtenType.value_or("Unknown Exception");
  std::string value;
  std::optional<std::string> exceptionType;
  if (type == "nsexception") {
    const Value& reason = error["nsexception"]["reason"];
    // A reason that is present in any form is formatted; only a missing one falls back to the
    // error's top-level text reason.
    value = !reason.isAbsent() ? formatted(reason) : textOf(error["reason"]).value_or("");
    exceptionType = textOf(error["nsexception"]["name"]);
  } else if (type == "cpp_exception") {
    // The thrown type, and what the exception said about itself when it said anything.
    value = formatted(error["cpp_exception"]["name"]);
    // A missing or empty reason leaves only the thrown type's name.
    if (auto reason = textOf(error["reason"]); reason && !reason->empty()) value += ": " + *reason;
    exceptionType = "C++ Exception";
  } else if (type == "mach") {
    const Dictionary& mach = dictionaryOr(error["mach"]);
    value = "Exception " + formatted(mach["exception"]) + ", Code " + formatted(mach["code"]) + ", Subcode " + formatted(mach["subcode"]);
    exceptionType = textOf(mach["exception_name"]);
  } else if (type == "signal") {
    const Dictionary& signal = dictionaryOr(error["signal"]);
    value = "Signal " + formatted(signal["signal"]) + ", Code " + formatted(signal["code"]);
    exceptionType = textOf(signal["name"]);
  } else if (type == "user") {
    value = formatted(error["reason"]);
    exceptionType = textOf(error["user_reported"]["name"]);
    // A reason with a colon is split at its first colon; for example "Timeout: took 3s" gives the
    // type "Timeout" and the value "took 3s", overriding the reported name.
    if (const auto colon = value.find(':'); colon != std::string::npos) {
      exceptionType = value.substr(0, colon);
      value = trimmed(std::string_view(value).substr(colon + 1));
    }
  } else {
    // An unrecognised type becomes the exception type, with a generic value.
    value = "Unknown Exception";
    exceptionType = type;
  }

  // Strings that the crashed thread's registers or stack happen to point at are not the crash's
  // message (the program's name, its release, a local's text): only a message the crash left
  // itself replaces the value.
  value = enhanceValueFromCrashInfoMessage(std::move(value));
  // The mechanism is named by the error type as read, which may be "Unknown Exception".
  auto mechanism = extractMechanismOfType(type);
  // Without a crashed thread the exception has no stack trace: another thread's stack would be
  // attributed to it.
  std::shared_ptr<DozidiThread> crashed = crashedThread();
  // Appended after the crash message may have replaced the value, so the diagnosis survives either
  // way, and it is skipped when the value already contains it.
  if (!diagnosis_.empty() && value.find(diagnosis_) == std::string::npos) value += " >\n" + diagnosis_;

  auto exception = DozidiException::initWithValue(value, exceptionType);
  exception->mechanism = std::move(mechanism);
  // Without a crashed thread the exception has neither a thread id nor a stack trace.
  if (crashed) {
    exception->threadId = crashed->threadId;
    exception->stacktrace = crashed->stacktrace;
  }
  return std::vector<std::shared_ptr<DozidiException>>{exception};
}

std::string DozidiCrashReportConverter::enhanceValueFromCrashInfoMessage(std::string value) const {
  // The first qualifying image in report order wins; within an image, the first message key is
  // tried before the second.
  for (const Value& entry : binaryImages_) {
    const std::optional<std::string> name = textOf(entry["name"]);
    if (!name || !isImageWithCrashMessage(*name)) continue;
    for (const char* key : {"crash_info_message", "crash_info_message2"}) {
      // The C library's message ends in a line break, as it prints it.
      if (auto message = textOf(entry[key]); message && !trimmed(*message).empty()) return trimmed(*message);
    }
  }
  return value;
}

bool DozidiCrashReportConverter::isImageWithCrashMessage(const std::string& imagePath) {
  // The Swift core library matches anywhere in the path.
  if (imagePath.find("libswiftCore.dylib") != std::string::npos) return true;
  // The C library keeps the text of a failed assertion or of a fatal error it detected for the
  // abort that follows: "libc.so.6", or "libc.so" of another build.
  const std::size_t slash = imagePath.rfind('/');
  // Only the file name after the last slash is compared, so "/lib/libc.so.6" matches but
  // "/lib/mylibc.so" does not.
  const std::string_view file = std::string_view(imagePath).substr(slash == std::string::npos ? 0 : slash + 1);
  return file.starts_with("libc.so");
}

std::shared_ptr<DozidiMechanism> DozidiCrashReportConverter::extractMechanismOfType(const std::string& type) const {
  auto mechanism = DozidiMechanism::initWithType(type);
  const Dictionary* mach = exceptionContext_["mach"].dictionary();
  // Without a mach section the mechanism keeps only its type: handled stays unset and there is no
  // meta data.
  if (mach == nullptr) return mechanism;
  mechanism->handled = false;
  auto meta = DozidiMechanismMeta::create();
  // Copies the listed report keys under the event's key names, skipping any key the report lacks.
  const auto copied = [](const Dictionary& from, std::initializer_list<std::pair<const char*, const char*>> keys) {
    Dictionary out;
    for (const auto& [to, key] : keys) {
      if (from.contains(key)) out.set(to, from[key]);
    }
    return out;
  };
  meta->machException = copied(*mach, {{"name", "exception_name"}, {"exception", "exception"}, {"subcode", "subcode"}, {"code", "code"}});
  if (const Dictionary* signal = exceptionContext_["signal"].dictionary()) {
    // Signal details are added only alongside a mach section.
    meta->signal = copied(*signal, {{"number", "signal"}, {"code", "code"}, {"code_name", "code_name"}, {"name", "name"}});
  }
  mechanism->meta = std::move(meta);
  // A zero or missing fault address gives no relevant_address.
  if (unsignedReading(exceptionContext_["address"]).value_or(0) >= 1) {
    mechanism->data = Dictionary{{"relevant_address", addressText(exceptionContext_["address"])}};
  }
  return mechanism;
}

std::shared_ptr<DozidiUser> DozidiCrashReportConverter::convertUser() const {
  const Dictionary* raw = userContext_["user"].dictionary();
  // Without a user section the event has no user at all, rather than an empty one.
  if (raw == nullptr) return nullptr;
  auto user = DozidiUser::create();
  user->setUserId(textOf((*raw)["id"]));
  user->setEmail(textOf((*raw)["email"]));
  user->setUsername(textOf((*raw)["username"]));
  if (const Dictionary* data = (*raw)["data"].dictionary()) user->setData(*data);
  return user;
}

std::vector<std::shared_ptr<DozidiBreadcrumb>> DozidiCrashReportConverter::convertBreadcrumbs() const {
  std::vector<std::shared_ptr<DozidiBreadcrumb>> crumbs;
  const Array* raw = userContext_["breadcrumbs"].array();
  if (raw == nullptr) return crumbs;
  for (const Value& entry : *raw) {
    // Entries that are not dictionaries are skipped; a crumb without a category falls into
    // "default".
    if (entry.dictionary() == nullptr) continue;
    auto crumb = DozidiBreadcrumb::initWithLevel(dozidiLevelFromString(entry["level"]), textOf(entry["category"]).value_or("default"));
    crumb->message = textOf(entry["message"]);
    crumb->type = textOf(entry["type"]);
    // Only text timestamps are parsed; any other kind leaves the crumb's own timestamp.
    if (auto text = textOf(entry["timestamp"])) crumb->timestamp = dozidi_fromIso8601String(*text);
    if (const Dictionary* data = entry["data"].dictionary()) crumb->data = *data;
    crumbs.push_back(std::move(crumb));
  }
  return crumbs;
}

DozidiEventLevel DozidiCrashReportConverter::dozidiLevelFromString(const Value& level) {
  const std::optional<std::string> name = textOf(level);
  if (name == "fatal") return DozidiEventLevel::Fatal;
  if (name == "warning") return DozidiEventLevel::Warning;
  if (name == "info" || name == "log") return DozidiEventLevel::Info;
  if (name == "debug") return DozidiEventLevel::Debug;
  // Any other name, or a missing level, reads as an error.
  return DozidiEventLevel::Error;
}
