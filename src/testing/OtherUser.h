#pragma once

#include <sys/types.h>

#include <QString>

// A second local user for tests of what another user of the machine can do to this one's files:
// the attack runs in a child process that has given up root for the uid and gid of "nobody".
// Only root can become another user; SkipReason() says why a test cannot run where it is not.
class OtherUser {
 public:
  static constexpr uid_t kUid = 65534;
  static constexpr gid_t kGid = 65534;

  // Empty when another user can be played here.
  static QString SkipReason();

  // Starts `attack(arg)` as the other user; it runs until Stop() or the destructor, and may loop
  // for ever. The child makes only system calls: it was forked from a process with threads.
  OtherUser(void (*attack)(const void* arg), const void* arg);
  ~OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // Ends the attack and waits for the child.
  void Stop();
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};
