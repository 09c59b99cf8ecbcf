#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "app/core/EnabledListDownloads.h"
#include "app/core/tests/CloudObjectDownloaderTesting.h"
#include "app/core/ListElement.h"
#include "app/core/tests/CoreDoubles.h"
#include "app/core/tests/CoreTestSupport.h"
#include "platform/dispatch/MainRunLoop.h"
#include "testing/ProgramRun.h"
#include "testing/WaitUntil.h"

namespace fendrel {
namespace {

using Case = ListElementState::Case;

/// A cell that remembers the state it was asked to draw each time.
struct RecordingCell : ListElementCellDelegate {
  std::weak_ptr<ListElement> element;
  std::vector<ListElementState> drawn;
  void listElementProgressUpdate() override {
    if (auto e = element.lock()) drawn.push_back(e->state());
  }
};

class ListElementTests : public ::testing::Test {
 protected:
  CloudObject entry(const std::string& id = "l1") {
    return *CloudObject::make(CloudObject::Kind::List,
                              test_support::listDictionary(id, server_.url("/" + id + ".json")), std::nullopt);
  }
  std::string cachedPath(const std::string& id = "l1") const {
    return root_.cachesPath() + "/1600000000" + id + ".json";
  }
  void cache(const std::string& id = "l1") {
    std::filesystem::create_directories(root_.cachesPath());
    std::ofstream(cachedPath(id)) << "[]";
  }
  void enable(const std::string& id) { ASSERT_TRUE(state_.compileService->enableList(entry(id))); }
  std::shared_ptr<RecordingCell> attachCell(const std::shared_ptr<ListElement>& element) {
    auto cell = std::make_shared<RecordingCell>();
    cell->element = element;
    element->setCellDelegate(cell);
    return cell;
  }
  void serveRules() {
    server_.setHandler([](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"([{"trigger":{"url-filter":"x"},"action":{"type":"block"}}])",
                           "application/octet-stream");
    });
  }
  std::vector<bool>& compilations() { return state_.compileService->compilations; }

  test_support::ScopedManualClock clock_;
  test_support::ScopedDeviceRoot root_;
  test_support::ScopedAppState state_;
  test_support::LoopbackServer server_;
};

TEST_F(ListElementTests, AppEntryMakesNoElement) {
  auto app = CloudObject::make(CloudObject::Kind::App,
                               foundation::Dictionary{{"name", "A"}, {"modifiedAt", 1}, {"iconUrl", "https://i.test/a"},
                                                      {"objectId", "a"}, {"iTunesId", "1"}},
                               std::nullopt);
  ASSERT_TRUE(app);
  EXPECT_EQ(ListElement::make(*app), nullptr);
}

TEST_F(ListElementTests, CachedListShowsItsEnabledStateAtOnceWithoutDownloading) {
  cache("l1");
  cache("l2");
  enable("l1");
  auto enabled = ListElement::make(entry("l1"));
  auto disabled = ListElement::make(entry("l2"));
  EXPECT_EQ(enabled->state().kind(), Case::DownloadedEnabled);
  EXPECT_EQ(disabled->state().kind(), Case::DownloadedDisabled);
  EXPECT_EQ(enabled->attachmentKey(), "attachment");
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_FALSE(enabled->isDownloadInFlight());
}

TEST_F(ListElementTests, ADamagedCachedListCountsAsMissingAndIsDownloadedAgain) {
  serveRules();
  const std::string random("\x93\x01\xfe\x00\x7f[{\x80", 9);
  const std::pair<const char*, std::string> damaged[] = {
      {"text", "garbage"}, {"random bytes", random}, {"empty", ""}, {"cut short", "[{\"trigger\":"}, {"trailing bytes", "[] x"}};
  int requests = 0;
  for (const auto& [name, contents] : damaged) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(root_.cachesPath());
    std::ofstream(cachedPath(), std::ios::binary | std::ios::trunc) << contents;
    auto element = ListElement::make(entry());
    EXPECT_EQ(element->state().kind(), Case::PreparingForDownload);
    ASSERT_TRUE(test_support::pumpUntil([&] { return element->state().kind() == Case::DownloadedDisabled; }));
    EXPECT_EQ(server_.requests(), ++requests);
    EXPECT_TRUE(element->obj().existingAttachmentURL());
    EXPECT_EQ(testing_support::readText(cachedPath()), R"([{"trigger":{"url-filter":"x"},"action":{"type":"block"}}])");
    std::filesystem::remove(cachedPath());
  }
  // Any JSON is a readable list, even one that holds no rule.
  std::ofstream(cachedPath(), std::ios::binary | std::ios::trunc) << "7";
  EXPECT_TRUE(ListElement::make(entry())->obj().existingAttachmentURL());
}

TEST_F(ListElementTests, DownloadOfADisabledListEndsDownloadedWithoutCompiling) {
  serveRules();
  auto element = ListElement::make(entry());
  EXPECT_EQ(element->state().kind(), Case::PreparingForDownload);
  EXPECT_TRUE(element->isDownloadInFlight());
  auto cell = attachCell(element);
  ASSERT_TRUE(test_support::pumpUntil([&] { return element->state().kind() == Case::DownloadedDisabled; }));
  EXPECT_FALSE(element->isDownloadInFlight());
  ASSERT_GE(cell->drawn.size(), 2u);
  EXPECT_EQ(cell->drawn.front().kind(), Case::Downloading);
  EXPECT_FLOAT_EQ(cell->drawn[cell->drawn.size() - 2].percent(), 1.0f);
  EXPECT_EQ(cell->drawn.back().kind(), Case::DownloadedDisabled);
  EXPECT_TRUE(compilations().empty());
}

TEST_F(ListElementTests, SwitchingOnDuringTheDownloadShowsEnabledThenCompilesForcedOnCompletion) {
  serveRules();
  auto element = ListElement::make(entry());
  auto cell = attachCell(element);
  ASSERT_TRUE(element->setEnabled(true));
  EXPECT_EQ(element->state().kind(), Case::DownloadedEnabled);
  ASSERT_EQ(cell->drawn.size(), 1u);
  EXPECT_EQ(compilations(), std::vector<bool>{false});
  EXPECT_TRUE(Singleton::shared().extConfigIDs().contains("l1"));

  ASSERT_TRUE(test_support::pumpUntil([&] { return compilations().size() == 2; }));
  EXPECT_EQ(compilations(), (std::vector<bool>{false, true}));
  EXPECT_EQ(element->state().kind(), Case::DownloadedEnabled);
  EXPECT_TRUE(std::filesystem::exists(cachedPath()));

  ASSERT_TRUE(element->setEnabled(false));
  EXPECT_EQ(element->state().kind(), Case::DownloadedDisabled);
  EXPECT_FALSE(Singleton::shared().extConfigIDs().contains("l1"));
  EXPECT_EQ(compilations().back(), false);
}

TEST_F(ListElementTests, FailedRequestLeavesPreparingForDownloadAndEndsTheDownload) {
  // A failed download calls no completion; the element still learns that it is over.
  struct Case404OrPage {
    const char* name;
    int status;
    const char* body;
  };
  for (const Case404OrPage& answer : {Case404OrPage{"not found", 404, "<html>Not Found</html>"},
                                      Case404OrPage{"sign-in page", 200, "<html>Sign in</html>"}}) {
    SCOPED_TRACE(answer.name);
    server_.setHandler([answer](const httplib::Request&, httplib::Response& response) {
      response.status = answer.status;
      response.set_content(answer.body, "text/html");
    });
    auto element = ListElement::make(entry());
    EXPECT_TRUE(element->isDownloadInFlight());
    auto cell = attachCell(element);
    ASSERT_TRUE(test_support::pumpUntil([&] { return !element->isDownloadInFlight(); }));
    EXPECT_FALSE(cell->drawn.empty());
    EXPECT_EQ(element->state().kind(), Case::PreparingForDownload);
  }
  EXPECT_TRUE(compilations().empty());
}

TEST_F(ListElementTests, AFileThatIsNeverStoredIsDownloadedAtMostThreeTimes) {
  enable("l1");
  // Each answer takes the cache folder away before the downloader writes into it.
  const std::string caches = root_.cachesPath();
  server_.setHandler([caches](const httplib::Request&, httplib::Response& response) {
    std::error_code ignored;
    std::filesystem::remove_all(caches, ignored);
    response.set_content("[]", "application/json");
  });
  auto element = ListElement::make(entry());
  ASSERT_TRUE(test_support::pumpUntil([&] { return compilations().size() == 1; }));
  EXPECT_EQ(element->state().kind(), Case::PreparingForDownload);
  EXPECT_EQ(server_.requests(), 1);
  // The end of the first download must not end the wait for the restart: once its downloader
  // is let go and its last reports have run, the download has ended.
  ASSERT_TRUE(test_support::pumpUntil([] { return downloadsUnderwayForTesting() == 0; }));
  dispatch::drainMainQueue();
  EXPECT_TRUE(element->isDownloadInFlight());

  clock_->advance(ListElement::kRestartDelays[0] - 0.5);
  dispatch::drainMainQueue();
  EXPECT_EQ(server_.requests(), 1);  // not yet due
  clock_->advance(0.5);
  ASSERT_TRUE(test_support::pumpUntil([&] { return compilations().size() == 2; }));
  EXPECT_EQ(server_.requests(), 2);

  clock_->advance(ListElement::kRestartDelays[1]);
  ASSERT_TRUE(test_support::pumpUntil([&] { return compilations().size() == 3; }));
  EXPECT_EQ(server_.requests(), 3);

  ASSERT_TRUE(test_support::pumpUntil([&] { return !element->isDownloadInFlight(); }));
  ASSERT_TRUE(test_support::pumpUntil([] { return downloadsUnderwayForTesting() == 0; }));
  // A fourth restart would be due an hour on, and its download would start within its block.
  clock_->advance(3600);
  dispatch::drainMainQueue();
  EXPECT_EQ(downloadsUnderwayForTesting(), 0);
  EXPECT_EQ(server_.requests(), 3);
  EXPECT_FALSE(element->isDownloadInFlight());
  EXPECT_EQ(element->state().kind(), Case::PreparingForDownload);
  EXPECT_EQ(compilations(), (std::vector<bool>{true, true, true}));
}

TEST_F(ListElementTests, AReplacedElementIsNotKeptAliveByItsDownload) {
  serveRules();
  auto element = ListElement::make(entry());
  std::weak_ptr<ListElement> weak = element;
  element.reset();
  EXPECT_TRUE(weak.expired());
  // The download still stores the file; nobody is told, as the list is not enabled.
  ASSERT_TRUE(test_support::pumpUntil([&] { return std::filesystem::exists(cachedPath()); }));
  ASSERT_TRUE(test_support::pumpUntil([] { return downloadsUnderwayForTesting() == 0; }));
  dispatch::drainMainQueue();
  EXPECT_TRUE(compilations().empty());
}

TEST_F(ListElementTests, ADownloadThatLandsAfterItsElementWasReplacedStillCompilesTheEnabledList) {
  // The configuration's answer replaces the elements after the download that the cached
  // configuration's element started stored its file, before its completion ran: the new element
  // finds the file there and asks for no download and no compilation of its own.
  serveRules();
  enable("l1");
  auto replaced = ListElement::make(entry());
  Singleton::shared().setLists({replaced});
  // The file is stored off the main queue; the completion then waits on the main queue, which
  // runs only when this thread pumps it.
  ASSERT_TRUE(testing_support::waitUntil([] { return downloadsUnderwayForTesting() == 0; }));
  ASSERT_TRUE(std::filesystem::exists(cachedPath()));
  auto current = ListElement::make(entry());
  EXPECT_EQ(current->state().kind(), Case::DownloadedEnabled);
  Singleton::shared().setLists({current});
  replaced.reset();
  EXPECT_TRUE(compilations().empty());

  dispatch::drainMainQueue();
  EXPECT_EQ(compilations(), std::vector<bool>{false});
  EXPECT_EQ(current->state().kind(), Case::DownloadedEnabled);
  EXPECT_EQ(server_.requests(), 1);
}

TEST_F(ListElementTests, CellDelegateIsWeak) {
  cache();
  auto element = ListElement::make(entry());
  auto cell = attachCell(element);
  EXPECT_EQ(element->cellDelegate(), cell);
  cell.reset();
  EXPECT_EQ(element->cellDelegate(), nullptr);
  ASSERT_TRUE(element->setEnabled(true));  // nobody to tell; the state still changes
  EXPECT_EQ(element->state().kind(), Case::DownloadedEnabled);
}

TEST_F(ListElementTests, TheAppsEndWaitsForTheDownloadOfAnEnabledListAndSaysWhatIsLeftUndone) {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = true;
  struct Ending {
    const char* name;
    bool enabled;
    int status;
    bool held;        // the answer comes only after the wait
    const char* then; // what the end says after it said that it waits; "" for nothing more
    bool compiles;
  };
  const Ending endings[] = {
      {"stored", true, 200, false, "", true},
      {"refused", true, 404, false,
       "fendrel-app: warning: the download of the list 'l1' brought no rule list: cannot download", false},
      {"held past the wait", true, 200, true,
       "fendrel-app: warning: ended before the download of the list 'l1' was over; it stays switched on, and the "
       "next start downloads and applies it (`fendrel launch`)",
       false},
      {"switched off", false, 200, false, nullptr, false},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    std::filesystem::remove(cachedPath());
    compilations().clear();
    if (ending.enabled) enable("l1");
    else ASSERT_TRUE(state_.compileService->disableList(entry("l1")));
    server_.setHandler([&, ending](const httplib::Request&, httplib::Response& response) {
      if (ending.held) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(60), [&] { return !holding; });
      }
      response.status = ending.status;
      response.set_content(R"([{"trigger":{"url-filter":"x"},"action":{"type":"block"}}])", "application/json");
    });
    auto element = ListElement::make(entry("l1"));
    Singleton::shared().setLists({element});
    std::vector<std::string> said;
    finishEnabledListDownloads("fendrel-app", [&](const std::string& line) { said.push_back(line); },
                               ending.held ? 1.0 : 60.0);
    if (!ending.then) {
      EXPECT_TRUE(said.empty());
    } else {
      ASSERT_FALSE(said.empty());
      EXPECT_EQ(said[0], std::string("fendrel-app: finishing the download of the list 'l1', switched on, to apply it "
                                     "before ending (at most ") +
                             (ending.held ? "1" : "60") + " seconds; interrupt to end at once)");
      EXPECT_EQ(said.size(), *ending.then ? 2u : 1u);
      if (said.size() > 1) EXPECT_THAT(said[1], ::testing::StartsWith(ending.then));
    }
    EXPECT_EQ(!compilations().empty(), ending.compiles);
    if (ending.held) {
      {
        std::lock_guard lock(mutex);
        holding = false;
      }
      released.notify_all();
    }
    ASSERT_TRUE(test_support::pumpUntil([&] { return !element->isDownloadInFlight(); }));
  }
}

}  // namespace
}  // namespace fendrel
