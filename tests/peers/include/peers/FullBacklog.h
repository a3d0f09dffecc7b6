#pragma once

#include <string>
#include <vector>

namespace peers {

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

}  // namespace peers
