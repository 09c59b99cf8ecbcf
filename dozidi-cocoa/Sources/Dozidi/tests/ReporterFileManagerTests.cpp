#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include <filesystem>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "DebugLogDeviceRoot.h"
#include "LogCapture.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppState.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiError.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/detail/FileSystemCalls.h"
#include "testing/ScopedManualClock.h"

namespace {

using foundation::Data;
using foundation::Date;
using Category = DozidiDataCategory;

constexpr const char* kDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42";

foundation::FileManager& files() { return foundation::FileManager::defaultManager(); }

struct SettableDate : DozidiCurrentDateProvider {
  Date now = Date::fromTimeIntervalSince1970(1'700'000'000.25);
  Date date() override { return now; }
  double dispatchTimeNow() override { return 0; }
  std::int64_t timezoneOffset() override { return 0; }
};

struct Deleted : DozidiFileManagerDelegate {
  std::vector<Category> categories;
  void envelopeItemDeleted(Category category) override { categories.push_back(category); }
};

class ReporterFileManagerTests : public DebugLogDeviceRoot {
 protected:

  std::shared_ptr<DozidiFileManager> make(std::uint64_t maxCacheItems = 30, const char* dsn = kDsn) {
    auto options = DozidiOptions::create();
    options->setDsn(std::string(dsn));
    options->maxCacheItems = maxCacheItems;
    foundation::Error error("", 0);
    auto manager = DozidiFileManager::initWithOptions(*options, clock, nullptr, &error);
    EXPECT_TRUE(manager) << error.localizedDescription();
    return manager;
  }

  static std::shared_ptr<const DozidiEnvelope> eventEnvelope() {
    auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
    return DozidiEnvelope::initWithEvent(*event);
  }

  /// The stored text of an error event's envelope with an attachment, as storeEnvelope writes it.
  static std::string eventEnvelopeText() {
    auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
    auto attachment = DozidiAttachment::initWithData(Data(std::string("attached bytes")), "a.txt");
    auto item = DozidiEnvelopeItem::initWithAttachment(*attachment, 1024);
    auto envelope = DozidiEnvelope::initWithId(event->eventId, {DozidiEnvelopeItem::initWithEvent(*event), item});
    return DozidiSerialization::dataWithEnvelope(*envelope, nullptr)->bytes();
  }

  static std::vector<std::string> names(const std::string& folder) { return *files().contentsOfDirectory(folder); }

  static bool logged(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<SettableDate> clock = std::make_shared<SettableDate>();
};

TEST_F(ReporterFileManagerTests, LayoutAndEnvelopeFilesInCaptureOrder) {
  const auto dsn = DozidiDsn::initWithString(kDsn, nullptr);
  const std::string dozidiPath = files().cachesDirectory().path() + "/io.dozidi/" + dsn->getHash();
  ASSERT_TRUE(files().createDirectory(dozidiPath + "/events/old", foundation::Intermediates::Yes).ok());

  auto manager = make();
  EXPECT_EQ(manager->dozidiPath(), dozidiPath);
  EXPECT_FALSE(files().fileExists(dozidiPath + "/events"));
  EXPECT_TRUE(files().fileExists(dozidiPath + "/envelopes"));

  std::vector<std::string> stored;
  for (int i = 0; i < 12; ++i) {
    const auto envelope = eventEnvelope();
    const auto path = manager->storeEnvelope(*envelope);
    ASSERT_TRUE(path);
    EXPECT_EQ(*files().readFile(*path), *DozidiSerialization::dataWithEnvelope(*envelope, nullptr));
    stored.push_back(*path);
  }
  const std::regex name(R"(1700000000\.250000-000(0\d|1[01])-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.json)");
  std::vector<std::string> oldestFirst;
  for (const auto& contents : manager->getAllEnvelopes()) {
    EXPECT_TRUE(std::regex_match(contents.path().substr(contents.path().rfind('/') + 1), name)) << contents.path();
    oldestFirst.push_back(contents.path());
  }
  EXPECT_EQ(oldestFirst, stored);
  EXPECT_EQ(manager->getOldestEnvelope()->path(), stored.front());

  manager->deleteAllEnvelopes();
  EXPECT_TRUE(names(manager->envelopesPath()).empty());
  EXPECT_FALSE(manager->getOldestEnvelope());
}

TEST_F(ReporterFileManagerTests, WithoutADsnThereIsNoManager) {
  foundation::Error error("", 0);
  EXPECT_FALSE(DozidiFileManager::initWithOptions(*DozidiOptions::create(), clock, nullptr, &error));
  EXPECT_TRUE(error.is(kDozidiErrorDomain, 100));
}

TEST_F(ReporterFileManagerTests, AnEnvelopeThatCannotBeWrittenGivesNoPath) {
  auto manager = make();
  ASSERT_TRUE(files().removeItem(manager->envelopesPath()).ok());
  ASSERT_TRUE(files().writeFileAtomically(manager->envelopesPath(), std::string_view("in the way")).ok());
  LogCapture log;
  EXPECT_FALSE(manager->storeEnvelope(*eventEnvelope()));
  EXPECT_TRUE(logged(log, "[error]"));
}

// The oldest files go, each of their items reported once by category, except a session update
// whose "init" flag moved into a newer file (that session is not lost).
TEST_F(ReporterFileManagerTests, CountLimitKeepsTheNewestAndReportsWhatItRemoves) {
  auto manager = make(2);
  auto deleted = std::make_shared<Deleted>();
  manager->setDelegate(deleted);

  auto session = DozidiSession::initWithReleaseName("1.0");
  session->setFlagInit();
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  const DozidiEnvelope first(DozidiEnvelopeHeader(event->eventId),
                             {DozidiEnvelopeItem::initWithEvent(*event), DozidiEnvelopeItem::initWithSession(*session),
                              std::make_shared<DozidiEnvelopeItem>(DozidiEnvelopeItemHeader{"attachment", 1, std::nullopt, std::nullopt}, Data("a"))});
  auto update = DozidiSession::initWithJSONObject(session->serialize());
  ASSERT_TRUE(update);
  const auto oldest = *manager->storeEnvelope(first);
  const auto second = *manager->storeEnvelope(*DozidiEnvelope::initWithSessions({update}));
  EXPECT_TRUE(deleted->categories.empty());

  const auto third = *manager->storeEnvelope(*eventEnvelope());
  EXPECT_FALSE(files().fileExists(oldest));
  EXPECT_EQ(deleted->categories, (std::vector<Category>{Category::Error, Category::Attachment}));
  // The newer file now carries the flag.
  const auto moved = DozidiSerialization::envelopeWithData(files().readFile(second)->view());
  EXPECT_EQ(DozidiSession::initWithJSONObject(
                *foundation::JSONSerialization::JSONObjectWithData(moved->items().back()->data().view())->dictionary())
                ->flagInit(),
            true);

  deleted->categories.clear();
  manager->storeEnvelope(*eventEnvelope());
  EXPECT_FALSE(files().fileExists(second));
  EXPECT_TRUE(files().fileExists(third));
  EXPECT_EQ(deleted->categories, (std::vector<Category>{Category::Session}));
  EXPECT_EQ(names(manager->envelopesPath()).size(), 2u);
}

TEST_F(ReporterFileManagerTests, AgeCleanupRemovesOnlyWhatIsOlderThanNinetyDaysInEveryDsnFolder) {
  auto manager = make();
  auto other = make(30, "http://k:s3cr3t@127.0.0.1:9/sub/dir/42");
  auto deleted = std::make_shared<Deleted>();
  manager->setDelegate(deleted);
  const auto mine = *manager->storeEnvelope(*eventEnvelope());
  const auto theirs = *other->storeEnvelope(*eventEnvelope());
  ASSERT_TRUE(files().writeFileAtomically(manager->basePath() + "/stray", std::string_view("x")).ok());
  const auto created = files().attributesOfItem(theirs)->creationDate;
  ASSERT_LE(files().attributesOfItem(mine)->creationDate, created);

  LogCapture log;
  clock->now = created.addingTimeInterval(DozidiFileManager::kMaxEnvelopeAge);
  manager->deleteOldEnvelopesFromAllDozidiPaths();
  EXPECT_TRUE(files().fileExists(theirs));
  EXPECT_TRUE(logged(log, "Could not get NSFileTypeDirectory from " + manager->basePath() + "/stray"));

  clock->now = clock->now.addingTimeInterval(1);
  manager->deleteOldEnvelopesFromAllDozidiPaths();
  EXPECT_FALSE(files().fileExists(mine));
  EXPECT_FALSE(files().fileExists(theirs));
  EXPECT_TRUE(logged(log, "Removed envelope at path " + theirs + " because it was older than 90 days"));
  EXPECT_TRUE(deleted->categories.empty());
}

TEST_F(ReporterFileManagerTests, AgeCleanupRunsTenSecondsAfterStart) {
  const auto stale = *make()->storeEnvelope(*eventEnvelope());
  clock->now = files().attributesOfItem(stale)->creationDate.addingTimeInterval(365 * 86400.0);
  testing_support::ScopedManualClock processClock;
  auto options = DozidiOptions::create();
  options->setDsn(std::string(kDsn));
  const auto queue = DozidiDispatchQueueWrapper::create();
  auto manager = DozidiFileManager::initWithOptions(*options, clock, queue, nullptr);
  processClock->advance(9.9);
  queue->queue()->sync([] {});
  EXPECT_TRUE(files().fileExists(stale));
  processClock->advance(0.1);
  queue->queue()->sync([] {});
  EXPECT_FALSE(files().fileExists(stale));
}

TEST_F(ReporterFileManagerTests, AnUnreadableEntryAtTheHeadDoesNotHideTheNextEnvelope) {
  auto manager = make();
  ASSERT_TRUE(files().createDirectory(manager->envelopesPath() + "/0000-folder", foundation::Intermediates::No).ok());
  const auto path = *manager->storeEnvelope(*eventEnvelope());
  EXPECT_EQ(manager->getOldestEnvelope()->path(), path);
  EXPECT_EQ(manager->getAllEnvelopes().size(), 1u);

  // A file far larger than any envelope (sparse: it takes no disk) goes unread.
  const std::string huge = manager->envelopesPath() + "/0001-huge.json";
  std::filesystem::resize_file((std::ofstream(huge), huge), std::uintmax_t{1} << 30);
  EXPECT_EQ(manager->getOldestEnvelope()->path(), path);
  EXPECT_FALSE(std::filesystem::exists(huge));

  // Another program's atomic write under way is no envelope yet.
  std::ofstream(manager->envelopesPath() + "/0002-next.json.tmp-Ab12Cd") << "{}";
  EXPECT_EQ(manager->getOldestEnvelope()->path(), path);
  EXPECT_EQ(manager->getAllEnvelopes().size(), 1u);
}

// What a start finds of writes that earlier processes never finished: an envelope written whole by
// a program killed before its rename is stored once under its own name; a cut one and a crashed
// program's empty file go; the write of a program running beside this one stays.
TEST_F(ReporterFileManagerTests, LeftoverWritesAreFinishedWhenWholeAndRemovedOtherwise) {
  auto first = make();
  const std::string folder = first->envelopesPath();
  const std::string text(eventEnvelopeText());
  const auto leave = [&](const std::string& name, std::string_view bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  };
  leave("1000.000000-00000-WHOLE.json.tmp-Aa1111", text);
  leave("1000.000000-00001-CUT.json.tmp-Bb2222", std::string_view(text).substr(0, text.size() - 3));
  leave("1000.000000-00002-EMPTY.json.tmp-Cc3333", "");
  leave("1000.000000-00003-LIVE.json.tmp-Dd4444", text);
  const int writer = ::open((folder + "/1000.000000-00003-LIVE.json.tmp-Dd4444").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  auto manager = make();
  EXPECT_EQ(names(folder), (std::vector<std::string>{"1000.000000-00000-WHOLE.json", "1000.000000-00003-LIVE.json.tmp-Dd4444"}));
  const auto all = manager->getAllEnvelopes();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::string(all[0].contents().view()), text);
  EXPECT_TRUE(DozidiSerialization::envelopeWithData(all[0].contents().view()));

  // Once its writer is gone, the next start finishes that one too.
  ::close(writer);
  EXPECT_EQ(make()->getAllEnvelopes().size(), 2u);
}

TEST_F(ReporterFileManagerTests, RemovingAMissingFileIsSilent) {
  auto manager = make();
  LogCapture log;
  EXPECT_FALSE(manager->removeFileAtPath(manager->envelopesPath() + "/missing.json"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ReporterFileManagerTests, SessionTimestampAndTimeZoneFiles) {
  auto manager = make();
  auto session = DozidiSession::initWithReleaseName("2.0");
  manager->storeCurrentSession(*session);
  EXPECT_EQ(manager->readCurrentSession()->sessionId(), session->sessionId());
  EXPECT_FALSE(manager->readCrashedSession());
  manager->deleteCurrentSession();
  EXPECT_FALSE(manager->readCurrentSession());
  ASSERT_TRUE(files().writeFileAtomically(manager->crashedSessionFilePath(), std::string_view("{}")).ok());
  LogCapture log;
  EXPECT_FALSE(manager->readCrashedSession());
  EXPECT_TRUE(logged(log, "Data stored in session: '" + manager->crashedSessionFilePath() + "' was not parsed"));

  const auto when = Date::fromTimeIntervalSince1970(1'700'000'000.5);
  manager->storeTimestampLastInForeground(when);
  EXPECT_EQ(std::string(files().readFile(manager->lastInForegroundFilePath())->view()), "2023-11-14T22:13:20.500Z");
  EXPECT_EQ(manager->readTimestampLastInForeground(), when);
  manager->deleteTimestampLastInForeground();
  EXPECT_FALSE(manager->readTimestampLastInForeground());

  manager->storeTimezoneOffset(-3600);
  EXPECT_EQ(manager->readTimezoneOffset(), -3600);
  ASSERT_TRUE(files().writeFileAtomically(manager->timezoneOffsetFilePath(), std::string_view("east")).ok());
  EXPECT_FALSE(manager->readTimezoneOffset());
  manager->deleteTimezoneOffset();
  EXPECT_FALSE(manager->readTimezoneOffset());
}

// What must outlive a failure of the machine (events, crashes) is flushed to disk before it
// counts as stored; the files that describe the run, rewritten at every start and end, are not.
TEST_F(ReporterFileManagerTests, OnlyEnvelopesWithMoreThanSessionsAreFlushedToDisk) {
  static std::atomic<int> flushes{0};
  foundation::detail::fileSystemCalls().fsync = [](int fd) {
    ++flushes;
    return ::fsync(fd);
  };
  struct Restore {
    ~Restore() { foundation::detail::resetFileSystemCalls(); }
  } restore;
  auto manager = make();
  const auto session = DozidiSession::initWithReleaseName("2.0");
  auto withSession = DozidiEnvelope::initWithSessions({session});
  auto eventAndSession = DozidiEnvelope::initWithEvent(*DozidiEvent::initWithLevel(DozidiEventLevel::Fatal));
  eventAndSession = std::make_shared<const DozidiEnvelope>(
      eventAndSession->header(),
      DozidiEnvelopeItems{eventAndSession->items().front(), withSession->items().front()});
  struct Case {
    const char* what;
    std::function<void()> store;
    int flushed;
  };
  const Case cases[] = {
      {"an event", [&] { ASSERT_TRUE(manager->storeEnvelope(*eventEnvelope())); }, 1},
      {"an event beside a session", [&] { ASSERT_TRUE(manager->storeEnvelope(*eventAndSession)); }, 1},
      {"a session update", [&] { ASSERT_TRUE(manager->storeEnvelope(*withSession)); }, 0},
      {"the current session", [&] { manager->storeCurrentSession(*session); }, 0},
      {"the app state", [&] { manager->storeAppState(DozidiAppState("2.0", "6.1", "V", false, clock->now)); }, 0},
      {"the time in the foreground", [&] { manager->storeTimestampLastInForeground(clock->now); }, 0},
      {"the time-zone offset", [&] { manager->storeTimezoneOffset(3600); }, 0},
  };
  for (const Case& c : cases) {
    flushes = 0;
    c.store();
    EXPECT_EQ(flushes.load(), c.flushed) << c.what;
  }
  // Unflushed files are still written whole and read back.
  EXPECT_EQ(manager->readCurrentSession()->sessionId(), session->sessionId());
  ASSERT_TRUE(manager->readAppState());
  EXPECT_EQ(manager->readAppState()->releaseName(), "2.0");
  EXPECT_EQ(manager->readTimezoneOffset(), 3600);
  EXPECT_EQ(manager->readTimestampLastInForeground(), clock->now);
  EXPECT_EQ(manager->getAllEnvelopes().size(), 3u);
}

TEST_F(ReporterFileManagerTests, PreviousBreadcrumbsLongerFileFirst) {
  auto manager = make();
  const auto write = [](const std::string& path, const char* text) {
    ASSERT_TRUE(files().writeFileAtomically(path, std::string_view(text)).ok());
  };
  const auto messages = [&] {
    std::string all;
    for (const auto& crumb : manager->readPreviousBreadcrumbs()) all += *(*crumb.dictionary())["m"].string();
    return all;
  };
  EXPECT_EQ(messages(), "");
  write(manager->breadcrumbsFilePathOne(), "{\"m\":\"a\"}\n{\"m\":\"b\"}\n{\"m\":\"c\"}\n");
  write(manager->breadcrumbsFilePathTwo(), "{\"m\":\"d\"}\n{\"m\":\"e\"}\n");
  manager->moveBreadcrumbsToPreviousBreadcrumbs();
  EXPECT_FALSE(files().fileExists(manager->breadcrumbsFilePathOne()));
  LogCapture log;
  EXPECT_EQ(messages(), "abcde");
  EXPECT_FALSE(logged(log, "[error]"));

  write(manager->previousBreadcrumbsFilePathOne(), "{\"m\":\"a\"}\nnot json\n");
  EXPECT_EQ(messages(), "dea");
  EXPECT_TRUE(logged(log, "Error deserializing breadcrumb: not json"));
}

}  // namespace
