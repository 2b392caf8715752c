// Arbitrary host names reach the system's resolver, whose queries would leave the machine:
// harnesses that hand such names to the library run in a network namespace of their own, with
// only a loopback interface. Without one they refuse to run.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

inline void IsolateNetworkOrDie(const char* harness) {
    // As root a network namespace alone; otherwise inside a user namespace of our own.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "%s: no network namespace (%s); refusing to run\n", harness,
                     std::strerror(errno));
        std::exit(2);
    }
    // Loopback up, so that subnet choices over 127.0.0.0/8 find an adapter.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s >= 0) {
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (::ioctl(s, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags |= IFF_UP;
            ::ioctl(s, SIOCSIFFLAGS, &request);
        }
        ::close(s);
    }
}

}  // namespace fuzz
