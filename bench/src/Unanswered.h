// Loopback sockets that leave a client waiting in a chosen place.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// A listening socket on 127.0.0.1 whose accept queue is full and never served: the kernel
// drops every further SYN, so a client's connect stays pending until it gives up.
class FullBacklog {
public:
    FullBacklog();
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }

private:
    int m_listenFd = -1;
    int m_port = -1;
    std::vector<int> m_fillers;
    std::string m_error;
};

// Whether the process has a TCP socket that is still connecting (SYN sent, no answer).
bool IsConnecting(pid_t pid);

}  // namespace bench
