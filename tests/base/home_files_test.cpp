// SPDX-License-Identifier: GPL-3.0-or-later
// The home's privacy (modes whatever the umask) and the checks on its text
// files (nothing but small regular files is read).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "test_home.h"

namespace {

using nv::testing::TempHome;

mode_t ModeOf(const std::string& path) {
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) return 0;
  return sb.st_mode & 07777;
}

// Sets the umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

std::vector<std::string> SetAside(const std::string& folder, const std::string& name) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(name + ".damaged-", 0) == 0) r.push_back(e.path().string());
  return r;
}

TEST(HomeModes, NewHomeAndFilesArePrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{000}, mode_t{0277}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempHome base;
    const std::string home = base.file("a/b/netvane");
    {
      UmaskScope u(mask);
      std::string err;
      std::vector<std::string> notes;
      ASSERT_TRUE(nv::EnsureHome(home, &err, &notes)) << err;
      EXPECT_TRUE(notes.empty()) << "a new home needs no tightening";
      ASSERT_TRUE(nv::WriteFileAtomically(home + "/settings.ini", "[A]\nk=1\n"));
      // A rewrite of a file someone made readable makes it private again.
      ::chmod((home + "/settings.ini").c_str(), 0644);
      ASSERT_TRUE(nv::ProfileWriteInt(home + "/settings.ini", "A", "k", 2));
      int fd = nv::OpenPrivateFile(home + "/event.log", O_RDWR);
      ASSERT_GE(fd, 0);
      ::close(fd);
      ASSERT_TRUE(nv::PrecreatePrivateFile(home + "/host.dbd"));
    }
    for (const char* dir : {"a", "a/b", "a/b/netvane"}) EXPECT_EQ(ModeOf(base.file(dir)), 0700u) << dir;
    for (const char* f : {"settings.ini", "event.log", "host.dbd"}) EXPECT_EQ(ModeOf(home + "/" + f), 0600u) << f;
    EXPECT_EQ(nv::ProfileGetInt(home + "/settings.ini", "A", "k", 0), 2u);
  }
}

TEST(HomeModes, AnOpenHomeIsTightenedWithANote) {
  TempHome base;
  const std::string home = base.file("netvane");
  std::filesystem::create_directories(home + "/db");
  base.Write("netvane/settings.ini", "[A]\n");
  base.Write("netvane/db/host.dbd", "");
  base.Write("outside.txt", "not ours to change");
  ::chmod(home.c_str(), 0755);
  ::chmod((home + "/db").c_str(), 0775);
  ::chmod((home + "/settings.ini").c_str(), 0644);
  ::chmod((home + "/db/host.dbd").c_str(), 0666);
  ::chmod(base.file("outside.txt").c_str(), 0644);
  std::filesystem::create_symlink(base.file("outside.txt"), home + "/filter.ini");  // a dotfiles link

  std::string err;
  std::vector<std::string> notes;
  ASSERT_TRUE(nv::EnsureHome(home, &err, &notes)) << err;
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(home + "/db"), 0700u);
  EXPECT_EQ(ModeOf(home + "/settings.ini"), 0600u);
  EXPECT_EQ(ModeOf(home + "/db/host.dbd"), 0600u);
  EXPECT_EQ(ModeOf(base.file("outside.txt")), 0644u) << "a link is not followed out of the home";
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find(home), std::string::npos);
  EXPECT_NE(notes[0].find("755"), std::string::npos) << notes[0];

  // Once private, a start has nothing to say.
  notes.clear();
  ASSERT_TRUE(nv::EnsureHome(home, &err, &notes));
  EXPECT_TRUE(notes.empty());
}

// A home given as a folder that holds other things (--home ~), or a shared
// sticky folder (--home /tmp): the home's own files are tightened, the
// folder and everything else in it keep their modes.
TEST(HomeModes, AFolderThatHoldsOtherThingsKeepsItsMode) {
  for (mode_t folder_mode : {mode_t{0755}, mode_t{01777}}) {
    SCOPED_TRACE(folder_mode);
    TempHome base;
    const std::string home = base.file("shared");
    std::filesystem::create_directories(home);
    base.Write("shared/settings.ini", "[A]\n");
    base.Write("shared/settings.ini.damaged-20260101-000000", "x");
    base.Write("shared/holiday.jpg", "not ours");
    base.Write("shared/db.sqlite", "not ours either");
    ::chmod(home.c_str(), folder_mode);
    ::chmod((home + "/settings.ini").c_str(), 0644);
    ::chmod((home + "/settings.ini.damaged-20260101-000000").c_str(), 0644);
    ::chmod((home + "/holiday.jpg").c_str(), 0644);
    ::chmod((home + "/db.sqlite").c_str(), 0644);
    std::string err;
    std::vector<std::string> notes;
    ASSERT_TRUE(nv::EnsureHome(home, &err, &notes)) << err;
    EXPECT_EQ(ModeOf(home), folder_mode);
    EXPECT_EQ(ModeOf(home + "/holiday.jpg"), 0644u);
    EXPECT_EQ(ModeOf(home + "/db.sqlite"), 0644u) << "a name like the home's own is not one";
    EXPECT_EQ(ModeOf(home + "/settings.ini"), 0600u);
    EXPECT_EQ(ModeOf(home + "/settings.ini.damaged-20260101-000000"), 0600u);
    EXPECT_EQ(notes.size(), 1u);
  }
  // Sticky but holding only the home's files: still a shared folder.
  TempHome base;
  const std::string home = base.file("sticky");
  std::filesystem::create_directories(home);
  ::chmod(home.c_str(), 01777);
  std::string err;
  ASSERT_TRUE(nv::EnsureHome(home, &err)) << err;
  EXPECT_EQ(ModeOf(home), 01777u);
}

// What a home file can be instead of a small text: each is moved aside
// (the entry in the home, never what a link points to) with a message, and
// reading or writing it through IniFile neither hangs nor replaces it.
TEST(HomeFiles, OnlySmallRegularFilesAreRead) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"a symbolic link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"a FIFO without a writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"an 80 MB file",
       [](const std::string& p) {
         int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, 80 << 20), 0);
         ASSERT_EQ(::pwrite(fd, "[Preference]\n", 13, 0), 13);
         ::close(fd);
       }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const std::string path = home.file("settings.ini");
    c.make(path);

    nv::IniFile ini(path);
    EXPECT_FALSE(ini.Load());
    ini.Set("Preference", "StatPoll", "5");
    EXPECT_FALSE(ini.Save()) << "what was never read is not replaced";
    EXPECT_EQ(nv::ProfileGetInt(path, "Preference", "StatPoll", 7), 7u);
    std::string data, problem;
    EXPECT_FALSE(nv::ReadHomeFile(path, &data, &problem));
    EXPECT_FALSE(problem.empty());

    std::vector<std::string> msgs;
    nv::SetAsideDamagedIniFiles(home.str(), &msgs);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    const auto aside = SetAside(home.str(), "settings.ini");
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(msgs.size(), 2u) << "which file, why and where; then the defaults";
    EXPECT_NE(msgs[0].find(path), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find(problem), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find(aside[0]), std::string::npos) << msgs[0];
    // The program then starts from its defaults and can write its file.
    EXPECT_TRUE(nv::ProfileWriteInt(path, "Preference", "StatPoll", 5));
  }
  EXPECT_EQ(::access("/dev/zero", R_OK), 0) << "the device itself is left alone";
}

TEST(HomeFiles, ASmallFileAndALinkToOneAreRead) {
  TempHome home;
  home.Write("real.ini", "[A]\nk=3\n");
  ASSERT_EQ(::symlink(home.file("real.ini").c_str(), home.file("settings.ini").c_str()), 0);
  std::vector<std::string> msgs;
  nv::SetAsideDamagedIniFiles(home.str(), &msgs);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(nv::ProfileGetInt(home.file("settings.ini"), "A", "k", 0), 3u);
  // Just below the limit is still a home file.
  std::string big(nv::kMaxHomeTextFile, ';');
  big[big.size() - 1] = '\n';
  home.Write("filter.ini", big);
  EXPECT_TRUE(nv::HomeFileProblem(home.file("filter.ini")).empty());
  std::string data;
  EXPECT_TRUE(nv::ReadHomeFile(home.file("filter.ini"), &data));
  EXPECT_EQ(data.size(), big.size());
  home.Write("filter.ini", big + ";");
  EXPECT_FALSE(nv::HomeFileProblem(home.file("filter.ini")).empty());
}

}  // namespace
