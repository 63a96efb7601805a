// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user cap on running helpers: slots are taken up to the cap and
// free again when released, and names another user holds are not counted
// (no one can use up someone else's slots).
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture/helper/helper_slots.h"

namespace {

using nv::helper::HelperSlot;

std::string Prefix(const char* what) { return "nv-slot-test-" + std::to_string(getpid()) + "-" + what; }

TEST(HelperSlots, AUserTakesNoMoreThanTheCapAndAReleasedSlotIsFreeAgain) {
  const std::string prefix = Prefix("cap");
  const uid_t me = getuid();
  HelperSlot a, b, c;
  std::string why;
  ASSERT_TRUE(a.Take(prefix, me, 2, &why)) << why;
  ASSERT_TRUE(b.Take(prefix, me, 2, &why)) << why;
  EXPECT_FALSE(c.Take(prefix, me, 2, &why));
  EXPECT_NE(why.find("you run 2 capture helpers already, the most this system allows (2)"), std::string::npos) << why;
  EXPECT_LT(c.fd(), 0) << "a refused helper holds no slot";
  // The first one ends: its slot (number 0) is free, and the count is right
  // whichever numbers are held.
  a.Release();
  ASSERT_TRUE(c.Take(prefix, me, 2, &why)) << why;
  HelperSlot d;
  EXPECT_FALSE(d.Take(prefix, me, 2, &why));
  // Other users, and the cap off, are not counted against.
  EXPECT_TRUE(d.Take(prefix, me + 1, 2, &why)) << why;
  HelperSlot e;
  EXPECT_TRUE(e.Take(prefix, me, 0, &why)) << why;
  EXPECT_LT(e.fd(), 0) << "no cap: nothing is held";
}

// Another user binds the names of our first slots (listening or not): they
// are skipped and not counted, and we still run as many as allowed.
TEST(HelperSlots, NamesAnotherUserSquatsOnAreNotCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string prefix = Prefix("squat");
  const uid_t me = getuid();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    for (int slot = 0; slot < 3; ++slot) {
      std::string name = prefix + "/uid" + std::to_string(me) + "/" + std::to_string(slot);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + 1, name.data(), name.size());
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(s, reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                                          name.size())) != 0)
        _exit(3);
      if (slot != 1) listen(s, 1);  // one of them never accepts anything
    }
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  HelperSlot a, b, third;
  std::string why;
  EXPECT_TRUE(a.Take(prefix, me, 2, &why)) << why;
  EXPECT_TRUE(b.Take(prefix, me, 2, &why)) << why;
  EXPECT_FALSE(third.Take(prefix, me, 2, &why)) << "the squatted names were counted as ours";
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
