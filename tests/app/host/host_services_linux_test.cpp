/*
 * Checks that the factory fills the roles of the bundle and that several of them answer real
 * queries. Null checks come first, as ASSERT, because later lines dereference the pointers.
 */
#include "app/host/host_services.h"

#include <gtest/gtest.h>
#include <QEventLoop>

namespace zelvo {
namespace {

// The application's services are the Linux adapters, one of each, working
// against the test X server.
TEST(HostServicesLinuxTest, FillsEveryRoleWithAWorkingAdapter) {
  HostServices services = makeLinuxHostServices();
  ASSERT_TRUE(services.scheduler);
  ASSERT_TRUE(services.settings);
  ASSERT_TRUE(services.permissions);
  ASSERT_TRUE(services.powerInhibitor);
  ASSERT_TRUE(services.idleClock);
  ASSERT_TRUE(services.displaySleeper);
  ASSERT_TRUE(services.localAddresses);
  ASSERT_TRUE(services.relauncher);
  ASSERT_TRUE(services.displays);
  ASSERT_TRUE(services.captures);

  EXPECT_TRUE(services.permissions->screenRecording());
  const auto listed = services.displays->displays();
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->empty());
  EXPECT_NE(services.displays->mainDisplayID(), 0u);
  EXPECT_TRUE(services.idleClock->sinceLastLocalInput());
  EXPECT_FALSE(services.localAddresses->ipv4().empty());
  EXPECT_FALSE(services.powerInhibitor->held());

  // The posted task must run from the event loop, not inside post(): a quit() before exec() has no
  // effect, and exec() would then never return.
  QEventLoop loop;
  services.scheduler->post([&] { loop.quit(); });
  loop.exec();
}

}  // namespace
}  // namespace zelvo
