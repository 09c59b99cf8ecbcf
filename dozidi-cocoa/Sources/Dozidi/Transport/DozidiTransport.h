#pragma once
#include <memory>

#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDataCategory.h"

class DozidiEnvelope;

/// Where the client's envelopes go.
class DozidiTransport {
 public:
  virtual ~DozidiTransport() = default;
  /// Accepts an envelope; returns at once.
  virtual void sendEnvelope(std::shared_ptr<const DozidiEnvelope> envelope) = 0;
  /// Accepts an envelope that carries a crash, keeping it before it returns: true once it is
  /// stored (a later run sends it if this one cannot), false when it could not be kept, so that
  /// the caller keeps the crash's own record for a later try. A transport that keeps nothing on
  /// disk accepts it as sendEnvelope does.
  virtual bool sendCrashEnvelope(std::shared_ptr<const DozidiEnvelope> envelope) {
    sendEnvelope(std::move(envelope));
    return true;
  }
  /// Counts one lost item of `category` for `reason`.
  virtual void recordLostEvent(DozidiDataCategory category, DozidiDiscardReason reason) = 0;
  /// Blocks for at most `timeout` seconds until what is stored has been sent (or the network
  /// turned out to be missing); true when that happened in time.
  virtual bool flush(double timeout) = 0;
};
