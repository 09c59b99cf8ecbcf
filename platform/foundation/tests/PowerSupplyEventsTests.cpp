/*
 * Checks how power-supply messages from kernel device events are recognised, how a socket reader
 * calls back once for each such message, and what a listener reports when its socket fails. Each
 * message is NUL-separated fields after a header, written as string_view literals so that the
 * embedded NULs stay part of the text.
 */
#include "platform/foundation/PowerSupplyEvents.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.h"

namespace {

using foundation::PowerSupplyEvents;
using namespace std::string_view_literals;

TEST(PowerSupplyEventsTests, OnlyEventsOfAPowerSupplyCount) {
  struct Case {
    const char* name;
    std::string_view message;
    bool expected;
  };
  // A match needs a whole field SUBSYSTEM=power_supply after the header. The same text inside
  // DEVPATH's value, or as the header, does not count, while a last field lacking its NUL still
  // does.
  const Case cases[] = {
      {"battery charge", "change@/devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0\0ACTION=change\0"
                         "SUBSYSTEM=power_supply\0POWER_SUPPLY_CAPACITY=56\0"sv, true},
      {"charger, last field unterminated", "change@/power_supply/AC\0SUBSYSTEM=power_supply"sv, true},
      {"another subsystem", "add@/devices/usb1\0ACTION=add\0SUBSYSTEM=usb\0"sv, false},
      {"the subsystem's name inside another field", "change@/x\0DEVPATH=/SUBSYSTEM=power_supply\0SUBSYSTEM=block\0"sv,
       false},
      {"in the header only", "SUBSYSTEM=power_supply\0ACTION=change\0"sv, false},
      {"empty", ""sv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PowerSupplyEvents::isPowerSupplyEvent(c.message), c.expected);
  }
}

TEST(PowerSupplyEventsTests, EachPowerSupplyEventOnTheSocketIsTold) {
  int sockets[2];
  // SOCK_SEQPACKET keeps each send a separate message, so the reader gets the three messages one
  // by one.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  const std::string_view sent[] = {
      "change@/power_supply/BAT0\0SUBSYSTEM=power_supply\0"sv,
      "add@/devices/usb1\0SUBSYSTEM=usb\0"sv,
      "change@/power_supply/AC\0SUBSYSTEM=power_supply\0"sv,
  };
  for (std::string_view message : sent) {
    ASSERT_EQ(::send(sockets[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
  }
  // Messages keep their bounds, and the reader sees the end once the writer has gone.
  ::close(sockets[1]);
  int told = 0;
  // Once the writer is closed the reader returns 0. Of the three messages the usb one is passed
  // over, which leaves 2 callbacks.
  EXPECT_EQ(PowerSupplyEvents::readEvents(sockets[0], [&] { ++told; }), 0);
  ::close(sockets[0]);
  EXPECT_EQ(told, 2);
}

// A listener whose socket fails says why and tells its owner, who then polls the battery instead
// of waiting for announcements that will never come.
TEST(PowerSupplyEventsTests, AListenerWhoseSocketFailsTellsItsOwnerWhy) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[1]);
  struct Seen {
    std::mutex mutex;
    std::string why;
    dispatch::DispatchSemaphore stopped{0};
  };
  // Captured by copy in the callback, so the state it writes stays alive for as long as the
  // callback holds it.
  auto seen = std::make_shared<Seen>();
  // Not a socket: the first receive fails.
  PowerSupplyEvents::listenOn(pipeEnds[0], [] {}, [seen](const std::string& why) {
    {
      std::lock_guard lock(seen->mutex);
      seen->why = why;
    }
    seen->stopped.signal();
  });
  ASSERT_TRUE(seen->stopped.wait(10.0));
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->why, "cannot receive: Socket operation on non-socket");
}

}  // namespace
