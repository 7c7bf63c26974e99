#include "tests/support/testuser.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace {

// Runs a tool of the system; its exit code, or -1 when it could not run.
// useradd and userdel answer 10 while another of them holds the account
// files: they are asked again a little later.
int RunTool(const std::vector<std::string>& argv) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) != 10) return WEXITSTATUS(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 10;
}

}  // namespace

TestUser::TestUser() {
  if (geteuid() != 0) {
    why_ = "not running as root, so no user can be made for the test";
    return;
  }
  static int made = 0;
  char name[32];
  std::snprintf(name, sizeof name, "tebrot%xu%d", static_cast<unsigned>(getpid()), ++made);
  name_ = name;
  const int code = RunTool({"useradd", "--system", "--no-create-home", "--user-group", "--shell",
                            "/usr/sbin/nologin", name_});
  if (code != 0) {
    why_ = "useradd " + name_ + " failed (" + std::to_string(code) + ")";
    return;
  }
  created_ = true;
  const passwd* entry = getpwnam(name_.c_str());
  if (entry == nullptr || entry->pw_uid == 0) {
    why_ = "the new user " + name_ + " is not found";
    return;
  }
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
  made_ = true;
}

TestUser::~TestUser() {
  // Removed even if a process of the test still runs under it (userdel
  // answers 8 then); that process ends with the test.
  if (created_ && RunTool({"userdel", name_}) == 8) RunTool({"userdel", "--force", name_});
}

std::vector<std::string> TestUser::RunAs(const std::vector<std::string>& argv) const {
  std::vector<std::string> all = {"setpriv", "--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

bool TestUser::Give(const std::string& path) const {
  return lchown(path.c_str(), uid_, gid_) == 0;
}
