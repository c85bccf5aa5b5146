#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// The ids of the threads of a process (this one by default), as
// /proc/<pid>/task lists them; empty when it cannot be read.
std::set<pid_t> threadIds(pid_t process = 0);

// The threads of this process that are not in `before` and are named `name`:
// those a library started meanwhile on a thread that had that name (a new
// thread takes its creator's), leaving out any other thread started at the
// same time.
std::vector<pid_t> threadsStartedSince(const std::set<pid_t>& before, std::string_view name);

// The name of a thread of this process; empty once it has ended.
std::string threadName(pid_t thread);

}  // namespace zelvo
