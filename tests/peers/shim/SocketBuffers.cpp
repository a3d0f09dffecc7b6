// Preloaded into the delay line's programs: every socket they make gets 8 MiB buffers each
// way. Their frames travel as unix datagrams, and at the kernel's default buffers a fast TCP
// stream through them loses frames; net.core.wmem_default cannot be raised inside a network
// namespace, but a process with CAP_NET_ADMIN may force its own sockets' sizes.
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

constexpr int kBufferBytes = 8 << 20;

using SocketCall = int (*)(int, int, int);

SocketCall RealSocket() {
    static const SocketCall real = reinterpret_cast<SocketCall>(::dlsym(RTLD_NEXT, "socket"));
    return real;
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
    const SocketCall real = RealSocket();
    if (real == nullptr) return -1;
    const int fd = real(domain, type, protocol);
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kBufferBytes, sizeof kBufferBytes);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kBufferBytes, sizeof kBufferBytes);
    }
    return fd;
}
