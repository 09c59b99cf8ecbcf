/*
 * Moves a session's init flag from an envelope onto a stored envelope file that holds the same
 * session id. migrateSessionInit looks at each session item of the given envelope whose init flag
 * is set, and searches the listed files in order for one that contains a session with that id. In
 * the first such file, the matching session item gets the init flag, the envelope is rebuilt with
 * that item replaced, and the file is rewritten atomically. The search stops at the first file
 * that is rewritten.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiMigrateSessionInit.h"

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/FileManager.h"

// True only when some file was rewritten. A null envelope gives false, and items that are not of
// type "session", do not parse, or whose init flag is not true are skipped.
bool DozidiMigrateSessionInit::migrateSessionInit(const std::shared_ptr<const DozidiEnvelope>& envelope,
                                                  const std::string& envelopesDirPath,
                                                  const std::vector<std::string>& envelopeFilePaths) {
  if (!envelope) return false;
  for (const auto& item : envelope->items()) {
    if (item->header().type != "session") continue;
    auto session = DozidiSerialization::sessionWithData(item->data().view());
    if (!session || session->flagInit() != true) continue;
    if (setInitFlagOnNextEnvelopeWithSameSessionId(*session, envelopesDirPath, envelopeFilePaths)) return true;
  }
  return false;
}

// Each name is joined onto the directory with "/". A file that readOwnFile does not return, or
// that does not parse as an envelope, is skipped, and the next one is tried.
bool DozidiMigrateSessionInit::setInitFlagOnNextEnvelopeWithSameSessionId(
    const DozidiSession& session, const std::string& envelopesDirPath,
    const std::vector<std::string>& envelopeFilePaths) {
  for (const auto& name : envelopeFilePaths) {
    const std::string path = envelopesDirPath + "/" + name;
    auto contents = DozidiFileManager::readOwnFile(path, DozidiFileManager::kMaxEnvelopeFileSize);
    if (!contents) continue;
    auto envelope = DozidiSerialization::envelopeWithData(contents->view());
    if (!envelope) continue;
    if (setInitFlagIfContainsSameSessionId(session.sessionId(), *envelope, path)) return true;
  }
  return false;
}

bool DozidiMigrateSessionInit::setInitFlagIfContainsSameSessionId(const foundation::UUID& sessionId,
                                                                  const DozidiEnvelope& envelope,
                                                                  const std::string& envelopeFilePath) {
  const auto& items = envelope.items();
  // The index is kept so that replaceSessionEnvelopeItem can drop this item. Only the first
  // session item with a matching id in an envelope is changed.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]->header().type != "session") continue;
    auto session = DozidiSerialization::sessionWithData(items[i]->data().view());
    if (!session || session->sessionId() != sessionId) continue;
    session->setFlagInit();
    // A failed rewrite leaves the flag nowhere: the answer says so, and the search goes on.
    return storeSessionInit(envelope, *session, i, envelopeFilePath);
  }
  return false;
}

// A failure in either serialization or writing is logged with that step's error and gives false,
// which leaves the file as it was.
bool DozidiMigrateSessionInit::storeSessionInit(const DozidiEnvelope& envelope, const DozidiSession& session,
                                                std::size_t sessionItemIndex, const std::string& path) {
  const DozidiEnvelope updated(envelope.header(), replaceSessionEnvelopeItem(session, envelope, sessionItemIndex));
  foundation::Error error("", 0);
  auto data = DozidiSerialization::dataWithEnvelope(updated, &error);
  if (data) {
    auto written = foundation::FileManager::defaultManager().writeFileAtomically(path, *data);
    if (written) return true;
    error = written.error();
  }
  DozidiLog::logWithMessage(
      "Could not migrate session init, because storing the updated envelope failed: " + error.localizedDescription(),
      DozidiEventLevel::Error);
  return false;
}

// The new session item goes last, so the order of items changes: items [A, S, B] with index 1
// become [A, B, S']. An index past the end keeps every item and adds the session.
DozidiEnvelopeItems DozidiMigrateSessionInit::replaceSessionEnvelopeItem(const DozidiSession& session,
                                                                         const DozidiEnvelope& envelope,
                                                                         std::size_t sessionItemIndex) {
  DozidiEnvelopeItems items;
  for (std::size_t i = 0; i < envelope.items().size(); ++i) {
    if (i != sessionItemIndex) items.push_back(envelope.items()[i]);
  }
  items.push_back(DozidiEnvelopeItem::initWithSession(session));
  return items;
}
