// Tests that need a file this user cannot read. Run as root, a process reads
// everything through CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; these drop both
// from the process for good, and through its bounding set from every program
// it starts (the services), so modes apply to root as to any owner. Only for
// a test that has its process to itself.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vardelune_testing {

// True when file modes now hold for this process and its children: always
// for another user than root; false when root may not drop the two.
inline bool DropFileAccessOverride() {
  if (::geteuid() != 0) return true;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const unsigned bit = 1u << (capability % 32);
    auto& word = data[capability / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace vardelune_testing
