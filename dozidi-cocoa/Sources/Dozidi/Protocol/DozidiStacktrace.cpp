/*
 * Builds and serializes stack traces and threads, plain records filled through public fields after
 * a factory call. fixDuplicateFrames edits frames in place, so it has to run before serialize for
 * the removal to show in the output.
 */
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiStacktrace.h"

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiFrame.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"

using foundation::Array;
using foundation::Dictionary;

std::shared_ptr<DozidiStacktrace> DozidiStacktrace::initWithFrames(std::vector<std::shared_ptr<DozidiFrame>> frames,
                                                                   Dictionary registers) {
  auto trace = std::shared_ptr<DozidiStacktrace>(new DozidiStacktrace());
  trace->frames = std::move(frames);
  trace->registers = std::move(registers);
  return trace;
}

void DozidiStacktrace::fixDuplicateFrames() {
  // A stack with fewer than two frames, or one captured without registers, is left as it is.
  if (frames.size() < 2 || registers.empty()) return;
  const auto& last = frames[frames.size() - 1];
  const auto& beforeLast = frames[frames.size() - 2];
  // A missing symbol address on the last frame ends the check, so two frames that both lack one
  // are never taken as duplicates.
  if (!last || !beforeLast || !last->symbolAddress || last->symbolAddress != beforeLast->symbolAddress) return;
  const std::string* linkRegister = registers["lr"].string();
  if (linkRegister == nullptr || !beforeLast->instructionAddress || *linkRegister != *beforeLast->instructionAddress) {
    return;
  }
  // end() - 2 is the frame before the last, so the innermost frame stays and the stack shrinks by
  // one.
  frames.erase(frames.end() - 2);
  DOZIDI_LOG_DEBUG("Found duplicate frame, removing one with link register");
}

Dictionary DozidiStacktrace::serialize() const {
  Dictionary result;
  Array serializedFrames;
  for (const auto& frame : frames) {
    // Null frames and frames that serialize to an empty dictionary are dropped, so "frames" may
    // list fewer entries than frames holds, or be absent.
    if (!frame) continue;
    auto serialized = frame->serialize();
    if (!serialized.empty()) serializedFrames.push_back(std::move(serialized));
  }
  if (!serializedFrames.empty()) result.set("frames", std::move(serializedFrames));
  if (!registers.empty()) result.set("registers", registers);
  if (snapshot) result.set("snapshot", *snapshot);
  return result;
}

std::shared_ptr<DozidiThread> DozidiThread::initWithThreadId(std::optional<foundation::Number> threadId) {
  auto thread = std::shared_ptr<DozidiThread>(new DozidiThread());
  thread->threadId = threadId;
  return thread;
}

Dictionary DozidiThread::serialize() const {
  Dictionary result;
  result.set("id", threadId ? foundation::Value(*threadId) : foundation::Value(99));
  if (crashed) result.set("crashed", *crashed);
  if (current) result.set("current", *current);
  if (name) result.set("name", *name);
  if (stacktrace) result.set("stacktrace", stacktrace->serialize());
  return result;
}
